// Macro output of the parameter panels: the substitution of "$" words by
// the current values of a row's widgets, the output file that DO and SAVE
// write, the run-time output sent whenever an item is used, the commands
// run for an item, SETVAL, and the panel saved as a definition file.
//
// The module reads and sets widgets only through panel_widget_ops, which the
// panel windows install; without them (unit tests, tools) an input reads as
// its default text and setting a value changes only the records.
#pragma once

#include "frontend/panel_ops.h"
#include "frontend/parse.h"
#include "frontend/var_resource.h"

#include <cstdio>
#include <string>
#include <vector>

struct TevlaPanel;
// Client data of one of a panel's own buttons.
struct PanelButtonClient {
    TevlaPanel *panel;
    PanelButton *button;
};

// The panel of a definition icon (IconInfo::panel): the parsed definition
// with its window. Made by the panel windows, kept for the life of the
// process.
struct TevlaPanel : DefNode {
    std::string path;          // the file parsed last
    std::string geometry;      // where the last shell stood ("+x+y"), or ""
    long mtime_ns = -1;        // its modification time's nanoseconds
    RowNode *exit = nullptr;   // the exit row of this definition
    int resources_read = 0;    // label alignment and visible rows read
    int compact = 0;           // opened from the icon's arrow
    int mapped = 0;            // the shell is mapped
    DefWidget parent = nullptr;       // where the window was built
    DefWidget rows_area = nullptr;    // control area of the rows
    DefWidget scrolled = nullptr;     // scrolled window around it, or none
    DefWidget exit_area = nullptr;    // dialog mode: the exit row's buttons
    std::vector<PanelButtonClient> clients; // the panel's own buttons
    const char *last_footer = nullptr;
};

// The DefNode of an icon, or none.
inline DefNode *icon_panel(const IconInfo *info)
{
    return info ? info->panel : nullptr;
}

// The substitution buffers hold 511 characters and the NUL; longer text is
// cut at the limit.
inline constexpr int OUT_STR_MAX = 512;
// A text field's string is read into a scratch of this size (255 characters).
inline constexpr int FIELD_SCRATCH_MAX = 256;

// What the module needs of the widgets. A widget is the handle stored in
// the item data (InputData::widget, ChoiceNode::widget, ...).
struct panel_widget_ops {
    // The whole current text of a text field or editor.
    std::string (*text_of)(DefWidget w) = nullptr;
    // Shows text in a text field or editor.
    void (*set_text)(DefWidget w, const char *text) = nullptr;
    // Sets the button of one choice of a choice item (the others unset).
    void (*select_choice)(ChoiceHead *head, ChoiceNode *choice) = nullptr;
    // Sets (1) or unsets (0) a check button.
    void (*set_check)(DefWidget w, int state) = nullptr;
};
void output_set_widget_ops(const panel_widget_ops &ops);
const panel_widget_ops &output_widget_ops();

// Runs a command string for a panel row (the button commands, with SETVAL).
using row_exec_fn = void (*)(IconInfo *owner, RowNode *row, const char *text);
void output_set_row_exec(row_exec_fn fn);

// ------------------------------------------------------------ substitution

// One pass over in for the row that first_item starts: the "$" words are
// replaced (see output.cpp). out receives at most OUT_STR_MAX - 1 characters.
void retrieve_row_data(const ItemNode *first_item, const char *in, char *out);
// Behind the id "(n)" that may follow a "$" word, with id set; else text
// itself with id -1.
const char *get_value_id(const char *text, int *id);
// The text without leading blanks and tabs; trailing ones are cut in place.
char *massage_string(char *text);
// The current text of an input field and editor, appended at out (at most
// up to end); return the new end.
char *put_one_row_text(const std::string &field, char *out, char *end, const char *deflt);
char *put_multi_row_text(const std::string &editor, char *out, char *end, int cols, const char *deflt);

// The texts of the row's items of one code and id, in order, each
// substituted twice. A caller keeps its own state, so a command run between
// two fetches may fetch texts of its own.
struct FetchState {
    const ItemNode *first = nullptr; // the row's first item
    const ItemNode *item = nullptr;  // the item whose values are walked
    const ValueNode *value = nullptr;
    int code = 0;
    int id = 0;
    bool started = false;
    char outStr2[OUT_STR_MAX] = {};
    char outStr[OUT_STR_MAX] = {};
};
// Starts with first_item (none: goes on); returns the next text (in the
// state's outStr) or none at the end.
const char *fetch_row_data(FetchState &st, const ItemNode *first_item, int code, int id);
// The same with the module's own state (callers that do not nest).
const char *fetch_row_data(const ItemNode *first_item, int code, int id);

// Numbers the choices of a choice list: the labelled ones from 1 in order,
// the others -1. Returns the count of labelled choices.
int number_choices(ChoiceHead *head);
// The same for every choice list of a definition.
void number_def_choices(DefNode *def);

// ------------------------------------------------------------ output file

// Writes one row's output lines; returns the number written.
int output_row_item(FILE *stream, const RowNode *row);
// The text of the output file of a panel: the output lines of the shown
// rows, the icon's call text unless no_extra, or the filler
// "write('alpha',' ')\n" when that is nothing.
std::string output_def_text(const DefNode *def, int no_extra);
// Writes the output file: file (absolute, or under expdir), else
// "<expdir>/eou_<name>" ("_go" appended for go). Then the definition copy
// when the icon's copyDef is set. Returns 0, or -1 when nothing was written.
int output_def_file(IconInfo *record, int no_extra, int go, const char *file);
// The path output_def_file writes for these arguments.
std::string output_def_path(const IconInfo *record, int go, const char *file);
// The panel as a definition file (shown rows only).
std::string def_copy_text(const DefNode *def);
// Where the definition copy goes, or "" when it is not written.
std::string def_copy_path(const IconInfo *record, int go);

// Writes a macro file: never follows a symbolic link at path, flushes it to
// disk. Returns 0, or -1 with errno set.
int write_macro_file(const std::string &path, const std::string &content);

// ------------------------------------------------------------ run-time output
// Dialog mode: the next run-time slot (lowest free; when all 12 are in use,
// 1 to 11 are freed and 0 is taken again).
int take_rt_slot();
// The run-time file of a slot: "/tmp/<user><definition>rt<slot>".
std::string rt_file_path(int slot);
// The run-time output text of an operated item ("" when it has none).
std::string rtput_text(const RowNode *row, const ItemNode *item);
// Writes and sends the run-time output of an operated item.
void rtput_row_item(RowNode *row, ItemNode *item);
// Runs the commands of an operated item.
void exec_row_item(RowNode *row, ItemNode *item);
// The texts exec_row_item runs, in order (substituted).
std::vector<std::string> exec_texts(const RowNode *row, const ItemNode *item);

// ------------------------------------------------------------ SETVAL
// "keyword(id): value": sets an input's text, a choice's selection or a
// check button's state.
void set_item_value(RowNode *row, const char *text);

// ------------------------------------------------------------ saved input
// A field's text as a saved definition holds it.
void copy_one_row_text(FILE *stream, const std::string &field);
void copy_multi_row_text(FILE *stream, const std::string &editor);
// The current text of an input item for the definition copy: 1 when the
// panel has a field for it.
int panel_field_text(const ItemNode *item, std::string &text);

// ------------------------------------------------------------ preview texts
// The lines the output file would hold, without the icon's call text and
// without the filler of an empty file.
std::string preview_output_text(const DefNode *def);
// The name line of an item in the item information ("Check Button (2):\n"),
// or "" for codes without one.
std::string prnt_item_name(const ItemNode *item);
// The substituted texts of one code and id, the first behind its label, the
// others behind 11 blanks, one per line.
std::string prnt_item_data(const ItemNode *first_item, int id, int code);
// What a row and its items send and run.
std::string item_info_text(const RowNode *row);
