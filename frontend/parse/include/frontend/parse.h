// Definition files of the front end's parameter panels: the parser, the
// memory pools its records live in, the panel data model with the rules that
// tie attribute statements to items and rows, the sub-experiment lists, the
// write-back of a row in the same language, and the trace dump.
//
// One definition is parsed at a time (the front end is single-threaded); the
// module keeps its scan buffers and the parameter file between calls.
//
// Records of one definition come from that definition's memory pool and stay
// valid until the same definition is parsed again. Records that are not part
// of a parse (the DefNode itself, sub-experiment names and the choices and
// values generated from them) live on the heap.
#pragma once

#include <cstdio>
#include <new>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Widget handles are owned by the panel windows; the parser only stores them.
using DefWidget = void *;

struct IconInfo;    // the icon that owns a definition (button resources)
struct PanelButton; // the panel's own buttons (button resources)
struct RowNode;
struct ItemNode;

// Item codes: the definition keywords. No keyword has code 15; 0 is "not a keyword".
enum : int {
    DEF_LABEL = 1,
    DEF_INPUT = 2,
    DEF_MENU = 3,
    DEF_CHOICE = 4,
    DEF_CHOICE_VALUE = 5,
    DEF_OUTPUT = 6,
    DEF_HELP = 7, // "help" and "remark"
    DEF_RTOUTPUT = 8,
    DEF_MENU_VALUE = 9,
    DEF_SHOW = 10,
    DEF_ROWS = 11,
    DEF_COLS = 12,
    DEF_MAX = 13,
    DEF_MIN = 14,
    DEF_TEXT = 16,
    DEF_BUTTON = 17,
    DEF_CHECK_BUTTON = 18,
    DEF_ABMENU = 19, // "abbreviate_menu"
    DEF_EXEC = 20,
    DEF_VALUE = 21,
    DEF_CHECK_SET_RTOUTPUT = 22,
    DEF_CHECK_UNSET_RTOUTPUT = 23,
    DEF_CHECK_SET_EXEC = 24,
    DEF_CHECK_UNSET_EXEC = 25,
    DEF_CHECK_SET_VALUE = 26,
    DEF_CHECK_UNSET_VALUE = 27,
    DEF_CHOICE_EXEC = 28,
    DEF_PARFILE = 29,
};

// Marks of choices and values that take part in sub-experiment lists.
enum : int {
    SUB_PLAIN = 0,       // an ordinary choice or value
    SUB_PLACEHOLDER = 1, // written as "SUBEXP"; carries the first name
    SUB_GENERATED = 2,   // one further sub-experiment name (heap node)
};

// Buffer limits of the parser. Longer text is cut at the limit.
inline constexpr int DEF_LINE_MAX = 1023;      // logical line
inline constexpr int DEF_CONT_MAX = 511;       // one continuation line
inline constexpr int DEF_KEYWORD_MAX = 22;     // keyword (a 23rd character fails the statement)
inline constexpr int DEF_ARG_MAX = 255;        // argument after expansion
inline constexpr int DEF_PARNAME_MAX = 119;    // parameter name of a reference
inline constexpr int DEF_ROWNAME_MAX = 255;    // row name
inline constexpr int DEF_CHUNK_SIZE = 1024;    // pool chunk
inline constexpr int DEF_FIRST_ENTRY = 101;    // entry number of the first definition

// ---------------------------------------------------------------- records

struct ValueNode {
    int mark;          // SUB_PLAIN, SUB_PLACEHOLDER, SUB_GENERATED
    const char *text;  // or none
    ValueNode *next;
};

struct InputData {
    const char *text;  // default text
    int rows;          // 1
    int cols;          // 6
    DefWidget widget;  // text field (rows 1) or text editor
};

struct TextData {
    const char *text;  // static text, button label or parameter file name
    DefWidget widget;
};

struct CheckData {
    const char *label;
    int state; // 0 unset, 1 set
    int set_exec, unset_exec, set_rtoutput, unset_rtoutput;
    DefWidget widget;
};

struct ChoiceNode;

struct ChoiceHead {
    int selected;      // number of the selected choice, 1 = first
    int has_subexp;
    DefWidget button;  // menu button of menus and abbreviated menus
    DefWidget current; // static text with the selected label (menus)
    ChoiceNode *first;
};

struct ChoiceNode {
    int number;        // position among the labelled choices, from 1; -1 without label
    int mark;          // SUB_PLAIN, SUB_PLACEHOLDER, SUB_GENERATED
    const char *label;
    const char *value; // or none
    const char *exec;  // or none
    DefWidget widget;
    ChoiceHead *head;
    ChoiceNode *next;
};

struct DefNode {
    int state = -1;
    int entry_num = -1;  // memory pool; given at the first parse
    int needs_build = 0;
    int has_subexp = 0;
    int label_align = 2; // 2 default, 1 "left", 9 "none"
    int row_count = 0;
    int visible_rows = 9;
    const char *name = nullptr; // the owner's tree node (not owned)
    const char *file = nullptr; // the owner's definition file name (not owned)
    time_t mtime = static_cast<time_t>(-1);
    DefWidget shell = nullptr;
    DefWidget footer = nullptr;
    DefWidget button_area = nullptr;
    RowNode *first_row = nullptr;
    PanelButton *buttons = nullptr;
    IconInfo *owner = nullptr;
};

struct RowNode {
    int shown;
    int has_rtoutput;
    int has_output;
    int has_exec;
    int has_subexp;
    int has_show;
    int has_item_show;
    int masked;
    int has_choice_exec;
    const char *name;
    const char *label;
    const char *help;
    DefWidget container;
    DefWidget label_widget;
    DefNode *owner;
    ItemNode *first_item;
    RowNode *next;
};

struct ItemNode {
    int type; // item code
    int id;   // -1 without one
    int has_subexp;
    int shown;
    int show;
    int rtoutput;
    int exec;
    const char *help;
    void *data; // ValueNode, InputData, TextData, CheckData or ChoiceHead by type
    ItemNode *next;
    RowNode *row;
};

// Typed views of an item's data (none when the item is of another kind).
ValueNode *item_values(const ItemNode *item);
InputData *item_input(const ItemNode *item);
TextData *item_textdata(const ItemNode *item);
CheckData *item_check(const ItemNode *item);
ChoiceHead *item_choices(const ItemNode *item);

// Sub-experiment names of the current experiment.
struct SubexpName {
    char *name; // heap
    SubexpName *next;
};

// Process-wide state of the module.
extern RowNode *exit_row;        // exit row of the definition parsed last
extern SubexpName *subexp_list;  // sub-experiment directories, in name order
extern int def_entry_count;      // last entry number given out (starts at 100)

// -------------------------------------------------------- front-end links
// The parser runs inside the front end but is built and tested without it.
// The front end binds its state here at start-up; unbound values read as
// debug 0, button mode, no preview, no experiment directory and no host.

// Trace level, dialog mode and preview switch: pointers to the front end's
// own variables, read at every use (the host may change the trace level).
void parse_bind_flags(const int *debug, const int *is_dialog, const int *do_preview);
// The current experiment directory (a NUL-terminated buffer that the front
// end keeps up to date).
void parse_bind_expdir(const char *expdir);
// get_zelt_value: the value of a parameter as the host reports it, or none.
using parse_value_source = const char *(*)(const char *name);
void parse_set_zelt_value_source(parse_value_source fn);
// The solvent and experiment lists: the source calls take(ctx, label, macro)
// for each entry in list order. The texts are shared, not copied, and must
// live as long as the process.
enum : int { PARSE_SOLVENT_LIST = 0, PARSE_EXP_LIST = 1 };
using parse_list_take = void (*)(void *ctx, const char *label, const char *macro);
using parse_list_source = void (*)(int which, parse_list_take take, void *ctx);
void parse_set_list_source(parse_list_source fn);
// The current text of an input item's field, for the write-back: returns 1
// and sets text when the panel has a field for the item, else 0.
using parse_field_text_source = int (*)(const ItemNode *item, std::string &text);
void parse_set_field_text_source(parse_field_text_source fn);

int parse_debug();

// ---------------------------------------------------------------- pools
struct PoolChunk {
    int used;            // bytes handed out
    int size;            // bytes of storage: 1024, more for a larger single request
    unsigned char *data;
    PoolChunk *next;
};

struct DefPool {
    int entry_num;
    PoolChunk *first;
    PoolChunk *current; // the chunk allocations of this pool come from
    DefPool *next;
};

extern DefPool *mem_pool;

// First chunk of pool n, made (with one chunk) when there is none; the pool
// becomes current.
PoolChunk *get_memory_allocation(int entry_num);
// Storage from the current pool; aligned for records, byte-aligned for
// strings. Never fails short of the process running out of memory.
void *mem_allocate(int aligned, size_t size);
// A value-initialised record of type T in the current pool.
template <class T> T *pool_record()
{
    void *p = mem_allocate(1, sizeof(T));
    return new (p) T{};
}
// Empties pool n for a new parse (zero-filled, every chunk kept).
void pool_reset(int entry_num);
// Storage held by the pools: all of them (entry_num < 0) or one.
size_t pool_bytes(int entry_num = -1);
// Releases every pool (tests and tools at exit; the front end never does).
void pool_release_all();

// ---------------------------------------------------------------- parser

// Problems found in the last parse, for definition authors (defcheck).
enum : int {
    DEFP_BROKEN = 1,       // statement without colon, comma before it, keyword too long: row ended
    DEFP_UNKNOWN = 2,      // keyword not in the table: statement skipped
    DEFP_UNCLOSED = 3,     // row not closed before the end of the file
    DEFP_CUT = 4,          // text longer than its limit was cut
    DEFP_NO_PARFILE = 5,   // "parfile" names no readable parameter file
    DEFP_CR = 6,           // lines end in a carriage return, which becomes part of the text
};
struct parse_problem {
    int kind;
    int line; // physical line number, from 1
    std::string text;
};
const std::vector<parse_problem> &parse_problems();

DefNode *parse_new_def(DefNode *def, const char *path);
// The same on a text held in memory; path only names it in traces.
DefNode *parse_def_text(DefNode *def, const char *text, size_t len, const char *path);

char *get_new_line();
RowNode *parse_def_input();
// keyword receives at most DEF_KEYWORD_MAX characters (buffer of 23 bytes).
const char *get_token_and_id(const char *text, char *keyword, int *id, int comma_ends);
int get_token_type(const char *word);
const char *get_name_by_type(int code);
// Word mark of a keyword's reading: 1 word/list, 0 line.
int get_token_one(const char *word);
// Reads a definition line's arguments one after the other: next() gives the
// next argument, parameter references expanded (in the cursor's own buffer,
// good until the next call), or nullptr at the end. one: a word or quoted
// string; otherwise the rest of the line.
struct ArgCursor {
    explicit ArgCursor(const char *text) : pos(text) {}
    char *next(int one);

    const char *pos;
    char buf[DEF_ARG_MAX + 1];
};
ItemNode *set_item_one_attribute(ItemNode *item, const char *text, int one);
ItemNode *set_item_multi_attribute(RowNode *row, int code, int id, const char *text);
RowNode *new_row_node();
ItemNode *new_item_node();
// A new item of the code and id, linked at the end of the row's items.
ItemNode *append_item(RowNode *row, int code, int id);

int check_par_file(const char *path);
// The parameter file that open_par_file would take for name, or "".
std::string find_par_file(const char *name);
// The lookup of get_par_value on a parameter text held in memory.
bool par_lookup_in_text(std::string_view text, std::string_view name, std::string &value);
int open_par_file(const char *name);
void close_par_file();
const char *get_par_value(const char *name);

// Writes a row's statements; returns -1 when the stream reports an error.
int copy_def_row_item(FILE *file, const RowNode *row);
// A row as a saved panel holds it: its name on a line of its own (when it
// has one), "{", its statements, "}" and an empty line. The parser gives
// such a name line to the row that follows.
int write_def_row(FILE *file, const RowNode *row);

// ---------------------------------------------------------------- values
void assign_entry_value(DefNode *def);
void assign_row_value(RowNode *row);
void set_item_attribute(ItemNode *first_item, const ItemNode *attr);
void set_node_value(ItemNode *first_item, const ItemNode *attr);
void assign_item_value(ItemNode *first_item);
RowNode *append_exit_button(DefNode *def);
void append_preview_button(RowNode *row);

void create_subexp_link();
void free_subexp_list();
void add_subexp_data(ItemNode *item);
void add_ch_subnode(ChoiceNode *choice);
void add_xv_subnode(ValueNode *value);
void free_subexp_data(ItemNode *item);
void free_ch_subnode(ChoiceHead *head);
void free_xv_subnode(ItemNode *item);
void free_subexp_nodes(DefNode *def);
void update_subexp_data(DefNode *def);
void check_update_subexp(DefNode *def);

// ---------------------------------------------------------------- dump
void print_entry(const DefNode *def);
void print_item(const ItemNode *first_item, const ItemNode *item);
void print_output(const ItemNode *first_item, int code, int id);
void print_entry_to(FILE *out, const DefNode *def);
void print_item_to(FILE *out, const ItemNode *first_item, const ItemNode *item);
void print_output_to(FILE *out, const ItemNode *first_item, int code, int id);

// A heap DefNode as the panel windows make one; free_def_node releases its
// sub-experiment data too (its pool stays, as every pool does).
DefNode *new_def_node(const char *name, const char *file);
void free_def_node(DefNode *def);
