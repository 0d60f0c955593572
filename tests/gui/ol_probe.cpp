// Exercises the OPEN LOOK call layer on a real display: every kind of
// control, the text calls, sensitivity and the decoration property. Prints
// what it reads back and what the pointer chose; leaves after 8 seconds or
// when its "Quit" button is pressed.
#include "ol/ol.h"

#include <X11/Xatom.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Filled by ol_initialize and used by main to arm the timeout and run the loop.
XtAppContext app;

void say(const std::string &s)
{
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

void choice(Widget, XtPointer client, int index)
{
    // Prints the client label and the index, one line per choice, for the caller to read.
    say(std::string(static_cast<const char *>(client)) + " " + std::to_string(index));
}

void toggled(Widget, XtPointer client, int set)
{
    say(std::string(static_cast<const char *>(client)) + " " + std::to_string(set));
}

void quit(Widget, XtPointer)
{
    say("quit");
    std::exit(0);
}

// Exits with 1 after 8 s, while quit exits with 0, so the caller can tell a pointer press from a
// timeout.
void timeout(XtPointer, XtIntervalId *)
{
    say("timeout");
    std::exit(1);
}

void expose(Widget w, XtPointer, XEvent *)
{
    // Draws the same line on each exposure, from (0,0) to (200,100), with the screen's default GC.
    XDrawLine(XtDisplay(w), XtWindow(w), DefaultGCOfScreen(XtScreen(w)), 0, 0, 200, 100);
}
} // namespace

int main()
{
    std::string cls = "OlProbe";
    char *argv[2] = {cls.data(), nullptr};
    int argc = 1;
    Widget shell = ol_initialize(&app, "OlProbe", "OlProbe", &argc, argv);
    ol_set_title(shell, "ol probe");
    ol_set_geometry(shell, "+0+0");
    Widget form = ol_form(shell, "form");
    Widget col = ol_control_area(form, "column", OL_FIXED_COLS, 1, 4, false);
    ol_static_text(col, "title", "Every control of the layer", false);
    Widget field = ol_text_field(col, "field", 20, "abc");
    ol_text_insert(field, "def");
    // Each text call's effect is printed as it reads back, for the display test to compare.
    say("field: " + ol_text_read(field));
    ol_text_set(field, "set by the probe");
    Widget edit = ol_text_edit(col, "edit", 3, 30, true);
    ol_text_insert(edit, "line one\n");
    ol_text_insert(edit, "line two");
    say("edit: " + ol_text_read(edit));
    ol_text_clear(edit);
    say("cleared: '" + ol_text_read(edit) + "'");
    ol_text_insert(edit, "kept text");
    ol_exclusives(col, "exclusives", {"one", "two", "three"}, 0, choice, const_cast<char *>("exclusive"));
    Widget menu = ol_abbrev_menu(col, "menu", {"CDCl3", "D2O", "DMSO"}, 1, choice, const_cast<char *>("menu"));
    ol_abbrev_menu_set(menu, 2);
    ol_check_box(col, "check", "a check box", 1, toggled, const_cast<char *>("check"));
    ol_rect_button(col, "rect", "rectangular", 0, toggled, const_cast<char *>("rect"));
    Widget off = ol_oblong_button(col, "off", "insensitive", nullptr, nullptr);
    ol_set_sensitive(off, false);
    Widget sw = ol_scrolled_window(col, "scrolled");
    // The window is made smaller than the 400×200 drawing area, so the area has to scroll.
    ol_resize(sw, 200, 60);
    ol_drawing_area(sw, "area", 400, 200, expose, nullptr);
    ol_oblong_button(col, "quit", "Quit", quit, nullptr);
    XtRealizeWidget(shell);
    // Called after realizing, because the decoration property is set on the shell's window.
    ol_remove_header(shell);
    XFlush(XtDisplay(shell));
    // Printed after the flush, so the watcher knows the window is mapped before it starts
    // clicking.
    say("realized");
    XtAppAddTimeOut(app, 8000, timeout, nullptr);
    XtAppMainLoop(app);
    return 0;
}
