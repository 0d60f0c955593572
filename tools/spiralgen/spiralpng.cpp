// spiralpng: a headerless image raster (16-bit integers or 32-bit floats,
// big-endian) as an 8-bit grey PNG that a person can look at.
#include "spiralgen/spiralgen.h"

#include "common/bigendian.h"
#include "common/fileops.h"
#include "common/png.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts a square raw image of big-endian values into an 8-bit grey PNG. main reads the options
// and takes the side n from the file size, which must be exactly n*n values with n at most 4096.
// It loads every value as a double and maps lo to hi linearly onto 0 to 255 with clamping. Each
// pixel is repeated zoom by zoom times, and the PNG is written in one replacement of the output
// file. The exit status is 0 on success, 2 for usage errors and 1 for file errors.
const char *const usage =
    "usage: spiralpng [-float] [-zoom K] [-range LO,HI] image_file png_file\n"
    "  -float      the raster holds 32-bit floats (default: 16-bit integers)\n"
    "  -zoom K     each pixel as K x K (default 2)\n"
    "  -range L,H  grey levels from L (black) to H (white) (default: the image's range)\n";

} // namespace

int main(int argc, char **argv)
{
    bool isfloat = false;
    int zoom = 2;
    bool ranged = false;
    double lo = 0, hi = 0;
    std::vector<std::string> names;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-float") {
            isfloat = true;
        } else if (a == "-zoom" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which the range check then refuses.
            zoom = std::atoi(argv[++i]);
            if (zoom < 1 || zoom > 16) {
                std::fprintf(stderr, "spiralpng: -zoom from 1 to 16\n");
                return 2;
            }
        } else if (a == "-range" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%lf,%lf", &lo, &hi) != 2 || !(hi > lo)) {
                std::fprintf(stderr, "spiralpng: -range wants LO,HI with HI > LO\n");
                return 2;
            }
            ranged = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "spiralpng: unknown option %s\n%s", a.c_str(), usage);
            return 2;
        } else {
            names.push_back(a);
        }
    }
    if (names.size() != 2) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    const int fd = ::open(names[0].c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) < 0) {
        std::fprintf(stderr, "spiralpng: %s: %s\n", names[0].c_str(), std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return 1;
    }
    const size_t vb = isfloat ? 4 : 2;
    const size_t count = static_cast<size_t>(st.st_size) / vb;
    // The side is the rounded square root of the value count: 131072 bytes of int16 are 65536
    // values, so n is 256. The next check rejects any size that is not exactly n*n values.
    const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(count))));
    if (n < 1 || static_cast<size_t>(n) * n * vb != static_cast<size_t>(st.st_size) || n > 4096) {
        std::fprintf(stderr, "spiralpng: %s: %lld bytes is not a square image of %zu-byte values\n",
                     names[0].c_str(), static_cast<long long>(st.st_size), vb);
        ::close(fd);
        return 1;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    const ssize_t got = read_full(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(bytes.size())) {
        std::fprintf(stderr, "spiralpng: %s: short read\n", names[0].c_str());
        return 1;
    }
    std::vector<double> v(count);
    for (size_t k = 0; k < count; k++)
        v[k] = isfloat ? be::load_f32(&bytes[4 * k]) : be::load_i16(&bytes[2 * k]);
    // Without -range, the image's own minimum and maximum become black and white. A constant image
    // gets hi = lo + 1, so it shows all black.
    if (!ranged) {
        lo = *std::min_element(v.begin(), v.end());
        hi = *std::max_element(v.begin(), v.end());
        if (!(hi > lo))
            hi = lo + 1;
    }
    const int w = n * zoom;
    std::vector<unsigned char> pix(static_cast<size_t>(w) * w);
    for (int y = 0; y < w; y++)
        for (int x = 0; x < w; x++) {
            // Output pixel (x, y) takes input value (x/zoom, y/zoom). t is 0 at lo and 1 at hi; a
            // non-finite t, as from NaN or infinite floats, is drawn black.
            const double t = (v[static_cast<size_t>(y / zoom) * n + x / zoom] - lo) / (hi - lo);
            pix[static_cast<size_t>(y) * w + x] =
                static_cast<unsigned char>(std::lround(255.0 * std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0)));
        }
    if (replace_file_atomic(names[1], png_gray8(w, w, pix.data())) < 0) {
        std::fprintf(stderr, "spiralpng: %s: %s\n", names[1].c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
