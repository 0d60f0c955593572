// slabft's and pilotfix's procpar readers and rewrites on arbitrary text,
// and gradlag's arithmetic on arbitrary values.
#include "slabft/slabft.h"
#include "smalltools/smalltools.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Byte zero picks the element count; the rest is procpar text, and all bytes are reused as raw
// values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int nelem = data[0] % 5;
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    ProcparText pp = procpar_parse(text);
    for (const slabft_build *b : {&slabft_build_a, &slabft_build_b}) {
        slab_params p = slab_read_params(pp, *b);
        int n = slab_nv2out(p.nv2, b->zero_fill);
        // Returns 0 or a power of two: 8 & 7 is 0 and passes, while 6 & 5 is 4 and aborts.
        if (n != 0 && (n < 1 || (n & (n - 1)) != 0))
            std::abort();
        // Zero and sizes above 4096 are skipped to keep each run small.
        if (n == 0 || n > 4096)
            continue;
        std::vector<float> pos = slab_positions(p, n, b->descending_positions);
        if (pos.size() != static_cast<size_t>(n))
            std::abort();
        (void)slab_rewrite_procpar(pp, *b, p, n, nelem, pos);
        std::vector<double> w = slab_window(n);
        if (w.size() != static_cast<size_t>(n))
            std::abort();
    }
    int nv = 0;
    procpar_get_int(pp, "nv ", nv);
    (void)pilotfix_rewrite(pp, nv);

    // Values are copied with memcpy from all bytes in host order; trailing bytes short of four are
    // dropped.
    std::vector<int32_t> v(size / 4);
    if (!v.empty())
        std::memcpy(v.data(), data, v.size() * 4);
    std::vector<int32_t> before = v;
    gradlag_compute(v, (data[0] & 1) != 0);
    // Imaginary values of paired points and anything unpaired stay.
    const size_t h = v.size() / 2;
    for (size_t k = 0; k < v.size(); k++) {
        // For 7 values h is 3, so only indices 0 and 3 count as paired reals; index 2 lacks a
        // partner below 3.
        bool paired_real = (k < h && k % 2 == 0 && k + 1 < h) || (k >= h && (k - h) % 2 == 0 && k - h + 1 < h);
        if (!paired_real && v[k] != before[k])
            std::abort();
    }
    return 0;
}
