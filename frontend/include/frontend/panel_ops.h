// What the button windows, the command strings and the host commands ask of
// the definition panels, in one place.
//
// The button window module calls only these functions for anything that
// needs a panel: finding a definition, opening, showing and closing its
// window, resetting it, writing its macros, masking its rows, setting a row
// value, and the preview and information windows. The panel windows
// implement them; panel_ops_none.cpp is the implementation for a front end
// without panel windows: it does everything up to the panel (asks the host
// for the experiment directory, looks for the definition file) and opens
// nothing.
//
// Every function takes the icon record (IconInfo) that owns the panel: a
// definition icon of a button window, or a record made for a panel without
// icon ("opendef"). None of them takes ownership of the record.
#pragma once

#include <X11/Intrinsic.h>

struct IconInfo;
struct RowNode;

// ------------------------------------------------ definitions

// 1 when the record's definition file is found in the user's location or
// in the system's location (an absolute name: when it exists), else 0.
// Does not parse. Used for the definition icons of the main window.
int panel_def_found(IconInfo *record);

// 1 when the record's definition is found and gives a panel with rows
// (parsing it when it changed), else 0. Used for the definition icons of
// sub-windows.
int panel_def_ready(IconInfo *record);

// A new experiment (host "readdef"/"setexp"): the definition icons of the
// CUSTOM window, from first along the next links, take their definitions
// from the experiment (their show and selected flags are set from what is
// found and from the selections file).
void setup_new_exp_def(IconInfo *first);

// ------------------------------------------------ panel windows

// Opens, or shows again, the panel of record (or of icon_button's record
// when icon_button is given): asks the host for the experiment directory,
// finds and parses the definition, builds the window when needed. The
// window is not popped up. Returns 1 when the record now has a panel
// window, 0 when not (no file, no rows, no panel windows).
int open_def_win(Widget parent, IconInfo *icon_button, IconInfo *record);

// Pops the panel window up and raises it. compact 0: where the panel was
// last placed (full form); compact 1: at (x, y) on the root window (the
// compact form opened from an icon's arrow). Nothing without a window.
void popup_def_win(IconInfo *record, int compact, int x, int y);

// Pops the panel window down (it stays built). Nothing without a window.
void popdown_def_win(IconInfo *record);

// 1 while the panel window is mapped.
int def_win_mapped(IconInfo *record);

// Destroys the panel window and forgets its rows (the next open parses
// again). The record's show becomes 0.
void destroy_def_window(IconInfo *record);

// RESET: every item of the panel back to its default.
void reset_def_list(IconInfo *record);

// MASK (code 46) or UNMASK (51) of every row of the record's panel whose
// name equals name.
void mask_def_rows(IconInfo *record, const char *name, int code);

// SETVAL of a panel row: text as "keyword(id): value".
void set_item_value(RowNode *row, const char *text);

// ------------------------------------------------ macros

// Writes the panel's output to file (absolute, or relative to expdir; none:
// "eou_<node>" or, with go, "eou_<node>_go" in expdir) and the definition
// copy. no_extra 1 leaves out the icon's "call" text. Returns 0 when the
// file was written, -1 when not (no panel, no rows, file not made).
int output_def_file(IconInfo *record, int no_extra, int go, const char *file);

// The go macro of a selected definition icon of the CUSTOM window at the
// start of an experiment; acquire tells the ACQUIRE icon whether an
// acquisition is wanted. Returns 0 when written, -1 when not.
int create_go_def_macro(IconInfo *record, int acquire);

// ------------------------------------------------ preview and information

// PREVIEW: shows the output that the record's panel would write in the
// preview window.
void defWin_preview_proc(IconInfo *record);

// Shows a macro file in the information window (SAVE, and every macro
// handed over while do_preview is on).
void disp_macro_info(const char *path);

// ------------------------------------------------ dialog mode

// The panel of the definition in the given top shell; returns 0, or -1
// when no panel could be made.
int open_dialog_panel(Widget shell, IconInfo *info);

// ------------------------------------------------ called by the panels
// (declared in tevla_buttons.h, listed here for the panel windows)
//
//   void icon_open_close(IconInfo *info, int compact, int open);
//       the icon's fullOpen (compact 0) or compactOpen (1) becomes open,
//       and its button or arrow is redrawn; runs nothing.
//   void button_exec_proc(IconInfo *info, const char *cmd);
//   void row_exec_proc(IconInfo *owner, RowNode *row, const char *cmd);
