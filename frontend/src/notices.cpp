// Notice window, help tip and help macro.
#include "frontend/notices.h"

#include "common/fileops.h"
#include "common/numparse.h"
#include "frontend/tevla.h"
#include "frontend/tevla_ui.h"
#include "frontend/textfield.h"
#include "frontend/var_resource.h"
#include "frontend/zelt_channel.h"
#include "ol/ol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Nonzero enables help tips; only the "show" resource changes it, and start_help_timer checks it.
int show_help = 1;
// Delay before a tip, in milliseconds; only a positive resource value replaces it.
int helpTimer = 1000;
// Created once by create_confirmWin; non-null stops re-creation.
Widget confirmShell = nullptr;
Widget helpShell = nullptr;

namespace {

// Notice window.
Widget confirmArea = nullptr, confirmText = nullptr, confirmButtons = nullptr;
// confirm_proc compares the pressed widget with these; Ok runs no callback.
Widget yesButton = nullptr, okButton = nullptr, noButton = nullptr;
// Set by confirmer and cleared by alertMessage before each popup.
confirm_action confirm_Ok = nullptr, confirm_No = nullptr;
XFontStruct *confirmFont = nullptr;
// Per-line message height; replaced by font ascent + descent + 6 when a font loads.
int charHeight = 19;
// Right edge of No plus 40, measured once; keeps the window wide enough for the initial button
// row.
int confirmMin = 0;
int buttonHeight = 30;
// Width from the last layout, used to centre the buttons.
int winWidth = 0;
constexpr int MSG_TOP = 8;
constexpr int BUTTON_GAP = 12;

// Help tip.
Widget helpArea = nullptr;
// Icon whose tip is pending or shown; cancel_help clears it, and the timer and expose handlers do
// nothing without it.
IconInfo *helpData = nullptr;
// Zero means no timeout is pending.
XtIntervalId tipTimer = 0;
XFontStruct *tipFont = nullptr;
int tipAscent = 10, tipLineHeight = 13;
Pixel tipForeground = 0;
// Created on the first expose, when a window exists, then reused.
GC tipGC = nullptr;

// Keeps empty pieces: "a\n" gives "a" and "", and null gives one empty line.
std::vector<std::string> split_lines(const char *text)
{
    std::vector<std::string> lines;
    std::string s = text ? text : "";
    size_t start = 0;
    for (;;) {
        size_t e = s.find('\n', start);
        lines.push_back(s.substr(start, e == std::string::npos ? std::string::npos : e - start));
        if (e == std::string::npos)
            break;
        start = e + 1;
    }
    return lines;
}

// Without a font, each character counts as 8 pixels.
int text_width(XFontStruct *font, const std::string &s)
{
    if (!font)
        return static_cast<int>(s.size()) * 8;
    return XTextWidth(font, s.data(), static_cast<int>(s.size()));
}

// Pops down before the callback, so a callback that opens another notice leaves it shown.
void confirm_proc(Widget w, XtPointer)
{
    ol_popdown(confirmShell);
    if (w == yesButton) {
        if (confirm_Ok)
            confirm_Ok();
    } else if (w == noButton) {
        if (confirm_No)
            confirm_No();
    }
}

// The button row starts at 8 + msgHeight + 12. For two lines of height 19 and buttons 30 high: by
// 58, window height 104.
void layout_notice(const char *text)
{
    auto lines = split_lines(text);
    std::vector<int> widths;
    for (const auto &l : lines)
        widths.push_back(text_width(confirmFont, lines.size() == 1 ? std::string(text) : l));
    notice_size sz = warning_size(widths, charHeight, confirmMin);
    int by = MSG_TOP + sz.msgHeight + BUTTON_GAP;
    int height = by + buttonHeight + 4 + BUTTON_GAP;
    // The containers first: a child may not reach outside them.
    ol_resize(confirmShell, sz.winWidth, height);
    ol_resize(confirmArea, sz.winWidth, height);
    ol_static_text_set(confirmText, text);
    ol_resize(confirmText, sz.msgWidth, sz.msgHeight);
    ol_move(confirmText, (sz.winWidth - sz.msgWidth) / 2, MSG_TOP);
    ol_resize(confirmButtons, sz.winWidth, buttonHeight + 4);
    ol_move(confirmButtons, 0, by);
    // alertMessage and confirmer centre their buttons against this.
    winWidth = sz.winWidth;
}

void tip_timer_proc(XtPointer, XtIntervalId *)
{
    // Clearing the id stops start_help_timer and cancel_help from removing a fired timeout.
    tipTimer = 0;
    popup_help_window(helpShell);
}

void expose_help_window(Widget w, XtPointer, XEvent *)
{
    // Nothing is drawn without a pending tip or before the window is realized.
    if (!helpData || !XtWindow(w))
        return;
    Display *dpy = XtDisplay(w);
    if (!tipGC) {
        XGCValues v;
        v.foreground = tipForeground;
        unsigned long mask = GCForeground;
        if (tipFont) {
            v.font = tipFont->fid;
            mask |= GCFont;
        }
        tipGC = XCreateGC(dpy, XtWindow(w), mask, &v);
    }
    // Lines are drawn from baseline tipAscent at x 3, each tipLineHeight lower.
    int y = tipAscent;
    for (const auto &l : helpData->helpLines) {
        XDrawString(dpy, XtWindow(w), tipGC, 3, y, l.text.data(), l.length);
        y += tipLineHeight;
    }
}

} // namespace

// For widths {100,150}, ch 19 and cmin 200: msgWidth 158, msgHeight 38, winWidth 212. No lines
// still counts as one.
notice_size warning_size(const std::vector<int> &line_widths, int ch, int cmin)
{
    int w = 0;
    for (int lw : line_widths)
        w = std::max(w, lw);
    notice_size s;
    s.msgWidth = w + 8;
    s.msgHeight = ch * static_cast<int>(std::max<size_t>(1, line_widths.size()));
    s.winWidth = std::max(w + 12, cmin + 12);
    return s;
}

// Places the tip 2 right and 16 below the pointer. If it overflows the right edge, it shifts left
// to 4 from the edge and, if it also overflows the bottom, goes above the pointer. If it overflows
// only the bottom, it moves up to 4 from the bottom.
void help_position(int px, int py, int width, int height, int sw, int sh, int *x, int *y)
{
    *x = px + 2;
    *y = py + 16;
    if (*x + width >= sw) {
        *x = sw - width - 4;
        if (*y + height >= sh)
            *y = py - 4 - height;
    } else if (*y + height >= sh) {
        *y = sh - height - 4;
    }
}

void create_confirmWin(const char *text)
{
    if (confirmShell)
        return;
    // Resources are read under *<topClassName>*Confirm*.
    const char *C = tevla_state.topClassName.c_str();
    std::string pre = std::string("*") + C + "*Confirm*";
    const char *title = get_x_resource("Confirm", (pre + "title").c_str());
    const char *geom = get_x_resource("Confirm", (pre + "geometry").c_str());
    const char *fontName = get_x_resource("Confirm", (pre + "font").c_str());
    Display *d = XtDisplay(mainShell);
    // Tries the font resource, then the main font, then "fixed". If all fail, charHeight stays 19.
    confirmFont = XLoadQueryFont(d, fontName ? fontName : mainFontName.c_str());
    if (!confirmFont)
        confirmFont = XLoadQueryFont(d, "fixed");
    if (confirmFont)
        charHeight = confirmFont->ascent + confirmFont->descent + 6;

    confirmShell = ol_transient_shell("Confirm", mainShell);
    ol_set_title(confirmShell, title ? title : "Notice");
    ol_set_geometry(confirmShell, geom ? geom : "+400+260");
    ol_set_resizable(confirmShell, false);
    confirmArea = ol_control_area(confirmShell, "upper", OL_FREE, 1, 0, true);
    confirmText = ol_static_text(confirmArea, "message", text ? text : "", true);
    ol_static_text_fixed(confirmText);
    ol_set_font(confirmText, confirmFont);
    confirmButtons = ol_control_area(confirmArea, "controls", OL_FREE, 1, 0, true);
    yesButton = ol_oblong_button(confirmButtons, "Yes", "Yes", confirm_proc, nullptr);
    okButton = ol_oblong_button(confirmButtons, "Ok", "Ok", confirm_proc, nullptr);
    noButton = ol_oblong_button(confirmButtons, "No", "No", confirm_proc, nullptr);
    Pixel focus = get_focus_pixel(ol_background(confirmButtons));
    for (Widget b : {yesButton, okButton, noButton})
        ol_set_focus_color(b, focus);
    // Initial row: Yes, Ok, No side by side.
    int x = 10, bw, bh;
    // Buttons start at x 10 with 10-pixel gaps; buttonHeight ends as the last button's height.
    for (Widget b : {yesButton, okButton, noButton}) {
        ol_get_geometry(b, nullptr, nullptr, &bw, &bh);
        ol_move(b, x, 2);
        x += bw + 10;
        buttonHeight = bh;
    }
    XtRealizeWidget(confirmShell);
    int nx, nw;
    ol_get_geometry(noButton, &nx, nullptr, &nw, nullptr);
    confirmMin = nx + nw + 40;
}

void set_warning_message(const char *text)
{
    // The text only matters on the first call, when the window is built.
    create_confirmWin(text);
    layout_notice(text ? text : "");
}

// Shows only Ok, centred, with both callbacks cleared, so Ok just closes. Does nothing for null
// text or before the main shell exists.
void alertMessage(const char *text)
{
    if (!text || !mainShell)
        return;
    set_warning_message(text);
    int bx, by, bw;
    ol_get_geometry(okButton, &bx, &by, &bw, nullptr);
    ol_move(okButton, (winWidth - bw) / 2, by);
    ol_show(yesButton, false);
    ol_show(noButton, false);
    ol_show(okButton, true);
    confirm_Ok = confirm_No = nullptr;
    ol_popup(confirmShell, true);
}

void confirmer(const char *text, confirm_action yes, confirm_action no)
{
    if (!mainShell)
        return;
    set_warning_message(text ? text : "");
    int y, yw, nw;
    ol_get_geometry(yesButton, nullptr, &y, &yw, nullptr);
    ol_get_geometry(noButton, nullptr, nullptr, &nw, nullptr);
    // Three equal gaps: winWidth 212, Yes 60, No 50 give x 34, Yes at 34, No at 128.
    int x = (winWidth - yw - nw) / 3;
    ol_move(yesButton, x, y);
    ol_move(noButton, 2 * x + yw, y);
    confirm_Ok = yes;
    confirm_No = no;
    ol_show(okButton, false);
    ol_show(yesButton, true);
    ol_show(noButton, true);
    ol_popup(confirmShell, true);
}

// ------------------------------------------------------------ help tip

void create_help_window(Widget parent)
{
    const char *pre = "*Tevla*helpWindow";
    // Keys are read under *Tevla*helpWindow*: show, font, timer and foreground.
    auto res = [&](const char *key) { return get_x_resource("Tevla", (std::string(pre) + "*" + key).c_str()); };
    // show_help changes only when the resource exists.
    if (const char *v = res("show")) {
        std::string s = v;
        show_help = is_true(s.data()) ? 1 : 0;
    }
    Display *d = XtDisplay(parent);
    if (const char *v = res("font"))
        tipFont = XLoadQueryFont(d, v);
    if (!tipFont)
        tipFont = mainFont;
    if (tipFont) {
        tipAscent = tipFont->ascent;
        tipLineHeight = tipFont->ascent + tipFont->descent;
    }
    if (const char *v = res("timer")) {
        int t = leading_int_clamped(v);
        if (t > 0)
            helpTimer = t;
    }
    tipForeground = BlackPixelOfScreen(XtScreen(parent));
    if (const char *v = res("foreground")) {
        XColor c, exact;
        if (XAllocNamedColor(d, DefaultColormapOfScreen(XtScreen(parent)), v, &c, &exact))
            tipForeground = c.pixel;
    }
    helpShell = ol_override_shell("helpWindow", parent);
    ol_resize(helpShell, 20, 20);
    helpArea = ol_drawing_area(helpShell, "helpArea", 20, 20, expose_help_window, nullptr);
    ol_set_background(helpArea, WhitePixelOfScreen(XtScreen(parent)));
}

void start_help_timer(IconInfo *info)
{
    // Help off, no icon, no help lines or no application context means no tip.
    if (!show_help || !info || info->helpLines.empty() || !host_channel.app)
        return;
    helpData = info;
    // A restart replaces the pending timeout, so at most one tip timer runs.
    if (tipTimer)
        XtRemoveTimeOut(tipTimer);
    tipTimer = XtAppAddTimeOut(host_channel.app, static_cast<unsigned long>(helpTimer), tip_timer_proc, nullptr);
}

void cancel_help()
{
    if (tipTimer)
        XtRemoveTimeOut(tipTimer);
    tipTimer = 0;
    helpData = nullptr;
    if (helpShell)
        ol_popdown(helpShell);
}

void popup_help_window(Widget w)
{
    if (!helpData || !helpShell)
        return;
    if (tevla_state.debug > 1)
        std::fprintf(stderr, " pop  help\n");
    IconInfo *info = helpData;
    // A zero tipWidth marks the icon as unmeasured. The size is cached on the icon and includes 3
    // pixels of margin on each side.
    if (info->tipWidth == 0) {
        int wmax = 0;
        for (const auto &l : info->helpLines)
            wmax = std::max(wmax, tipFont ? XTextWidth(tipFont, l.text.data(), l.length) : l.length * 8);
        info->tipWidth = wmax + 6;
        info->tipHeight = static_cast<int>(info->helpLines.size()) * tipLineHeight;
    }
    Display *d = XtDisplay(w);
    Window root, child;
    int px, py, wx, wy;
    unsigned int mask;
    // Returns without showing when the pointer is not on this screen.
    if (!XQueryPointer(d, RootWindowOfScreen(XtScreen(w)), &root, &child, &px, &py, &wx, &wy, &mask))
        return;
    int x, y;
    help_position(px, py, info->tipWidth, info->tipHeight, WidthOfScreen(XtScreen(w)),
                  HeightOfScreen(XtScreen(w)), &x, &y);
    ol_move(helpShell, x, y);
    ol_resize(helpShell, info->tipWidth, info->tipHeight);
    ol_set_border(helpShell, 1);
    ol_resize(helpArea, info->tipWidth, info->tipHeight);
    ol_popup(helpShell, false);
    // Clearing the whole window with exposures forces expose_help_window to draw the new lines.
    if (XtWindow(helpArea))
        XClearArea(d, XtWindow(helpArea), 0, 0, 0, 0, True);
}

// ------------------------------------------------------------ help macro

void help_cb()
{
    // Asks the host for the experiment directory and waits; an empty reply stops the action.
    sync_read_zelt(REQ_EXPDIR);
    if (!host_channel.mess || !*host_channel.mess)
        return;
    std::string dir = host_channel.mess;
    // Copies into the fixed buffer, truncating a longer path.
    std::snprintf(tevla_state.expdir, sizeof tevla_state.expdir, "%s", dir.c_str());
    std::string path = dir + "/eou_help";
    if (replace_file_atomic(path, "man('tevla')\n") < 0)
        return;  // a help file that cannot be written stops the action
    // Runs only after the file was written.
    macro_to_zelt(dir.c_str(), "eou_help");
}
