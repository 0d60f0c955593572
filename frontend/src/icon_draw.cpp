// Icon images and the drawing of icon buttons and their strips.
#include "frontend/icon_draw.h"

#include "frontend/button_parser.h"
#include "frontend/icon_geom.h"
#include "frontend/tevla.h"
#include "frontend/tevla_ui.h"
#include "frontend/var_resource.h"
#include "frontend/xpm_image.h"
#include "ol/ol.h"

#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

namespace {

// ------------------------------------------------ colours

struct rgb {
    // The comparison orders by red, then green, then blue, so the struct can serve as a std::map
    // key.
    int r, g, b;  // 16-bit components
    bool operator<(const rgb &o) const
    {
        return r != o.r ? r < o.r : (g != o.g ? g < o.g : b < o.b);
    }
};

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "#RGB", "#RRGGBB", "#RRRGGGBBB", "#RRRRGGGGBBBB", read here without a
// round trip to the server.
bool parse_hex(const std::string &s, rgb &out)
{
    // Accepts '#' followed by 3, 6, 9 or 12 hex digits. Any non-hex digit rejects the whole
    // string.
    if (s.size() < 4 || s[0] != '#')
        return false;
    size_t n = s.size() - 1;
    if (n % 3 != 0 || n / 3 > 4)
        return false;
    size_t d = n / 3;
    int v[3];
    for (int k = 0; k < 3; k++) {
        int x = 0;
        for (size_t i = 0; i < d; i++) {
            int h = hexval(s[1 + static_cast<size_t>(k) * d + i]);
            if (h < 0)
                return false;
            x = x << 4 | h;
        }
        // Scale d hex digits to 16 bits as the X server does.
        int bits = static_cast<int>(d) * 4;
        // The value is scaled to 16 bits. For example, "#f80" gives 15*65535/15 = 65535,
        // 8*65535/15 = 34952 and 0. "#ff8000" gives 65535, 32896 and 0.
        v[k] = bits == 16 ? x : static_cast<int>(static_cast<long>(x) * 65535 / ((1L << bits) - 1));
    }
    out = {v[0], v[1], v[2]};
    return true;
}

// The cache is keyed by the lowercased name. A name that failed to parse is cached too, with
// false, so it is not sent to the server again.
std::unordered_map<std::string, std::pair<bool, rgb>> colour_cache;
// Holds only colours allocated on non-true-colour visuals, mapping each colour to its pixel.
std::map<rgb, unsigned long> alloc_cache;

// Counts the zero bits below the lowest set bit; 0xff00 gives 8. An empty mask gives 0.
int mask_shift(unsigned long mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        s++;
    }
    return s;
}

// Counts the set bits; 0xff00 gives 8.
int mask_bits(unsigned long mask)
{
    int n = 0;
    for (; mask; mask >>= 1)
        n += static_cast<int>(mask & 1);
    return n;
}

// The pixel of a colour: on a true-colour display computed from the
// visual's masks, else allocated once per colour.
bool pixel_of(const rgb &c, unsigned long &pixel)
{
    Visual *v = DefaultVisual(dpy, screen_num);
    if (v->c_class == TrueColor) {
        unsigned long p = 0;
        const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
        const int comps[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; k++) {
            int bits = mask_bits(masks[k]);
            // The top bits of each 16-bit component go into its mask. For a red mask of 0xf800
            // (five bits, shift 11), red 65535 gives 65535 >> 11 = 31, placed as 0xf800.
            unsigned long val = static_cast<unsigned long>(comps[k]) >> (16 - bits);
            p |= (val << mask_shift(masks[k])) & masks[k];
        }
        pixel = p;
        return true;
    }
    auto it = alloc_cache.find(c);
    if (it != alloc_cache.end()) {
        pixel = it->second;
        return true;
    }
    XColor x;
    x.red = static_cast<unsigned short>(c.r);
    x.green = static_cast<unsigned short>(c.g);
    x.blue = static_cast<unsigned short>(c.b);
    x.flags = DoRed | DoGreen | DoBlue;
    // A failed allocation is not cached, so the same colour is tried again on its next use.
    if (!XAllocColor(dpy, DefaultColormap(dpy, screen_num), &x))
        return false;
    alloc_cache[c] = x.pixel;
    pixel = x.pixel;
    return true;
}

// The pixel of a colour named by text; the background when the server cannot
// parse or allocate it.
unsigned long colour_pixel(const std::string &colour, unsigned long background)
{
    std::string key = colour;
    for (char &ch : key)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = colour_cache.find(key);
    if (it == colour_cache.end()) {
        rgb c{};
        // Hex forms are read locally. Any other name goes to XParseColor, which receives the
        // original spelling, not the lowercased key.
        bool ok = parse_hex(colour, c);
        if (!ok) {
            XColor x;
            ok = XParseColor(dpy, DefaultColormap(dpy, screen_num), colour.c_str(), &x) != 0;
            c = {x.red, x.green, x.blue};
        }
        it = colour_cache.emplace(key, std::make_pair(ok, c)).first;
    }
    unsigned long p;
    if (!it->second.first || !pixel_of(it->second.second, p))
        return background;
    return p;
}

unsigned long shade(unsigned long pixel, int delta)
{
    if (!dpy)
        return pixel;
    XColor c;
    c.pixel = pixel;
    XQueryColor(dpy, DefaultColormap(dpy, screen_num), &c);
    // The server's colour is cut to 8 bits per component and passed through shade_component.
    // Multiplying by 257 brings it back to 16 bits; for example, 255*257 = 65535.
    rgb s{shade_component(c.red >> 8, delta) * 257, shade_component(c.green >> 8, delta) * 257,
          shade_component(c.blue >> 8, delta) * 257};
    unsigned long p;
    return pixel_of(s, p) ? p : pixel;
}

// ------------------------------------------------ the scratch image

XImage *scratch = nullptr;
int scratchW = 0, scratchH = 0, scratchMode = CONV_GENERAL;
long draws = 0;

// The image is reused while it is at least as large as the request. Otherwise it is replaced by
// reading the drawable: ZPixmap first, XYPixmap as the fallback. The format and byte orders of the
// result choose scratchMode.
bool get_scratch(Drawable from, int w, int h)
{
    if (scratch && scratchW >= w && scratchH >= h)
        return true;
    if (scratch)
        XDestroyImage(scratch);
    scratch = XGetImage(dpy, from, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    bool z = scratch != nullptr;
    if (!scratch)
        scratch = XGetImage(dpy, from, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, XYPixmap);
    if (!scratch) {
        // On failure the sizes return to 0, so the next call tries again.
        scratchW = scratchH = 0;
        return false;
    }
    scratchW = w;
    scratchH = h;
    scratchMode = conversion_mode(z, scratch->bitmap_bit_order == MSBFirst, scratch->byte_order == LSBFirst,
                                  scratch->bits_per_pixel);
    return true;
}

// The image scaled into the area aw by ah at (2, 2) of the pixmap.
void put_scaled_image(IconInfo *info, Pixmap pm, GC gc, int aw, int ah)
{
    // Each target column and row uses the source column and row that sx and sy give for it. A
    // positive scratchMode writes the bytes directly; otherwise the pixel goes through XPutPixel.
    // The block is placed at (2, 2), inside the bevel.
    if (aw <= 0 || ah <= 0 || info->width <= 0 || info->height <= 0)
        return;
    if (!get_scratch(pm, aw, ah))
        return;
    std::vector<int> sx = scale_sources(info->width, aw), sy = scale_sources(info->height, ah);
    const unsigned long *pix = info->pixels.data();
    const unsigned int *img = info->image.data();
    int mode = scratchMode;
    int bpp = scratch->bits_per_pixel / 8;
    for (int y = 0; y < ah; y++) {
        const unsigned int *row = img + static_cast<size_t>(sy[static_cast<size_t>(y)]) * static_cast<size_t>(info->width);
        unsigned char *line = reinterpret_cast<unsigned char *>(scratch->data) + static_cast<size_t>(y) * static_cast<size_t>(scratch->bytes_per_line);
        for (int x = 0; x < aw; x++) {
            // image holds colour indices and pixels maps them to display pixels, so a change of
            // background only changes pixels.
            unsigned long p = pix[row[sx[static_cast<size_t>(x)]]];
            if (mode > 0)
                store_pixel_bytes(line + static_cast<size_t>(x) * static_cast<size_t>(bpp), mode, p);
            else
                XPutPixel(scratch, x, y, p);
        }
    }
    XPutImage(dpy, pm, gc, scratch, 0, 0, 2, 2, static_cast<unsigned>(aw), static_cast<unsigned>(ah));
}

Window window_of(IconDraw *d)
{
    Widget w = static_cast<Widget>(d->widget);
    // Gives 0 until the widget is realised, so each drawing function that checks it returns early
    // before then.
    return w && XtIsRealized(w) ? XtWindow(w) : 0;
}

// Draws a 2-pixel frame. The bottom and right strips are drawn last, so the top-right and
// bottom-left corners take lower_right.
void bevel(Drawable dr, GC gc, int w, int h, unsigned long upper_left, unsigned long lower_right)
{
    XSetForeground(dpy, gc, upper_left);
    XFillRectangle(dpy, dr, gc, 0, 0, static_cast<unsigned>(w), 2);
    XFillRectangle(dpy, dr, gc, 0, 0, 2, static_cast<unsigned>(h));
    XSetForeground(dpy, gc, lower_right);
    XFillRectangle(dpy, dr, gc, 0, h - 2, static_cast<unsigned>(w), 2);
    XFillRectangle(dpy, dr, gc, w - 2, 0, 2, static_cast<unsigned>(h));
}

void icon_expose(Widget, XtPointer client, XEvent *ev)
{
    // Exposures with more events still pending are ignored, so one series redraws once. A null
    // event always draws.
    if (ev && ev->type == Expose && ev->xexpose.count > 0)
        return;
    draw_icon_button(static_cast<IconDraw *>(client));
}

// Only the size is recorded. draw_icon_button notices that it differs from lastWidth and
// lastHeight and rebuilds the pixmap.
void icon_button_resize(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    if (ev->type != ConfigureNotify)
        return;
    auto *d = static_cast<IconDraw *>(client);
    d->width = ev->xconfigure.width;
    d->height = ev->xconfigure.height;
}

} // namespace

// An absolute name is only checked for readability. Any other name is tried under the user
// directory, then under the system directory. Returns an empty string when nothing is readable.
std::string find_icon_file(const char *name)
{
    if (!name || !*name)
        return "";
    if (name[0] == '/')
        return access(name, R_OK) == 0 ? name : "";
    std::string cands[2] = {std::string(tevla_state.userdir) + "/tevla/templates/" + name,
                            std::string(tevla_state.systemdir) + "/tevla/templates/" + name};
    for (const auto &c : cands)
        if (access(c.c_str(), R_OK) == 0)
            return c;
    return "";
}

// Builds the icon's colour table and index image from its file; it does not make an X pixmap.
// Returns -1 when there is no node or icon file, when the file is not found, or when it cannot be
// read. Returns 0 otherwise.
int create_icon_pixmap(IconInfo *info, unsigned long background)
{
    info->background = background;
    // On a second call the image is kept, and only the entries with an empty key are moved to the
    // new background: the transparent colours and the spare index ncolors.
    if (info->hasImage) {
        // Colours follow the window's background; the points stay.
        for (int i = 0; i <= info->ncolors; i++)
            if (info->keys[static_cast<size_t>(i)].empty())
                info->pixels[static_cast<size_t>(i)] = background;
        return 0;
    }
    if (!info->node || !info->node->hasIconFile)
        return -1;
    std::string path = find_icon_file(info->node->iconFile.c_str());
    if (path.empty()) {
        if (tevla_state.debug > 0)
            std::fprintf(stderr, "  icon file %s not found\n", info->node->iconFile.c_str());
        return -1;
    }
    IconImage img;
    std::string err;
    if (xpm_read_file(path.c_str(), img, err) < 0) {
        std::fprintf(stderr, "tevla: %s\n", err.c_str());
        return -1;
    }
    info->ncolors = static_cast<int>(img.colors.size());
    // Two spare entries follow the colours, and index ncolors serves the points without a colour.
    // For example, 3 colours give 5 entries, and negative points use index 3.
    info->keys.assign(img.colors.size() + 2, std::string());
    info->pixels.assign(img.colors.size() + 2, background);
    for (size_t i = 0; i < img.colors.size(); i++) {
        const IconColor &c = img.colors[i];
        // Transparent entries keep no key text here: they follow the
        // background.
        info->keys[i] = c.transparent ? std::string() : c.key;
        info->pixels[i] = c.transparent ? background : colour_pixel(c.colour, background);
    }
    unsigned int bg = static_cast<unsigned int>(info->ncolors);
    info->image.resize(img.points.size());
    for (size_t i = 0; i < img.points.size(); i++)
        info->image[i] = img.points[i] < 0 ? bg : static_cast<unsigned int>(img.points[i]);
    info->width = img.width;
    info->height = img.height;
    info->hasImage = 1;
    return 0;
}

unsigned long get_top_pixel(unsigned long pixel)
{
    return shade(pixel, TOP_SHADE);
}

unsigned long get_bottom_pixel(unsigned long pixel)
{
    return shade(pixel, BOTTOM_SHADE);
}

// Every icon of the list gets one common size: the largest width and the largest height, plus 4
// for the 2-pixel bevel on each side. For example, 32x24 and 48x16 give 52x28 for each draw and
// compact view.
void set_icons_dim(IconInfo *first)
{
    int w = 0, h = 0;
    for (IconInfo *i = first; i; i = i->next) {
        w = std::max(w, i->width);
        h = std::max(h, i->height);
    }
    for (IconInfo *i = first; i; i = i->next) {
        for (IconDraw *d : {i->draw, i->compact}) {
            if (!d)
                continue;
            d->width = w + 4;
            d->height = h + 4;
        }
    }
}

Widget create_icon_button(Widget parent, IconDraw *draw)
{
    Widget w = ol_drawing_area(parent, "icon", draw->width, draw->height, icon_expose, draw);
    // The StructureNotify handler keeps width and height in step with the widget, which
    // draw_icon_button relies on.
    XtAddEventHandler(w, StructureNotifyMask, False, icon_button_resize, draw);
    draw->widget = w;
    return w;
}

void draw_icon_button(IconDraw *draw)
{
    if (!draw || !draw->info)
        return;
    Window win = window_of(draw);
    int w = draw->width, h = draw->height;
    // Needs a realised window and more than 4 pixels each way, because the bevel takes 2 on each
    // side.
    if (!win || w <= 4 || h <= 4)
        return;
    IconInfo *info = draw->info;
    // When the size is unchanged, the cached pixmap is copied without redrawing.
    if (w == draw->lastWidth && h == draw->lastHeight && draw->pixmap) {
        draw_pix_icon(draw);
        return;
    }
    draws++;
    GC gc = info->gc;
    // The old pixmap is kept when pixmap_reusable accepts its size for the new one; otherwise a
    // new pixmap of exactly w by h is made.
    if (draw->pixmap && !pixmap_reusable(draw->pixWidth, draw->pixHeight, w, h)) {
        XFreePixmap(dpy, draw->pixmap);
        draw->pixmap = 0;
    }
    if (!draw->pixmap) {
        draw->pixmap = XCreatePixmap(dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                     static_cast<unsigned>(screenDepth));
        draw->pixWidth = w;
        draw->pixHeight = h;
    }
    draw->lastWidth = w;
    draw->lastHeight = h;
    if (tevla_state.debug > 1)
        std::fprintf(stderr, " icon drawn: %s %dx%d\n", info->node ? info->node->name.c_str() : "", w, h);
    XSetForeground(dpy, gc, info->background);
    XFillRectangle(dpy, draw->pixmap, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // An icon without an image shows its node name in the main font, placed by name_position.
    if (!info->hasImage) {
        const char *name = info->node ? info->node->name.c_str() : "";
        int len = static_cast<int>(std::strlen(name));
        int tw = mainFont ? XTextWidth(mainFont, name, len) : 0;
        int x, y;
        name_position(w, h, tw, mainFont ? mainFont->ascent : 0, &x, &y);
        XSetForeground(dpy, gc, blackPixel);
        if (mainFont)
            XSetFont(dpy, gc, mainFont->fid);
        XDrawString(dpy, draw->pixmap, gc, x, y, name, len);
    } else {
        put_scaled_image(info, draw->pixmap, gc, image_area_width(w), h - 4);
    }
    // A press swaps the two shadow colours of the frame.
    if (draw->pressed)
        bevel(draw->pixmap, gc, w, h, info->topShadow, info->bottomShadow);
    else
        bevel(draw->pixmap, gc, w, h, info->bottomShadow, info->topShadow);
    draw_pix_icon(draw);
}

void set_window_focus(IconDraw *draw)
{
    Window win = window_of(draw);
    if (!win)
        return;
    IconInfo *info = draw->info;
    if (draw->pressed)
        bevel(win, info->gc, draw->width, draw->height, info->topShadow, info->bottomShadow);
    else
        bevel(win, info->gc, draw->width, draw->height, info->bottomShadow, info->topShadow);
}

void draw_pix_icon(IconDraw *draw)
{
    Window win = window_of(draw);
    if (!win)
        return;
    IconInfo *info = draw->info;
    GC gc = info->gc;
    int w = draw->width, h = draw->height;
    if (tevla_state.debug > 1)
        std::fprintf(stderr, " icon shown: %s\n", info->node ? info->node->name.c_str() : "");
    if (draw->pixmap)
        XCopyArea(dpy, draw->pixmap, win, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0);
    // The pixmap holds the bevel of the state it was drawn in.
    set_window_focus(draw);
    // A 6x6 green square at (4, 4) marks an enabled icon whose fullOpen is set.
    if (info->enabled && info->fullOpen) {
        XSetForeground(dpy, gc, greenPixel);
        XFillRectangle(dpy, win, gc, 4, 4, 6, 6);
    }
    // A disabled icon is covered with the 3x3 dots that mask_dots gives.
    if (!info->enabled) {
        XSetForeground(dpy, gc, info->topShadow);
        for (auto &d : mask_dots(w, h))
            XFillRectangle(dpy, win, gc, d.first, d.second, 3, 3);
    }
    XFlush(dpy);
}

int strip_thickness(int strip)
{
    // Strip kind 2 is the check box and takes CHECK_STRIP_SIZE; every other kind takes STRIP_SIZE.
    return strip == 2 ? CHECK_STRIP_SIZE : STRIP_SIZE;
}

bool strip_control_hit(IconDraw *draw, int x, int y)
{
    // Uses the half-open rectangle stored by the last draw_strip.
    return x >= draw->stripX && x < draw->stripX + draw->stripWidth && y >= draw->stripY &&
           y < draw->stripY + draw->stripHeight;
}

void draw_strip(IconDraw *draw)
{
    if (!draw || !draw->strip || !draw->info)
        return;
    Widget sw = static_cast<Widget>(draw->strip);
    if (!XtIsRealized(sw))
        return;
    Window win = XtWindow(sw);
    IconInfo *info = draw->info;
    GC gc = info->gc;
    int sw_w = 0, sw_h = 0;
    ol_get_geometry(sw, nullptr, nullptr, &sw_w, &sw_h);
    bool vertical = info->vertical != 0;
    // L is the strip's length along its long side, which is the height when vertical.
    int L = vertical ? sw_h : sw_w;
    XSetForeground(dpy, gc, info->background);
    XFillRectangle(dpy, win, gc, 0, 0, static_cast<unsigned>(sw_w), static_cast<unsigned>(sw_h));
    // The frame runs along the strip's two long sides (the upper or left
    // one faces the icon): lit there, shaded on the other.
    XSetForeground(dpy, gc, info->bottomShadow);
    if (vertical)
        XFillRectangle(dpy, win, gc, 0, 0, 2, static_cast<unsigned>(sw_h));
    else
        XFillRectangle(dpy, win, gc, 0, 0, static_cast<unsigned>(sw_w), 2);
    XSetForeground(dpy, gc, info->topShadow);
    if (vertical)
        XFillRectangle(dpy, win, gc, sw_w - 2, 0, 2, static_cast<unsigned>(sw_h));
    else
        XFillRectangle(dpy, win, gc, 0, sw_h - 2, static_cast<unsigned>(sw_w), 2);
    // The pressed look shows only while the pointer is still inside the strip.
    bool pressed = draw->stripPressed && draw->stripInside;
    unsigned long lit = pressed ? info->topShadow : info->bottomShadow;
    unsigned long shaded = pressed ? info->bottomShadow : info->topShadow;
    if (info->strip == 1) {
        strip_rect r = arrow_rect(vertical, L);
        // Stores the arrow's rectangle for strip_control_hit.
        draw->stripX = r.x, draw->stripY = r.y, draw->stripWidth = r.width, draw->stripHeight = r.height;
        int px[3], py[3];
        arrow_points(vertical, info->compactOpen != 0, r, px, py);
        // The arrow uses 2-pixel lines. Width 0 is restored afterwards, because the GC is shared
        // by all of this icon's drawing.
        XSetLineAttributes(dpy, gc, 2, LineSolid, CapButt, JoinMiter);
        // The edges facing up and left are lit: the first diagonal always,
        // the base when it is the top or left side (a closed arrow).
        bool open = info->compactOpen != 0;
        XSetForeground(dpy, gc, open ? shaded : lit);
        XDrawLine(dpy, win, gc, px[0], py[0], px[1], py[1]);
        XSetForeground(dpy, gc, shaded);
        XDrawLine(dpy, win, gc, px[1], py[1], px[2], py[2]);
        XSetForeground(dpy, gc, lit);
        XDrawLine(dpy, win, gc, px[0], py[0], px[2], py[2]);
        XSetLineAttributes(dpy, gc, 0, LineSolid, CapButt, JoinMiter);
    } else if (info->strip == 2) {
        int x, y;
        check_box_corner(vertical, L, draw->height, &x, &y);
        // The box spans x to x+15 and y-16 to y-1, so (x, y) lies just below its lower-left
        // corner.
        draw->stripX = x, draw->stripY = y - 16, draw->stripWidth = 16, draw->stripHeight = 16;
        bool selected = info->selected != 0;
        if (pressed)
            selected = !selected;  // the state it would take
        // The box looks sunken; a press lifts it.
        unsigned long ul = pressed ? info->bottomShadow : info->topShadow;
        unsigned long lr = pressed ? info->topShadow : info->bottomShadow;
        XSetForeground(dpy, gc, ul);
        XDrawLine(dpy, win, gc, x, y - 16, x + 15, y - 16);
        XDrawLine(dpy, win, gc, x, y - 16, x, y - 1);
        XSetForeground(dpy, gc, lr);
        XDrawLine(dpy, win, gc, x, y - 1, x + 15, y - 1);
        XDrawLine(dpy, win, gc, x + 15, y - 16, x + 15, y - 1);
        if (selected) {
            mark_line m[5];
            check_mark_lines(x, y, m);
            XSetForeground(dpy, gc, redPixel);
            for (auto &l : m)
                XDrawLine(dpy, win, gc, l.x1, l.y1, l.x2, l.y2);
        }
    }
    XFlush(dpy);
}

// Frees the pixmap and clears the widget references and sizes. Drawing calls then return early
// until a widget is set again, and the next draw rebuilds the pixmap.
void forget_icon_draw(IconDraw *draw)
{
    if (!draw)
        return;
    if (draw->pixmap && dpy)
        XFreePixmap(dpy, draw->pixmap);
    draw->pixmap = 0;
    draw->pixWidth = draw->pixHeight = 0;
    draw->lastWidth = draw->lastHeight = 0;
    draw->widget = nullptr;
    draw->strip = nullptr;
    draw->shell = nullptr;
    draw->pressed = 0;
    draw->stripPressed = draw->stripInside = 0;
}

// Gives the mode chosen from the last scratch image, or CONV_GENERAL before one exists.
int scratch_conversion_mode()
{
    return scratchMode;
}

// Counts the full pixmap rebuilds of draw_icon_button; plain copies of an unchanged pixmap are not
// counted.
long icon_draw_count()
{
    return draws;
}
