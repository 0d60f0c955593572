// The preview window, the item and macro information, and the footers of
// the panels.
#include "frontend/preview.h"

#include "frontend/panel_ops.h"
#include "frontend/tevla.h"
#include "frontend/tevla_ui.h"
#include "frontend/var_resource.h"
#include "ol/ol.h"

#include "common/numparse.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Made once: create_preview_window returns early while this is set, so the window and its text
// widgets are reused for every later preview.
Widget previewShell = nullptr;
Widget infoWindow = nullptr;
Widget outWindow = nullptr;
Widget outTitle = nullptr;
// Kept by pShell_map as 1 while the preview shell is mapped and 0 once it is unmapped;
// disp_item_info and disp_macro_info write nothing while it is 0.
int disp_preview = 0;

namespace {

// Compared by pointer in defWin_preview, so the shell is retitled only when a different definition
// is previewed.
const DefNode *last_previewed = nullptr;

int rows_resource(const char *name, int dflt)
{
    // Resources outside 1..200 fall back to dflt; for example "250" or "0" with dflt 6 gives 6
    // rows.
    const char *v = get_x_resource("Tevla", name);
    int n = leading_int_clamped(v);
    return n > 0 && n <= 200 ? n : dflt;
}

void clear_item_cb(Widget, XtPointer)
{
    clear_preview_window(1);
}

void clear_output_cb(Widget, XtPointer)
{
    clear_preview_window(2);
}

void close_preview_proc(Widget, XtPointer)
{
    if (previewShell)
        ol_popdown(previewShell);
}

// Tracks the map state through StructureNotify events rather than the popup calls, so a window
// closed by the window manager also counts as hidden.
void pShell_map(Widget, XtPointer, XEvent *ev, Boolean *)
{
    if (ev->type == MapNotify)
        disp_preview = 1;
    else if (ev->type == UnmapNotify)
        disp_preview = 0;
}

} // namespace

// Returns 0 when the window already exists or has just been built, and -1 only when neither
// appShell nor mainShell exists yet.
int create_preview_window()
{
    if (previewShell)
        return 0;
    Widget parent = appShell ? appShell : mainShell;
    if (!parent)
        return -1;
    previewShell = ol_transient_shell("Preview", parent);
    ol_set_resizable(previewShell, true);
    ol_set_geometry(previewShell, "+400+420");
    ol_set_title(previewShell, tevla_state.defName.empty() ? "Preview" : (tevla_state.defName + " Preview").c_str());
    // The window manager's delete only pops the shell down; the widgets stay for the next preview.
    ol_add_wm_delete(previewShell, [](Widget s, XtPointer) { ol_popdown(s); }, nullptr);
    Widget form = ol_control_area(previewShell, "form", OL_FIXED_COLS, 1, 4, false);
    ol_static_text(form, "itemTitle", "Item info:", false);
    infoWindow = ol_text_edit_wrapped(form, "item", rows_resource("*Tevla*debug*item*rows", 6), 60, false);
    outTitle = ol_static_text(form, "outTitle", "Output:", false);
    outWindow = ol_text_edit_wrapped(form, "output", rows_resource("*Tevla*debug*output*rows", 9), 60, false);
    Widget area = ol_control_area(form, "buttons", OL_FIXED_ROWS, 1, 20, true);
    ol_oblong_button(area, "clearItem", "Clear Item", clear_item_cb, nullptr);
    ol_oblong_button(area, "clearOutput", "Clear Output", clear_output_cb, nullptr);
    ol_oblong_button(area, "close", "Close", close_preview_proc, nullptr);
    XtAddEventHandler(previewShell, StructureNotifyMask, False, pShell_map, nullptr);
    return 0;
}

void clear_preview_window(int which)
{
    if (which == 1 && infoWindow)
        ol_text_clear(infoWindow);
    else if (which == 2 && outWindow)
        ol_text_clear(outWindow);
}

// In dialog mode the output title shows the output file path and the shell title is left alone;
// otherwise the title comes from the definition's shell title, then its name, and falls back to
// "Preview" when both are empty.
void defWin_preview(Widget, DefNode *def)
{
    if (!def || create_preview_window() < 0)
        return;
    if (tevla_state.isDialog) {
        std::string t = std::string("Output file: ") + tevla_state.outDir + "/" + tevla_state.outName;
        ol_static_text_set(outTitle, t.c_str());
    } else if (def != last_previewed) {
        std::string title;
        if (def->shell) {
            String t = nullptr;
            XtVaGetValues(static_cast<Widget>(def->shell), XtNtitle, &t, NULL);
            if (t && *t)
                title = t;
        }
        if (title.empty() && def->name && *def->name)
            title = def->name;
        ol_set_title(previewShell, title.empty() ? "Preview" : (title + " Preview").c_str());
    }
    // Updated in dialog mode too, so a later non-dialog preview of the same definition keeps the
    // current title.
    last_previewed = def;
    ol_popup(previewShell, false);
    if (XtIsRealized(previewShell))
        XRaiseWindow(XtDisplay(previewShell), XtWindow(previewShell));
    ol_text_clear(infoWindow);
    ol_text_clear(outWindow);
    // Read after both clears, so the cursor lands at the start of the inserted output.
    long start = ol_text_last_position(outWindow);
    ol_text_insert(outWindow, preview_output_text(def).c_str());
    ol_text_set_cursor(outWindow, start);
}

void disp_item_info(RowNode *row)
{
    if (!disp_preview || !infoWindow || !row)
        return;
    ol_text_clear(infoWindow);
    ol_text_insert(infoWindow, item_info_text(row).c_str());
    ol_text_set_cursor(infoWindow, 0);
}

// Appends to the item window without clearing it: a "path:" header, then the file in chunks of up
// to 255 bytes. An fgets call may split a longer line, but the pieces are inserted in order. A
// file that cannot be opened adds nothing.
void disp_macro_info(const char *path)
{
    if (!disp_preview || !infoWindow || !path)
        return;
    FILE *f = std::fopen(path, "r");
    if (!f)
        return;
    ol_text_insert(infoWindow, (std::string(path) + ":\n").c_str());
    char buf[256];
    while (std::fgets(buf, sizeof buf, f))
        ol_text_insert(infoWindow, buf);
    std::fclose(f);
}

void def_item_info_proc(Widget, XtPointer row, XEvent *ev, Boolean *)
{
    if (ev->type == ButtonPress)
        disp_item_info(static_cast<RowNode *>(row));
}

// An empty or null text is shown as a single space.
void set_def_footer(DefNode *def, const char *text)
{
    if (def && def->footer)
        ol_static_text_set(static_cast<Widget>(def->footer), text && *text ? text : " ");
}

void def_footer_proc(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    if (ev->type != EnterNotify)
        return;
    // Matches the window that was entered against each row container's window; when no row
    // matches, the footer keeps its current text.
    auto *def = static_cast<DefNode *>(client);
    // The row under the pointer: the container's own row.
    for (RowNode *r = def->first_row; r; r = r->next)
        if (r->container && XtWindow(static_cast<Widget>(r->container)) == ev->xcrossing.window) {
            set_def_footer(def, r->help ? r->help : " ");
            return;
        }
}

void set_item_footer(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    auto *item = static_cast<ItemNode *>(client);
    // Only an item with help text changes the footer; the text goes to the panel that owns the
    // item's row.
    if (ev->type == EnterNotify && item->help && item->row)
        set_def_footer(item->row->owner, item->help);
}

void clear_item_footer(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    auto *item = static_cast<ItemNode *>(client);
    // On leaving an item the footer goes back to the row's help, or a blank when the row has none.
    if (ev->type == LeaveNotify && item->row)
        set_def_footer(item->row->owner, item->row->help ? item->row->help : " ");
}
