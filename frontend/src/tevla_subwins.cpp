// The parameter panels' windows.
#include "frontend/tevla_subwins.h"

#include "common/numparse.h"
#include "common/report.h"
#include "common/strutil.h"
#include "frontend/button_parser.h"
#include "frontend/preview.h"
#include "frontend/tevla.h"
#include "frontend/tevla_buttons.h"
#include "frontend/tevla_ui.h"
#include "frontend/var_resource.h"
#include "frontend/zelt_channel.h"
#include "ol/ol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

// Path of the last definition file that find_def_file found; it returns a pointer to this buffer,
// so each later lookup overwrites it, and paths of 128 characters or more are refused rather than
// cut short.
char file_name[128];
// Experiment directory last worked out by find_def_file's experiment branches, including any
// ".fid" suffix; change_custom_selection looks here first for a selections file.
char file_dir[128];
// When set, find_def_file appends ".fid" to the experiment directory; setup_new_exp_def sets and
// clears it while it probes both forms.
int add_dot_fid = 0;
// Set by make_def_choice when any choice carries an exec text and reset at the start of each
// build; in dialog mode it makes the build end with exec_entry_choice.
int choiceExec = 0;
// Set when any row, item or panel button has help text; build_def_window hides the footer when it
// is still 0 after the rows and buttons are made.
int show_remark = 0;
// Given to rows whose label is null, so later code that reads a row's label has a string to read.
const char *empty_label = " ";

namespace {

// The panels live for the program's life, owned here (as the icon records
// that point at them are owned by icon_records).
std::deque<TevlaPanel> panel_store;

// Upper bound on the padded label width, in characters.
constexpr int LABEL_WIDTH_MAX = 128;
// Upper bound on the visibleLines resource; larger values are clamped to it.
constexpr int VISIBLE_ROWS_MAX = 40;
// Gap between row containers; it is also added to each scroll step so one step moves exactly one
// row.
constexpr int ROW_SPACING = 4;

// Casts the front end's DefWidget handle to an Xt Widget.
Widget W(DefWidget w)
{
    return static_cast<Widget>(w);
}

// True only for the exact strings "no" or "No"; null gives false, so a missing resource counts as
// yes.
bool is_no(const char *v)
{
    return v && (std::strcmp(v, "no") == 0 || std::strcmp(v, "No") == 0);
}

// Returns an empty string when there is no record or node; otherwise the pointer lives only as
// long as the node's name.
const char *node_name(const IconInfo *record)
{
    return record && record->node ? record->node->name.c_str() : "";
}

// Resource prefix for a record: the node's resPath when it is set, otherwise the node name.
std::string res_path(const IconInfo *record)
{
    if (record && record->node && !record->node->resPath.empty())
        return record->node->resPath;
    return node_name(record);
}

// True only for an existing regular file, so directories and special files fail the lookup.
bool stat_file(const std::string &path, struct stat &st)
{
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The shell's position on the root window, or false without a window.
bool shell_position(Widget shell, int &x, int &y)
{
    // An unrealized shell has no X window whose coordinates can be translated.
    if (!shell || !XtIsRealized(shell))
        return false;
    Window child;
    // Maps the window's origin (0,0) to root coordinates; XTranslateCoordinates returns 0 when the
    // windows are on different screens, which turns into false here.
    return XTranslateCoordinates(XtDisplay(shell), XtWindow(shell), DefaultRootWindow(XtDisplay(shell)), 0, 0, &x,
                                 &y, &child) != 0;
}

// Remembers where a panel stood, for the next shell of the same icon: in
// the resource database, and with the panel, whose memory comes before
// the site's resources when the shell is made again.
void store_geometry(IconInfo *record, int x, int y)
{
    // panel_geometry takes the window-manager decoration off, so the stored place is the frame's
    // corner and not the client area's.
    std::string g = panel_geometry(x, y);
    if (record->panel)
        record->panel->geometry = g;
    // Two resource keys are written, the resource path and the "*Tevla*<name>" form, and
    // stored_geometry reads them back in the same order.
    put_x_resource(("*" + res_path(record) + "*geometry").c_str(), g.c_str());
    put_x_resource(strprintf("*Tevla*%s*geometry", node_name(record)).c_str(), g.c_str());
}

// Lookup order is the panel's own memory, then the resource-path key, then the Tevla name key; it
// returns null when none is set, and the caller then cascades.
const char *stored_geometry(IconInfo *record)
{
    if (record->panel && !record->panel->geometry.empty())
        return record->panel->geometry.c_str();
    const char *C = tevla_state.topClassName.c_str();
    if (const char *g = get_x_resource(C, ("*" + res_path(record) + "*geometry").c_str()))
        return g;
    return get_x_resource(C, strprintf("*Tevla*%s*geometry", node_name(record)).c_str());
}

// Destroys the panel's shell (button mode) or its content (dialog mode),
// keeping its position.
void drop_window(TevlaPanel *p)
{
    IconInfo *record = p->owner;
    // In button mode the shell belongs to the panel, so its position is saved and the shell is
    // destroyed.
    if (p->shell && !tevla_state.isDialog) {
        int x, y;
        if (shell_position(W(p->shell), x, y))
            store_geometry(record, x, y);
        XtDestroyWidget(W(p->shell));
    } else if (p->shell && tevla_state.isDialog) {
        for (Widget k : ol_children(W(p->shell)))
            XtDestroyWidget(k);
    }
    // Every widget handle is cleared so that later settle or popup calls see no window rather than
    // destroyed widgets.
    p->shell = nullptr;
    p->footer = nullptr;
    p->button_area = nullptr;
    p->rows_area = nullptr;
    p->scrolled = nullptr;
    p->exit_area = nullptr;
    p->mapped = 0;
    // The button callbacks held pointers into this vector; it is cleared only after the widgets
    // using them are gone.
    p->clients.clear();
}

// ------------------------------------------------------------ callbacks

bool row_has_rt(const RowNode *row, const ItemNode *item)
{
    return row->has_rtoutput || item->rtoutput;
}

bool row_has_exec(const RowNode *row, const ItemNode *item)
{
    return row->has_exec || item->exec;
}

// Real-time output is sent before the row's exec runs, each one only when the row or the item asks
// for it.
void rt_then_exec(ItemNode *item)
{
    RowNode *row = item->row;
    if (row_has_rt(row, item))
        rtput_row_item(row, item);
    if (row_has_exec(row, item))
        exec_row_item(row, item);
}

// Choice numbers are 1-based, matching selected = index + 1 in the callbacks; unlabelled choices
// never match, and a null head gives null.
ChoiceNode *labelled_choice(ChoiceHead *h, int number)
{
    for (ChoiceNode *c = h ? h->first : nullptr; c; c = c->next)
        if (c->label && c->number == number)
            return c;
    return nullptr;
}

// The widget index is 0-based and is stored 1-based; for example, picking the third button stores
// selected = 3.
void def_choice_proc(Widget, XtPointer client, int index)
{
    auto *item = static_cast<ItemNode *>(client);
    ChoiceHead *h = item_choices(item);
    if (!h)
        return;
    h->selected = index + 1;
    // The order here differs from rt_then_exec: the row's exec runs first, then the chosen entry's
    // own exec, and real-time output comes last.
    RowNode *row = item->row;
    if (row_has_exec(row, item))
        exec_row_item(row, item);
    ChoiceNode *c = labelled_choice(h, h->selected);
    // A choice's own exec is skipped while the row is masked or when the row has no owning panel
    // record.
    if (c && c->exec && !row->masked && row->owner && row->owner->owner)
        row_exec_proc(row->owner->owner, row, c->exec);
    if (row_has_rt(row, item))
        rtput_row_item(row, item);
}

void def_menu_proc(Widget, XtPointer client, int index)
{
    auto *item = static_cast<ItemNode *>(client);
    ChoiceHead *h = item_choices(item);
    if (!h)
        return;
    h->selected = index + 1;
    if (h->current) {
        ChoiceNode *c = labelled_choice(h, h->selected);
        // When no labelled choice has the new number, two spaces are shown so the text widget
        // keeps a width.
        ol_static_text_set(W(h->current), c && c->label ? c->label : "  ");
    }
    rt_then_exec(item);
}

void def_button_proc(Widget, XtPointer client)
{
    rt_then_exec(static_cast<ItemNode *>(client));
}

void def_check_proc(Widget, XtPointer client, int set)
{
    auto *item = static_cast<ItemNode *>(client);
    if (CheckData *c = item_check(item))
        c->state = set ? 1 : 0;
    rt_then_exec(item);
}

void defWin_button_proc(Widget, XtPointer client)
{
    auto *bc = static_cast<PanelButtonClient *>(client);
    TevlaPanel *p = bc->panel;
    // Panel buttons do nothing until a definition with rows has been parsed for the panel.
    if (p->first_row && bc->button->exec)
        button_exec_proc(p->owner, bc->button->exec);
}

void def_help_proc(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    auto *bc = static_cast<PanelButtonClient *>(client);
    // Entering a button without help leaves the footer as it is, while leaving any button blanks
    // it.
    if (ev->type == EnterNotify && bc->button->help)
        set_def_footer(bc->panel, bc->button->help);
    else if (ev->type == LeaveNotify)
        set_def_footer(bc->panel, " ");
}

void clean_def_footer(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    // NotifyInferior means the pointer went into a child of the row area, which is not a real
    // leave, so the footer is kept.
    if (ev->type == LeaveNotify && ev->xcrossing.detail != NotifyInferior)
        set_def_footer(static_cast<DefNode *>(client), " ");
}

void preview_button_proc(Widget w, XtPointer client)
{
    defWin_preview(w, static_cast<DefNode *>(client));
}

void def_win_open_close(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    // Tracks the panel's real mapping by the window manager, which can differ from the popup and
    // popdown requests.
    auto *p = static_cast<TevlaPanel *>(client);
    IconInfo *info = p->owner;
    if (!info)
        return;
    if (ev->type == UnmapNotify) {
        // On unmap, both icon forms are closed and the close action runs, whichever form opened
        // the panel.
        p->mapped = 0;
        if (info->fullOpen)
            icon_open_close(info, 0, 0);
        if (info->compactOpen)
            icon_open_close(info, 1, 0);
        if (info->has_closeAction)
            button_exec_proc(info, info->closeAction.c_str());
    } else if (ev->type == MapNotify) {
        p->mapped = 1;
        // On map, the icon is shown open in the form (compact or full) last given to
        // popup_def_win.
        icon_open_close(info, p->compact ? 1 : 0, 1);
        if (info->has_openAction)
            button_exec_proc(info, info->openAction.c_str());
    }
}

// ------------------------------------------------------------ widgets

void item_help(Widget w, ItemNode *item)
{
    // Items without help get no handlers; with help, show_remark keeps the footer visible.
    if (!item->help)
        return;
    XtAddEventHandler(w, EnterWindowMask, False, set_item_footer, item);
    XtAddEventHandler(w, LeaveWindowMask, False, clear_item_footer, item);
    show_remark = 1;
}

// Align 1 pads on the right (left-justified), 9 leaves the text untouched, and any other value
// pads on the left; for example, "Gain" at width 6 gives "Gain  " with 1 and "  Gain" with 2, and
// text as long as the width comes back unchanged.
std::string pad(const char *text, int width, int align)
{
    std::string t = text ? text : "";
    int n = static_cast<int>(t.size());
    if (align == 9 || n >= width)
        return t;
    return align == 1 ? t + std::string(static_cast<size_t>(width - n), ' ')
                      : std::string(static_cast<size_t>(width - n), ' ') + t;
}

void make_def_label(Widget container, RowNode *row, int width, int align)
{
    std::string text = pad(row->label, width, align);
    Widget l = ol_static_text(container, "label", text.c_str(), false);
    row->label_widget = l;
    // Pressing the label asks for the same row information as pressing the row container.
    XtAddEventHandler(l, ButtonPressMask, False, def_item_info_proc, row);
}

void make_def_input(Widget container, ItemNode *item)
{
    InputData *d = item_input(item);
    Widget w;
    // One row makes a text field cols+1 characters wide that stays insensitive unless custom_flag
    // is set; several rows make an editor that stays editable, the same rule mask_def_row applies.
    if (d->rows <= 1) {
        w = ol_text_field(container, "input", d->cols + 1, d->text ? d->text : "  ");
        if (!tevla_state.custom_flag)
            ol_set_sensitive(w, false);
    } else {
        w = ol_text_edit(container, "editor", d->rows, d->cols, true);
        ol_text_set(w, d->text ? d->text : "");
    }
    d->widget = w;
    item_help(w, item);
}

// Fills (or refills) a menu's pane and its current text.
void fill_menu(ItemNode *item)
{
    // Callers pass only items that have a choice head; a null head is not checked here.
    ChoiceHead *h = item_choices(item);
    std::vector<std::string> labels;
    size_t longest = 0;
    int n = number_choices(h);
    for (ChoiceNode *c = h->first; c; c = c->next)
        if (c->label) {
            labels.emplace_back(c->label);
            longest = std::max(longest, std::strlen(c->label));
        }
    // A selection outside 1..n falls back to the first choice.
    if (h->selected < 1 || h->selected > n)
        h->selected = 1;
    Widget b = W(h->button);
    ol_abbrev_button_items(b, labels);
    std::vector<Widget> pane = ol_abbrev_button_pane(b);
    size_t i = 0;
    // The pane's widgets are given, in order, to the labelled choices only; unlabelled choices, or
    // any beyond the pane, get null.
    for (ChoiceNode *c = h->first; c; c = c->next)
        c->widget = c->label && i < pane.size() ? pane[i++] : nullptr;
    if (h->current) {
        ChoiceNode *cur = labelled_choice(h, h->selected);
        std::string t = cur && cur->label ? cur->label : "  ";
        // The current text is padded to the longest label so the menu's width does not change on
        // selection; with labels "a" and "long", selecting "a" shows "a   ".
        t.resize(std::max(t.size(), longest), ' ');
        ol_static_text_set(W(h->current), t.c_str());
        // With no choices, both the current text and the menu button are hidden rather than
        // destroyed, so a later refill can show them again.
        ol_show(W(h->current), n > 0);
    }
    ol_show(b, n > 0);
}

void make_def_menu(Widget container, ItemNode *item)
{
    ChoiceHead *h = item_choices(item);
    if (!h)
        return;
    // The button is made once per window, because build_def_window clears the handle for each new
    // window; later calls, such as from update_subexp_info, only refill it.
    if (!h->button) {
        Widget b = ol_abbrev_button(container, item->type == DEF_MENU ? "menu" : "abbrevMenu", def_menu_proc, item);
        h->button = b;
        if (!tevla_state.custom_flag)
            ol_set_sensitive(b, false);
        // Only DEF_MENU gets the current-selection text beside its button; the abbreviated menu
        // shows none.
        if (item->type == DEF_MENU) {
            Widget cur = ol_static_text(container, "current", "  ", false);
            h->current = cur;
        }
        item_help(b, item);
    }
    fill_menu(item);
}

void make_def_choice(Widget container, ItemNode *item)
{
    ChoiceHead *h = item_choices(item);
    if (!h)
        return;
    int n = number_choices(h);
    // An item with no choices gets no widget at all, so its handles stay null.
    if (n == 0)
        return;
    if (h->selected < 1 || h->selected > n)
        h->selected = 1;
    std::vector<std::string> labels;
    for (ChoiceNode *c = h->first; c; c = c->next) {
        if (c->label)
            labels.emplace_back(c->label);
        // Any choice with an exec text marks both its row and the build, so exec_entry_choice can
        // find it later.
        if (c->exec) {
            choiceExec = 1;
            item->row->has_choice_exec = 1;
        }
    }
    // The exclusives widget takes the initial selection 0-based, one less than the stored number.
    Widget box = ol_exclusives(container, "choice", labels, h->selected - 1, def_choice_proc, item);
    h->button = box;
    std::vector<Widget> buttons = ol_children(box);
    size_t i = 0;
    // The children are matched in order to labelled choices, the same pairing that fill_menu uses
    // for menu panes.
    for (ChoiceNode *c = h->first; c; c = c->next)
        c->widget = c->label && i < buttons.size() ? buttons[i++] : nullptr;
    if (!tevla_state.custom_flag)
        ol_set_sensitive(box, false);
    item_help(box, item);
}

void make_def_text(Widget container, ItemNode *item)
{
    TextData *d = item_textdata(item);
    if (!d || !d->text)
        return;
    d->widget = ol_static_text(container, "text", d->text, false);
    item_help(W(d->widget), item);
}

void make_def_button(Widget container, ItemNode *item)
{
    TextData *d = item_textdata(item);
    if (!d || !d->text)
        return;
    d->widget = ol_oblong_button(container, "button", d->text, def_button_proc, item);
    item_help(W(d->widget), item);
}

void make_def_checkbutton(Widget container, ItemNode *item)
{
    CheckData *d = item_check(item);
    if (!d || !d->label)
        return;
    d->widget = ol_check_box(container, "check", d->label, d->state, def_check_proc, item);
    item_help(W(d->widget), item);
}

// An item counts only when it is shown, has data and is one of the widget-making types; DEF_SHOW
// items and other types never do.
bool displayable_item(const ItemNode *it)
{
    if (!it->shown || !it->data)
        return false;
    switch (it->type) {
    case DEF_INPUT: case DEF_MENU: case DEF_CHOICE: case DEF_TEXT: case DEF_BUTTON: case DEF_CHECK_BUTTON:
    case DEF_ABMENU:
        return true;
    default:
        return false;
    }
}

// Makes one widget per shown item by type; types without a maker are skipped silently.
void make_items(Widget container, RowNode *row)
{
    for (ItemNode *it = row->first_item; it; it = it->next) {
        if (!it->shown)
            continue;
        switch (it->type) {
        case DEF_INPUT: make_def_input(container, it); break;
        case DEF_MENU: case DEF_ABMENU: make_def_menu(container, it); break;
        case DEF_CHOICE: make_def_choice(container, it); break;
        case DEF_TEXT: make_def_text(container, it); break;
        case DEF_BUTTON: make_def_button(container, it); break;
        case DEF_CHECK_BUTTON: make_def_checkbutton(container, it); break;
        default: break;
        }
    }
}

// The exit row's buttons at the bottom of a dialog panel.
void create_exit_row(Widget area, RowNode *row)
{
    // Only the exit row's shown buttons are made; its other item types are ignored.
    for (ItemNode *it = row->first_item; it; it = it->next)
        if (it->type == DEF_BUTTON && it->shown)
            make_def_button(area, it);
}

void create_def_buttons(Widget area, TevlaPanel *p)
{
    // The vector is reserved to the exact button count before the loop, so push_back never
    // reallocates and each &back() pointer handed to the callbacks stays valid.
    int count = 0;
    for (PanelButton *b = p->buttons; b; b = b->next)
        count++;
    p->clients.clear();
    p->clients.reserve(static_cast<size_t>(count));
    for (PanelButton *b = p->buttons; b; b = b->next) {
        p->clients.push_back({p, b});
        PanelButtonClient *bc = &p->clients.back();
        Widget w = ol_oblong_button(area, b->name ? b->name : "button", b->label ? b->label : "?",
                                    defWin_button_proc, bc);
        XtAddEventHandler(w, EnterWindowMask | LeaveWindowMask, False, def_help_proc, bc);
        if (b->help)
            show_remark = 1;
    }
    // The extra Preview button appears only in debug mode or when preview is enabled.
    if (tevla_state.debug > 0 || tevla_state.do_preview)
        ol_oblong_button(area, "preview", "Preview", preview_button_proc, static_cast<DefNode *>(p));
}

// Spreads the buttons of a row area evenly over width: the same space
// before, between and after them.
void spread_buttons(Widget area, int width)
{
    std::vector<Widget> kids;
    for (Widget k : ol_children(area))
        if (XtIsManaged(k))
            kids.push_back(k);
    if (kids.empty())
        return;
    int sum = 0;
    for (Widget k : kids) {
        int w;
        ol_get_geometry(k, nullptr, nullptr, &w, nullptr);
        sum += w;
    }
    int gap = (width - sum) / static_cast<int>(kids.size() + 1);
    if (gap < 4)
        gap = 4;
    ol_control_area_spacing(area, gap, gap);
}

// After the panel has its size: the scrolled view and the button areas.
// The scrolled view of a panel with more rows than it shows: one row's
// height per step, visible_rows steps high. Sizes as the widgets ask for
// them, before the window is realized.
void size_scrolled_view(TevlaPanel *p)
{
    // Does nothing unless build_def_window made a scrolled window, which it does only when
    // row_count exceeds visible_rows.
    if (!p->scrolled || !p->rows_area)
        return;
    std::vector<Widget> rows = ol_children(W(p->rows_area));
    int step = 0, width = 0, height = 0;
    ol_preferred_size(W(p->rows_area), &width, &height);
    if (!rows.empty())
        ol_preferred_size(rows[0], nullptr, &step);
    step += ROW_SPACING;
    // For example, rows 25 high with visible_rows 9 give a step of 29 and a view height of 9 * 29
    // = 261.
    int shown = std::min(p->visible_rows, static_cast<int>(rows.size()));
    ol_scrolled_view(W(p->scrolled), width, shown * step, step);
}

void settle_layout(TevlaPanel *p)
{
    // The width of the panel's form, less its margins.
    int width = 0;
    // The footer's parent is the panel's form; with no footer the width stays 0, and
    // spread_buttons then uses its minimum gap of 4.
    if (p->footer)
        ol_get_geometry(XtParent(W(p->footer)), nullptr, nullptr, &width, nullptr);
    width -= 6;
    if (p->exit_area)
        spread_buttons(W(p->exit_area), width);
    if (p->button_area)
        spread_buttons(W(p->button_area), width);
}

void settle_on_map(Widget w, XtPointer client, XEvent *ev, Boolean *)
{
    if (ev->type != MapNotify)
        return;
    // The handler removes itself so the layout is settled only on the first map.
    XtRemoveEventHandler(w, StructureNotifyMask, False, settle_on_map, client);
    settle_layout(static_cast<TevlaPanel *>(client));
}

// ------------------------------------------------------------ widget ops

std::string op_text_of(DefWidget w)
{
    return ol_text_read(W(w));
}

void op_set_text(DefWidget w, const char *text)
{
    ol_text_set(W(w), text);
}

void op_select_choice(ChoiceHead *h, ChoiceNode *c)
{
    // The choice number is 1-based while the exclusives widget is 0-based; numbers below 1 and
    // missing widgets are ignored.
    if (h->button && c->number >= 1)
        ol_exclusives_set(W(h->button), c->number - 1);
}

void op_set_check(DefWidget w, int state)
{
    ol_toggle_set(W(w), state);
}

bool ends_with_fid(const char *s)
{
    size_t n = std::strlen(s);
    // At least one character must come before ".fid": "x.fid" counts, while ".fid" alone does not.
    return n >= 5 && std::strcmp(s + n - 4, ".fid") == 0;
}

bool readable(const std::string &p)
{
    return !p.empty() && access(p.c_str(), R_OK) == 0;
}

// Parses the file that applies to a record (without building).
void choose_and_parse(IconInfo *record)
{
    // For dialog copies, both locations are looked up; file_name and defTime are copied after each
    // call because the next lookup overwrites them.
    if (tevla_state.isDialog && record->copyDef) {
        std::string sys = find_def_file(record, WHERE_SYSTEM) ? file_name : "";
        time_t sys_time = record->defTime;
        std::string usr = find_def_file(record, WHERE_USER) ? file_name : "";
        time_t usr_time = record->defTime;
        // The user copy wins only when it is newer than the system copy, or when there is no
        // system copy, and only if parsing it gives rows; otherwise the system copy is parsed.
        if (!usr.empty() && (sys.empty() || usr_time > sys_time) && create_def_node(record, WHERE_USER) > 0)
            return;
        create_def_node(record, WHERE_SYSTEM);
        return;
    }
    TevlaPanel *p = panel_of(record);
    // A custom panel that already has rows keeps them and is not reparsed here.
    if (record->parentKind == KIND_CUSTOM && p && p->first_row)
        return;  // set up from the experiment: stays in use
    // Outside dialog copies, the user file is tried first and the system file is the fallback.
    if (find_def_file(record, WHERE_USER) && create_def_node(record, WHERE_USER) > 0)
        return;
    create_def_node(record, WHERE_SYSTEM);
}

int count_rows(const DefNode *def)
{
    int n = 0;
    for (const RowNode *r = def ? def->first_row : nullptr; r; r = r->next)
        n++;
    return n;
}

} // namespace

// ------------------------------------------------------------ files

std::string panel_geometry(int x, int y)
{
    // Removes the decoration offset and clamps at zero; for example, a root position of (105, 20)
    // with decorations of 5 and 25 gives "+100+0".
    x -= tevla_state.decorWidth;
    y -= tevla_state.decorHeight;
    return strprintf("+%d+%d", x < 0 ? 0 : x, y < 0 ? 0 : y);
}

TevlaPanel *panel_of(IconInfo *record)
{
    return record ? record->panel : nullptr;
}


// Returns file_name on success and stores the file's modification time in record->defTime; it
// returns null on a missing name, a missing file or an overlong path.
const char *find_def_file(IconInfo *record, int where)
{
    if (!record || record->def.empty())
        return nullptr;
    const std::string &N = record->def;
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " def_file(%d):  %s\n", where, N.c_str());
    std::string S = tevla_state.systemdir, U = tevla_state.userdir, path, second;
    // An absolute definition name is used as it is, with no fallback location.
    if (N[0] == '/') {
        path = N;
    } else if (where == WHERE_USER) {
        // User lookups try the templates or tevla/def directory first, then the same name under
        // tevla/exp.
        path = tevla_state.isDialog ? U + "/templates/" + N : U + "/tevla/def/" + N;
        second = U + "/tevla/exp/" + N;
    } else if (where == WHERE_SYSTEM) {
        path = tevla_state.isDialog ? S + "/user_templates/" + N : S + "/tevla/def/" + N;
        second = S + "/tevla/exp/" + N;
    } else {
        // Experiment lookups need defDir; a relative defDir resolves under the user's tevla/exp
        // only when custom_flag is set, and otherwise under the system's tevla/exp.
        if (!tevla_state.defDir[0])
            return nullptr;
        std::string dir;
        if (tevla_state.defDir[0] == '/')
            dir = tevla_state.defDir;
        else if (where == WHERE_USER_EXP)
            dir = tevla_state.custom_flag ? U + "/tevla/exp/" + tevla_state.defDir : "";
        else
            dir = S + "/tevla/exp/" + tevla_state.defDir;
        if (dir.empty())
            return nullptr;
        if (add_dot_fid)
            dir += ".fid";
        // file_dir is set even when the file then turns out not to exist.
        bounded_copy(file_dir, sizeof file_dir, dir);
        path = dir + "/" + N;
    }
    struct stat st;
    if (!stat_file(path, st)) {
        // Dialog mode never uses the second location, and the experiment branch has none to try.
        if (tevla_state.isDialog || second.empty() || !stat_file(second, st)) {
            if (tevla_state.debug > 0)
                std::fprintf(stderr, "  file %s does not exist.\n", path.c_str());
            return nullptr;
        }
        path = second;
    }
    // The path must fit in file_name together with its terminator.
    if (path.size() >= sizeof file_name) {
        if (tevla_state.debug > 0)
            std::fprintf(stderr, "  file %s: name too long\n", path.c_str());
        return nullptr;
    }
    record->defTime = st.st_mtime;
    bounded_copy(file_name, sizeof file_name, path);
    if (tevla_state.debug > 0)
        std::fprintf(stderr, "  file %s is available\n", file_name);
    return file_name;
}

int create_def_node(IconInfo *record, int where)
{
    // Records not marked usable get no panel and a result of 0.
    if (!record || !record->usable)
        return 0;
    if (!record->panel) {
        // Panels go into a deque, whose emplace_back leaves existing elements in place, so every
        // record->panel pointer stays valid for the life of the program.
        TevlaPanel *p = &panel_store.emplace_back();
        p->owner = record;
        p->name = node_name(record);
        // p->file points into record->def's buffer, so it is refreshed on each reparse.
        p->file = record->def.c_str();
        record->panel = p;
    }
    return create_def_list(record, where);
}

// Returns the panel's row count; when no file is found, the old rows are kept and counted.
int create_def_list(IconInfo *record, int where)
{
    TevlaPanel *p = panel_of(record);
    if (!p)
        return 0;
    const char *found = find_def_file(record, where);
    if (!found)
        return count_rows(p);
    std::string path = found;
    struct stat st;
    if (!stat_file(path, st))
        return count_rows(p);
    // Unchanged: the same file with the same modification time.
    if (p->first_row && record->defTime == p->mtime && st.st_mtim.tv_nsec == p->mtime_ns && path == p->path)
        return count_rows(p);
    // destroy_def_window clears show, so the value is saved and put back after the old window
    // goes.
    int show = record->show;
    destroy_def_window(record);
    record->show = show;
    p->mtime = st.st_mtime;
    p->mtime_ns = st.st_mtim.tv_nsec;
    p->path = path;
    p->state = -1;
    p->needs_build = 0;
    p->file = record->def.c_str();
    // A definition whose only row is the exit row that dialog mode adds
    // has nothing to show.
    bool rows = parse_new_def(p, p->path.c_str()) && p->first_row &&
                !(p->first_row == exit_row && !p->first_row->next);
    if (!rows) {
        p->first_row = nullptr;
        // mtime -1 makes the next call parse again instead of treating the empty result as
        // unchanged.
        p->mtime = -1;
        return 0;
    }
    p->exit = exit_row;
    number_def_choices(p);
    p->needs_build = 1;
    // A successful parse makes a usable record showable, after which show conditions may still
    // hide single rows or items.
    if (record->usable)
        record->show = 1;
    eval_show_conditions(p);
    return count_rows(p);
}

// Returns 0 as soon as any value of a DEF_SHOW item with this id fails its check; id -1 stands for
// the row's own condition, and a row without such items is shown.
int query_show(const ItemNode *first_item, int id)
{
    for (const ItemNode *it = first_item; it; it = it->next)
        if (it->type == DEF_SHOW && it->id == id)
            for (const ValueNode *v = item_values(it); v; v = v->next)
                if (!check_show_status(v->text ? v->text : ""))
                    return 0;
    return 1;
}

void eval_show_conditions(DefNode *def)
{
    for (RowNode *r = def ? def->first_row : nullptr; r; r = r->next) {
        if (r->has_show)
            r->shown = query_show(r->first_item, -1);
        // Item conditions are evaluated only for rows that are shown, so items of hidden rows keep
        // their earlier state.
        if (r->shown && r->has_item_show)
            for (ItemNode *it = r->first_item; it; it = it->next)
                if (it->show)
                    it->shown = query_show(r->first_item, it->id);
    }
}

// ------------------------------------------------------------ experiments

void change_custom_selection(IconInfo *list)
{
    // Every icon starts selected; only the first readable selections file (experiment directory,
    // then user, then system) can deselect any.
    for (IconInfo *i = list; i; i = i->next)
        i->selected = 1;
    std::string cands[3] = {file_dir[0] ? std::string(file_dir) + "/selections" : "",
                            std::string(tevla_state.userdir) + "/tevla/exp/selections",
                            std::string(tevla_state.systemdir) + "/tevla/exp/selections"};
    for (const auto &c : cands) {
        if (!readable(c))
            continue;
        std::ifstream in(c);
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() > 127)
                line.resize(127);
            char a[128] = "", b[128] = "";
            // Lines are cut to 127 characters and each word is read with width 127, so both fit
            // the 128-byte buffers; lines with fewer than two words are skipped.
            if (std::sscanf(line.c_str(), "%127s %127s", a, b) != 2)
                continue;
            if (std::strcmp(b, "no") != 0 && std::strcmp(b, "No") != 0)
                continue;
            // A "no" or "No" on a line deselects every icon whose definition name or node name
            // equals the first word.
            for (IconInfo *i = list; i; i = i->next)
                if (i->def == a || (i->node && i->node->name == a))
                    i->selected = 0;
        }
        return;
    }
}

int create_custom_def(IconInfo *list, int where)
{
    // file_dir is cleared so only a directory found in this call is used for the selections file.
    file_dir[0] = '\0';
    // Asks the host for the experiment directory and stores its reply, or an empty string when
    // there is none.
    sync_read_zelt(REQ_EXPDIR);
    bounded_copy(tevla_state.expdir, sizeof tevla_state.expdir, host_channel.mess ? host_channel.mess : "");
    IconInfo *archive = nullptr;
    bool any = false;
    for (IconInfo *i = list; i; i = i->next) {
        if (i->kind != KIND_DEF || !i->usable)
            continue;
        // The archive record is not looked up in the first pass; only the other usable definitions
        // decide whether this location has the experiment.
        if (i->defKind == DEFKIND_ARCHIVE)
            archive = i;
        else if (find_def_file(i, where))
            any = true;
    }
    if (!any)
        return 0;
    // The directory found in the first pass is kept and restored after the records are parsed, for
    // change_custom_selection.
    std::string dir = file_dir;
    for (IconInfo *i = list; i; i = i->next) {
        if (i->kind != KIND_DEF || !i->usable)
            continue;
        i->show = create_def_node(i, where) > 0 ? 1 : 0;
    }
    // The archive comes from the plain user location for user experiments and from the system
    // location otherwise, and only when the experiment did not already provide it.
    if (archive && !archive->show)
        archive->show = create_def_node(archive, where == WHERE_USER_EXP ? WHERE_USER : WHERE_SYSTEM) > 0 ? 1 : 0;
    bounded_copy(file_dir, sizeof file_dir, dir);
    change_custom_selection(list);
    return 1;
}

void setup_new_exp_def(IconInfo *first)
{
    // Every usable definition window is torn down before the new experiment's files are looked
    // for.
    add_dot_fid = 0;
    for (IconInfo *i = first; i; i = i->next)
        if (i->kind == KIND_DEF && i->usable)
            destroy_def_window(i);
    bool fid = ends_with_fid(tevla_state.defDir);
    // Tries user experiments, then system ones, each first as named and then with ".fid" unless
    // defDir already ends with it; "run1" tries user run1, user run1.fid, then the same two under
    // the system directory.
    for (int where : {WHERE_USER_EXP, WHERE_SYSTEM_EXP}) {
        add_dot_fid = 0;
        if (create_custom_def(first, where))
            return;
        if (!fid) {
            // Stays set when it found the definitions: later lookups of
            // this experiment go to the same directory.
            add_dot_fid = 1;
            if (create_custom_def(first, where))
                return;
            add_dot_fid = 0;
        }
    }
}

// ------------------------------------------------------------ building

void disp_def_list(Widget area, DefNode *def, RowNode *last)
{
    // Label width is the longest label among shown rows other than the exit row, capped at
    // LABEL_WIDTH_MAX.
    int width = 0;
    for (RowNode *r = def->first_row; r; r = r->next)
        if (r->shown && r != last && r->label)
            width = std::max(width, static_cast<int>(std::strlen(r->label)));
    width = std::min(width, LABEL_WIDTH_MAX);
    for (RowNode *r = def->first_row; r; r = r->next) {
        if (!r->shown || r == last)
            continue;
        bool had_label = r->label && *r->label;
        // A null label gets the shared blank, but a row counts as having a label only when its
        // original label was non-empty.
        if (!r->label)
            r->label = empty_label;
        bool any = had_label;
        for (ItemNode *it = r->first_item; it && !any; it = it->next)
            any = displayable_item(it);
        if (r->help)
            show_remark = 1;
        // Rows with no label and no displayable item get no container, so their widget handles
        // stay null.
        if (!any)
            continue;
        Widget c = ol_control_area(area, "row", OL_FIXED_ROWS, 1, ROW_SPACING, true);
        r->container = c;
        XtAddEventHandler(c, EnterWindowMask, False, def_footer_proc, def);
        XtAddEventHandler(c, ButtonPressMask, False, def_item_info_proc, r);
        // Labels are made only when some row has a non-empty label, so a panel of unlabelled rows
        // has no label column.
        if (width > 0)
            make_def_label(c, r, width, def->label_align);
        make_items(c, r);
    }
}

void build_def_window(Widget parent, IconInfo *icon_button, IconInfo *record)
{
    // An icon_button record, when given, replaces record.
    if (icon_button)
        record = icon_button;
    TevlaPanel *p = panel_of(record);
    if (!p)
        return;
    const char *C = tevla_state.topClassName.c_str();
    std::string rp = res_path(record);
    if (p->shell)
        drop_window(p);
    // Alignment and visibleLines are read once per panel and kept for later builds.
    if (!p->resources_read) {
        p->resources_read = 1;
        const char *a = get_x_resource(C, (rp + "*label*alignment").c_str());
        // "left" gives 1, "none" gives 9, and any other value or no value gives 2, which pads on
        // the left.
        p->label_align = a && std::strcmp(a, "left") == 0 ? 1 : a && std::strcmp(a, "none") == 0 ? 9 : 2;
        p->visible_rows = 9;
        if (const char *v = get_x_resource(C, (rp + "*visibleLines").c_str())) {
            // Values that are not positive keep the default of 9 rows.
            int n = leading_int_clamped(v);
            if (n > 0)
                p->visible_rows = std::min(n, VISIBLE_ROWS_MAX);
        }
    }
    choiceExec = 0;
    show_remark = 0;
    int footer_chars = 39;
    Widget shell;
    // In dialog mode the caller's widget is the shell and the panel has no button row.
    if (tevla_state.isDialog) {
        shell = parent;
        p->buttons = nullptr;
    } else {
        // Button lists are looked up with 2 first, then 1 as a fallback.
        p->buttons = get_button_list(2, rp.c_str());
        if (!p->buttons)
            p->buttons = get_button_list(1, rp.c_str());
        // The footer is at least 39 characters wide and otherwise one more than the longest button
        // help text.
        size_t longest = 38;
        for (PanelButton *b = p->buttons; b; b = b->next)
            if (b->help)
                longest = std::max(longest, std::strlen(b->help));
        footer_chars = static_cast<int>(longest) + 1;
        shell = ol_transient_shell(node_name(record), appShell ? appShell : parent);
        // The shell can be resized unless the resizeable resource is exactly "no" or "No".
        ol_set_resizable(shell, !is_no(get_x_resource(C, (rp + "*resizeable").c_str())));
        if (const char *g = stored_geometry(record)) {
            ol_set_geometry(shell, g);
        } else {
            // Panels without a place of their own open in a cascade from
            // +300+100, so that one does not hide the other.
            static int cascade = 0;
            // The offset cycles through eight steps of 30 pixels, so the ninth new panel opens at
            // +300+100 again.
            int step = 30 * (cascade++ % 8);
            ol_set_geometry(shell, strprintf("+%d+%d", 300 + step, 100 + step).c_str());
        }
        // Closing from the window manager pops the shell down instead of destroying it, so the
        // panel and its position stay.
        ol_add_wm_delete(shell, [](Widget s, XtPointer) { ol_popdown(s); }, nullptr);
    }
    p->shell = shell;
    p->parent = parent;
    // Reset widget handles of the records: a new window is made.
    for (RowNode *r = p->first_row; r; r = r->next) {
        r->container = nullptr;
        r->label_widget = nullptr;
        for (ItemNode *it = r->first_item; it; it = it->next) {
            if (InputData *d = item_input(it))
                d->widget = nullptr;
            else if (TextData *t = item_textdata(it))
                t->widget = nullptr;
            else if (CheckData *k = item_check(it))
                k->widget = nullptr;
            else if (ChoiceHead *h = item_choices(it)) {
                h->button = h->current = nullptr;
                for (ChoiceNode *c = h->first; c; c = c->next)
                    c->widget = nullptr;
            }
        }
    }
    Widget form = ol_control_area(shell, "form", OL_FIXED_COLS, 1, 6, false);
    Widget holder = form;
    p->scrolled = nullptr;
    // A scrolled window is put between form and rows only when the panel has more rows than it
    // shows.
    if (p->row_count > p->visible_rows) {
        Widget sw = ol_scrolled_window(form, "rows");
        p->scrolled = sw;
        holder = sw;
    }
    Widget area = ol_control_area(holder, "rowArea", OL_FIXED_COLS, 1, ROW_SPACING, false);
    p->rows_area = area;
    XtAddEventHandler(area, LeaveWindowMask, False, clean_def_footer, static_cast<DefNode *>(p));
    disp_def_list(area, p, p->exit);
    Widget footer = ol_static_text(form, "footer", " ", false);
    ol_static_text_columns(footer, footer_chars);
    p->footer = footer;
    p->exit_area = nullptr;
    // Dialog panels show the exit row's buttons, while button-mode panels show the configured
    // panel buttons; a panel never gets both.
    if (tevla_state.isDialog && p->exit) {
        Widget ea = ol_control_area(form, "exitRow", OL_FIXED_ROWS, 1, 20, true);
        create_exit_row(ea, p->exit);
        p->exit_area = ea;
    }
    p->button_area = nullptr;
    if (!tevla_state.isDialog) {
        Widget ba = ol_control_area(form, "buttons", OL_FIXED_ROWS, 1, 20, true);
        create_def_buttons(ba, p);
        p->button_area = ba;
    }
    // show_remark has by now collected help from rows, items and buttons; without any help the
    // footer is hidden.
    if (!show_remark)
        ol_show(footer, false);
    size_scrolled_view(p);
    // Button-mode shells are realized here, so their layout can be settled at once; dialog shells
    // are settled now when already realized, and otherwise on their first map.
    if (!tevla_state.isDialog) {
        XtRealizeWidget(shell);
        settle_layout(p);
        // Only button-mode shells track map and unmap, which keep mapped and the icon state in
        // step.
        XtAddEventHandler(shell, StructureNotifyMask, False, def_win_open_close, p);
    } else if (XtIsRealized(shell)) {
        settle_layout(p);
    } else {
        XtAddEventHandler(shell, StructureNotifyMask, False, settle_on_map, p);
    }
    // Dialog panels run the exec of each choice row's first entry once, right after they are
    // built.
    if (tevla_state.isDialog && choiceExec)
        exec_entry_choice(p);
}

void exec_entry_choice(DefNode *def)
{
    // Panels without an owner record have nothing to run the execs against.
    if (!def || !def->owner)
        return;
    for (RowNode *r = def->first_row; r; r = r->next) {
        if (!r->shown || !r->has_choice_exec)
            continue;
        for (ItemNode *it = r->first_item; it; it = it->next) {
            // Always the choice numbered 1 is used, whatever is currently selected.
            ChoiceNode *c = labelled_choice(item_choices(it), 1);
            if (c && c->exec)
                row_exec_proc(def->owner, r, c->exec);
        }
    }
}

void update_subexp_info(DefNode *def)
{
    if (!def)
        return;
    // Sub-experiment data is refreshed and the choices renumbered before the menus are refilled
    // from them.
    check_update_subexp(def);
    number_def_choices(def);
    for (RowNode *r = def->first_row; r; r = r->next) {
        if (!r->shown || !r->has_subexp)
            continue;
        for (ItemNode *it = r->first_item; it; it = it->next) {
            ChoiceHead *h = item_choices(it);
            // Only menus that already have a button are refilled; choice boxes are left as they
            // were built.
            if (h && it->has_subexp && h->button && (it->type == DEF_MENU || it->type == DEF_ABMENU))
                fill_menu(it);
        }
    }
}

// ------------------------------------------------------------ commands

void mask_def_row(RowNode *row, int code)
{
    if (!row)
        return;
    // Only CMD_MASK masks the row; any other code unmasks it.
    row->masked = code == CMD_MASK ? 1 : 0;
    bool on = !row->masked;
    auto set = [](DefWidget w, bool s) {
        if (w)
            ol_set_sensitive(W(w), s);
    };
    set(row->label_widget, on);
    for (ItemNode *it = row->first_item; it; it = it->next) {
        // Unmasking gives back only the sensitivity that construction allowed: single-line inputs
        // and menu or choice buttons stay insensitive without custom_flag, while multi-line
        // editors follow the mask alone.
        if (InputData *d = item_input(it))
            set(d->widget, on && (tevla_state.custom_flag || d->rows > 1));
        else if (ChoiceHead *h = item_choices(it)) {
            if (it->type == DEF_CHOICE) {
                set(h->button, on && tevla_state.custom_flag);
                // A choice box's single buttons follow the mask alone, even when the box itself
                // stays insensitive.
                for (ChoiceNode *c = h->first; c; c = c->next)
                    set(c->widget, on);
            } else {
                set(h->button, on && tevla_state.custom_flag);
            }
        } else if (it->type == DEF_BUTTON) {
            set(item_textdata(it)->widget, on);
        } else if (CheckData *c = item_check(it)) {
            set(c->widget, on);
        }
    }
}

void mask_def_rows(IconInfo *record, const char *name, int code)
{
    TevlaPanel *p = panel_of(record);
    if (!p || !name)
        return;
    // Every row with that name is masked, not only the first one.
    for (RowNode *r = p->first_row; r; r = r->next)
        if (r->name && std::strcmp(r->name, name) == 0)
            mask_def_row(r, code);
}

// Restores parsed defaults in the window: input texts, DEF_MENU and DEF_CHOICE back to their first
// choice, and checks off; rows that are hidden or empty are skipped.
void reset_def_list(IconInfo *record)
{
    TevlaPanel *p = panel_of(record);
    if (!p)
        return;
    for (RowNode *r = p->first_row; r; r = r->next) {
        if (!r->shown || !r->first_item)
            continue;
        for (ItemNode *it = r->first_item; it; it = it->next) {
            if (InputData *d = item_input(it)) {
                if (d->widget)
                    ol_text_set(W(d->widget), d->text ? d->text : "");
            } else if (it->type == DEF_MENU) {
                ChoiceHead *h = item_choices(it);
                // The stored selection is reset even when the window has no widget for it.
                h->selected = 1;
                if (h->current) {
                    ChoiceNode *first = labelled_choice(h, 1);
                    ol_static_text_set(W(h->current), first && first->label ? first->label : "  ");
                }
            } else if (it->type == DEF_CHOICE) {
                ChoiceHead *h = item_choices(it);
                h->selected = 1;
                if (h->button)
                    ol_exclusives_set(W(h->button), 0);
            } else if (CheckData *c = item_check(it)) {
                c->state = 0;
                if (c->widget)
                    ol_toggle_set(W(c->widget), 0);
            }
        }
    }
}

void destroy_def_window(IconInfo *record)
{
    if (!record)
        return;
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " remove old items: %d  %s\n", record->kind, record->def.c_str());
    // show is cleared even for records that have no panel.
    record->show = 0;
    TevlaPanel *p = panel_of(record);
    if (!p)
        return;
    if (p->has_subexp)
        free_subexp_nodes(p);
    // The rows are dropped and mtime set to -1, so the next create_def_list parses again.
    p->first_row = nullptr;
    p->mtime = -1;
    p->mtime_ns = -1;
    p->exit = nullptr;
    if (p->shell) {
        if (!tevla_state.isDialog) {
            int x, y;
            if (shell_position(W(p->shell), x, y))
                store_geometry(record, x, y);
        }
        drop_window(p);
        // Any icon shown open in either form is closed together with the window.
        if (record->fullOpen)
            icon_open_close(record, 0, 0);
        if (record->compactOpen)
            icon_open_close(record, 1, 0);
    }
}

// ------------------------------------------------------------ panel ops

int panel_def_found(IconInfo *record)
{
    // The user location is tried first; when it succeeds the system one is not looked up, so
    // file_name holds the user path.
    return find_def_file(record, WHERE_USER) || find_def_file(record, WHERE_SYSTEM) ? 1 : 0;
}

int panel_def_ready(IconInfo *record)
{
    // Parses the applicable file if needed and reports 1 only when the panel then has rows.
    if (!record)
        return 0;
    choose_and_parse(record);
    TevlaPanel *p = panel_of(record);
    return p && p->first_row ? 1 : 0;
}

int open_def_win(Widget parent, IconInfo *icon_button, IconInfo *record)
{
    if (icon_button)
        record = icon_button;
    if (!record || !record->show)
        return 0;
    // Button-mode panels refresh the experiment directory from the host before each open, as
    // create_custom_def does.
    if (!tevla_state.isDialog) {
        sync_read_zelt(REQ_EXPDIR);
        bounded_copy(tevla_state.expdir, sizeof tevla_state.expdir, host_channel.mess ? host_channel.mess : "");
    }
    choose_and_parse(record);
    TevlaPanel *p = panel_of(record);
    // A record whose definition yields no rows is marked not showable.
    if (!p || !p->first_row) {
        record->show = 0;
        return 0;
    }
    // A fresh parse (needs_build) or a missing shell rebuilds the whole window; otherwise only
    // sub-experiment menus are refreshed.
    if (p->needs_build || !p->shell) {
        build_def_window(parent, nullptr, record);
        p->needs_build = 0;
    } else if (p->has_subexp) {
        update_subexp_info(p);
    }
    // Returns 1 when the panel has a shell, whether it was built now or before.
    return p->shell ? 1 : 0;
}

void popup_def_win(IconInfo *record, int compact, int x, int y)
{
    TevlaPanel *p = panel_of(record);
    if (!p || !p->shell || tevla_state.isDialog)
        return;
    Widget s = W(p->shell);
    // compact is kept for the MapNotify handler, which opens the icon in the same form.
    p->compact = compact;
    // Compact panels move to the given position; full ones keep their stored or cascaded geometry.
    if (compact)
        ol_set_position(s, x, y);
    ol_popup(s, false);
    if (XtIsRealized(s))
        XRaiseWindow(XtDisplay(s), XtWindow(s));
    // When the shell is already mapped no MapNotify comes, so the icon state is updated here.
    if (p->mapped)
        icon_open_close(record, compact, 1);
}

void popdown_def_win(IconInfo *record)
{
    TevlaPanel *p = panel_of(record);
    // Does nothing in dialog mode, where the shell belongs to the caller.
    if (p && p->shell && !tevla_state.isDialog)
        ol_popdown(W(p->shell));
}

int def_win_mapped(IconInfo *record)
{
    TevlaPanel *p = panel_of(record);
    return p && p->shell && p->mapped ? 1 : 0;
}

// Returns -1 when no definition with rows is available, and otherwise the result of
// output_def_file.
int create_go_def_macro(IconInfo *record, int acquire)
{
    if (!record)
        return -1;
    if (!panel_def_ready(record))
        return -1;
    // The ACQUIRE panel's call text starts the acquisition: only when one is wanted.
    int no_extra = record->defKind == DEFKIND_ACQUIRE && !acquire ? 1 : 0;
    return output_def_file(record, no_extra, 1, nullptr);
}

void defWin_preview_proc(IconInfo *record)
{
    TevlaPanel *p = panel_of(record);
    // Preview runs only for panels with parsed rows and is given no widget.
    if (p && p->first_row)
        defWin_preview(nullptr, p);
}

int open_dialog_panel(Widget shell, IconInfo *info)
{
    if (!info)
        return -1;
    // Dialog panels are forced showable and usable, so create_def_node and open_def_win accept
    // them.
    info->show = 1;
    info->usable = 1;
    // Returns 0 when a shell results and -1 otherwise, unlike open_def_win's 1 and 0.
    return open_def_win(shell, nullptr, info) ? 0 : -1;
}

void link_panel_windows()
{
    // Gives the output code the widget readers and setters, the row exec handler and the host's
    // macro display hook, so those parts act on panels through these functions.
    panel_widget_ops ops;
    ops.text_of = op_text_of;
    ops.set_text = op_set_text;
    ops.select_choice = op_select_choice;
    ops.set_check = op_set_check;
    output_set_widget_ops(ops);
    output_set_row_exec(row_exec_proc);
    host_channel.hooks.show_macro = disp_macro_info;
}
