// Button windows: the main window of icon buttons, the MENU and CUSTOM
// pop-up windows with their compact copies and strips, pointer handling on
// icons and strips, the press actions (panels, sub-windows, GO, ZELTEXEC,
// HELP, EXIT), the host commands that act on icons, and the command-string
// language of buttons, panel rows and host commands.
//
// Everything that needs a panel goes through panel_ops.h.
#pragma once

#include <X11/Intrinsic.h>

#include <string>

struct IconInfo;
struct IconNode;
struct RowNode;

// The window of an icon's children: the main window (the root's), a MENU
// or a CUSTOM window; kept in the icon's subWindow for the program's life.
struct ButtonWindow {
    int kind = 0;                  // kind of the icon whose children it shows
    IconInfo *parent = nullptr;
    IconInfo *first = nullptr;     // the children, along next
    int vertical = 0;              // 1: a column of icons
    int resizable = 1;
    int stripDefault = 0;          // strip of the children without "updown"
    int verticalDefault = 0;
    bool inPlace = false;          // built into a given widget (main window)
    Widget parentWidget = nullptr;
    Widget fullShell = nullptr;    // pop-up shell (none in place)
    Widget fullBoard = nullptr;    // the icons and strips of the full window
    Widget compactShell = nullptr; // the compact copy beside the parent's arrow
    Widget compactBoard = nullptr;
    GC gc = nullptr;
    bool colorsMade = false;
    unsigned long background = 0, topShadow = 0, bottomShadow = 0;
    // What the mapping watch of each shell knows.
    struct Watch {
        IconInfo *icon;
        int compact;
    } fullWatch{nullptr, 0}, compactWatch{nullptr, 1};
};

// The button windows' own state. The one instance is button_windows; a
// test starts from a fresh one with button_windows = ButtonWindowState{}.
struct ButtonWindowState {
    IconInfo *rootButton = nullptr;   // kind 90: the top of the main window
    IconInfo *noIconList = nullptr;   // panels opened without an icon
    bool pressActive = false;         // a press on an icon is under way
};
extern ButtonWindowState button_windows;

// Sets kind, defKind, the default definition and the initial state from
// the icon's action; hides icons without image file and definition icons
// without definition; enters icons with an action into the lists. Returns
// 1 when the action is known (the icon has a press action).
int setup_button_proc(IconInfo *info);

// Makes the root record and the main window's icons under parent. Returns
// the root, or none when memory runs out.
IconInfo *create_main_buttons(Widget parent);

// The window of the icon's children: in place under parent (the main
// window) or as a pop-up; strip and vertical are the defaults of the
// window. Returns 0 when a window was made, -1 when none (no node, no
// child shown, no memory).
int create_button_window(IconInfo *icon, Widget parent, bool inPlace, int strip, int vertical);
// Destroys and builds again the window of the icon's children (pop-up).
void rebuild_button_window(IconInfo *icon, Widget parent);
// 1 when the show of a definition icon of the list (from first) differs
// from what the window was built with; takes the new values.
int check_button_status(IconInfo *first);
// Opens the icon's sub-window in full (1) or in compact form (0).
void open_show_sub_window(IconInfo *icon, int full);
// Closes the icon's panel, or everything open below the icon.
void close_chain_button(IconInfo *info);
// Redraws an icon in every window that shows it (button and strip).
void redraw_icon(IconInfo *info);

// What a press does, as if the user had pressed and released the icon.
void icon_release_action(IconInfo *info);

// ------------------------------------------------ commands
// Runs every command of a command string for an icon (or none).
void button_exec_proc(IconInfo *info, const char *cmd);
// Runs a command string for a panel row (SETVAL sets the row's value).
void row_exec_proc(IconInfo *owner, RowNode *row, const char *cmd);
// Runs one command.
void execute_exec_cmd(IconInfo *info, int code, const char *argument);

// ------------------------------------------------ host commands
// MASK (enable 0) or UNMASK (1) of an icon.
void mask_icon(IconInfo *info, int enable);
// The host's "select"/"open" of a named icon.
void select_icon(IconInfo *info);
// Takes a new experiment directory into use (host "readdef", "setexp").
void setup_new_exp();
// "readdefandopen"/"readdefandshow": UNMASK, then OPEN (show 0) or SHOW (1)
// of the CUSTOM icon when it has its window.
void custom_open(int show);
// "done"/"acqdone": the GO icon is released and drawn raised.
void go_released();
// "opendef": a panel for a definition without icon.
void open_no_icon_def_win(const char *def, const char *label, const char *dir);

// ------------------------------------------------ actions
// GO: the go macros of the CUSTOM window and "eou_go".
void go_cb(IconInfo *info, int arg);
// Writes text and a newline to <expdir>/eou_rt (expdir from request 4)
// and hands it over. Returns 0, or -1 when nothing was sent.
int zeltexec_text(const char *text);
// Writes text and a newline to <expdir>/<name> and hands the macro over.
int write_macro_file(const char *name, const char *text);
// Dialog mode: the first free run-time slot (all taken: 1 to 11 are freed
// and 0 is used); marks it used.
int take_rt_slot();

// The panels' call back: the icon's fullOpen (compact 0) or compactOpen
// (compact 1) becomes open, and its button or arrow is redrawn.
void icon_open_close(IconInfo *info, int compact, int open);
