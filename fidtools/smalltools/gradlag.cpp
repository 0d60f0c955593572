// gradlag: a file of two equal acquisitions A and B (first and second half
// of its values) becomes |A - B| in A's real values and |A| - |B| in B's.
// The new file is written beside the old one, flushed and renamed over it;
// headers and every other byte are kept.
#include "smalltools/smalltools.h"

#include "common/fileops.h"
#include "common/report.h"
#include "formats/fid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

// Pairs value k of A with value h + k of B, h being half the size, two values at a time while k +
// 1 < h. With 6 values h is 3, so only point 0 is paired and v[2] and v[5] stay; with 7 the last
// value is never touched.
void gradlag_compute(std::span<int32_t> v, bool narrow16)
{
    const size_t h = v.size() / 2;
    // NaN gives 0 and values outside the int32 range are clamped; narrow16 keeps the low 16 bits
    // as a signed value, so 40000 becomes -25536.
    auto keep = [narrow16](float x) {
        int32_t r;
        if (!(x == x))
            r = 0;
        else if (x >= 2147483647.0f)
            r = INT32_MAX;
        else if (x <= -2147483648.0f)
            r = INT32_MIN;
        else
            r = static_cast<int32_t>(x);
        return narrow16 ? static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(r))) : r;
    };
    for (size_t k = 0; k + 1 < h; k += 2) {
        const float ar = static_cast<float>(v[k]), ai = static_cast<float>(v[k + 1]);
        const float br = static_cast<float>(v[h + k]), bi = static_cast<float>(v[h + k + 1]);
        const float dr = ar - br, di = ai - bi;
        const float diff = std::sqrt(dr * dr + di * di);
        const float mags = std::sqrt(ar * ar + ai * ai) - std::sqrt(br * br + bi * bi);
        v[k] = keep(diff);
        v[h + k] = keep(mags);
    }
}

// Loads the values of every block into one vector before gradlag_compute, so A and B are the first
// and second halves of all blocks together, not of each block.
int gradlag_main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: gradlag file \n");
        return SMALLTOOLS_USAGE;
    }
    const std::string path = argv[1];
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then turns
    // away.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        std::fprintf(stderr, "error: unable to open file %s\n", path.c_str());
        return GRADLAG_FAIL;
    }
    std::string bytes;
    int rc = read_whole(fd, bytes);
    ::close(fd);
    if (rc < 0 || bytes.size() < FILEHEAD_SIZE) {
        std::fprintf(stderr, "error: fread failed for header\n");
        return GRADLAG_FAIL;
    }
    unsigned char *base = reinterpret_cast<unsigned char *>(bytes.data());
    const datafilehead h = decode_datafilehead(base);
    if (h.nblocks < 1 || h.ntraces < 1 || h.np < 1 || (h.ebytes != 2 && h.ebytes != 4)) {
        std::fprintf(stderr, "error: %s: header fields nblocks %d, ntraces %d, np %d, ebytes %d do not describe data\n",
                     path.c_str(), h.nblocks, h.ntraces, h.np, h.ebytes);
        return GRADLAG_FAIL;
    }
    // ntraces 4, np 128 and ebytes 4 with one block header give block_size BLOCKHEAD_SIZE + 2048.
    const unsigned long long hbytes = fid_header_count(h) == 1 ? BLOCKHEAD_SIZE : 2 * BLOCKHEAD_SIZE;
    const unsigned long long per_block = static_cast<unsigned long long>(h.ntraces) * static_cast<unsigned long long>(h.np);
    const unsigned long long block_size = hbytes + per_block * static_cast<unsigned long long>(h.ebytes);
    const unsigned long long need = FILEHEAD_SIZE + static_cast<unsigned long long>(h.nblocks) * block_size;
    // Bytes past need are allowed and written back as they were.
    if (need > bytes.size()) {
        std::fprintf(stderr, "error: fread failed \n");
        std::fprintf(stderr, "error: %s: the header describes %llu bytes, the file holds %zu\n", path.c_str(), need,
                     bytes.size());
        return GRADLAG_FAIL;
    }
    const size_t nb = static_cast<size_t>(h.nblocks), pb = static_cast<size_t>(per_block);
    std::vector<int32_t> v;
    try {
        v.resize(nb * pb);
    } catch (const std::bad_alloc &) {
        std::fputs(h.ebytes == 2 ? "error: unable to allocated memory for ide\n"
                                 : "error: unable to allocated memory for lde\n",
                   stderr);
        return GRADLAG_FAIL;
    }
    for (size_t b = 0; b < nb; b++) {
        fid_load_values(base + FILEHEAD_SIZE + b * block_size + hbytes, v.data() + b * pb, pb, h.ebytes);
    }
    gradlag_compute(v, h.ebytes == 2);
    for (size_t b = 0; b < nb; b++) {
        fid_store_values(v.data() + b * pb, base + FILEHEAD_SIZE + b * block_size + hbytes, pb, h.ebytes);
    }
    // st was filled by the fstat above, so the permission bits of the old file carry over.
    if (replace_file_atomic(path, bytes, st.st_mode & 07777) < 0) {
        report_syserr("write", errno);
        std::fprintf(stderr, "error: fwrite failed \n");
        return GRADLAG_FAIL;
    }
    std::fprintf(stderr, "done\n");
    return 0;
}
