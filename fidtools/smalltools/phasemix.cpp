// phasemix: <dir1>/datdir/data times the phase map <dir2>/datdir/phasemap,
// odd traces reversed. The new data file is written beside the old one,
// flushed, and renamed over it, so a failure leaves it as it was; bytes
// after the data block are kept.
#include "smalltools/smalltools.h"

#include "common/bigendian.h"
#include "common/fileops.h"
#include "common/report.h"
#include "formats/fid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

// Multiplies each complex point of data by the matching point of map, then reverses odd traces by
// complex point: with 4 points, 0 and 3 trade places, then 1 and 2; with an odd count the middle
// stays. Both spans need at least ntraces * np floats.
void phasemix_mix(std::span<float> data, std::span<const float> map, int ntraces, int np)
{
    const size_t snp = static_cast<size_t>(np), cols = snp / 2;
    for (size_t j = 0; j < static_cast<size_t>(ntraces); j++) {
        float *d = data.data() + j * snp;
        const float *m = map.data() + j * snp;
        for (size_t k = 0; k < cols; k++) {
            const float dr = d[2 * k], di = d[2 * k + 1], mr = m[2 * k], mi = m[2 * k + 1];
            d[2 * k] = dr * mr - di * mi;
            d[2 * k + 1] = dr * mi + di * mr;
        }
        if (j % 2 == 1)
            for (size_t k = 0; k < cols / 2; k++) {
                std::swap(d[2 * k], d[2 * (cols - 1 - k)]);
                std::swap(d[2 * k + 1], d[2 * (cols - 1 - k) + 1]);
            }
    }
}

namespace {

// Reports go to stdout with an empty prefix.
const reporter out{"", stdout};

// One input as read: its path, all its bytes and its decoded file header.
struct Input {
    std::string path;
    std::string bytes;   // the whole file
    datafilehead head;
};

} // namespace

int phasemix_main(int argc, char **argv)
{
    if (argc != 3) {
        report(out, "Usage: phasemix directory1 directory2\n");
        return SMALLTOOLS_USAGE;
    }
    Input in[2];
    in[0].path = std::string(argv[1]) + "/datdir/data";
    in[1].path = std::string(argv[2]) + "/datdir/phasemap";
    // File #1 is the data and file #2 the phase map; each is opened read-only and must be a
    // regular file.
    for (int f = 0; f < 2; f++) {
        int fd = ::open(in[f].path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            report(out, "phasemix: cannot open input file #%d\n", f + 1);
            return PHASEMIX_FAIL;
        }
        int rc = read_whole(fd, in[f].bytes);
        ::close(fd);
        if (rc < 0 || in[f].bytes.size() < FILEHEAD_SIZE) {
            report(out, "phasemix: cannot read header #%d", f + 1);
            return PHASEMIX_FAIL;
        }
        in[f].head = decode_datafilehead(reinterpret_cast<const unsigned char *>(in[f].bytes.data()));
    }
    const datafilehead &h1 = in[0].head, &h2 = in[1].head;
    if (h1.nblocks != h2.nblocks || h1.np != h2.np || h1.ntraces != h2.ntraces) {
        report(out, "phasemix: file #1 and #2 sizes are not equal\n");
        return PHASEMIX_FAIL;
    }
    // Only one block is handled: the values are taken from right after the first block header.
    if (h1.nblocks != 1) {
        report(out, "phasemix: illegal number of blocks\n");
        return PHASEMIX_FAIL;
    }
    // The data are floats: four bytes a value, whole complex points.
    for (int f = 0; f < 2; f++) {
        const datafilehead &h = in[f].head;
        if (h.ebytes != 4 || h.np < 2 || h.np % 2 != 0 || h.ntraces < 1) {
            report(out, "phasemix: %s: header fields np %d, ntraces %d, ebytes %d do not describe float data\n",
                   in[f].path.c_str(), h.np, h.ntraces, h.ebytes);
            return PHASEMIX_FAIL;
        }
    }
    // np values per trace over ntraces traces, four bytes each.
    const unsigned long long nvalues = static_cast<unsigned long long>(h1.np) * static_cast<unsigned long long>(h1.ntraces);
    const unsigned long long data_bytes = nvalues * 4;
    for (int f = 0; f < 2; f++) {
        // This check keeps the unsigned subtraction below from wrapping.
        if (in[f].bytes.size() < FILEHEAD_SIZE + BLOCKHEAD_SIZE) {
            report(out, "phasemix: unable to read block header, file #%d\n", f + 1);
            return PHASEMIX_FAIL;
        }
        if (in[f].bytes.size() - FILEHEAD_SIZE - BLOCKHEAD_SIZE < data_bytes) {
            report(out, "phasemix: unable to read input data file #%d\n", f + 1);
            return PHASEMIX_FAIL;
        }
    }
    std::vector<float> d, m;
    try {
        d.resize(static_cast<size_t>(nvalues));
        m.resize(static_cast<size_t>(nvalues));
    } catch (const std::bad_alloc &) {
        // The same message is given whichever of the two buffers fails to grow.
        report(out, "phasemix: unable to allocate space for input data file #1");
        return PHASEMIX_FAIL;
    }
    // The file header and one block header are skipped, at the same offset in both files.
    const size_t off = FILEHEAD_SIZE + BLOCKHEAD_SIZE;
    be::load_f32_array(reinterpret_cast<const unsigned char *>(in[0].bytes.data()) + off, d.data(), d.size());
    be::load_f32_array(reinterpret_cast<const unsigned char *>(in[1].bytes.data()) + off, m.data(), m.size());
    phasemix_mix(d, m, h1.ntraces, h1.np);

    // The data file's own bytes are reused for output, so its headers and any bytes after the
    // values are written back unchanged.
    std::string &bytes = in[0].bytes;
    be::store_f32_array(reinterpret_cast<unsigned char *>(bytes.data()) + off, d.data(), d.size());
    struct stat st;
    // Keeps the permission bits of the data file, or uses 0644 if stat fails.
    mode_t mode = ::stat(in[0].path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (replace_file_atomic(in[0].path, bytes, mode) < 0) {
        report_syserr("write", errno);
        report(out, "phasemix: unable to write data \n");
        return PHASEMIX_FAIL;
    }
    return 0;
}
