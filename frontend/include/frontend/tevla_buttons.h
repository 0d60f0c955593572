// The main window's icon row, button command strings and the dialog-mode
// panel frame.
//
// The icons of the main window are shown as labelled buttons with their
// press actions EXIT, HELP and ZELTEXEC and their help tips; pictures,
// strips, sub-windows and definition panels are added to these records by
// the button-window and panel modules.
#pragma once

#include <X11/Intrinsic.h>

#include <string>

struct IconInfo;
struct IconNode;
struct RowNode;

extern IconInfo *rootButton;   // kind 90: the top of the main window
extern IconInfo *noIconList;   // panels opened without an icon

// Sets kind and defKind from the icon's action, hides icons without image
// file; enters icons with an action into the lists. Returns 1 when the icon
// has a press action.
int setup_button_proc(IconInfo *info);

// Makes the root record and the main window's row of icons under parent.
// Returns the root, or none when memory runs out.
IconInfo *create_main_buttons(Widget parent);

// Runs every command of a command string for an icon (or none).
void button_exec_proc(IconInfo *info, const char *cmd);
// Runs one command.
void execute_exec_cmd(IconInfo *info, int code, const char *argument);

// Masks (enable 0) or unmasks an icon.
void mask_icon(IconInfo *info, int enable);
// The host's "select"/"open" of a named icon.
void select_icon(IconInfo *info);
// Closes what is open below an icon.
void close_chain_button(IconInfo *info);
// Takes a new experiment directory into use (host "readdef", "setexp").
void setup_new_exp();
// Writes text and a newline to <expdir>/eou_rt (expdir from request 4)
// and hands it over. Returns 0, or -1 when nothing was sent.
int zeltexec_text(const char *text);

// The panels' call back: the icon's fullOpen (compact 0) or compactOpen
// (compact 1) becomes open, and its button or arrow is redrawn.
void icon_open_close(IconInfo *info, int compact, int open);
// Runs a command string for a panel row (SETVAL sets the row's value).
void row_exec_proc(IconInfo *owner, RowNode *row, const char *cmd);
