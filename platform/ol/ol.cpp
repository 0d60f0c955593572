// The OPEN LOOK call layer on Motif widgets.
#include "ol/ol.h"

#include <Xm/ArrowB.h>
#include <Xm/BulletinB.h>
#include <Xm/CascadeB.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/MwmUtil.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xatom.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Header and delete-decoration atoms, None until ol_intern_decor_atoms runs. ol_remove_header
// interns them on first use when they are still None.
Atom decor_header = None;
Atom decor_del = None;

// The caller's procedure and data, kept with the widget until it goes.
struct Binding {
    // Stored untyped so one record serves every procedure type; each callback casts it back to the
    // type its creator was given.
    void *proc;
    XtPointer client;
    // Position of the item among its siblings, passed to choice procedures; 0 for bindings that
    // have no items.
    int index;
};

// Destroy callback that frees the record when its widget goes, so each Binding lives as long as
// the widget it was bound to.
void free_binding(Widget, XtPointer client, XtPointer)
{
    delete static_cast<Binding *>(client);
}

// Allocates the record and ties its deletion to the widget's destroy callback. The caller passes
// the returned pointer as client data to the same widget's other callbacks, so the pointer never
// outlives that widget.
Binding *bind(Widget w, void *proc, XtPointer client, int index = 0)
{
    auto *b = new Binding{proc, client, index};
    XtAddCallback(w, XmNdestroyCallback, free_binding, b);
    return b;
}

// Activate callback of push buttons; a null procedure makes the button do nothing.
void button_cb(Widget w, XtPointer client, XtPointer)
{
    auto *b = static_cast<Binding *>(client);
    if (b->proc)
        reinterpret_cast<ol_button_proc>(b->proc)(w, b->client);
}

// Reports the toggle's new state as 1 or 0, taken from the callback structure rather than read
// back from the widget.
void toggle_cb(Widget w, XtPointer client, XtPointer call)
{
    auto *b = static_cast<Binding *>(client);
    auto *cs = static_cast<XmToggleButtonCallbackStruct *>(call);
    if (b->proc)
        reinterpret_cast<ol_toggle_proc>(b->proc)(w, b->client, cs->set ? 1 : 0);
}

// Value-changed callback of one exclusive setting. It passes the parent row-column rather than the
// toggle, so the caller sees the widget returned by ol_exclusives, together with the item's index.
void choice_cb(Widget w, XtPointer client, XtPointer call)
{
    auto *b = static_cast<Binding *>(client);
    auto *cs = static_cast<XmToggleButtonCallbackStruct *>(call);
    // With radio behaviour, one change of selection fires for two toggles: the old one turning off
    // and the new one turning on. Only the one turning on reaches the procedure, so each change is
    // reported once.
    if (cs && cs->reason == XmCR_VALUE_CHANGED && !cs->set)
        return;  // the choice that was left
    if (b->proc)
        reinterpret_cast<ol_choice_proc>(b->proc)(XtParent(w), b->client, b->index);
}

// Menu items report themselves, not their pane, with the index stored in their binding.
void menu_cb(Widget w, XtPointer client, XtPointer)
{
    auto *b = static_cast<Binding *>(client);
    if (b->proc)
        reinterpret_cast<ol_choice_proc>(b->proc)(w, b->client, b->index);
}

// Hands the exposing X event to the procedure, or null when Motif supplies no callback structure.
void expose_cb(Widget w, XtPointer client, XtPointer call)
{
    auto *b = static_cast<Binding *>(client);
    auto *cs = static_cast<XmDrawingAreaCallbackStruct *>(call);
    if (b->proc)
        reinterpret_cast<ol_expose_proc>(b->proc)(w, b->client, cs ? cs->event : nullptr);
}

void wm_cb(Widget w, XtPointer client, XtPointer)
{
    auto *b = static_cast<Binding *>(client);
    if (b->proc)
        reinterpret_cast<ol_wm_proc>(b->proc)(w, b->client);
}

// Builds a Motif string from a C string, treating null as empty; every caller frees the result
// with XmStringFree.
XmString xmstr(const char *s)
{
    return XmStringCreateLocalized(const_cast<char *>(s ? s : ""));
}

} // namespace

// Creates the application context, opens the display named on the command line and returns the
// top-level shell; Xt removes the options it recognises from argc and argv. When no display opens,
// it prints the DISPLAY value and ends the process with status 1, so callers never get a null
// shell.
Widget ol_initialize(XtAppContext *app, const char *name, const char *cls, int *argc, char **argv)
{
    // Installs Xt's default language procedure before the toolkit starts, so the locale is set up
    // when the display is opened.
    XtSetLanguageProc(nullptr, nullptr, nullptr);
    XtToolkitInitialize();
    *app = XtCreateApplicationContext();
    Display *dpy = XtOpenDisplay(*app, nullptr, name, cls, nullptr, 0, argc, argv);
    if (!dpy) {
        const char *d = std::getenv("DISPLAY");
        std::fprintf(stderr, "%s: cannot open display %s\n", name, d ? d : "(DISPLAY not set)");
        std::exit(1);
    }
    Arg args[2];
    int n = 0;
    // The window manager's close request then leaves the shell alone; closing is handled only
    // through ol_add_wm_delete.
    XtSetArg(args[n], XmNdeleteResponse, XmDO_NOTHING); n++;
    return XtAppCreateShell(name, cls, applicationShellWidgetClass, dpy, args, n);
}

// Pop-up dialog shell of parent, shown with ol_popup. A close request from the window manager does
// nothing by itself, and allowShellResize lets the shell grow or shrink when its contents ask to.
Widget ol_transient_shell(const char *name, Widget parent)
{
    Arg args[2];
    int n = 0;
    XtSetArg(args[n], XmNdeleteResponse, XmDO_NOTHING); n++;
    XtSetArg(args[n], XmNallowShellResize, True); n++;
    return XtCreatePopupShell(name, transientShellWidgetClass, parent, args, n);
}

// Pop-up shell that the window manager neither decorates nor places, with no border and a size its
// children cannot change; its place comes from ol_set_position.
Widget ol_override_shell(const char *name, Widget parent)
{
    Arg args[2];
    int n = 0;
    XtSetArg(args[n], XmNborderWidth, 0); n++;
    XtSetArg(args[n], XmNallowShellResize, False); n++;
    return XtCreatePopupShell(name, overrideShellWidgetClass, parent, args, n);
}

// Calls proc when the window manager asks to close shell. The binding is tied to the shell, so it
// is freed when the shell is destroyed.
void ol_add_wm_delete(Widget shell, ol_wm_proc proc, XtPointer client)
{
    Atom del = XmInternAtom(XtDisplay(shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
    Binding *b = bind(shell, reinterpret_cast<void *>(proc), client);
    XmAddWMProtocolCallback(shell, del, wm_cb, b);
}

void ol_set_title(Widget shell, const char *title)
{
    XtVaSetValues(shell, XmNtitle, title, NULL);
}

void ol_set_icon_name(Widget shell, const char *name)
{
    XtVaSetValues(shell, XmNiconName, name, NULL);
}

void ol_set_geometry(Widget shell, const char *geometry)
{
    // The shell keeps the pointer: keep one copy per call alive.
    XtVaSetValues(shell, XmNgeometry, XtNewString(geometry), NULL);
}

void ol_set_position(Widget shell, int x, int y)
{
    XtVaSetValues(shell, XmNx, x, XmNy, y, NULL);
}

// Makes a pixmap one bit deep from bits of width by height pixels on the shell's root window. If
// it cannot be made, the icon is left as it was.
void ol_set_icon_bitmap(Widget shell, const unsigned char *bits, int width, int height)
{
    Display *dpy = XtDisplay(shell);
    Pixmap pm = XCreateBitmapFromData(dpy, RootWindowOfScreen(XtScreen(shell)),
                                      reinterpret_cast<const char *>(bits), static_cast<unsigned>(width),
                                      static_cast<unsigned>(height));
    if (pm)
        XtVaSetValues(shell, XmNiconPixmap, pm, NULL);
}

void ol_set_resizable(Widget shell, bool resizable)
{
    // Motif hint rule: when the ALL bit is set, every other bit set names a function or decoration
    // to remove. A fixed-size shell therefore keeps everything except resize and maximize, while a
    // resizable one keeps everything.
    int funcs = resizable ? MWM_FUNC_ALL : (MWM_FUNC_ALL | MWM_FUNC_RESIZE | MWM_FUNC_MAXIMIZE);
    int decor = resizable ? MWM_DECOR_ALL : (MWM_DECOR_ALL | MWM_DECOR_RESIZEH | MWM_DECOR_MAXIMIZE);
    XtVaSetValues(shell, XmNmwmFunctions, funcs, XmNmwmDecorations, decor, NULL);
}

void ol_popup(Widget shell, bool exclusive_grab)
{
    // With an exclusive grab, user input to the application's other windows is ignored until
    // ol_popdown.
    XtPopup(shell, exclusive_grab ? XtGrabExclusive : XtGrabNone);
}

void ol_popdown(Widget shell)
{
    XtPopdown(shell);
}

// Interns the two atoms on dpy and keeps them in file-wide variables, which every later shell
// uses.
void ol_intern_decor_atoms(Display *dpy)
{
    decor_header = XInternAtom(dpy, "_OL_DECOR_HEADER", False);
    decor_del = XInternAtom(dpy, "_OL_DECOR_DEL", False);
}

// Writes the header atom into the shell window's delete-decoration property, replacing any earlier
// value.
void ol_remove_header(Widget shell)
{
    Display *dpy = XtDisplay(shell);
    if (decor_del == None)
        ol_intern_decor_atoms(dpy);
    Window win = XtWindow(shell);
    // The window exists only once the shell is realized. Before that the call does nothing, so it
    // must come after realization or popup.
    if (!win)
        return;
    long atoms[1] = {static_cast<long>(decor_header)};
    XChangeProperty(dpy, win, decor_del, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(atoms), 1);
}

Widget ol_form(Widget parent, const char *name)
{
    return XtVaCreateManagedWidget(name, xmFormWidgetClass, parent, NULL);
}

// OL_FREE gives a bulletin board where children keep the x and y they are given. Every other
// layout gives a row-column, and OL_FIXED_ROWS lays entries out horizontally, so there count is
// the number of rows; otherwise count is the number of columns.
Widget ol_control_area(Widget parent, const char *name, ol_layout layout, int count, int spacing, bool center)
{
    if (layout == OL_FREE)
        return XtVaCreateManagedWidget(name, xmBulletinBoardWidgetClass, parent, XmNmarginWidth, 0,
                                       XmNmarginHeight, 0, XmNresizePolicy, XmRESIZE_NONE, XmNshadowThickness, 0,
                                       NULL);
    unsigned char orient = layout == OL_FIXED_ROWS ? XmHORIZONTAL : XmVERTICAL;
    // A count of 0 or less counts as 1, and only a count above 1 packs entries into an aligned
    // grid. For example, count 3 with a vertical layout gives three equal columns.
    short cols = static_cast<short>(count > 0 ? count : 1);
    return XtVaCreateManagedWidget(name, xmRowColumnWidgetClass, parent, XmNorientation, orient, XmNnumColumns,
                                   cols, XmNpacking, cols > 1 ? XmPACK_COLUMN : XmPACK_TIGHT, XmNspacing,
                                   spacing, XmNentryAlignment,
                                   center ? XmALIGNMENT_CENTER : XmALIGNMENT_BEGINNING, XmNisAligned, True,
                                   NULL);
}

// Changes the gap between entries and the left and right margins of an existing area.
void ol_control_area_spacing(Widget area, int spacing, int margin)
{
    XtVaSetValues(area, XmNspacing, spacing, XmNmarginWidth, margin, NULL);
}

Widget ol_scrolled_window(Widget parent, const char *name)
{
    // Automatic scrolling: the window makes its own scroll bars and clip window around one work
    // child; ol_scrolled_view sets its size.
    return XtVaCreateManagedWidget(name, xmScrolledWindowWidgetClass, parent, XmNscrollingPolicy, XmAUTOMATIC,
                                   NULL);
}

// Push button labelled with label, or with its name when label is null; on activation proc
// receives the button and client.
Widget ol_oblong_button(Widget parent, const char *name, const char *label, ol_button_proc proc,
                        XtPointer client)
{
    XmString s = xmstr(label ? label : name);
    Widget w = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s, NULL);
    XmStringFree(s);
    XtAddCallback(w, XmNactivateCallback, button_cb, bind(w, reinterpret_cast<void *>(proc), client));
    return w;
}

namespace {
// Toggle button shared by rectangular buttons and check boxes. A check box shows a box indicator
// and no shadow. Otherwise there is no indicator and a shadow of 2, so the state shows only in the
// button's shading. On every change proc gets the new state.
Widget toggle(Widget parent, const char *name, const char *label, int set, ol_toggle_proc proc, XtPointer client,
              bool box)
{
    XmString s = xmstr(label ? label : name);
    Widget w = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, parent, XmNlabelString, s, XmNset,
                                       set ? XmSET : XmUNSET, XmNindicatorOn,
                                       box ? XmINDICATOR_CHECK_BOX : XmINDICATOR_NONE, XmNshadowThickness,
                                       box ? 0 : 2, NULL);
    XmStringFree(s);
    XtAddCallback(w, XmNvalueChangedCallback, toggle_cb, bind(w, reinterpret_cast<void *>(proc), client));
    return w;
}
} // namespace

Widget ol_rect_button(Widget parent, const char *name, const char *label, int set, ol_toggle_proc proc,
                      XtPointer client)
{
    return toggle(parent, name, label, set, proc, client, false);
}

Widget ol_check_box(Widget parent, const char *name, const char *label, int set, ol_toggle_proc proc,
                    XtPointer client)
{
    return toggle(parent, name, label, set, proc, client, true);
}

// Horizontal row of mutually exclusive toggles, one per label, with the one at selected turned on.
// radioAlwaysOne keeps one set, so clicking the set toggle does not clear it. Each toggle's
// binding holds its index for choice_cb, and a selected outside the list leaves all of them off at
// first.
Widget ol_exclusives(Widget parent, const char *name, const std::vector<std::string> &labels, int selected,
                     ol_choice_proc proc, XtPointer client)
{
    Widget box = XtVaCreateManagedWidget(name, xmRowColumnWidgetClass, parent, XmNorientation, XmHORIZONTAL,
                                         XmNradioBehavior, True, XmNradioAlwaysOne, True, NULL);
    for (size_t i = 0; i < labels.size(); i++) {
        XmString s = xmstr(labels[i].c_str());
        Widget t = XtVaCreateManagedWidget("choice", xmToggleButtonWidgetClass, box, XmNlabelString, s, XmNset,
                                           static_cast<int>(i) == selected ? XmSET : XmUNSET, XmNindicatorOn,
                                           XmINDICATOR_NONE, XmNshadowThickness, 2, XmNfillOnSelect, True,
                                           XmNselectColor, WhitePixelOfScreen(XtScreen(parent)), NULL);
        XmStringFree(s);
        XtAddCallback(t, XmNvalueChangedCallback, choice_cb,
                      bind(t, reinterpret_cast<void *>(proc), client, static_cast<int>(i)));
    }
    return box;
}

// Sets the toggle at index and clears the rest without calling the choice procedure. An index
// outside the children clears them all; every child is taken as a toggle, counted in creation
// order.
void ol_exclusives_set(Widget exclusives, int index)
{
    WidgetList kids;
    Cardinal nkids;
    XtVaGetValues(exclusives, XmNchildren, &kids, XmNnumChildren, &nkids, NULL);
    for (Cardinal i = 0; i < nkids; i++)
        XmToggleButtonSetState(kids[i], static_cast<int>(i) == index, False);
}

// Option menu: a pulldown pane of push buttons, one per label, under a button that shows the
// current item. The item at selected becomes the menu history, which the button shows; when
// nothing matches, no history is given. Choosing an item calls proc with the item widget and its
// index.
Widget ol_abbrev_menu(Widget parent, const char *name, const std::vector<std::string> &labels, int selected,
                      ol_choice_proc proc, XtPointer client)
{
    Widget pane = XmCreatePulldownMenu(parent, const_cast<char *>("pane"), nullptr, 0);
    Widget chosen = nullptr;
    for (size_t i = 0; i < labels.size(); i++) {
        XmString s = xmstr(labels[i].c_str());
        Widget b = XtVaCreateManagedWidget("item", xmPushButtonWidgetClass, pane, XmNlabelString, s, NULL);
        XmStringFree(s);
        XtAddCallback(b, XmNactivateCallback, menu_cb,
                      bind(b, reinterpret_cast<void *>(proc), client, static_cast<int>(i)));
        if (static_cast<int>(i) == selected)
            chosen = b;
    }
    Arg args[3];
    int n = 0;
    XtSetArg(args[n], XmNsubMenuId, pane); n++;
    if (chosen) {
        XtSetArg(args[n], XmNmenuHistory, chosen); n++;
    }
    Widget menu = XmCreateOptionMenu(parent, const_cast<char *>(name), args, static_cast<Cardinal>(n));
    XtManageChild(menu);
    return menu;
}

// Shows item index as current without calling the procedure. An index outside the pane, or a menu
// without a pane, is ignored.
void ol_abbrev_menu_set(Widget menu, int index)
{
    Widget pane = nullptr;
    XtVaGetValues(menu, XmNsubMenuId, &pane, NULL);
    if (!pane)
        return;
    WidgetList kids;
    Cardinal nkids;
    XtVaGetValues(pane, XmNchildren, &kids, XmNnumChildren, &nkids, NULL);
    if (index >= 0 && static_cast<Cardinal>(index) < nkids)
        XtVaSetValues(menu, XmNmenuHistory, kids[index], NULL);
}

// Label; center picks centred rather than left-aligned text.
Widget ol_static_text(Widget parent, const char *name, const char *text, bool center)
{
    XmString s = xmstr(text);
    Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, XmNlabelString, s, XmNalignment,
                                       center ? XmALIGNMENT_CENTER : XmALIGNMENT_BEGINNING, NULL);
    XmStringFree(s);
    return w;
}

void ol_static_text_set(Widget w, const char *text)
{
    XmString s = xmstr(text);
    XtVaSetValues(w, XmNlabelString, s, NULL);
    XmStringFree(s);
}

// After this call, setting new text keeps the label's present size instead of refitting it, and
// the label has no margins.
void ol_static_text_fixed(Widget w)
{
    XtVaSetValues(w, XmNrecomputeSize, False, XmNmarginWidth, 0, XmNmarginHeight, 0, NULL);
}

// Applies one font as the widget's default font list; a null font leaves the widget unchanged.
void ol_set_font(Widget w, XFontStruct *font)
{
    if (!font)
        return;
    XmFontListEntry e = XmFontListEntryCreate(const_cast<char *>(XmFONTLIST_DEFAULT_TAG), XmFONT_IS_FONT, font);
    XmFontList fl = XmFontListAppendEntry(nullptr, e);
    XmFontListEntryFree(&e);
    XtVaSetValues(w, XmNfontList, fl, NULL);
    XmFontListFree(fl);
}

// Single-line field sized for columns characters; a null text leaves it empty.
Widget ol_text_field(Widget parent, const char *name, int columns, const char *text)
{
    Widget w = XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, parent, XmNcolumns,
                                       static_cast<short>(columns), NULL);
    if (text)
        XmTextFieldSetString(w, const_cast<char *>(text));
    return w;
}

namespace {
// A multi-line text editor in its scrolled window; wrapped: lines wrap at
// white space instead of scrolling sideways.
Widget text_edit(Widget parent, const char *name, int rows, int columns, bool editable, bool wrapped)
{
    Arg args[7];
    int n = 0;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT); n++;
    XtSetArg(args[n], XmNrows, static_cast<short>(rows)); n++;
    XtSetArg(args[n], XmNcolumns, static_cast<short>(columns)); n++;
    XtSetArg(args[n], XmNeditable, editable ? True : False); n++;
    // A read-only text also hides its insertion cursor.
    XtSetArg(args[n], XmNcursorPositionVisible, editable ? True : False); n++;
    if (wrapped) {
        XtSetArg(args[n], XmNwordWrap, True); n++;
        XtSetArg(args[n], XmNscrollHorizontal, False); n++;
    }
    // XmCreateScrolledText puts the text inside a scrolled window and returns the text widget, so
    // the other text calls take this widget, not the window.
    Widget w = XmCreateScrolledText(parent, const_cast<char *>(name), args, static_cast<Cardinal>(n));
    XtManageChild(w);
    return w;
}
} // namespace

// Multi-line text without wrapping; long lines scroll sideways.
Widget ol_text_edit(Widget parent, const char *name, int rows, int columns, bool editable)
{
    return text_edit(parent, name, rows, columns, editable, false);
}

// Appends s at the end, whether text is a single-line field or a multi-line text.
void ol_text_insert(Widget text, const char *s)
{
    if (XmIsTextField(text)) {
        XmTextFieldInsert(text, XmTextFieldGetLastPosition(text), const_cast<char *>(s));
        return;
    }
    XmTextInsert(text, XmTextGetLastPosition(text), const_cast<char *>(s));
}

void ol_text_clear(Widget text)
{
    ol_text_set(text, "");
}

// Copies the widget's text into a std::string and frees Motif's copy; a null result becomes an
// empty string.
std::string ol_text_read(Widget text)
{
    char *s = XmIsTextField(text) ? XmTextFieldGetString(text) : XmTextGetString(text);
    std::string r = s ? s : "";
    XtFree(s);
    return r;
}

void ol_text_set(Widget text, const char *s)
{
    if (XmIsTextField(text))
        XmTextFieldSetString(text, const_cast<char *>(s));
    else
        XmTextSetString(text, const_cast<char *>(s));
}

// Drawing area of a fixed size: it has no margins, and resizePolicy NONE keeps it from resizing
// itself. Without an expose procedure, no callback or binding is added.
Widget ol_drawing_area(Widget parent, const char *name, int width, int height, ol_expose_proc expose,
                       XtPointer client)
{
    Widget w = XtVaCreateManagedWidget(name, xmDrawingAreaWidgetClass, parent, XmNwidth, width, XmNheight, height,
                                       XmNmarginWidth, 0, XmNmarginHeight, 0, XmNresizePolicy, XmRESIZE_NONE,
                                       NULL);
    if (expose)
        XtAddCallback(w, XmNexposeCallback, expose_cb, bind(w, reinterpret_cast<void *>(expose), client));
    return w;
}

void ol_set_sensitive(Widget w, bool sensitive)
{
    XtSetSensitive(w, sensitive ? True : False);
}

// Colour of the keyboard-focus highlight.
void ol_set_focus_color(Widget w, Pixel pixel)
{
    XtVaSetValues(w, XmNhighlightColor, pixel, NULL);
}

Pixel ol_background(Widget w)
{
    Pixel p = 0;
    XtVaGetValues(w, XmNbackground, &p, NULL);
    return p;
}

void ol_set_background(Widget w, Pixel pixel)
{
    XtVaSetValues(w, XmNbackground, pixel, NULL);
}

void ol_set_border(Widget w, int width)
{
    XtVaSetValues(w, XmNborderWidth, width, NULL);
}

// Position within the parent and current size; a null pointer skips that value.
void ol_get_geometry(Widget w, int *x, int *y, int *width, int *height)
{
    Position px = 0, py = 0;
    Dimension pw = 0, ph = 0;
    XtVaGetValues(w, XmNx, &px, XmNy, &py, XmNwidth, &pw, XmNheight, &ph, NULL);
    if (x)
        *x = px;
    if (y)
        *y = py;
    if (width)
        *width = pw;
    if (height)
        *height = ph;
}

// Asks the widget for the size it prefers, proposing none; a null pointer skips that value.
void ol_preferred_size(Widget w, int *width, int *height)
{
    XtWidgetGeometry want;
    XtQueryGeometry(w, nullptr, &want);
    if (width)
        *width = want.width;
    if (height)
        *height = want.height;
}

void ol_move(Widget w, int x, int y)
{
    XtVaSetValues(w, XmNx, x, XmNy, y, NULL);
}

void ol_resize(Widget w, int width, int height)
{
    XtVaSetValues(w, XmNwidth, width, XmNheight, height, NULL);
}

// Managing makes the parent lay out and show the widget. Unmanaging removes it from the layout as
// well as from view.
void ol_show(Widget w, bool shown)
{
    if (shown)
        XtManageChild(w);
    else
        XtUnmanageChild(w);
}

// Text that wraps at white space and has no horizontal scroll bar.
Widget ol_text_edit_wrapped(Widget parent, const char *name, int rows, int columns, bool editable)
{
    return text_edit(parent, name, rows, columns, editable, true);
}

// For a multi-line text, the position is also scrolled into view.
void ol_text_set_cursor(Widget text, long position)
{
    if (XmIsTextField(text)) {
        XmTextFieldSetInsertionPosition(text, static_cast<XmTextPosition>(position));
        return;
    }
    XmTextSetInsertionPosition(text, static_cast<XmTextPosition>(position));
    XmTextShowPosition(text, static_cast<XmTextPosition>(position));
}

// Position after the last character, for either kind of text widget.
long ol_text_last_position(Widget text)
{
    return XmIsTextField(text) ? static_cast<long>(XmTextFieldGetLastPosition(text))
                               : static_cast<long>(XmTextGetLastPosition(text));
}

// Sets the state without notification, so the toggle procedure is not called.
void ol_toggle_set(Widget toggle, int set)
{
    XmToggleButtonSetState(toggle, set ? True : False, False);
}

namespace {

// The pane of an abbreviated menu button, kept as its user data.
Widget abbrev_pane(Widget button)
{
    XtPointer pane = nullptr;
    XtVaGetValues(button, XmNuserData, &pane, NULL);
    return static_cast<Widget>(pane);
}

// Activate callback of an abbreviated button: it posts the button's pane just below it. A button
// without a pane, or with an empty one, posts nothing.
void abbrev_post(Widget w, XtPointer, XtPointer)
{
    Widget pane = abbrev_pane(w);
    if (!pane)
        return;
    WidgetList kids;
    Cardinal nkids = 0;
    XtVaGetValues(pane, XmNchildren, &kids, XmNnumChildren, &nkids, NULL);
    if (nkids == 0)
        return;
    // The pane opens below the button, its left edge at the button's.
    Position x = 0, y = 0;
    Dimension h = 0;
    XtVaGetValues(w, XmNheight, &h, NULL);
    // Translating the button's bottom-left corner gives screen coordinates. For example, a button
    // whose top-left is at (100, 50) on the screen and which is 20 high opens its pane at (100,
    // 70).
    XtTranslateCoords(w, 0, static_cast<Position>(h), &x, &y);
    XtVaSetValues(pane, XmNx, x, XmNy, y, NULL);
    // Managing a popup menu pane is what posts it.
    XtManageChild(pane);
}

} // namespace

// 20-pixel downward arrow button with an empty popup pane. User data links button to pane and pane
// to a Binding with proc and client, so ol_abbrev_button_items can bind new items later. The
// Binding is tied to the button and freed with it.
Widget ol_abbrev_button(Widget parent, const char *name, ol_choice_proc proc, XtPointer client)
{
    Widget b = XtVaCreateManagedWidget(name, xmArrowButtonWidgetClass, parent, XmNarrowDirection, XmARROW_DOWN,
                                       XmNwidth, 20, XmNheight, 20, XmNshadowThickness, 2, NULL);
    Widget pane = XmCreatePopupMenu(b, const_cast<char *>("pane"), nullptr, 0);
    // Only the button posts the pane (no pointer button anywhere else does).
    XtVaSetValues(pane, XmNpopupEnabled, XmPOPUP_DISABLED, NULL);
    XtVaSetValues(b, XmNuserData, pane, NULL);
    XtAddCallback(b, XmNactivateCallback, abbrev_post, nullptr);
    // The choice procedure, bound to the button for the items made later.
    Binding *bd = bind(b, reinterpret_cast<void *>(proc), client);
    XtVaSetValues(pane, XmNuserData, bd, NULL);
    return b;
}

// Replaces the pane's items with one push button per label. Each item gets its own binding with
// the button's proc, client and its index, and reports itself through menu_cb. If the pane holds
// no binding, the items have no procedure and do nothing.
void ol_abbrev_button_items(Widget button, const std::vector<std::string> &labels)
{
    Widget pane = abbrev_pane(button);
    if (!pane)
        return;
    XtPointer bp = nullptr;
    XtVaGetValues(pane, XmNuserData, &bp, NULL);
    auto *bd = static_cast<Binding *>(bp);
    WidgetList kids;
    Cardinal nkids = 0;
    XtVaGetValues(pane, XmNchildren, &kids, XmNnumChildren, &nkids, NULL);
    // The old items are copied out first, because destroying them can change the pane's child list
    // while it is walked.
    std::vector<Widget> old(kids, kids + nkids);
    for (Widget k : old)
        XtDestroyWidget(k);
    for (size_t i = 0; i < labels.size(); i++) {
        XmString s = xmstr(labels[i].c_str());
        Widget item = XtVaCreateManagedWidget("item", xmPushButtonWidgetClass, pane, XmNlabelString, s, NULL);
        XmStringFree(s);
        XtAddCallback(item, XmNactivateCallback, menu_cb,
                      bind(item, bd ? bd->proc : nullptr, bd ? bd->client : nullptr, static_cast<int>(i)));
    }
}

// Items of the pane, leaving out those being destroyed; empty when the button has no pane.
std::vector<Widget> ol_abbrev_button_pane(Widget button)
{
    Widget pane = abbrev_pane(button);
    return pane ? ol_children(pane) : std::vector<Widget>();
}

// Sizes a scrolled window so that its view shows width by height pixels of the work area, and sets
// the vertical bar's step; a step of 0 or less counts as 1.
void ol_scrolled_view(Widget scrolled, int width, int height, int step)
{
    Widget vbar = nullptr, clip = nullptr;
    XtVaGetValues(scrolled, XmNverticalScrollBar, &vbar, XmNclipWindow, &clip, NULL);
    Dimension bar = 0, spacing = 0, sh = 0, mw = 0, mh = 0;
    if (vbar) {
        XtVaGetValues(vbar, XmNwidth, &bar, NULL);
        XtVaSetValues(vbar, XmNincrement, step > 0 ? step : 1, NULL);
    }
    XtVaGetValues(scrolled, XmNspacing, &spacing, XmNshadowThickness, &sh, XmNscrolledWindowMarginWidth, &mw,
                  XmNscrolledWindowMarginHeight, &mh, NULL);
    // The vertical bar's width and spacing are added to the width only; shadows and margins count
    // on both sides in each direction, plus 2 on the width. For example, width 300, bar 15,
    // spacing 4, shadow 2 and margins 0 give 325 wide, and height 200 gives 204.
    int w = width + bar + spacing + 2 * (sh + mw) + 2;
    int h = height + 2 * (sh + mh);
    XtVaSetValues(scrolled, XmNwidth, w, XmNheight, h, NULL);
}

namespace {
// Width of one character of the widget's font (the width of "n").
int char_width(Widget w)
{
    XmFontList fl = nullptr;
    XtVaGetValues(w, XmNfontList, &fl, NULL);
    if (!fl)
        return 8;
    // Ten characters are measured and the width is divided by ten, rounding up: 67 pixels gives
    // (67+9)/10 = 7. A missing font list or a zero width gives 8.
    XmString s = xmstr("nnnnnnnnnn");
    int width = static_cast<int>(XmStringWidth(fl, s));
    XmStringFree(s);
    return width > 0 ? (width + 9) / 10 : 8;
}
} // namespace

// Fixes the label's width at columns characters plus its left and right margins; 20 columns of 7
// pixels with a margin of 2 give 144. With recomputeSize off, that width stays when the text
// changes.
void ol_static_text_columns(Widget w, int columns)
{
    Dimension mw = 0;
    XtVaGetValues(w, XmNmarginWidth, &mw, NULL);
    XtVaSetValues(w, XmNrecomputeSize, False, XmNwidth, columns * char_width(w) + 2 * mw, NULL);
}

// Children of a composite widget; a null or non-composite widget gives an empty list. Children
// whose destruction has begun are left out, because they stay in the parent's list until
// destruction completes.
std::vector<Widget> ol_children(Widget w)
{
    std::vector<Widget> r;
    if (!w || !XtIsComposite(w))
        return r;
    WidgetList kids;
    Cardinal nkids = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &nkids, NULL);
    for (Cardinal i = 0; i < nkids; i++)
        if (!kids[i]->core.being_destroyed)
            r.push_back(kids[i]);
    return r;
}
