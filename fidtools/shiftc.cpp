// Centre shift (origin to the middle) of a multi-dimensional complex array.
//
// A point at index k along a dimension of size n moves to (k + n/2) % n, in
// every dimension at once. The fastest dimension is contiguous, so the work is
// done one line at a time: each line lands, rotated, on its destination line
// in a scratch copy, which is then copied back.
#include "fidtools/shiftc.h"

#include <cstddef>
#include <cstring>
#include <vector>

int shiftc(float *data, const int *dims, int ndim) {
    using std::size_t;
    if (ndim < 1) return 0;
    size_t total = 1;
    for (int d = 0; d < ndim; ++d) {
        if (dims[d] < 1) return 0;
        total *= static_cast<size_t>(dims[d]);
    }
    if (total < 2) return 0;

    // One scratch array per thread, grown as needed.
    thread_local std::vector<float> scratch;
    if (scratch.size() < 2 * total) scratch.resize(2 * total);
    float *tmp = scratch.data();

    const size_t n0 = static_cast<size_t>(dims[0]);
    const size_t half0 = n0 / 2;
    const size_t lines = total / n0;
    const size_t head = (n0 - half0) * 2;  // floats of a line that move right
    const size_t tail = half0 * 2;         // floats that wrap to the front

    for (size_t line = 0; line < lines; ++line) {
        // Destination line: shift the index along every slower dimension.
        size_t dest = 0;
        size_t stride = 1;
        size_t rest = line;
        for (int d = 1; d < ndim; ++d) {
            const size_t n = static_cast<size_t>(dims[d]);
            const size_t k = rest % n;
            rest /= n;
            dest += ((k + n / 2) % n) * stride;
            stride *= n;
        }
        const float *src = data + 2 * line * n0;
        float *dst = tmp + 2 * dest * n0;
        std::memcpy(dst + tail, src, head * sizeof(float));
        if (tail) std::memcpy(dst, src + head, tail * sizeof(float));
    }
    std::memcpy(data, tmp, 2 * total * sizeof(float));
    return 0;
}
