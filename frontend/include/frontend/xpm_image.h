// Icon images: the reader of the two text forms of the XPM image format,
// XPM2 (first line "! XPM") and XPM3 (first line "/* XPM */"). Display
// free: colours come back as the texts that name them; the button window
// allocates them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bounds on what an icon image may declare; anything beyond is refused.
inline constexpr int XPM_MAX_SIDE = 2048;        // width and height
inline constexpr int XPM_MAX_COLORS = 65536;     // colour entries
inline constexpr int XPM_MAX_CPP = 3;            // characters per pixel
inline constexpr size_t XPM_MAX_LINE = 16384;    // characters of one line

struct IconColor {
    std::string key;         // cpp characters
    std::string colour;      // the colour as named in the file; empty when transparent
    bool transparent = false; // "None", or no colour on the line
};

struct IconImage {
    int width = 0, height = 0, cpp = 1;
    int form = 0;                    // 2 or 3
    std::vector<IconColor> colors;
    // Colour entry of each point, row by row; -1 where the characters are
    // not a key (drawn as background, like a transparent entry).
    std::vector<int32_t> points;
};

// Reads an XPM2 or XPM3 text. Returns 0, or -1 with a one-line reason in
// err (no XPM header, bad size line, a dimension out of bounds, a short
// or missing line, more rows than declared). name is used in messages.
int xpm_read_text(const std::string &text, IconImage &img, std::string &err);
// The same for a file; err names the file.
int xpm_read_file(const char *path, IconImage &img, std::string &err);
