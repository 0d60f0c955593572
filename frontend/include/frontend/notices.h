// Notices (alerts and questions), the help tip of the icons, and the help
// macro.
#pragma once

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

struct IconInfo;

using confirm_action = void (*)();

// Shows text with "Ok"; nothing when text is none.
void alertMessage(const char *text);
// Shows text with "Yes" and "No"; each answer runs its action (or none)
// after the window is down.
void confirmer(const char *text, confirm_action yes, confirm_action no);
// Puts text into the notice window and sizes it.
void set_warning_message(const char *text);
// Makes the notice window (on first use).
void create_confirmWin(const char *text);

// Sizes of a message in the notice window, from the widths of its lines:
// the message widget's width and height and the window's width.
struct notice_size {
    int msgWidth, msgHeight, winWidth;
};
notice_size warning_size(const std::vector<int> &line_widths, int charHeight, int confirmMin);

// Where a tip of width by height goes for the pointer at (px, py) on a
// screen of sw by sh.
void help_position(int px, int py, int width, int height, int sw, int sh, int *x, int *y);

// The help tip.
extern int show_help;
extern int helpTimer;
void create_help_window(Widget parent);
void start_help_timer(IconInfo *info);   // pointer entered an icon
void cancel_help();                      // press, release or leave
void popup_help_window(Widget w);
// The help action of the HELP icon.
void help_cb();

// State visible to tests and the program.
extern Widget confirmShell;
extern Widget helpShell;
