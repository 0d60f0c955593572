// Analyze header decoding on arbitrary bytes: the first 348 bytes are the
// header, the rest the image file. A header that reads 348 in either order
// must encode back to the same bytes in its own order and reverse twice to
// itself; its layout is checked, and what it accepts (at small sizes) is
// read with every reader from the image bytes.
#include "analyze/avwio.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr long long MAX_READ = 1 << 20;

void read_all_ways(AVW &avw, const AvwLayout &l, size_t image_bytes)
{
    const short *d = avw.header.dime.dim;
    std::vector<unsigned char> buf;
    auto rewind_ = [&] { std::fseek(avw.imgfp, 0, SEEK_SET); };

    if (l.volume <= MAX_READ) {
        buf.assign(static_cast<size_t>(l.volume) * 2 + 1, 0);
        rewind_();
        int got = AvwReadVolumes(&avw, buf.data(), 2);
        if (got < 0 || got > 2 || (l.volume > 0 && static_cast<size_t>(got * l.volume) > image_bytes))
            std::abort();
    }
    if (l.slice <= MAX_READ && d[3] > 0) {
        buf.assign(static_cast<size_t>(l.slice) * 2 + 1, 0);
        for (int s : {0, d[3] - 1, int(d[3])}) {
            rewind_();
            int got = AvwReadSliceSeries(&avw, buf.data(), s, 2);
            if (got < 0 || got > 2)
                std::abort();
            if (got > 0 && (s >= d[3] || l.volume * (got - 1) + l.slice * (s + 1) > static_cast<long long>(image_bytes)))
                std::abort();
        }
    }
    if (l.row <= MAX_READ && d[2] > 0 && d[3] > 0) {
        buf.assign(static_cast<size_t>(l.row) * 2 + 1, 0);
        rewind_();
        int got = AvwReadRowSeries(&avw, buf.data(), d[2] - 1, 0, 2);
        if (got < 0 || got > 2)
            std::abort();
    }
    if (avw.header.dime.datatype == AVW_COMPLEX && l.volume <= MAX_READ) {
        std::vector<float> f(static_cast<size_t>(l.volume / 8) + 1);
        for (char part : {'r', 'i'}) {
            rewind_();
            int got = AvwReadCplxVolumes(&avw, f.data(), 1, part);
            if (got < 0 || got > 1)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *devnull = std::fopen("/dev/null", "w");
    if (!devnull)
        return 0;
    AvwSetReportStream(devnull);

    unsigned char raw[AVW_HDR_SIZE] = {};
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);

    dsr h;
    int same = -1;
    if (AvwDecodeHeader(raw, &h, &same) != 0)
        return 0;
    if (h.hk.sizeof_hdr != 348 || (same != 0 && same != 1))
        std::abort();

    // Back to bytes as a close writes them (reversed to the file's order,
    // then encoded in the machine's): the same bytes.
    dsr rev = h;
    if (!same)
        AvwReverseDsr(&rev);
    unsigned char back[AVW_HDR_SIZE];
    AvwEncodeDsr(&rev, back, !IsBackwardOrder());
    if (std::memcmp(back, raw, sizeof raw) != 0)
        std::abort();
    // Reversal is its own inverse.
    rev = h;
    AvwReverseDsr(&rev);
    AvwReverseDsr(&rev);
    if (std::memcmp(&rev, &h, sizeof h) != 0)
        std::abort();

    AVW avw;
    avw.header = h;
    avw.sameorder = same;
    avw.name = "fuzz";
    AvwLayout l;
    if (AvwGetLayout(&avw, &l, nullptr) != 0)
        return 0;
    if (l.voxel <= 0 || l.row < 0 || l.slice < 0 || l.volume < 0)
        std::abort();

    const size_t image_bytes = size > sizeof raw ? size - sizeof raw : 0;
    int fd = memfd_create("img", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (image_bytes && write(fd, data + sizeof raw, image_bytes) != static_cast<ssize_t>(image_bytes)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    avw.imgfp = fdopen(fd, "r");
    if (!avw.imgfp) {
        close(fd);
        return 0;
    }
    read_all_ways(avw, l, image_bytes);
    std::fclose(avw.imgfp);
    return 0;
}
