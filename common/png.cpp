/*
 * Builds an uncompressed 8-bit greyscale PNG in memory. png_gray8 puts filter byte 0 before each
 * pixel row and packs the rows into stored zlib blocks with an Adler-32 trailer. It then emits
 * IHDR, IDAT and IEND through chunk, which checksums each chunk with crc32_of.
 */
#include "common/png.h"

#include "common/bigendian.h"

#include <algorithm>
#include <cstdint>

namespace {

uint32_t crc32_of(const std::string &s)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char ch : s) {
        crc ^= ch;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in without a branch.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::string &s, uint32_t v)
{
    unsigned char b[4];
    be::store_u32(b, v);
    s.append(reinterpret_cast<const char *>(b), 4);
}

// Length, type, data, and the CRC over type and data.
void chunk(std::string &png, const char *type, const std::string &data)
{
    put32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, crc32_of(body));
}

} // namespace

std::string png_gray8(int width, int height, const unsigned char *pix)
{
    // Each row: filter byte 0, then the pixels.
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) + 1));
    for (int y = 0; y < height; y++) {
        raw += '\0';
        raw.append(reinterpret_cast<const char *>(pix) + static_cast<size_t>(y) * static_cast<size_t>(width),
                   static_cast<size_t>(width));
    }
    // A zlib stream of stored blocks of at most 65535 bytes, then Adler-32.
    std::string z = "\x78\x01";
    size_t at = 0;
    // A do-while, so an empty raw still yields one final block of length 0. LEN and its complement
    // go low byte first: n = 8 gives 08 00 F7 FF, and 70000 bytes give blocks of 65535 and 4465.
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n >= raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xff);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xff);
        z += static_cast<char>((~n >> 8) & 0xff);
        z.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char ch : raw) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(ihdr, static_cast<uint32_t>(width));
    put32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}
