// Icon images on the display: reading an icon's image file into its
// colours, and drawing icon buttons, their bevels and marks, and the strip
// controls beside them.
#pragma once

#include <X11/Intrinsic.h>

#include <string>

struct IconInfo;
struct IconDraw;

// The image file: an absolute name when readable; a relative one under
// the user's templates, then the system's; "" when none is readable.
std::string find_icon_file(const char *name);

// Reads the icon's image file (its tree node's iconFile) and allocates its
// colours; background stands for transparent points and for colours that
// cannot be parsed. Returns 0 when the icon has an image, -1 when not (a
// file that is refused is reported on standard error, naming the file).
int create_icon_pixmap(IconInfo *info, unsigned long background);

// The two shades of a background: each component -80 (top) or +40
// (bottom), held in 0..255.
unsigned long get_top_pixel(unsigned long pixel);
unsigned long get_bottom_pixel(unsigned long pixel);

// Every button of the window of first (along next) and of its compact
// copy gets the largest image width and height plus 4.
void set_icons_dim(IconInfo *first);

// The drawing area of one button (named "icon"), with expose and resize
// handling; the caller adds the pointer handlers.
Widget create_icon_button(Widget parent, IconDraw *draw);
// Redraws the button into its pixmap and onto the screen.
void draw_icon_button(IconDraw *draw);
// Copies the finished drawing to the screen and adds the marks.
void draw_pix_icon(IconDraw *draw);
// Draws the bevel raised, or sunken while pressed.
void set_window_focus(IconDraw *draw);
// Draws the strip of a button and its control (arrow or check box).
void draw_strip(IconDraw *draw);
// Frees the pixmap and forgets the widgets (before they are destroyed).
void forget_icon_draw(IconDraw *draw);

// The strip's band thickness for a control (0 none, 1 arrow, 2 check box).
int strip_thickness(int strip);
// Whether a point of the strip lies in its control's rectangle.
bool strip_control_hit(IconDraw *draw, int x, int y);

// Drawing figures for the benchmark and tests: scratch image conversion
// mode in use, and the number of button drawings done.
int scratch_conversion_mode();
long icon_draw_count();
