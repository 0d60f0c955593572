// Accounting records for tests, written byte by byte at the offsets of the
// two record formats (independently of the library's own encoder).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixture {

enum kind { SHORT = 36, EXT = 372 };

struct rec {
    std::string user, line;
    int32_t pid;
    int type;
    int32_t time;
};

inline void put_be(std::vector<unsigned char> &b, size_t off, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b[off + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

inline std::vector<unsigned char> bytes(kind k, const rec &r)
{
    std::vector<unsigned char> b(static_cast<size_t>(k), 0);
    bool s = k == SHORT;
    std::memcpy(&b[0], r.user.data(), std::min(r.user.size(), size_t(s ? 8 : 32)));
    std::memcpy(&b[s ? 12 : 36], r.line.data(), std::min(r.line.size(), size_t(s ? 12 : 32)));
    if (s) {
        put_be(b, 24, static_cast<uint16_t>(r.pid), 2);
        put_be(b, 26, static_cast<uint16_t>(r.type), 2);
        put_be(b, 32, static_cast<uint32_t>(r.time), 4);
    } else {
        put_be(b, 68, static_cast<uint32_t>(r.pid), 4);
        put_be(b, 72, static_cast<uint16_t>(r.type), 2);
        put_be(b, 80, static_cast<uint32_t>(r.time), 4);
        put_be(b, 84, 123456, 4);          // microseconds, not used
        put_be(b, 112, 9, 2);              // host name length
        std::memcpy(&b[114], "workhost1", 9);
    }
    return b;
}

inline std::vector<unsigned char> file(kind k, const std::vector<rec> &recs)
{
    std::vector<unsigned char> out;
    for (const auto &r : recs) {
        auto b = bytes(k, r);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Times used by the tables, in the zone "ABC-3" (three hours east of UTC).
// 999993600 is 2001-09-09 00:00 UTC, a Sunday.
constexpr int32_t DAY0 = 999993600;
// Local wall-clock time on 2001-09-09 (day 0) or a later day, in that zone.
constexpr int32_t local(int day, int h, int m)
{
    return DAY0 + day * 86400 + h * 3600 + m * 60 - 3 * 3600;
}
constexpr const char *ZONE = "ABC-3";

} // namespace fixture
