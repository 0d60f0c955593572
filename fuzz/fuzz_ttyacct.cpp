// Accounting records of either format from arbitrary bytes: the session
// scan, the decoder, and the encoder's round trip of what it decoded. The
// first byte picks the format; the rest is the file.
#include "utils/ttyacct.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *null = std::fopen("/dev/null", "w");
    if (size < 1 || !null)
        return 0;
    utmp_kind k = (data[0] & 1) ? utmp_kind::extended : utmp_kind::short_rec;
    const size_t sz = utmp_size(k);
    const unsigned char *recs = data + 1;
    size_t n = (size - 1) / sz;
    ttyacct_state st;
    ttyacct_feed(&st, recs, n, k, null);
    if (st.state == 1)
        ttyacct_print_open(st, null);
    if (st.reclen != 0 && st.reclen != sz)
        std::abort();
    for (size_t i = 0; i < n; i++) {
        utmp_rec r;
        utmp_decode(recs + i * sz, k, &r);
        if (std::strlen(r.user) > (k == utmp_kind::short_rec ? 8u : 32u) || std::strlen(r.line) > 32)
            std::abort();
        // A decoded record encodes into one that decodes the same.
        unsigned char again[UTMP_EXT_SIZE];
        utmp_encode(r, k, again);
        utmp_rec r2;
        utmp_decode(again, k, &r2);
        if (std::memcmp(&r, &r2, sizeof r) != 0)
            std::abort();
    }
    return 0;
}
