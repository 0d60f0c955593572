// The parameter panels' windows: finding a definition file (system, user or
// experiment-specific), parsing it only when it changed, show conditions,
// building the panel from its rows and items, the callbacks of its widgets,
// reset, masking, destruction, and the refresh of sub-experiment menus.
// The operations the button windows call are declared in panel_ops.h.
#pragma once

#include "frontend/output.h"
#include "frontend/panel_ops.h"

#include <X11/Intrinsic.h>

#include <string>

// Module state.
extern char file_name[128];  // path of the definition file found last
extern char file_dir[128];   // experiment directory of the last experiment lookup
extern int add_dot_fid;      // 1 while experiment directories get ".fid"
extern int choiceExec;       // the panel being built has a choice with an exec text
extern int show_remark;      // the panel being built has a help text
extern const char *empty_label;

// Where a definition is looked for.
enum : int {
    WHERE_SYSTEM = 1,
    WHERE_USER_EXP = 2,
    WHERE_USER = 3,
    WHERE_SYSTEM_EXP = 4,
};

// The path of the record's definition file at a location, or none; sets
// the record's defTime.
const char *find_def_file(IconInfo *record, int where);
// Makes the record's panel on first use and parses the file at the
// location when it changed. Return the number of rows of the panel.
int create_def_node(IconInfo *record, int where);
int create_def_list(IconInfo *record, int where);
// 1 when every show statement of the id passes.
int query_show(const ItemNode *first_item, int id);
// The show conditions of a parsed definition.
void eval_show_conditions(DefNode *def);

// Experiment-specific definitions of a list of icons (along next).
int create_custom_def(IconInfo *list, int where);
void change_custom_selection(IconInfo *list);

// Window construction.
void build_def_window(Widget parent, IconInfo *icon_button, IconInfo *record);
void disp_def_list(Widget area, DefNode *def, RowNode *last);
void exec_entry_choice(DefNode *def);
void update_subexp_info(DefNode *def);
// MASK (46) or UNMASK of one row.
void mask_def_row(RowNode *row, int code);

// The panel of an icon, made on first use (none for a record that cannot
// have one).
TevlaPanel *panel_of(IconInfo *record);

// Installs what the macro output needs of the widgets and the command
// strings, and the preview's macro display; called once at start-up.
void link_panel_windows();

// The geometry string stored for a shell at root position x, y: the
// position less the window manager's decoration, never below 0.
std::string panel_geometry(int x, int y);
