// spiralpng: a headerless image raster (16-bit integers or 32-bit floats,
// big-endian) as an 8-bit grey PNG that a person can look at.
#include "spiralgen/spiralgen.h"

#include "common/bigendian.h"
#include "common/fileops.h"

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

const char *const usage =
    "usage: spiralpng [-float] [-zoom K] [-range LO,HI] image_file png_file\n"
    "  -float      the raster holds 32-bit floats (default: 16-bit integers)\n"
    "  -zoom K     each pixel as K x K (default 2)\n"
    "  -range L,H  grey levels from L (black) to H (white) (default: the image's range)\n";

uint32_t crc_table[256];

void crc_init()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

uint32_t crc(const unsigned char *p, size_t n, uint32_t c = 0xffffffffu)
{
    for (size_t i = 0; i < n; i++)
        c = crc_table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c;
}

void chunk(std::string &out, const char *type, const std::string &data)
{
    unsigned char len[4];
    be::store_u32(len, static_cast<uint32_t>(data.size()));
    out.append(reinterpret_cast<char *>(len), 4);
    std::string body = std::string(type, 4) + data;
    out += body;
    unsigned char c[4];
    be::store_u32(c, crc(reinterpret_cast<const unsigned char *>(body.data()), body.size()) ^ 0xffffffffu);
    out.append(reinterpret_cast<char *>(c), 4);
}

// A PNG of 8-bit grey: the image data in stored (uncompressed) deflate blocks.
std::string png_grey(int w, int h, const std::vector<unsigned char> &pix)
{
    crc_init();
    std::string raw;
    for (int y = 0; y < h; y++) {
        raw += '\0';
        raw.append(reinterpret_cast<const char *>(&pix[static_cast<size_t>(y) * w]), static_cast<size_t>(w));
    }
    std::string z = "\x78\x01";
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n >= raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xff);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xff);
        z += static_cast<char>((~n >> 8) & 0xff);
        z.append(raw, at, n);
        at += n;
        if (last)
            break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char ch : raw) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    unsigned char ad[4];
    be::store_u32(ad, (b << 16) | a);
    z.append(reinterpret_cast<char *>(ad), 4);

    std::string out = "\x89PNG\r\n\x1a\n";
    unsigned char ih[13];
    be::store_u32(ih, static_cast<uint32_t>(w));
    be::store_u32(ih + 4, static_cast<uint32_t>(h));
    ih[8] = 8;   // bit depth
    ih[9] = 0;   // grey
    ih[10] = ih[11] = ih[12] = 0;
    chunk(out, "IHDR", std::string(reinterpret_cast<char *>(ih), 13));
    chunk(out, "IDAT", z);
    chunk(out, "IEND", "");
    return out;
}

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
            const double t = (v[static_cast<size_t>(y / zoom) * n + x / zoom] - lo) / (hi - lo);
            pix[static_cast<size_t>(y) * w + x] =
                static_cast<unsigned char>(std::lround(255.0 * std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0)));
        }
    if (replace_file_atomic(names[1], png_grey(w, w, pix)) < 0) {
        std::fprintf(stderr, "spiralpng: %s: %s\n", names[1].c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
