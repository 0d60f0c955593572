// The preview window of the panels (what a panel would write, what a row
// sends and runs, every macro handed to the host) and the footer that shows
// the help texts of rows and items.
#pragma once

#include "frontend/output.h"

#include <X11/Intrinsic.h>

extern Widget previewShell;  // made on first use, never destroyed
extern Widget infoWindow;    // "Item info:"
extern Widget outWindow;     // "Output:"
extern Widget outTitle;
extern int disp_preview;     // 1 while the preview window is mapped

// Makes the preview window; returns 0, or -1 when it cannot be made.
int create_preview_window();
// Empties the item (1) or output (2) area.
void clear_preview_window(int which);
// Fills and shows the preview of a panel.
void defWin_preview(Widget w, DefNode *def);
// The row's information, while the preview window is shown.
void disp_item_info(RowNode *row);

// Event handlers (client data: the RowNode, the DefNode or the ItemNode).
void def_item_info_proc(Widget w, XtPointer row, XEvent *ev, Boolean *cont);
void def_footer_proc(Widget w, XtPointer def, XEvent *ev, Boolean *cont);
void set_item_footer(Widget w, XtPointer item, XEvent *ev, Boolean *cont);
void clear_item_footer(Widget w, XtPointer item, XEvent *ev, Boolean *cont);
// Shows text (a single blank for none) in the panel's footer.
void set_def_footer(DefNode *def, const char *text);
