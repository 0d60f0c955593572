// The icon image reader on any bytes: never reads out of bounds, and an
// image it accepts is consistent.
#include "frontend/xpm_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    IconImage img;
    std::string err;
    if (xpm_read_text(text, img, err) == 0) {
        if (img.width < 1 || img.height < 1 || img.width > XPM_MAX_SIDE || img.height > XPM_MAX_SIDE)
            std::abort();
        if (img.points.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height))
            std::abort();
        for (int32_t p : img.points)
            if (p < -1 || p >= static_cast<int32_t>(img.colors.size()))
                std::abort();
    } else if (err.empty()) {
        std::abort();
    }
    return 0;
}
