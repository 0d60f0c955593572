// segmerge's text readers on arbitrary input: the petable (with the checks
// that follow it) and the navigator listing.
#include "segmerge/segmerge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte chooses nv (1 ... 256) and the second the segments.
    const int nv = data[0] + 1;
    const int nseg = data[1] % 10;
    std::string_view text(reinterpret_cast<const char *>(data + 2), size - 2);

    std::vector<int> tab;
    int n = seg_parse_petable(text, nv, tab);
    if (n < 0 || n > nv || static_cast<size_t>(n) != tab.size())
        std::abort();
    if (n == nv && nseg > 0) {
        for (int nav = 0; nav < 2; nav++) {
            int mn = seg_petable_min(tab, nv, nseg, nav);
            if (mn > 0)
                std::abort();
            std::vector<int> t = tab;
            bool fits = true;
            for (int &e : t) {
                if (static_cast<long long>(e) - mn > 2147483647LL) {
                    fits = false;
                    break;
                }
                e -= mn;
            }
            if (fits)
                (void)seg_check_petable(t, nv, nseg, nav);
        }
    }
    (void)seg_nseg_from_name(text.substr(0, 64));

    std::vector<seg_listing_row> rows;
    std::string bad;
    int r = seg_parse_listing(text, rows, &bad);
    if (r >= 0) {
        // What was read is written back the same way and read again.
        std::string again;
        for (const auto &row : rows)
            again += seg_listing_line(row);
        std::vector<seg_listing_row> rows2;
        if (seg_parse_listing(again, rows2) != r)
            std::abort();
        for (size_t i = 0; i < rows.size(); i++)
            if (rows2[i].volume != rows[i].volume || rows2[i].segment != rows[i].segment)
                std::abort();
    } else if (bad.empty()) {
        std::abort();
    }
    return 0;
}
