// The 48 by 48 icon bitmaps of the two modes, drawn at compile time:
// button mode shows a spectrum line over a base line, dialog mode a panel
// with rows of fields. XBM bit order: the lowest bit is the leftmost point.
#include "frontend/tevla_ui.h"

namespace {

using bitmap = std::array<unsigned char, 48 * 48 / 8>;

constexpr void set(bitmap &b, int x, int y)
{
    if (x >= 0 && x < 48 && y >= 0 && y < 48)
        b[static_cast<size_t>(y * 6 + x / 8)] |= static_cast<unsigned char>(1u << (x % 8));
}

constexpr void frame(bitmap &b)
{
    for (int i = 0; i < 48; i++) {
        set(b, i, 0), set(b, i, 1), set(b, i, 46), set(b, i, 47);
        set(b, 0, i), set(b, 1, i), set(b, 46, i), set(b, 47, i);
    }
}

constexpr bitmap spectrum()
{
    bitmap b{};
    frame(b);
    for (int x = 4; x < 44; x++)
        set(b, x, 40);
    // Two lines of a spectrum: heights from a Lorentzian of each.
    for (int x = 4; x < 44; x++) {
        int d1 = x - 18, d2 = x - 32;
        int h = 30 * 16 / (16 + 4 * d1 * d1) + 16 * 9 / (9 + 4 * d2 * d2);
        for (int y = 40 - h; y < 40; y++)
            if (y == 40 - h || x % 2 == 0)
                set(b, x, y);
    }
    return b;
}

constexpr bitmap panel()
{
    bitmap b{};
    frame(b);
    for (int row = 0; row < 4; row++) {
        int y = 8 + row * 9;
        for (int x = 6; x < 18; x++)
            set(b, x, y + 2);
        for (int x = 22; x < 42; x++)
            set(b, x, y), set(b, x, y + 5);
        for (int yy = y; yy <= y + 5; yy++)
            set(b, 22, yy), set(b, 41, yy);
    }
    return b;
}

} // namespace

const bitmap tevla_icon_bits = spectrum();
const bitmap dialog_icon_bits = panel();
