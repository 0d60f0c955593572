// The arithmetic of icon drawing, without a display: image area, pixmap
// reuse, nearest-neighbour scaling, shade colours, the scratch image's
// conversion mode, and the places of the strip controls and the marks.
#pragma once

#include <vector>

// Width of the image area of a button w wide: a multiple of 8.
inline int image_area_width(int w)
{
    return w > 4 ? ((w - 4) / 8) * 8 : 0;
}

// Whether a pixmap of pw by ph can be kept for a button of w by h: at least
// as large and at most 20 pixels larger in each direction.
inline bool pixmap_reusable(int pw, int ph, int w, int h)
{
    return pw >= w && ph >= h && pw - w <= 20 && ph - h <= 20;
}

// Nearest-neighbour spans: image point i fills the area points from
// start[i] up to start[i + 1] (start has n_src + 1 entries, start[n_src] is
// n_dst). s = n_dst / n_src in floating point; start[i] = trunc(i * s).
std::vector<int> scale_spans(int n_src, int n_dst);

// The area point d's image point (the inverse of the spans), for every d.
std::vector<int> scale_sources(int n_src, int n_dst);

// One 8-bit colour component moved by delta and held in 0..255.
inline int shade_component(int c, int delta)
{
    int v = c + delta;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
inline constexpr int TOP_SHADE = -80;     // topShadow: the darker
inline constexpr int BOTTOM_SHADE = 40;   // bottomShadow: the lighter

// The focus colour's step: +3 for a dark colour (red and green below 121,
// blue at most 120), else -3.
inline int focus_step(int r, int g, int b)
{
    return (r < 121 && g < 121 && b <= 120) ? 3 : -3;
}

// Conversion modes of the scratch image.
enum : int {
    CONV_GENERAL = 0,   // the image's own pixel store
    CONV_XY = -1,       // an XYPixmap, plane by plane
};
// The mode of a ZPixmap: bytes per pixel (1, 2, 4), plus 10 for low byte
// first, when the bit order is most significant first; else general.
int conversion_mode(bool zpixmap, bool msb_bit_order, bool lsb_byte_order, int bits_per_pixel);

// Writes pixel into one point of image data by the byte modes 1, 2, 4, 12,
// 14 (p points at the point's first byte).
void store_pixel_bytes(unsigned char *p, int mode, unsigned long pixel);

// Strip controls. L is the strip's length along the icon.
struct strip_rect {
    int x, y, width, height;
};
inline constexpr int STRIP_SIZE = 16;      // band of an arrow (or no control)
inline constexpr int CHECK_STRIP_SIZE = 22; // band of a check box: the 16-pixel box and its place fit
// The arrow's rectangle: row window 16 (L - 2 below 16) by 8 at
// ((L - width) / 2, 12 - 8); column window 8 by 16 (L - 2 below 16) at
// (4, (L + height) / 2 - height).
strip_rect arrow_rect(bool vertical, int L);
// The lower left corner of the check box: row (max(0, (L - 16) / 2), 20),
// column (3, (L + 16) / 2); y at most the button's height.
void check_box_corner(bool vertical, int L, int button_height, int *x, int *y);

// The five lines of the check mark for the box corner (x, y).
struct mark_line {
    int x1, y1, x2, y2;
};
void check_mark_lines(int x, int y, mark_line out[5]);

// The arrow's triangle: three points; down/right when closed, up/left when
// open.
void arrow_points(bool vertical, bool open, const strip_rect &r, int px[3], int py[3]);

// The dots of a masked button: upper left corners of the 3 by 3 squares,
// every 6 pixels from (5, 5) while inside (w - 5, h - 5); none for a
// button less than 11 pixels high.
std::vector<std::pair<int, int>> mask_dots(int w, int h);

// Where a button without image draws its name: x at least 3, baseline.
void name_position(int w, int h, int text_width, int ascent, int *x, int *y);
