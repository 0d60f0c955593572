// Button windows, pointer handling, press actions, host commands on icons
// and the command strings.
#include "frontend/tevla_buttons.h"

#include "common/fileops.h"
#include "common/report.h"
#include "common/strutil.h"
#include "frontend/button_parser.h"
#include "frontend/icon_draw.h"
#include "frontend/icon_geom.h"
#include "frontend/notices.h"
#include "frontend/panel_ops.h"
#include "frontend/tevla.h"
#include "frontend/tevla_ui.h"
#include "frontend/var_resource.h"
#include "frontend/zelt_channel.h"
#include "ol/ol.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cstdio>
#include <cstring>
#include <vector>

// Shared pointer and window state: pressActive ties a button press to its release, rootButton is
// the main window's icon, and noIconList holds the definition records that have no icon.
ButtonWindowState button_windows;

namespace {


// The records made here live for the program's life, owned by these.
std::deque<ButtonWindow> window_store;
// Records are added only with emplace_back, and a deque keeps the addresses of its existing
// elements valid on that call. subWindow, compact and node pointers into these stores therefore
// stay usable as more records are added.
std::deque<IconDraw> compact_store;
std::deque<IconNode> node_store;

// Layout of a board: margin around, gap between icons.
constexpr int BOARD_MARGIN = 4;
// Space between neighbouring cells in fill_board, along the window's orientation only.
constexpr int ICON_GAP = 4;

bool is_no(const char *v)
{
    // Only the exact spellings "no" and "No" match; a null or missing resource is not a no.
    return v && (std::strcmp(v, "no") == 0 || std::strcmp(v, "No") == 0);
}

bool is_yes(const char *v)
{
    // Only the exact spellings "yes" and "Yes" match; null gives false.
    return v && (std::strcmp(v, "yes") == 0 || std::strcmp(v, "Yes") == 0);
}

// The resource prefix of the window of an icon's children: the class for
// the main window, the node's resource path for the others.
std::string window_prefix(const IconInfo *icon)
{
    // The root icon, or an icon without a node, uses the top class as its prefix. For example,
    // with class "C" and tail "*geometry" the name looked up is "*C*geometry".
    if (icon->kind == KIND_ROOT || !icon->node)
        return "*" + tevla_state.topClassName;
    return icon->node->resPath;
}

const char *window_resource(const IconInfo *icon, const char *tail)
{
    std::string name = window_prefix(icon) + tail;
    return get_x_resource(tevla_state.topClassName.c_str(), name.c_str());
}

// ------------------------------------------------ press actions

void open_panel_action(IconInfo *info, int)
{
    // Both panel windows use the application shell as their parent.
    open_def_win(appShell, info, nullptr);
}

void custom_cb(IconInfo *info, int)
{
    // Does nothing until an experiment directory is set, because CUSTOM depends on it.
    if (!tevla_state.defDir[0])
        return;
    // The window is built with strip kind 2 and column layout the first time, or after both shells
    // are gone. Otherwise it is rebuilt only when check_button_status reports that a definition
    // icon's shown state changed since the last build.
    ButtonWindow *bw = info->subWindow;
    if (!bw || (!bw->fullShell && !bw->compactShell))
        create_button_window(info, appShell, false, 2, 1);
    else if (check_button_status(bw->first))
        rebuild_button_window(info, appShell);
}

void menu_cb(IconInfo *info, int)
{
    // Same flow as custom_cb but with strip kind 0, and it needs no experiment directory.
    ButtonWindow *bw = info->subWindow;
    if (!bw || (!bw->fullShell && !bw->compactShell))
        create_button_window(info, appShell, false, 0, 1);
    else if (check_button_status(bw->first))
        rebuild_button_window(info, appShell);
}

void zeltexec_cb(IconInfo *info, int)
{
    if (info->has_exec)
        zeltexec_text(info->exec.c_str());
}

void exit_action(IconInfo *, int)
{
    confirm_exit();
}

void help_action(IconInfo *, int)
{
    help_cb();
}

// setup_button_proc compares each icon's action to this table by exact string, and the first match
// supplies kind, defKind and callback. defaultDef is used only when the icon names no def of its
// own.
const struct {
    const char *action;
    int kind;
    int defKind;
    const char *defaultDef;
    void (*callback)(IconInfo *, int);
} actions[] = {
    {"ACQUIRE", KIND_DEF, DEFKIND_ACQUIRE, "acquire.def", open_panel_action},
    {"ARCHIVE", KIND_DEF, DEFKIND_ARCHIVE, nullptr, open_panel_action},
    {"CUSTOM", KIND_CUSTOM, 0, nullptr, custom_cb},
    {"DEF", KIND_DEF, 0, nullptr, open_panel_action},
    {"EXIT", KIND_PLAIN, 0, nullptr, exit_action},
    {"GO", KIND_GO, 0, nullptr, go_cb},
    {"HELP", KIND_PLAIN, 0, nullptr, help_action},
    {"MENU", KIND_MENU, 0, nullptr, menu_cb},
    {"PLOT", KIND_DEF, DEFKIND_PLOT, "plot.def", open_panel_action},
    {"PROCESS", KIND_DEF, DEFKIND_PROCESS, "process.def", open_panel_action},
    {"RT", KIND_DEF, DEFKIND_RT, "recall.def", open_panel_action},
    {"ZELTEXEC", KIND_PLAIN, 0, nullptr, zeltexec_cb},
};

// ------------------------------------------------ drawing of an icon

void redraw_draw(IconDraw *d)
{
    // Redraws the icon button and its strip separately, since either widget may be absent.
    if (d && d->widget)
        draw_pix_icon(d);
    if (d && d->strip)
        draw_strip(d);
}

// Root coordinates of a point of a widget.
bool widget_root_point(Widget w, int x, int y, int *rx, int *ry)
{
    // Returns false for an unrealized widget or a failed translation, leaving rx and ry untouched.
    if (!w || !XtIsRealized(w))
        return false;
    Window child;
    return XTranslateCoordinates(dpy, XtWindow(w), DefaultRootWindow(dpy), x, y, rx, ry, &child) != 0;
}

// The point of an icon's strip where its compact form goes: below the
// strip in a row window, right of it in a column window; plus extra.
bool strip_point(IconInfo *icon, int extra, int *x, int *y)
{
    // An icon without a drawn strip has no anchor point, so callers skip moving the compact form.
    if (!icon->draw || !icon->draw->strip)
        return false;
    Widget s = static_cast<Widget>(icon->draw->strip);
    if (icon->vertical)
        return widget_root_point(s, STRIP_SIZE + extra, 0, x, y);
    return widget_root_point(s, 0, STRIP_SIZE + extra, x, y);
}

void popup_raise(Widget shell)
{
    if (!shell)
        return;
    XtPopup(shell, XtGrabNone);
    if (XtIsRealized(shell))
        XRaiseWindow(dpy, XtWindow(shell));
    // Flushed so the shell appears before any following blocking work.
    XFlush(dpy);
}

void popdown(Widget shell)
{
    if (shell)
        XtPopdown(shell);
}

// Pops the compact form of the icon down (panel or compact window).
void close_compact(IconInfo *info)
{
    // A definition icon's compact form is its panel, so it is popped down through the panel code
    // rather than a compact shell.
    if (info->kind == KIND_DEF)
        popdown_def_win(info);
    else if (info->subWindow)
        popdown(info->subWindow->compactShell);
    info->compactOpen = 0;
}

// ------------------------------------------------ pointer handlers

void var_button_proc(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    // Button 1 arms a press only on an active icon. The release fires the action only if this icon
    // is still pressed, pressActive is still set, and the pointer is inside the icon. Leaving the
    // icon drops the press, so dragging out and back in fires nothing.
    auto *d = static_cast<IconDraw *>(client);
    IconInfo *info = d->info;
    if (!info)
        return;
    bool active = info->enabled && info->callback;
    switch (ev->type) {
    case EnterNotify:
        start_help_timer(info);
        break;
    case ButtonPress:
        cancel_help();
        if (!active || ev->xbutton.button != Button1)
            break;
        button_windows.pressActive = true;
        d->pressed = 1;
        set_window_focus(d);
        XFlush(dpy);
        break;
    case ButtonRelease: {
        cancel_help();
        if (!d->pressed || !button_windows.pressActive)
            break;
        button_windows.pressActive = false;
        d->pressed = 0;
        int x = ev->xbutton.x, y = ev->xbutton.y;
        // The bounds are half-open: with width 40, x = 39 is inside and x = 40 is outside.
        bool inside = x >= 0 && y >= 0 && x < d->width && y < d->height;
        if (!active || !inside) {
            draw_pix_icon(d);
            break;
        }
        draw_pix_icon(d);
        icon_release_action(info);
        break;
    }
    case LeaveNotify:
        cancel_help();
        if (d->pressed) {
            button_windows.pressActive = false;
            d->pressed = 0;
            draw_pix_icon(d);
        }
        break;
    default:
        break;
    }
}

// Closes the full window if it is open, then runs the callback with 1, which may build the
// sub-window. After that it toggles the compact form: close it if open, otherwise pop it up at the
// strip's anchor point.
void strip_release_arrow(IconInfo *info)
{
    ButtonWindow *bw = info->subWindow;
    if (info->fullOpen && bw && bw->fullShell)
        popdown(bw->fullShell);
    info->callback(info, 1);
    if (info->compactOpen) {
        close_compact(info);
    } else {
        int x, y;
        if (strip_point(info, 0, &x, &y)) {
            if (info->kind == KIND_DEF) {
                popup_def_win(info, 1, x, y);
            } else if ((bw = info->subWindow) && bw->compactShell) {
                ol_move(bw->compactShell, x, y);
                popup_raise(bw->compactShell);
                info->compactOpen = 1;
            }
        }
    }
    if (info->draw)
        draw_strip(info->draw);
}

void var_sbutton_proc(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    auto *d = static_cast<IconDraw *>(client);
    IconInfo *info = d->info;
    // Only strip kinds 1 (opens the compact form) and 2 (toggles selection) react; other kinds
    // have no handler on their strip.
    if (!info || (info->strip != 1 && info->strip != 2))
        return;
    switch (ev->type) {
    case ButtonPress:
        if (ev->xbutton.button != Button1 || !strip_control_hit(d, ev->xbutton.x, ev->xbutton.y))
            break;
        d->stripPressed = 1;
        d->stripInside = 1;
        draw_strip(d);
        break;
    case MotionNotify:
        // Moving the pointer off the strip's control cancels the press, so a release there does
        // nothing.
        if (d->stripPressed && !strip_control_hit(d, ev->xmotion.x, ev->xmotion.y)) {
            d->stripPressed = d->stripInside = 0;
            draw_strip(d);
        }
        break;
    case LeaveNotify:
        if (d->stripPressed) {
            d->stripPressed = d->stripInside = 0;
            draw_strip(d);
        }
        break;
    case ButtonRelease:
        if (!d->stripPressed)
            break;
        d->stripPressed = d->stripInside = 0;
        if (info->strip == 2) {
            info->selected = !info->selected;
            redraw_icon(info);
        } else if (info->callback && info->enabled && !info->busy) {
            info->busy = 1;
            strip_release_arrow(info);
            info->busy = 0;
        } else {
            draw_strip(d);
        }
        break;
    default:
        break;
    }
}

void icon_expose_strip(Widget, XtPointer client, XEvent *ev)
{
    // Only the last Expose of a series (count 0) redraws; a null event also forces a redraw.
    if (ev && ev->type == Expose && ev->xexpose.count > 0)
        return;
    draw_strip(static_cast<IconDraw *>(client));
}

// The mapping watch of a pop-up button window.
void resize_button_shell(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    // The Watch's compact flag tells the full shell from the compact shell. Mapping a compact
    // shell of a strip-2 icon does not set compactOpen. The icon's openAction and closeAction
    // command strings run on map and unmap.
    auto *w = static_cast<ButtonWindow::Watch *>(client);
    IconInfo *icon = w->icon;
    if (!icon)
        return;
    if (ev->type == MapNotify) {
        if (!w->compact)
            icon->fullOpen = 1;
        else if (icon->strip != 2)
            icon->compactOpen = 1;
        redraw_icon(icon);
        if (icon->has_openAction)
            button_exec_proc(icon, icon->openAction.c_str());
    } else if (ev->type == UnmapNotify) {
        if (!w->compact)
            icon->fullOpen = 0;
        else
            icon->compactOpen = 0;
        redraw_icon(icon);
        if (icon->has_closeAction)
            button_exec_proc(icon, icon->closeAction.c_str());
    }
}

void close_button_proc(Widget, XtPointer client)
{
    auto *icon = static_cast<IconInfo *>(client);
    if (icon && icon->subWindow)
        popdown(icon->subWindow->fullShell);
}

// ------------------------------------------------ building

// The children's records, made once.
void make_children(IconInfo *icon, ButtonWindow *bw)
{
    // Links one record for each child node, in node order. A failed create_icon_info stops the
    // walk and leaves a partial list. A child's strip is 1 when its "updown" resource is yes,
    // otherwise the window's default.
    IconInfo *prev = nullptr;
    for (IconNode *n = icon->node->child; n; n = n->next) {
        IconInfo *info = create_icon_info(n, KIND_PLAIN);
        if (!info)
            return;
        setup_button_proc(info);
        info->parent = icon;
        info->parentKind = icon->kind;
        info->prev = prev;
        if (prev)
            prev->next = info;
        else
            bw->first = info;
        prev = info;
        const char *updown = get_icon_resource(info, info->resPath.c_str(), "updown");
        info->strip = is_yes(updown) ? 1 : bw->stripDefault;
        if (bw->kind == KIND_CUSTOM && info->kind == KIND_DEF)
            info->show = 0;  // decided when an experiment is set up
    }
}

void make_colors(ButtonWindow *bw, Widget from)
{
    // Colours and the GC are made once per window and survive rebuilds; the GC is made on the root
    // window so every shell of the window can use it.
    if (bw->colorsMade)
        return;
    bw->background = ol_background(from);
    bw->topShadow = get_top_pixel(bw->background);
    bw->bottomShadow = get_bottom_pixel(bw->background);
    bw->gc = XCreateGC(dpy, RootWindow(dpy, screen_num), 0, nullptr);
    if (mainFont)
        XSetFont(dpy, bw->gc, mainFont->fid);
    bw->colorsMade = true;
}

// Places the shown icons (and their strips) of the window on a board.
Widget fill_board(ButtonWindow *bw, Widget parent, bool compact)
{
    // The strip band is the thickest strip among the shown icons. Every shown icon then gets a
    // band-sized strip area, but only strip kinds 1 and 2 get pointer handlers. Example:
    // horizontal layout, two 40x40 icons and a band of 10 give cells of 40x50 at x = 4 and x = 48,
    // and a board of 92x58.
    Widget board = ol_control_area(parent, compact ? "compact" : "icons", OL_FREE, 0, 0, false);
    ol_set_background(board, bw->background);
    int band = 0;
    for (IconInfo *i = bw->first; i; i = i->next)
        if (i->show && i->strip)
            band = std::max(band, strip_thickness(i->strip));
    int x = BOARD_MARGIN, y = BOARD_MARGIN, maxW = 0, maxH = 0;
    for (IconInfo *i = bw->first; i; i = i->next) {
        IconDraw *d = compact ? i->compact : i->draw;
        if (!i->show || !d)
            continue;
        d->info = i;
        create_icon_button(board, d);
        Widget iw = static_cast<Widget>(d->widget);
        ol_move(iw, x, y);
        XtAddEventHandler(iw, EnterWindowMask | LeaveWindowMask | ButtonPressMask | ButtonReleaseMask, False,
                          var_button_proc, d);
        if (band) {
            int sx = bw->vertical ? x + d->width : x, sy = bw->vertical ? y : y + d->height;
            int sw = bw->vertical ? band : d->width, sh = bw->vertical ? d->height : band;
            Widget s = ol_drawing_area(board, "strip", sw, sh, icon_expose_strip, d);
            ol_move(s, sx, sy);
            // The strip of this board's draw record; the full board and the compact board each use
            // their own record.
            d->strip = s;
            if (i->strip == 1 || i->strip == 2)
                XtAddEventHandler(s, ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | ButtonMotionMask,
                                  False, var_sbutton_proc, d);
        }
        int cellW = d->width + (bw->vertical ? band : 0);
        int cellH = d->height + (bw->vertical ? 0 : band);
        maxW = std::max(maxW, x + cellW);
        maxH = std::max(maxH, y + cellH);
        if (bw->vertical)
            y += cellH + ICON_GAP;
        else
            x += cellW + ICON_GAP;
    }
    ol_resize(board, maxW + BOARD_MARGIN, maxH + BOARD_MARGIN);
    return board;
}

int shown_children(ButtonWindow *bw)
{
    // Counts the children whose show flag is set; hidden children never get widgets in fill_board.
    int n = 0;
    for (IconInfo *i = bw->first; i; i = i->next)
        n += i->show != 0;
    return n;
}

void remove_file_quietly(const std::string &path)
{
    // Passes true to file_remove, and its result is ignored: a go file that is already missing is
    // not an error here.
    file_remove(path, true);
}

// Walks the CUSTOM window for GO: selected definitions write their go
// macros, the others remove theirs.
void go_walk(IconInfo *first, IconInfo *acq, int acquire)
{
    // Recurses into the sub-windows of shown non-definition icons. Only the ACQUIRE icon gets the
    // acquire flag. Unselected or hidden definitions remove eou_<node name>_go and go_<def> from
    // the experiment directory.
    for (IconInfo *i = first; i; i = i->next) {
        if (i->kind == KIND_DEF) {
            if (i->show && i->selected) {
                create_go_def_macro(i, i == acq ? acquire : 0);
            } else {
                remove_file_quietly(strprintf("%s/eou_%s_go", tevla_state.expdir, i->node ? i->node->name.c_str() : ""));
                if (i->has_def)
                    remove_file_quietly(strprintf("%s/go_%s", tevla_state.expdir, i->def.c_str()));
            }
        } else if (i->show && i->subWindow) {
            go_walk(i->subWindow->first, acq, acquire);
        }
    }
}

bool ask_expdir()
{
    // Asks the host for the experiment directory and waits for the reply. An empty or missing
    // reply returns false and leaves expdir unchanged.
    sync_read_zelt(REQ_EXPDIR);
    if (!host_channel.mess || !*host_channel.mess)
        return false;
    bounded_copy(tevla_state.expdir, sizeof tevla_state.expdir, host_channel.mess);
    return true;
}

} // namespace

// ---------------------------------------------------------------- set-up

int setup_button_proc(IconInfo *info)
{
    // Returns 1 when the action is in the table. An unknown action stays KIND_PLAIN, and this code
    // sets no callback for it.
    if (!info || !info->has_action)
        return 0;
    info->kind = KIND_PLAIN;
    int known = 0;
    for (const auto &a : actions) {
        if (info->action != a.action)
            continue;
        known = 1;
        info->kind = a.kind;
        info->defKind = a.defKind;
        info->callback = a.callback;
        if (!info->has_def) {
            if (a.defaultDef) {
                info->def = a.defaultDef;
                info->has_def = true;
            } else if (a.defKind == DEFKIND_ARCHIVE && !tevla_state.archive_def.empty()) {
                info->def = tevla_state.archive_def;
                info->has_def = true;
            }
        }
        break;
    }
    // Icons with no icon file, definition icons with no def, and ARCHIVE icons when archiving is
    // off are hidden and marked unusable.
    if (!info->node || !info->node->hasIconFile)
        info->show = info->usable = 0;
    if (info->kind == KIND_DEF && !info->has_def)
        info->show = info->usable = 0;
    if (info->action == "ARCHIVE" && !tevla_state.archive_flag) {
        info->show = info->usable = 0;
        info->enabled = 0;
    }
    // Only the first CUSTOM and the first GO icon are recorded, and they start disabled until
    // setup_new_exp enables them. Any later duplicate is hidden.
    if (info->kind == KIND_CUSTOM) {
        if (icon_records.custList) {
            info->show = info->usable = 0;
        } else {
            icon_records.custList = info;
            info->enabled = 0;
        }
    }
    if (info->kind == KIND_GO) {
        if (icon_records.goList) {
            info->show = info->usable = 0;
        } else {
            icon_records.goList = info;
            info->enabled = 0;
        }
    }
    link_com_list(info);
    return known;
}

IconInfo *create_main_buttons(Widget parent)
{
    // The root window is built in place inside parent, so it is created even when it shows no
    // icons.
    button_windows.rootButton = create_icon_info(button_resources.tevlaRoot, KIND_ROOT);
    if (!button_windows.rootButton)
        return nullptr;
    create_button_window(button_windows.rootButton, parent, true, 0, 0);
    return button_windows.rootButton;
}

int create_button_window(IconInfo *icon, Widget parent, bool inPlace, int strip, int vertical)
{
    // Returns -1 without an icon or node, or for a pop-up window with no shown children, and 0
    // otherwise. The first call allocates the window record and its children. Later calls, such as
    // rebuilds, reuse the children and read the orientation and resizable resources again.
    if (!icon || !icon->node)
        return -1;
    ButtonWindow *bw = icon->subWindow;
    bool fresh = bw == nullptr;
    if (fresh) {
        bw = &window_store.emplace_back();
        bw->kind = icon->kind;
        bw->parent = icon;
        bw->stripDefault = strip;
        bw->verticalDefault = vertical;
        bw->inPlace = inPlace;
        bw->parentWidget = parent;
        bw->fullWatch = {icon, 0};
        bw->compactWatch = {icon, 1};
        icon->subWindow = bw;
    }
    bw->vertical = bw->verticalDefault;
    // Only the exact values "horizontal" and "vertical" override the stored default.
    if (const char *o = window_resource(icon, "*icon*orientation")) {
        if (std::strcmp(o, "horizontal") == 0)
            bw->vertical = 0;
        else if (std::strcmp(o, "vertical") == 0)
            bw->vertical = 1;
    }
    // The window is resizable unless the resource is exactly no or No.
    bw->resizable = is_no(window_resource(icon, "*icon*resizeable")) ? 0 : 1;
    if (fresh)
        make_children(icon, bw);
    for (IconInfo *i = bw->first; i; i = i->next) {
        i->vertical = bw->vertical;
        i->resizable = bw->resizable;
        // Compact draw records are made only when the parent icon has strip kind 1, once for each
        // child, and kept across rebuilds.
        if (icon->strip == 1 && !i->compact) {
            i->compact = &compact_store.emplace_back();
            i->compact->kind = 1;
            i->compact->info = i;
        }
    }
    // The definitions of the shown definition icons.
    if (bw->kind != KIND_CUSTOM) {
        for (IconInfo *i = bw->first; i; i = i->next) {
            if (i->kind != KIND_DEF || !i->show)
                continue;
            if (icon->kind == KIND_ROOT) {
                if (!panel_def_found(i))
                    i->show = i->usable = 0;
            } else if (!panel_def_ready(i)) {
                i->show = 0;
            }
        }
    }
    // Records which icons this build shows; check_button_status compares later show changes
    // against it.
    for (IconInfo *i = bw->first; i; i = i->next)
        i->built = i->show;
    if (tevla_state.debug > 1)
        std::fprintf(stderr, " button window of %s: %d shown\n", icon->node->name.c_str(), shown_children(bw));
    if (!inPlace && shown_children(bw) == 0)
        return -1;

    const char *C = tevla_state.topClassName.c_str();
    Widget holder = parent;
    if (!inPlace) {
        // Pop-up windows get their own transient shell, with a default position of +300+100 when
        // no geometry resource is set.
        bw->fullShell = ol_transient_shell(icon->node->name.c_str(), appShell);
        const char *geom = window_resource(icon, "*geometry");
        ol_set_geometry(bw->fullShell, geom ? geom : "+300+100");
        ol_set_resizable(bw->fullShell, bw->resizable != 0);
        holder = ol_control_area(bw->fullShell, "window", OL_FIXED_COLS, 1, 2, true);
    }
    make_colors(bw, holder);
    for (IconInfo *i = bw->first; i; i = i->next) {
        i->gc = bw->gc;
        i->topShadow = bw->topShadow;
        i->bottomShadow = bw->bottomShadow;
        create_icon_pixmap(i, bw->background);
        if (i->draw)
            i->draw->info = i;
    }
    // Icon sizes have to be set before fill_board, which places icons using d->width and
    // d->height.
    set_icons_dim(bw->first);
    bw->fullBoard = fill_board(bw, holder, false);
    for (IconInfo *i = bw->first; i; i = i->next)
        if (i->draw && i->draw->widget)
            i->draw->shell = inPlace ? mainShell : bw->fullShell;
    if (!inPlace) {
        Widget area = ol_control_area(holder, "close", OL_FIXED_ROWS, 1, 0, true);
        const char *label = get_x_resource(C, ("*" + tevla_state.topClassName + "*Close*label").c_str());
        ol_oblong_button(area, "Close", label ? label : "Close", close_button_proc, icon);
        XtAddEventHandler(bw->fullShell, StructureNotifyMask, False, resize_button_shell, &bw->fullWatch);
        // The override shell for the compact form exists only for strip-1 parents, matching the
        // compact draw records made above.
        if (icon->strip == 1) {
            bw->compactShell = ol_override_shell(icon->node->name.c_str(), appShell);
            bw->compactBoard = fill_board(bw, bw->compactShell, true);
            for (IconInfo *i = bw->first; i; i = i->next)
                if (i->compact && i->compact->widget)
                    i->compact->shell = bw->compactShell;
            XtAddEventHandler(bw->compactShell, StructureNotifyMask, False, resize_button_shell, &bw->compactWatch);
        }
    }
    return 0;
}

void rebuild_button_window(IconInfo *icon, Widget parent)
{
    ButtonWindow *bw = icon ? icon->subWindow : nullptr;
    if (!bw)
        return;
    // Draw records are cleared before their shells are destroyed. Open flags are reset and the
    // icon is redrawn as closed before the window is rebuilt with its stored strip and orientation
    // defaults.
    for (IconInfo *i = bw->first; i; i = i->next) {
        forget_icon_draw(i->draw);
        forget_icon_draw(i->compact);
    }
    if (bw->fullShell)
        XtDestroyWidget(bw->fullShell);
    if (bw->compactShell)
        XtDestroyWidget(bw->compactShell);
    bw->fullShell = bw->compactShell = nullptr;
    bw->fullBoard = bw->compactBoard = nullptr;
    icon->fullOpen = icon->compactOpen = 0;
    redraw_icon(icon);
    create_button_window(icon, parent, false, bw->stripDefault, bw->verticalDefault);
}

int check_button_status(IconInfo *first)
{
    // Looks only at definition icons and syncs built while it checks, so a second call with no
    // further changes returns 0.
    int changed = 0;
    for (IconInfo *i = first; i; i = i->next) {
        if (i->kind != KIND_DEF)
            continue;
        if (i->show != i->built) {
            changed = 1;
            i->built = i->show;
        }
    }
    return changed;
}

void open_show_sub_window(IconInfo *icon, int full)
{
    ButtonWindow *bw = icon ? icon->subWindow : nullptr;
    if (!bw)
        return;
    // With full = 0 and a compact shell, the full window is closed and the compact form is placed
    // 4 pixels past the strip's edge. Otherwise the full window is raised and any open compact
    // form is closed.
    if (!full && bw->compactShell) {
        popdown(bw->fullShell);
        int x, y;
        if (strip_point(icon, 4, &x, &y))
            ol_move(bw->compactShell, x, y);
        popup_raise(bw->compactShell);
    } else if (bw->fullShell) {
        if (icon->compactOpen)
            popdown(bw->compactShell);
        popup_raise(bw->fullShell);
    }
}

void close_chain_button(IconInfo *info)
{
    // Closes depth first: every descendant's panel and windows go down before this icon's own
    // shells.
    if (!info)
        return;
    if (info->kind == KIND_DEF) {
        popdown_def_win(info);
        return;
    }
    ButtonWindow *bw = info->subWindow;
    if (!bw)
        return;
    for (IconInfo *i = bw->first; i; i = i->next)
        close_chain_button(i);
    popdown(bw->fullShell);
    popdown(bw->compactShell);
}

void redraw_icon(IconInfo *info)
{
    if (!info)
        return;
    redraw_draw(info->draw);
    redraw_draw(info->compact);
}

void icon_release_action(IconInfo *info)
{
    // Any open compact form is closed before the callback runs with 0. After the callback the
    // panel or the full window is shown, and the icon is redrawn in its new state.
    if (!info || info->busy || !info->callback)
        return;
    info->busy = 1;
    if (info->compactOpen) {
        close_compact(info);
        if (info->draw)
            draw_strip(info->draw);
    }
    info->callback(info, 0);
    if (info->kind == KIND_DEF) {
        popup_def_win(info, 0, 0, 0);
    } else if (info->subWindow && info->subWindow->fullShell) {
        popup_raise(info->subWindow->fullShell);
    }
    redraw_icon(info);
    info->busy = 0;
}

// ---------------------------------------------------------------- commands

void execute_exec_cmd(IconInfo *info, int code, const char *argument)
{
    // The argument is trimmed; an empty argument targets the calling icon, otherwise an icon is
    // looked up by name and target may be null.
    std::string arg(trim(argument ? argument : ""));
    IconInfo *target = arg.empty() ? info : get_icon_by_name(arg.c_str());
    if (tevla_state.debug > 0) {
        std::fprintf(stderr, " button cmd: %d ", code);
        std::fprintf(stderr, "  -%s-", arg.c_str());
        std::fputc('\n', stderr);
        if (!target)
            std::fprintf(stderr, "  button info is NULL\n");
    }
    bool shownDef = target && target->kind == KIND_DEF && target->show;
    switch (code) {
    case CMD_CLOSE:
        // In dialog mode the panel is the program, so CLOSE exits.
        if (tevla_state.isDialog)
            exit_cb();  // the panel is the program
        else if (target)
            close_chain_button(target);
        break;
    case CMD_EXIT:
        exit_cb();
        break;
    case CMD_MASK:
    case CMD_UNMASK:
        if (target)
            mask_icon(target, code == CMD_UNMASK);
        else if (!arg.empty() && info && info->kind == KIND_DEF)
            mask_def_rows(info, arg.c_str(), code);
        break;
    case CMD_OPEN:
    case CMD_SHOW:
        if (!target)
            break;
        if (shownDef) {
            open_def_win(appShell, target, nullptr);
            popup_def_win(target, 0, 0, 0);
        } else if (target->kind != KIND_DEF && target->enabled && target->subWindow) {
            // OPEN shows the full window and SHOW shows the compact form; this needs an enabled,
            // non-definition icon that already has a sub-window.
            open_show_sub_window(target, code == CMD_OPEN);
        }
        break;
    case CMD_DO: {
        if (!shownDef || !ask_expdir())
            break;
        std::string file;
        // Output name: in dialog mode /tmp/<user><defName>rt<slot>; otherwise the defoutput
        // resource, and without one eou_<node name>. The file goes to the host only when
        // output_def_file returns 0.
        if (tevla_state.isDialog)
            file = strprintf("/tmp/%s%srt%d", tevla_state.UserName, tevla_state.defName.c_str(), take_rt_slot());
        else if (target->has_defoutput)
            file = target->defoutput;
        else
            file = "eou_" + (target->node ? target->node->name : std::string());
        if (output_def_file(target, 0, 0, file.c_str()) == 0)
            macro_to_zelt(tevla_state.expdir, file.c_str());
        break;
    }
    case CMD_RESET:
        if (shownDef)
            reset_def_list(target);
        break;
    case CMD_ZELTEXEC:
        if (!arg.empty())
            zeltexec_text(arg.c_str());
        break;
    case CMD_SAVE: {
        if (!shownDef || !target->has_defoutput || !ask_expdir())
            break;
        const std::string &f = target->defoutput;
        // An absolute defoutput is kept; for example "a.mac" becomes "<expdir>/a.mac". That path
        // is shown in the item window after a successful save.
        std::string path = f[0] == '/' ? f : std::string(tevla_state.expdir) + "/" + f;
        if (output_def_file(target, 0, 0, f.c_str()) == 0)
            disp_macro_info(path.c_str());
        break;
    }
    case CMD_PREVIEW:
        if (target)
            defWin_preview_proc(target);
        break;
    default:
        // CALL, DEF, MENU and OPENDEF have no effect here; SETVAL only for
        // panel rows.
        break;
    }
}

namespace {
std::vector<std::pair<int, std::string>> collect_commands(const char *cmd)
{
    // Collected first: a command may run a nested event loop that parses
    // another string.
    std::vector<std::pair<int, std::string>> cmds;
    std::string arg;
    CmdCursor cursor(cmd);
    // A code of 0 ends the string and negative codes are skipped.
    for (int code = cursor.next(arg); code != 0; code = cursor.next(arg))
        if (code > 0)
            cmds.emplace_back(code, arg);
    return cmds;
}
} // namespace

void button_exec_proc(IconInfo *info, const char *cmd)
{
    if (!cmd)
        return;
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " exec: %s\n", cmd);
    for (auto &c : collect_commands(cmd))
        execute_exec_cmd(info, c.first, c.second.c_str());
}

void row_exec_proc(IconInfo *owner, RowNode *row, const char *cmd)
{
    if (!cmd)
        return;
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " exec: %s\n", cmd);
    // SETVAL sets the row's value directly; all other commands run as button commands for the
    // panel's owner icon.
    for (auto &c : collect_commands(cmd)) {
        if (c.first == CMD_SETVAL)
            set_item_value(row, c.second.c_str());
        else
            execute_exec_cmd(owner, c.first, c.second.c_str());
    }
}

// ---------------------------------------------------------------- host commands

void mask_icon(IconInfo *info, int enable)
{
    if (!info)
        return;
    // Disabling an icon also closes its whole window chain. Enabling CUSTOM or GO is refused until
    // an experiment directory is set.
    if (!enable) {
        info->enabled = 0;
        close_chain_button(info);
    } else {
        if ((info->kind == KIND_CUSTOM || info->kind == KIND_GO) && !tevla_state.defDir[0])
            return;
        info->enabled = 1;
    }
    redraw_icon(info);
}

void select_icon(IconInfo *info)
{
    if (!info)
        return;
    // Forces the icon shown and selected, then runs its press action as if it had been clicked.
    info->show = 1;
    info->selected = 1;
    icon_release_action(info);
}

void setup_new_exp()
{
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " setup_new_exp :  %s\n", tevla_state.defDir);
    // Trailing spaces and tabs are stripped from defDir in place, so "exp1  " becomes "exp1".
    // Nothing more happens without an experiment or a CUSTOM icon.
    size_t n = std::strlen(tevla_state.defDir);
    while (n > 0 && (tevla_state.defDir[n - 1] == ' ' || tevla_state.defDir[n - 1] == '\t'))
        tevla_state.defDir[--n] = '\0';
    IconInfo *cust = icon_records.custList;
    if (!n || !cust)
        return;
    // CUSTOM and GO wait for an experiment: it is here.
    for (IconInfo *i : {cust, icon_records.goList})
        if (i && !i->enabled) {
            i->enabled = 1;
            redraw_icon(i);
        }
    // The custom window is built with strip kind 2 and column layout if it does not exist yet.
    if (!cust->subWindow)
        create_button_window(cust, appShell, false, 2, 1);
    ButtonWindow *bw = cust->subWindow;
    if (!bw)
        return;
    setup_new_exp_def(bw->first);
    // When no definition's shown state changed, only the strips of the open form are redrawn;
    // otherwise the window is rebuilt.
    if (!check_button_status(bw->first)) {
        for (IconInfo *i = bw->first; i; i = i->next) {
            if (cust->fullOpen && i->draw)
                draw_strip(i->draw);
            else if (cust->compactOpen && i->compact)
                draw_strip(i->compact);
        }
    } else {
        rebuild_button_window(cust, appShell);
    }
}

void custom_open(int show)
{
    IconInfo *cust = icon_records.custList;
    // Runs only after the custom window has a shell. The " " argument trims to empty, so both
    // commands target the CUSTOM icon itself.
    if (!cust || !cust->subWindow || (!cust->subWindow->fullShell && !cust->subWindow->compactShell))
        return;
    execute_exec_cmd(cust, CMD_UNMASK, " ");
    execute_exec_cmd(cust, show ? CMD_SHOW : CMD_OPEN, " ");
}

void go_released()
{
    // Undoes the pressed look that go_cb sets while an experiment runs.
    if (!icon_records.goList || !icon_records.goList->draw)
        return;
    icon_records.goList->draw->pressed = 0;
    redraw_icon(icon_records.goList);
}

void open_no_icon_def_win(const char *def, const char *label, const char *dir)
{
    // Records are matched by exact def string; a new record is appended to the end of the list.
    // Its node name is the part after the last '/', so "/a/b/x.def" gives "x.def".
    if (!def || !label)
        return;
    IconInfo *rec = nullptr;
    IconInfo *last = nullptr;
    for (IconInfo *i = button_windows.noIconList; i; i = i->next) {
        if (i->def == def)
            rec = i;
        last = i;
    }
    if (!rec) {
        IconNode *node = &node_store.emplace_back();
        node->resPath = dir ? dir : "";
        const char *slash = std::strrchr(def, '/');
        node->name = slash ? slash + 1 : def;
        rec = create_icon_info(node, KIND_DEF);
        if (!rec)
            return;
        rec->kind = KIND_DEF;
        rec->def = def;
        rec->has_def = true;
        rec->nameText = label;
        // name points into nameText, so it stays valid only while nameText is not reassigned.
        rec->name = rec->nameText.c_str();
        if (last)
            last->next = rec;
        else
            button_windows.noIconList = rec;
    }
    rec->show = 1;
    open_def_win(appShell, nullptr, rec);
    popup_def_win(rec, 0, 0, 0);
}

// ---------------------------------------------------------------- actions

void go_cb(IconInfo *, int)
{
    // Needs an enabled CUSTOM icon whose full board has been built. Acquire is set only when the
    // first top-level ACQUIRE definition is shown and selected. Then a nonzero query_console
    // result, or no experiment directory from the host, stops GO before any file is written.
    IconInfo *cust = icon_records.custList;
    if (!cust || !cust->enabled || !cust->subWindow || !cust->subWindow->fullBoard)
        return;
    ButtonWindow *bw = cust->subWindow;
    IconInfo *acq = nullptr;
    for (IconInfo *i = bw->first; i; i = i->next)
        if (i->kind == KIND_DEF && i->defKind == DEFKIND_ACQUIRE) {
            acq = i;
            break;
        }
    int acquire = acq && acq->show && acq->selected ? 1 : 0;
    if (acquire && query_console() != 0)
        return;
    if (!ask_expdir())
        return;
    go_walk(bw->first, acq, acquire);
    if (!icon_records.goList)
        return;
    // The macro text is the goAcquire or noAcquire resource under the GO icon's resource path. It
    // is written to eou_go in the experiment directory.
    std::string name = icon_records.goList->resPath + (acquire ? "*goAcquire" : "*noAcquire");
    const char *text = get_x_resource(icon_records.goList->resPath.c_str(), name.c_str());
    if (text && write_macro_file("eou_go", text) == 0 && icon_records.goList->draw) {
        // GO stays down while the experiment runs: "acqdone" releases it.
        icon_records.goList->draw->pressed = 1;
        redraw_icon(icon_records.goList);
    }
}

int write_macro_file(const char *name, const char *text)
{
    // The macro is written by atomic replace with a trailing newline added. The host is told about
    // the file only after the write succeeds; on failure -1 is returned.
    std::string path = std::string(tevla_state.expdir) + "/" + name;
    if (replace_file_atomic(path, std::string(text) + "\n") < 0)
        return -1;  // a macro file that cannot be made stops the command
    macro_to_zelt(tevla_state.expdir, name);
    return 0;
}

int zeltexec_text(const char *text)
{
    // The experiment directory is refreshed from the host before writing; -1 is returned when the
    // host reports none.
    if (!ask_expdir())
        return -1;
    return write_macro_file("eou_rt", text);
}

// take_rt_slot: with the run-time output of the panels (output.cpp).

void icon_open_close(IconInfo *info, int compact, int open)
{
    if (!info)
        return;
    // Sets only the flag for the given form, then redraws both the icon and its strip.
    if (compact)
        info->compactOpen = open;
    else
        info->fullOpen = open;
    redraw_icon(info);
}
