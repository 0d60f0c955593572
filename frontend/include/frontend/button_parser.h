// The button resource reader: icon lines build the icon class tree, button
// lines the button lists of panel classes. Also the command strings of
// buttons, panel rows and host commands.
#pragma once

#include <deque>
#include <string>

// One node of the icon class tree.
struct IconNode {
    int level = 0;             // depth below the root (top-level icons 0)
    std::string resPath;       // resource path of the line that made the node
    std::string name;          // the node's own component
    std::string iconFile;      // image file of the icon line ending here
    bool hasIconFile = false;
    IconNode *next = nullptr;  // next sibling
    IconNode *child = nullptr; // first child
};

// Types of panel buttons (the command codes of their words).
enum : int {
    PB_CLOSE = 41,
    PB_DO = 44,
    PB_RESET = 49,
    PB_ZELTEXEC = 52,
};

// One button at the bottom of a definition panel. Texts live in the text
// pools of the button lists; none is nullptr.
struct PanelButton {
    int index = 0;             // 1, 2, 3 for the default buttons
    const char *name = nullptr;
    const char *label = nullptr;
    const char *exec = nullptr;
    const char *help = nullptr;
    int type = -1;             // PB_*, -1 when no "type" line was read
    PanelButton *next = nullptr;
};

struct ButtonClass {
    const char *className = nullptr;
    PanelButton *buttons = nullptr;
    ButtonClass *next = nullptr;
    ButtonClass *prev = nullptr;
};

inline constexpr int RES_LINE_MAX = 1024;
inline constexpr int RES_MAX_COMPONENTS = 31;
inline constexpr int TEXT_POOL_SIZE = 512;
inline constexpr int TEXT_VALUE_MAX = 510;

// Strings of the button lists live in chained pools of 512 bytes. A string
// that would reach byte 511 of the current pool goes to the next one. On a
// new read every pool is marked empty and reused.
struct TextPool {
    char buf[TEXT_POOL_SIZE];
    int used = 0;
    TextPool *next = nullptr;
};

// What the resource reader made: the icon tree, the panel button classes
// and the storage behind them, which lives for the program's life (the
// program reads once). The one instance is button_resources; a test starts
// from a fresh one with button_resources = ButtonResources{}.
struct ButtonResources {
    IconNode *tevlaRoot = nullptr;           // "TOP_NODE", or none before a tree is read
    ButtonClass *global_but_list = nullptr;  // panel classes of the global file, in file order
    std::deque<IconNode> nodes;
    std::deque<TextPool> pools;
    TextPool *first_pool = nullptr;
    TextPool *cur_pool = nullptr;
    std::deque<PanelButton> buttons;
    size_t buttons_used = 0;
    std::deque<ButtonClass> classes;
    size_t classes_used = 0;
};
extern ButtonResources button_resources;

// Reads the button resource file path at level (1: the global file). The
// lists and pools are marked empty first. Returns 0, or -1 when the file
// cannot be opened.
int read_button_resource(int level, const char *path);

// One logical line of a resource file (continuations joined, newline kept
// or not). Returns 1 when it was an icon or button line that was taken.
int parse_resource(int level, const char *text);

// Sets the level of every node, depth first; traces the tree with debug on.
void build_icon_button_class();

// The buttons of a panel class; level 1 appends the defaults Do, Reset and
// Close for an unknown class. Level 2 finds nothing.
PanelButton *get_button_list(int level, const char *className);

// ------------------------------------------------------- command strings
// Command words and their codes.
enum : int {
    CMD_CLOSE = 41,
    CMD_CALL = 42,
    CMD_DEF = 43,
    CMD_DO = 44,
    CMD_EXIT = 45,
    CMD_MASK = 46,
    CMD_MENU = 47,
    CMD_OPEN = 48,
    CMD_RESET = 49,
    CMD_SHOW = 50,
    CMD_UNMASK = 51,
    CMD_ZELTEXEC = 53,
    CMD_SETVAL = 54,
    CMD_OPENDEF = 55,
    CMD_SAVE = 56,
    CMD_PREVIEW = 57,
};

inline constexpr int CMD_STRING_MAX = 255;

// The code of a command word (leading blanks skipped, exact match), or -1.
int get_cmd_code(const char *word);

// A walk over a command string (its first CMD_STRING_MAX characters, copied;
// no text is an empty string). next() gives the next command's code (-1 for
// an unknown word, whose argument is still given) and its argument; 0 at
// the end and when a parenthesis is left open, and from then on.
struct CmdCursor {
    explicit CmdCursor(const char *text);
    int next(std::string &argument);

    std::string text;
    size_t pos = 0;
    bool active = false;
};
