// The readers: slice, row and volume series and complex components. Every
// read continues from the image file's current position. A request that the
// header's layout or the file cannot satisfy (an index out of range, a
// negative dimension, a bitpix that does not fit the data type, sizes that
// overflow or pass the end of the file) is refused with a report before
// anything is read: the call returns 0 and leaves the buffer alone. A read
// that still comes up short returns the pieces read whole and clears the
// rest of the buffer.
#include "analyze/avwio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Bytes read per step when the data are reversed or split on the way, so
// that each piece is converted while it is still in the cache.
constexpr long long CHUNK = 256 * 1024;

// Reports a short read: the system's text when a read failed, else where
// the file ended.
void short_read(AVW *avw, const char *word, long long want, long long got)
{
    if (std::ferror(avw->imgfp) && errno != 0)
        AvwSysError(word, errno);
    else
        AvwReport(word, avw->name + ".img ends after " + std::to_string(got) + " of " +
                            std::to_string(want) + " bytes wanted");
}

bool seek_forward(AVW *avw, const char *word, long long by)
{
    if (by == 0)
        return true;
    if (fseeko(avw->imgfp, static_cast<off_t>(by), SEEK_CUR) != 0) {
        AvwSysError(word, errno);
        return false;
    }
    return true;
}

// Reads up to n bytes; returns the bytes read.
long long read_bytes(AVW *avw, void *dst, long long n)
{
    errno = 0;
    return static_cast<long long>(std::fread(dst, 1, static_cast<size_t>(n), avw->imgfp));
}

} // namespace

int AvwCheckSeries(AVW *avw, const char *word, int row, int slice, int n)
{
    AvwLayout l;
    std::string why;
    if (AvwGetLayout(avw, &l, &why) != 0) {
        AvwReport(word, avw->name + ".hdr: " + why);
        return -1;
    }
    const short *d = avw->header.dime.dim;
    if (n < 0) {
        AvwReport(word, "negative count " + std::to_string(n));
        return -1;
    }
    if (slice < 0 || slice >= d[3]) {
        AvwReport(word, avw->name + ": slice " + std::to_string(slice) + " outside 0.." +
                            std::to_string(d[3] - 1));
        return -1;
    }
    if (row >= 0 && row >= d[2]) {
        AvwReport(word, avw->name + ": row " + std::to_string(row) + " outside 0.." + std::to_string(d[2] - 1));
        return -1;
    }
    if (n == 0)
        return 0;

    if (avw->mode == 1)
        std::fflush(avw->imgfp);
    off_t pos = ftello(avw->imgfp);
    struct stat st;
    if (pos < 0 || fstat(fileno(avw->imgfp), &st) != 0) {
        AvwSysError(word, errno);
        return -1;
    }
    // The end of the last piece read.
    long long first = row >= 0 ? l.slice * slice + l.row * row : l.slice * slice;
    long long piece = row >= 0 ? l.row : l.slice;
    long long end;
    if (__builtin_mul_overflow(l.volume, static_cast<long long>(n - 1), &end) ||
        __builtin_add_overflow(end, first + piece, &end) || __builtin_add_overflow(end, static_cast<long long>(pos), &end) ||
        end > static_cast<long long>(st.st_size)) {
        AvwReport(word, avw->name + ".img: " + std::to_string(n) + (row >= 0 ? " row" : " slice") + (n > 1 ? "s" : "") +
                            " from byte " + std::to_string(static_cast<long long>(pos)) + " pass the end of the file (" +
                            std::to_string(static_cast<long long>(st.st_size)) + " bytes)");
        return -1;
    }
    return 0;
}

namespace {

// The common walk of the slice and row series: n pieces of size piece, the
// first at offset first within the volume; then on to the next volume.
int read_series(AVW *avw, void *buffer, const char *word, int row, int slice, int n)
{
    // A refused request leaves the buffer as it was: its size is not known
    // when the header is what is wrong.
    if (AvwCheckSeries(avw, word, row, slice, n) != 0)
        return 0;
    AvwLayout l;
    AvwGetLayout(avw, &l, nullptr);
    if (n == 0)
        return 0;
    const short *d = avw->header.dime.dim;
    const long long piece = row >= 0 ? l.row : l.slice;
    const long long first = row >= 0 ? l.slice * slice + l.row * row : l.slice * slice;
    auto *out = static_cast<unsigned char *>(buffer);

    int got = 0;
    if (!seek_forward(avw, word, first))
        return 0;
    for (int k = 0; k < n; k++) {
        if (k > 0 && !seek_forward(avw, word, l.volume - piece))
            break;
        long long r = read_bytes(avw, out + k * piece, piece);
        if (r != piece) {
            short_read(avw, word, piece, r);
            break;
        }
        got++;
    }
    if (got < n)
        std::memset(out + got * piece, 0, static_cast<size_t>((n - got) * piece));
    if (got == n)
        seek_forward(avw, word, l.volume - first - piece);
    if (avw->sameorder == 0)
        AvwReverseBuffer(avw, buffer, static_cast<long>(d[1]) * (row >= 0 ? 1 : d[2]) * got);
    return got;
}

} // namespace

int AvwReadSliceSeries(AVW *avw, void *buffer, int slice, int n)
{
    return read_series(avw, buffer, "AvwReadSlices", -1, slice, n);
}

int AvwReadRowSeries(AVW *avw, void *buffer, int row, int slice, int n)
{
    if (row < 0) {
        AvwReport("AvwReadRows", avw->name + ": row " + std::to_string(row) + " is negative");
        return 0;
    }
    return read_series(avw, buffer, "AvwReadRows", row, slice, n);
}

int AvwReadVolumes(AVW *avw, void *buffer, int n)
{
    const char *word = "AvwReadVolume";
    AvwLayout l;
    std::string why;
    if (AvwGetLayout(avw, &l, &why) != 0) {
        AvwReport(word, avw->name + ".hdr: " + why);
        return 0;
    }
    if (n <= 0)
        return 0;
    long long total;
    if (__builtin_mul_overflow(l.volume, static_cast<long long>(n), &total)) {
        AvwReport(word, avw->name + ": " + std::to_string(n) + " volumes overflow a file offset");
        return 0;
    }
    if (l.volume == 0)
        return n;
    auto *out = static_cast<unsigned char *>(buffer);
    long long got = 0;
    if (avw->sameorder) {
        got = read_bytes(avw, out, total);
    } else if (!AvwTypeInfo(avw->header.dime.datatype)) {
        // No known way to reverse: read, and say so once.
        got = read_bytes(avw, out, total);
        AvwReverseBuffer(avw, out, static_cast<long>(got / l.voxel));
    } else {
        // Reversed piece by piece while each is in the cache.
        const long long step = std::max(l.voxel, CHUNK / l.voxel * l.voxel);
        while (got < total) {
            long long want = std::min(step, total - got);
            long long r = read_bytes(avw, out + got, want);
            AvwReverseBuffer(avw, out + got, static_cast<long>(r / l.voxel));
            got += r;
            if (r != want)
                break;
        }
    }
    if (got != total)
        short_read(avw, word, total, got);
    return static_cast<int>(got / l.volume);
}

int AvwReadCplxVolumes(AVW *avw, float *buffer, int n, char part)
{
    const char *word = "AvwReadCplxVolumes";
    if (avw->header.dime.datatype != AVW_COMPLEX) {
        AvwReport(word, avw->name + ": data type " + std::to_string(avw->header.dime.datatype) + " is not complex (32)");
        return 0;
    }
    if (part != 'r' && part != 'i') {
        AvwReport(word, std::string("part '") + part + "' is neither 'r' nor 'i'");
        return 0;
    }
    AvwLayout l;
    std::string why;
    if (AvwGetLayout(avw, &l, &why) != 0) {
        AvwReport(word, avw->name + ".hdr: " + why);
        return 0;
    }
    if (n <= 0)
        return 0;
    long long total;
    if (__builtin_mul_overflow(l.volume, static_cast<long long>(n), &total)) {
        AvwReport(word, avw->name + ": " + std::to_string(n) + " volumes overflow a file offset");
        return 0;
    }
    // One component is half a voxel; the other half is stepped over, so the
    // position ends where the last voxel ends.
    const long long h = l.voxel / 2, skip = part == 'i' ? h : 0;
    const long long voxels = total / l.voxel;
    std::vector<unsigned char> chunk(static_cast<size_t>(std::min(total, CHUNK / l.voxel * l.voxel)));
    long long done = 0;
    while (done < voxels) {
        long long want = std::min(voxels - done, static_cast<long long>(chunk.size()) / l.voxel);
        long long r = read_bytes(avw, chunk.data(), want * l.voxel);
        long long whole = r / l.voxel;
        for (long long v = 0; v < whole; v++)
            std::memcpy(buffer + done + v, chunk.data() + v * l.voxel + skip, static_cast<size_t>(h));
        done += whole;
        if (r != want * l.voxel) {
            short_read(avw, word, total, done * l.voxel + r % l.voxel);
            std::fill(buffer + done, buffer + voxels, 0.0f);
            break;
        }
    }
    return l.volume ? static_cast<int>(done / (l.volume / l.voxel)) : n;
}
