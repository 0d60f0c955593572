// phasestamp, slicepick and volpeak.
#include "analyze/avwtools.h"

#include "analyze/avwio.h"
#include "common/bigendian.h"
#include "common/fileops.h"
#include "common/report.h"
#include "formats/fid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// All three tools report their errors through this reporter, with the "vx error: " prefix and
// standard output as its stream.
const reporter vx = {"vx error: ", stdout};

// Lets unique_ptr close an AVW with AvwClose, so every early return in phasestamp_main releases
// the image and the mask pair it has opened.
struct avw_closer {
    void operator()(AVW *a) const { AvwClose(a); }
};
using avw_ptr = std::unique_ptr<AVW, avw_closer>;

// Closes the descriptor when it goes out of scope, unless fd has been set back to -1;
// phasestamp_main does that before its own checked close, so the descriptor is not closed twice.
struct fd_closer {
    int fd = -1;
    ~fd_closer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The leading decimal integer of a word, as a scan for "%d" takes it.
// Returns false when the word does not start with one; a number beyond the
// range of int becomes INT_MAX or INT_MIN (and so lies outside every volume).
bool leading_int(const char *s, int &v)
{
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(s, &end, 10);
    // Nothing was consumed (for example "x3"), so there is no leading number; trailing text after
    // the digits is accepted, so "7abc" gives 7.
    if (end == s)
        return false;
    // Where long is wider than int, "3000000000" gives n above INT_MAX and becomes INT_MAX; where
    // strtol itself saturates with ERANGE, the sign of n picks the end.
    if (errno == ERANGE || n > INT_MAX)
        v = n < 0 ? INT_MIN : INT_MAX;
    else if (n < INT_MIN)
        v = INT_MIN;
    else
        v = static_cast<int>(n);
    return true;
}

// A buffer of n floats, or empty when memory is short.
std::unique_ptr<float[]> float_buffer(long long n)
{
    // A count of zero or less still allocates one float, so a null result means only that the
    // allocation failed, never that the slice was empty.
    return std::unique_ptr<float[]>(new (std::nothrow) float[static_cast<size_t>(n > 0 ? n : 1)]);
}

// Prints one header number of the volume named on the command line.
int print_header_number(int argc, char **argv, const char *program, int (*pick)(const AVW *))
{
    // argv[1] is the base name; AvwOpen adds ".hdr" and ".img" to it.
    if (argc < 2) {
        std::printf("usage: %s AVWfile\n", program);
        return 1;
    }
    AVW *avw = AvwOpen(argv[1], "r");
    if (!avw) {
        report(vx, "Failed to open AVW file: %s.\n", argv[1]);
        return 1;
    }
    // The value is taken before AvwClose, because pick reads the header that the AVW holds.
    int value = pick(avw);
    AvwClose(avw);
    // Printed without a newline and flushed at once.
    std::printf("%d", value);
    std::fflush(stdout);
    return 0;
}

} // namespace

int phasestamp_main(int argc, char **argv)
{
    // Five arguments ending in "-mask" give the flag without its mask file, so they are refused
    // like too few arguments.
    if (argc < 3 || (argc == 5 && std::strcmp(argv[4], "-mask") == 0)) {
        std::fputs("usage: phasestamp phasefile AVWfile [slice -mask mask]\n", stdout);
        std::fflush(stdout);
        return 1;
    }
    const char *phasefile = argv[1], *avwfile = argv[2];

    // Owned by avw_ptr from here on, so each return below closes it.
    avw_ptr avw(AvwOpen(avwfile, "r"));
    if (!avw) {
        report(vx, "Failed to open AVW file: %s.\n", avwfile);
        return 1;
    }
    short ppl, lpi, ipv, vols, dt;
    AvwGetDim(avw.get(), &ppl, &lpi, &ipv, &vols);
    AvwGetDataType(avw.get(), &dt);

    // With no fourth argument the slice is 0; an out-of-range number becomes INT_MAX or INT_MIN
    // and is refused by the next range test.
    int slice = 0;
    if (argc > 3 && !leading_int(argv[3], slice)) {
        report(vx, "Can't interpret slice\n");
        return 1;
    }
    if (slice < 0 || slice >= ipv) {
        report(vx, "Slice index exceeds datasize\n");
        return 1;
    }
    if (dt != AVW_FLOAT) {
        report(vx, "Can't deal with AVW files other than type float.\n");
        return 1;
    }
    // The slice must be in the file before its buffer is allocated.
    if (AvwCheckSeries(avw.get(), "AvwReadSlices", -1, slice, 1) != 0) {
        report(vx, "AVW file %s does not hold slice %d.\n", avwfile, slice);
        return 1;
    }
    // ppl and lpi are shorts, so their product fits in a long long without overflow.
    const long long pixels = static_cast<long long>(ppl) * lpi;

    avw_ptr maskavw;
    std::unique_ptr<float[]> mask;
    // The mask is read only when a file follows "-mask"; with four arguments the fourth is just
    // the slice.
    if (argc > 5 && std::strcmp(argv[4], "-mask") == 0) {
        const char *maskfile = argv[5];
        maskavw.reset(AvwOpen(maskfile, "r"));
        if (!maskavw) {
            report(vx, "Failed to open AVW file: %s.\n", maskfile);
            return 1;
        }
        short mppl, mlpi, mipv, mvols, mdt;
        AvwGetDim(maskavw.get(), &mppl, &mlpi, &mipv, &mvols);
        AvwGetDataType(maskavw.get(), &mdt);
        if (mdt != AVW_FLOAT) {
            report(vx, "Can't deal with AVW files other than type float.\n");
            return 1;
        }
        // Only the first three dimensions have to match; the volume counts are not compared.
        if (mppl != ppl || mlpi != lpi || mipv != ipv) {
            report(vx, "Mask not compatible with image.\n");
            return 1;
        }
        if (AvwCheckSeries(maskavw.get(), "AvwReadSlices", -1, slice, 1) != 0) {
            report(vx, "AVW file %s does not hold slice %d.\n", maskfile, slice);
            return 1;
        }
        mask = float_buffer(pixels);
        if (!mask) {
            report(vx, "Malloc failed.\n");
            return 1;
        }
        // The reader returns the number of slices read whole, so 1 means the full slice arrived.
        if (AvwReadSliceSeries(maskavw.get(), mask.get(), slice, 1) != 1) {
            report(vx, "Read error from file: %s.\n", maskfile);
            return 1;
        }
        // Turns the mask into weights for the product below: a positive voxel keeps its full value
        // and any other voxel is scaled to 0.3, so 2.5 becomes 1.0 and -1 or 0 becomes 0.3.
        for (long long i = 0; i < pixels; i++)
            mask[i] = mask[i] > 0 ? 1.0f : 0.3f;
    }

    fd_closer fd;
    // The file is opened without O_CREAT, so it must already exist; it is rewritten in place.
    fd.fd = ::open(phasefile, O_RDWR | O_CLOEXEC);
    if (fd.fd < 0) {
        report(vx, "Failed to open file: %s.\n", phasefile);
        return 1;
    }
    unsigned char raw[FILEHEAD_SIZE];
    if (read_full(fd.fd, raw, sizeof raw) != static_cast<ssize_t>(sizeof raw)) {
        report(vx, "Read error from file: %s.\n", phasefile);
        return 1;
    }
    const datafilehead fh = decode_datafilehead(raw);
    // The slice is written as 4-byte floats, so the phase file's elements must be 4 bytes wide.
    if (fh.ebytes != 4) {
        report(vx, "Phasefile ebytes not 4.\n");
        return 1;
    }
    // Slice lines map one to one onto traces: for example, lpi 64 with nblocks 2 needs ntraces 32,
    // and np must equal ppl.
    if (fh.nblocks <= 0 || fh.ntraces < 0 || static_cast<long long>(fh.nblocks) * fh.ntraces != lpi ||
        fh.np != ppl) {
        report(vx, "Phasefile datasize not compatible with AVW\n");
        return 1;
    }
    // Each block is one 28-byte header and its traces; a file of another
    // shape or one that ends early would be corrupted or extended.
    if (fid_header_count(fh) > 1) {
        report(vx, "Phasefile has %d block headers per block, not 1: %s.\n", fid_header_count(fh), phasefile);
        return 1;
    }
    // Trace bytes per block; for example, 32 traces of 128 points come to 32 * 128 * 4 = 16384
    // bytes, and block adds the block header to that.
    const long long block_data = static_cast<long long>(fh.ntraces) * fh.np * 4;
    const long long block = static_cast<long long>(BLOCKHEAD_SIZE) + block_data;
    struct stat st;
    if (::fstat(fd.fd, &st) != 0) {
        report(vx, "Read error from file: %s.\n", phasefile);
        return 1;
    }
    // The file must already hold the file header and nblocks whole blocks, so the pwrite calls
    // below only overwrite existing bytes and never lengthen the file.
    if (static_cast<long long>(FILEHEAD_SIZE) + fh.nblocks * block > static_cast<long long>(st.st_size)) {
        report(vx, "Phasefile shorter than its header says: %s.\n", phasefile);
        return 1;
    }

    std::unique_ptr<float[]> buffer = float_buffer(pixels);
    if (!buffer) {
        report(vx, "Malloc failed.\n");
        return 1;
    }
    // The slice is read only after every check on both files has passed.
    if (AvwReadSliceSeries(avw.get(), buffer.get(), slice, 1) != 1) {
        report(vx, "Read error from file: %s.\n", avwfile);
        return 1;
    }
    if (mask)
        for (long long i = 0; i < pixels; i++)
            buffer[i] *= mask[i];

    // Line b * ntraces + t of the slice is trace t of block b: each block's
    // traces are consecutive lines, written in one piece after its header.
    std::vector<unsigned char> data(static_cast<size_t>(pixels) * 4);
    // The whole slice is packed into bytes once; data holds no block headers, so each block's
    // traces form one run within it.
    be::store_f32_array(data.data(), buffer.get(), static_cast<size_t>(pixels));
    for (int32_t b = 0; b < fh.nblocks; b++) {
        // Block b's trace data follow the file header, b whole blocks and this block's own header;
        // for b = 1 that is FILEHEAD_SIZE + block + BLOCKHEAD_SIZE.
        off_t at = static_cast<off_t>(FILEHEAD_SIZE + b * block + BLOCKHEAD_SIZE);
        const unsigned char *src = data.data() + b * block_data;
        size_t left = static_cast<size_t>(block_data);
        // pwrite may write less than it was asked to, so the loop moves src and at forward and
        // continues from where it stopped.
        while (left > 0) {
            ssize_t w = ::pwrite(fd.fd, src, left, at);
            // An interrupted call retries the same range.
            if (w < 0 && errno == EINTR)
                continue;
            // A write of zero bytes counts as a failure, so the loop cannot spin forever.
            if (w <= 0) {
                report(vx, "Write error to file: %s.\n", phasefile);
                return 1;
            }
            src += w;
            at += w;
            left -= static_cast<size_t>(w);
        }
    }
    // fsync runs before the close so that failed writes are reported. fd.fd is reset to -1 so the
    // guard does not close the descriptor a second time.
    int rc = ::fsync(fd.fd);
    int cfd = fd.fd;
    fd.fd = -1;
    if (rc != 0 || close_checked(cfd) != 0) {
        report(vx, "Write error to file: %s.\n", phasefile);
        return 1;
    }
    return 0;
}

int slicepick_main(int argc, char **argv)
{
    // Prints dim[3] of the header.
    return print_header_number(argc, argv, "slicepick", [](const AVW *a) { return int(a->header.dime.dim[3]); });
}

int volpeak_main(int argc, char **argv)
{
    // Prints only the second value that AvwGetMinMax gives; the first is not used.
    return print_header_number(argc, argv, "volpeak", [](const AVW *a) {
        int min, max;
        AvwGetMinMax(a, &min, &max);
        return max;
    });
}
