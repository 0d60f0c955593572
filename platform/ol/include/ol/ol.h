// The OPEN LOOK calls that the front end needs, in one small layer of our
// own: shells with window-manager protocol callbacks, forms, control areas,
// oblong and rectangular buttons, exclusives, abbreviated menu buttons,
// static text, text fields and editors, scrolled windows, drawing areas,
// sensitivity and the OPEN LOOK decoration properties.
//
// Widgets are plain Xt widgets; callers may use the Xt intrinsics on them
// (event handlers, realize, popup). How the layer draws them is its own
// business: the widget set can change here without touching the callers.
//
// Every call here has a caller in the front end today; none waits for a
// later stage. A call nobody uses is taken out rather than kept in advance.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

// Callback of a button: the widget and the caller's data.
using ol_button_proc = void (*)(Widget w, XtPointer client);
// Callback of a choice (exclusives, menus): the index chosen, from 0.
using ol_choice_proc = void (*)(Widget w, XtPointer client, int index);
// Callback of a check box or rectangular toggle: the new state.
using ol_toggle_proc = void (*)(Widget w, XtPointer client, int set);
// Expose callback of a drawing area.
using ol_expose_proc = void (*)(Widget w, XtPointer client, XEvent *event);
// Window-manager protocol callback (delete window).
using ol_wm_proc = void (*)(Widget shell, XtPointer client);

// Opens the display and makes the application shell (application name and
// class as given). Exits with one message when the display cannot be opened.
Widget ol_initialize(XtAppContext *app, const char *name, const char *cls, int *argc, char **argv);

// Shells.
Widget ol_transient_shell(const char *name, Widget parent);  // a pop-up window below parent
Widget ol_override_shell(const char *name, Widget parent);   // undecorated (help tips)
void ol_add_wm_delete(Widget shell, ol_wm_proc proc, XtPointer client);
void ol_set_title(Widget shell, const char *title);
void ol_set_icon_name(Widget shell, const char *name);
void ol_set_geometry(Widget shell, const char *geometry);
void ol_set_position(Widget shell, int x, int y);
void ol_set_icon_bitmap(Widget shell, const unsigned char *bits, int width, int height);
void ol_set_resizable(Widget shell, bool resizable);  // resize corners
void ol_popup(Widget shell, bool exclusive_grab);
void ol_popdown(Widget shell);

// The decoration atoms "_OL_DECOR_HEADER" and "_OL_DECOR_DEL".
void ol_intern_decor_atoms(Display *dpy);
// Sets "_OL_DECOR_DEL" of the shell's window to the one atom
// "_OL_DECOR_HEADER" (type ATOM, format 32, replace): no title header.
void ol_remove_header(Widget shell);

// Containers.
Widget ol_form(Widget parent, const char *name);
enum ol_layout { OL_FIXED_ROWS, OL_FIXED_COLS, OL_FREE };
// A control area: children laid out in a row (OL_FIXED_ROWS with count 1),
// a column (OL_FIXED_COLS with count 1), or at positions the caller sets
// (OL_FREE). center lines the children up on the middle.
Widget ol_control_area(Widget parent, const char *name, ol_layout layout, int count, int spacing, bool center);
Widget ol_scrolled_window(Widget parent, const char *name);
// Space between the children of a control area and before the first and
// after the last (OL_FIXED_ROWS and OL_FIXED_COLS areas).
void ol_control_area_spacing(Widget area, int spacing, int margin);

// Controls.
Widget ol_oblong_button(Widget parent, const char *name, const char *label, ol_button_proc proc,
                        XtPointer client);
Widget ol_rect_button(Widget parent, const char *name, const char *label, int set, ol_toggle_proc proc,
                      XtPointer client);
Widget ol_check_box(Widget parent, const char *name, const char *label, int set, ol_toggle_proc proc,
                    XtPointer client);
Widget ol_exclusives(Widget parent, const char *name, const std::vector<std::string> &labels, int selected,
                     ol_choice_proc proc, XtPointer client);
void ol_exclusives_set(Widget exclusives, int index);
// An abbreviated menu button with its menu pane of labels.
Widget ol_abbrev_menu(Widget parent, const char *name, const std::vector<std::string> &labels, int selected,
                      ol_choice_proc proc, XtPointer client);
void ol_abbrev_menu_set(Widget menu, int index);
Widget ol_static_text(Widget parent, const char *name, const char *text, bool center);
void ol_static_text_set(Widget w, const char *text);
// Keeps a static text at the size its caller gives it, without margins.
void ol_static_text_fixed(Widget w);
void ol_set_font(Widget w, XFontStruct *font);
Widget ol_text_field(Widget parent, const char *name, int columns, const char *text);
Widget ol_text_edit(Widget parent, const char *name, int rows, int columns, bool editable);
void ol_text_insert(Widget text, const char *s);  // at the end
void ol_text_clear(Widget text);
std::string ol_text_read(Widget text);
void ol_text_set(Widget text, const char *s);
Widget ol_drawing_area(Widget parent, const char *name, int width, int height, ol_expose_proc expose,
                       XtPointer client);

// A text editor that wraps its lines at white space (no horizontal scrolling).
Widget ol_text_edit_wrapped(Widget parent, const char *name, int rows, int columns, bool editable);
// Insertion point of a text field or editor (0: the start) and the last position.
void ol_text_set_cursor(Widget text, long position);
long ol_text_last_position(Widget text);

// Sets a check box or rectangular button without running its callback.
void ol_toggle_set(Widget toggle, int set);

// An abbreviated menu button: a small button with a downward arrow whose
// press pops up a pane of oblong buttons; choosing one runs proc with its
// index (from 0). The pane is replaced by ol_abbrev_button_items.
Widget ol_abbrev_button(Widget parent, const char *name, ol_choice_proc proc, XtPointer client);
void ol_abbrev_button_items(Widget button, const std::vector<std::string> &labels);
// The buttons of its pane, in order.
std::vector<Widget> ol_abbrev_button_pane(Widget button);

// The scrolled window shows width by height of its child and scrolls in
// steps of step pixels.
void ol_scrolled_view(Widget scrolled, int width, int height, int step);
// Makes a static text columns characters wide.
void ol_static_text_columns(Widget w, int columns);

// Common.
std::vector<Widget> ol_children(Widget w);
void ol_set_sensitive(Widget w, bool sensitive);
void ol_set_focus_color(Widget w, Pixel pixel);
Pixel ol_background(Widget w);
void ol_set_background(Widget w, Pixel pixel);
void ol_set_border(Widget w, int width);
void ol_get_geometry(Widget w, int *x, int *y, int *width, int *height);
// The size the widget asks for (also before it is realized).
void ol_preferred_size(Widget w, int *width, int *height);
void ol_move(Widget w, int x, int y);
void ol_resize(Widget w, int width, int height);
void ol_show(Widget w, bool shown);   // map or unmap a managed child
