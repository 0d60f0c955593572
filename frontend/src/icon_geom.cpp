// The arithmetic of icon drawing.
#include "frontend/icon_geom.h"

#include <algorithm>

// Returns n_src + 1 boundaries: source i covers destinations [start[i], start[i+1]), truncated
// toward zero. For n_src = 3 and n_dst = 8, s is 2.67 and the result is 0, 2, 5, 8.
std::vector<int> scale_spans(int n_src, int n_dst)
{
    std::vector<int> start;
    // A zero or negative source count gives an empty vector, so callers loop zero times.
    if (n_src <= 0)
        return start;
    start.resize(static_cast<size_t>(n_src) + 1);
    double s = static_cast<double>(n_dst) / n_src;
    for (int i = 0; i < n_src; i++)
        start[static_cast<size_t>(i)] = static_cast<int>(i * s);
    // The last boundary is set exactly, so the final span reaches n_dst despite truncation.
    start[static_cast<size_t>(n_src)] = n_dst;
    return start;
}

// Maps each destination index to the source covering it. For 3 to 8 the result is 0,0,1,1,1,2,2,2.
// When shrinking 4 to 2, the boundaries are 0,0,1,1,2, so sources 0 and 2 get empty spans and the
// result is 1,3.
std::vector<int> scale_sources(int n_src, int n_dst)
{
    // A negative n_dst gives an empty vector, and any destination no span reaches stays 0.
    std::vector<int> src(static_cast<size_t>(n_dst > 0 ? n_dst : 0), 0);
    std::vector<int> start = scale_spans(n_src, n_dst);
    for (int i = 0; i < n_src; i++)
        for (int d = start[static_cast<size_t>(i)]; d < start[static_cast<size_t>(i) + 1] && d < n_dst; d++)
            src[static_cast<size_t>(d)] = i;
    return src;
}

// Returns CONV_XY for non-ZPixmap images and CONV_GENERAL for LSB bit order or depths other than
// 8, 16 or 32. Otherwise it returns the bytes per pixel, plus 10 when multibyte pixels are
// LSB-first. For example, 16 bits LSB-first gives 12, and 24 bits gives CONV_GENERAL.
int conversion_mode(bool zpixmap, bool msb_bit_order, bool lsb_byte_order, int bits_per_pixel)
{
    if (!zpixmap)
        return CONV_XY;
    if (!msb_bit_order)
        return CONV_GENERAL;
    int bytes = bits_per_pixel / 8;
    if (bits_per_pixel % 8 != 0 || (bytes != 1 && bytes != 2 && bytes != 4))
        return CONV_GENERAL;
    // One-byte pixels have no byte order, so they stay mode 1.
    return bytes + (lsb_byte_order && bytes > 1 ? 10 : 0);
}

// Writes the low bytes of pixel into p per mode. Modes 2 and 4 store the most significant byte
// first, and 12 and 14 the least significant first: 0x1234 becomes 0x12,0x34 in mode 2 and
// 0x34,0x12 in mode 12. Any other mode writes nothing.
void store_pixel_bytes(unsigned char *p, int mode, unsigned long pixel)
{
    switch (mode) {
    case 1:
        p[0] = static_cast<unsigned char>(pixel);
        break;
    case 2:
        p[0] = static_cast<unsigned char>(pixel >> 8);
        p[1] = static_cast<unsigned char>(pixel);
        break;
    case 4:
        p[0] = static_cast<unsigned char>(pixel >> 24);
        p[1] = static_cast<unsigned char>(pixel >> 16);
        p[2] = static_cast<unsigned char>(pixel >> 8);
        p[3] = static_cast<unsigned char>(pixel);
        break;
    case 12:
        p[0] = static_cast<unsigned char>(pixel);
        p[1] = static_cast<unsigned char>(pixel >> 8);
        break;
    case 14:
        p[0] = static_cast<unsigned char>(pixel);
        p[1] = static_cast<unsigned char>(pixel >> 8);
        p[2] = static_cast<unsigned char>(pixel >> 16);
        p[3] = static_cast<unsigned char>(pixel >> 24);
        break;
    default:
        break;
    }
}

// For L = 40, horizontal gives width 16, height 8, x 12 and y 4. Vertical gives x 4, width 8,
// height 16 and y (40+16)/2-16 = 12. Below 16, the long side is L - 2.
strip_rect arrow_rect(bool vertical, int L)
{
    strip_rect r{};
    if (!vertical) {
        r.width = L < 16 ? L - 2 : 16;
        r.height = 8;
        r.x = std::max(0, (L - r.width) / 2);
        r.y = 12 - r.height;
    } else {
        r.width = 8;
        r.height = L < 16 ? L - 2 : 16;
        r.x = 4;
        r.y = (L + r.height) / 2 - r.height;
    }
    return r;
}

// Gives the lower-left corner of a 16-pixel check box, since the mark lines rise from y.
// Horizontal centres it across L at y 20; vertical centres it down L at x 3.
void check_box_corner(bool vertical, int L, int button_height, int *x, int *y)
{
    if (!vertical) {
        *x = std::max(0, (L - 16) / 2);
        *y = 20;
    } else {
        *x = 3;
        *y = (L + 16) / 2;
    }
    // Keeps the box's lower edge inside the button.
    if (*y > button_height)
        *y = button_height;
}

// Three short strokes end near (x+6..7, y-1..3), and two strokes run from there up to (x+16,
// y-16), giving a thickened tick.
void check_mark_lines(int x, int y, mark_line out[5])
{
    out[0] = {x + 1, y - 6, x + 6, y - 1};
    out[1] = {x + 2, y - 6, x + 7, y - 2};
    out[2] = {x + 3, y - 7, x + 7, y - 3};
    out[3] = {x + 6, y - 2, x + 16, y - 16};
    out[4] = {x + 6, y - 1, x + 16, y - 16};
}

// Horizontal closed points down, open up; vertical closed points right, open left. For r =
// {12,4,16,8} closed horizontal, the result is (12,4), (28,4), (20,12).
void arrow_points(bool vertical, bool open, const strip_rect &r, int px[3], int py[3])
{
    int x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
    if (!vertical) {
        int mx = r.x + r.width / 2;
        if (!open) {  // down
            px[0] = x0, py[0] = y0, px[1] = x1, py[1] = y0, px[2] = mx, py[2] = y1;
        } else {      // up
            px[0] = x0, py[0] = y1, px[1] = x1, py[1] = y1, px[2] = mx, py[2] = y0;
        }
    } else {
        int my = r.y + r.height / 2;
        if (!open) {  // right
            px[0] = x0, py[0] = y0, px[1] = x0, py[1] = y1, px[2] = x1, py[2] = my;
        } else {      // left
            px[0] = x1, py[0] = y0, px[1] = x1, py[1] = y1, px[2] = x0, py[2] = my;
        }
    }
}

// Dots every 6 pixels, starting at 5 and staying more than 5 inside the far edges. For 24 by 24,
// rows and columns 5, 11, 17 give 9 dots. A height or width below 11 yields none.
std::vector<std::pair<int, int>> mask_dots(int w, int h)
{
    std::vector<std::pair<int, int>> dots;
    if (h < 11)
        return dots;
    for (int y = 5; y < h - 5; y += 6)
        for (int x = 5; x < w - 5; x += 6)
            dots.emplace_back(x, y);
    return dots;
}

// x centres the text in w - 4 but never below 3. y is the baseline, at h minus half the spare
// height. For w 48, h 20, text 30, ascent 10: x 7, y 17.
void name_position(int w, int h, int text_width, int ascent, int *x, int *y)
{
    *x = std::max(3, (w - 4 - text_width) / 2);
    *y = h - std::max(0, (h - 4 - ascent) / 2);
}
