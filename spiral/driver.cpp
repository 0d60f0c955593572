// The two driver loops (2D multislice, 3D stack of spirals), the raw file
// and the k-space subtraction.
#include "spiral/spirecon.h"

#include "common/bigendian.h"
#include "common/fileops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

// Closes the raw file when an error return left it open, since close_raw runs only on the success
// paths.
spirecon_ctx::~spirecon_ctx()
{
    if (fd >= 0)
        ::close(fd);
}

// A negative offset reads nothing and returns 0. pread leaves the file offset unchanged;
// interrupted reads are retried, end of file returns the short count, and any other error returns
// -1 with errno set.
ssize_t pread_full(int fd, void *buf, size_t n, long long offset)
{
    if (offset < 0)
        return 0;
    size_t done = 0;
    auto *b = static_cast<unsigned char *>(buf);
    while (done < n) {
        const ssize_t r = ::pread(fd, b + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

namespace {

// Opens the raw file read-only and close-on-exec, keeping the descriptor in the context; prints a
// message and returns -1 on failure.
int open_raw(spirecon_ctx &c)
{
    c.fd = ::open(c.p.pfile.c_str(), O_RDONLY | O_CLOEXEC);
    if (c.fd < 0) {
        std::fprintf(c.err, "Can't open data file %s!\n", c.p.pfile.c_str());
        return -1;
    }
    return 0;
}

void close_raw(spirecon_ctx &c)
{
    if (c.fd >= 0)
        ::close(c.fd);
    // Resetting fd keeps the destructor from closing the descriptor a second time.
    c.fd = -1;
}

// Byte offset of the first view of repetition r, slice s, echo e (2D layout).
long long view_set_offset(const spiral_params &p, int r, int s, int e)
{
    // A view is rhfrsize complex samples of two 16-bit values, 4 bytes each. The layout nests
    // repetition, slice, echo, view: rhfrsize 1000, nl 2, rhnecho 1, nslc 3 give views of 4000
    // bytes, and r 1, s 2, e 0 give 16000 + 24000 = 40000.
    const long long view = static_cast<long long>(p.rhfrsize) * 4;
    const long long offset = static_cast<long long>(s) * p.nl * view * p.rhnecho;
    return static_cast<long long>(e) * p.nl * view + offset +
           static_cast<long long>(r) * p.nslc * p.nl * view * p.rhnecho;
}

} // namespace

// Reads the nl views of repetition subkn-1 for the current slice and the given echo into subkbuf,
// widening big-endian 16-bit values. Successive interleaves are nprep views apart. Returns -1
// after a message on a short or failed read.
int storesubk(spirecon_ctx &c, int echo)
{
    const spiral_params &p = c.p;
    const size_t vals = static_cast<size_t>(p.rhfrsize) * 2;
    c.subkbuf.assign(vals * p.nl, 0);
    std::vector<unsigned char> b(static_cast<size_t>(p.rhfrsize) * 4);
    long long at = view_set_offset(p, p.subkn - 1, c.isl, echo);
    for (int il = 0; il < p.nl; il++) {
        const ssize_t got = pread_full(c.fd, b.data(), b.size(), at);
        if (got < 0 || static_cast<size_t>(got) != b.size()) {
            // errno is saved first, since printing may change it.
            const int e = errno;
            std::fputs("Short of data!\n", c.err);
            if (got < 0)
                std::fprintf(c.err, "spirecon: %s: %s\n", p.pfile.c_str(), std::strerror(e));
            return -1;
        }
        be::load_i16_array(b.data(), &c.subkbuf[vals * il], vals);
        at += static_cast<long long>(b.size()) * p.nprep;
    }
    c.subk_loaded = true;
    return 0;
}

// For each selected slice the read position starts at its first view; maxwell, the navigator
// reference and the field map each read from there, so the position is reset after each. Every
// echo and frame then repositions before gridding. Errors return -1 with the file left to the
// destructor.
int spiral2d(spirecon_ctx &c)
{
    spiral_params &p = c.p;
    if (open_raw(c) < 0)
        return -1;
    if (init(c) < 0)
        return -1;
    int nav = 0;
    for (c.isl = p.isl1; c.isl < p.isl2; c.isl++) {
        const long long offset = view_set_offset(p, 0, c.isl, 0);
        c.pos = offset;
        // The navigator reference and the field map use the views as
        // stored; the subtraction applies to the images only.
        c.subk_loaded = false;
        if (p.domaxwell)
            maxwell(c);
        // nav keeps navcor's result and is passed to load_ft, which then phase-corrects each view;
        // it stays 0 when navc is off.
        if (p.navc) {
            nav = navcor(c, -1);
            if (nav < 0)
                return -1;
            c.pos = offset;
        }
        if (p.bmapflag != 0) {
            if (b0map(c) < 0)
                return -1;
            c.pos = offset;
        }
        // A bmapflag above 1 produces only the map and skips the images of the slice.
        if (p.bmapflag > 1)
            continue;
        for (c.iech = 0; c.iech < p.necho; c.iech++) {
            if (p.printflag > 0)
                std::fprintf(c.out, "Slice %d    echo %d\n", c.isl + 1, c.iech + 1);
            if (p.subkn != 0 && storesubk(c, c.iech) < 0)
                return -1;
            for (c.ifr = 0; c.ifr < p.nf2do; c.ifr++) {
                c.pos = view_set_offset(p, c.ifr, c.isl, c.iech);
                if (load_ft(c, nav) < 0)
                    return -1;
                ft2d(c);
                if (!write_image(c, p.outfile, c.iech + 1, c.isl + 1, c.ifr + 1, p.imgtyp))
                    return -1;
                if (p.printflag > 1)
                    std::fputs("\n", c.out);
            }
        }
    }
    close_raw(c);
    return 0;
}

// Reads all 3D views in one read after SPIRAL_3D_SKIP bytes, sorts them into kz planes, transforms
// along z, and then reconstructs each selected plane like a 2D slice; returns -1 after a message
// on any failure.
int spiral3d(spirecon_ctx &c)
{
    spiral_params &p = c.p;
    if (open_raw(c) < 0)
        return -1;
    p.mode3d = 1;
    p.necho = 1;
    // nz is the number of partitions per echo train, zres divided by etl with truncation.
    const int nz = p.zres / p.etl;
    const size_t view = static_cast<size_t>(p.rhfrsize);  // complex samples of one view
    // Each of the etl echoes holds reps x nl x nz + 1 views: reps 1, nl 2, nz 4, etl 2 give 18
    // views.
    const size_t nviews = (static_cast<size_t>(p.reps) * p.nl * nz + 1) * p.etl;
    std::vector<unsigned char> ibuf3d;
    try {
        ibuf3d.resize(nviews * view * 4);
    } catch (const std::bad_alloc &) {
        std::fprintf(c.err, "spirecon: %s: no memory for %zu bytes of 3D data\n", p.pfile.c_str(),
                     nviews * view * 4);
        return -1;
    }
    const ssize_t got = pread_full(c.fd, ibuf3d.data(), ibuf3d.size(), SPIRAL_3D_SKIP);
    if (got < 0 || static_cast<size_t>(got) != ibuf3d.size()) {
        const int e = errno;
        std::fputs("Short of 3D data!\n", c.err);
        if (got < 0)
            std::fprintf(c.err, "spirecon: %s: %s\n", p.pfile.c_str(), std::strerror(e));
        return -1;
    }

    // nzp is the smallest power of two not below zres, as four1 needs (zres 20 gives 32, half 16);
    // zres of 1 or less keeps one plane.
    int nzp = 1, half = 0;
    if (p.zres > 1) {
        while (nzp < p.zres)
            nzp *= 2;
        half = nzp / 2;
    }
    c.nzp = nzp;
    const size_t plane = static_cast<size_t>(p.nl) * view;
    try {
        c.fbuf3d.assign(static_cast<size_t>(p.reps) * nzp * plane, cfloat());
    } catch (const std::bad_alloc &) {
        std::fprintf(c.err, "spirecon: %s: no memory for %d repetitions of %d planes\n",
                     p.pfile.c_str(), p.reps, nzp);
        return -1;
    }

    const int nprep = p.nprep;
    const long long echo_block = static_cast<long long>(nviews) / p.etl;
    for (int r = 0; r < p.reps / nprep; r++)
        for (int il = 0; il < p.nl; il++)
            for (int iz = 0; iz < nz; iz++)
                for (int pp = 0; pp < nprep; pp++)
                    for (int e = 0; e < p.etl; e++) {
                        int kz0, zstep;
                        if (p.zpat < 2) {
                            const int sgn = iz % 2 == 0 ? 1 : -1;
                            // Centre-out order: iz 0, 1, 2, 3 land on half, half-1, half+1,
                            // half-2, and later echoes step nz/2 further the same way; otherwise
                            // plane iz + e x nz.
                            kz0 = half + ((iz + 1) / 2) * sgn;
                            zstep = (nz / 2) * sgn;
                        } else {
                            kz0 = iz;
                            zstep = nz;
                        }
                        // The views of echo e form a block of (reps x nl x nz + 1)
                        // views, the first of which is not used.
                        const long long src = static_cast<long long>(e) * echo_block +
                                              static_cast<long long>(r) * nprep * p.nl * nz +
                                              static_cast<long long>(il) * nz * nprep +
                                              static_cast<long long>(iz) * nprep + 1 + pp;
                        const long long kz = kz0 + static_cast<long long>(e) * zstep;
                        // A plane outside the nzp planes, or a view beyond the buffer, stops the
                        // run.
                        if (kz < 0 || kz >= nzp || src >= static_cast<long long>(nviews)) {
                            std::fprintf(c.err,
                                         "spirecon: header %s: zres %d with etl %d and zpat %d "
                                         "puts partition %d outside the %d planes\n",
                                         p.hfile.c_str(), p.zres, p.etl, p.zpat, iz + 1, nzp);
                            return -1;
                        }
                        const unsigned char *s = ibuf3d.data() + static_cast<size_t>(src) * view * 4;
                        cfloat *d = &c.fbuf3d[(static_cast<size_t>(r * nprep + pp) * nzp +
                                               static_cast<size_t>(kz)) * plane +
                                              static_cast<size_t>(il) * view];
                        for (size_t k = 0; k < view; k++)
                            d[k] = cfloat(be::load_i16(s + 4 * k), be::load_i16(s + 4 * k + 2));
                    }
    // Swapping with an empty vector releases the raw buffer before the transforms.
    std::vector<unsigned char>().swap(ibuf3d);

    if (nzp > 1)
        for (int r = 0; r < p.reps; r++) {
            float *base = reinterpret_cast<float *>(&c.fbuf3d[static_cast<size_t>(r) * nzp * plane]);
            for (size_t k = 0; k < plane; k++)
                fftc(base + 2 * k, nzp, static_cast<int>(2 * plane), 1, c.work);
        }

    if (init(c) < 0)
        return -1;
    // An end slice left at nslc becomes nzp, so every plane is reconstructed.
    if (p.isl2 == p.nslc)
        p.isl2 = nzp;
    if (p.isl2 > nzp || p.isl1 >= p.isl2) {
        std::fprintf(c.err, "spirecon: slices %d to %d selected; the data hold %d planes\n",
                     p.isl1 + 1, p.isl2, nzp);
        return -1;
    }
    int nav = 0;
    for (c.isl = p.isl1; c.isl < p.isl2; c.isl++) {
        if (p.printflag > 0)
            std::fprintf(c.out, "\nSlice %d\n", c.isl + 1);
        // The navigator reference of a plane comes from that plane of the
        // first repetition (plane 0 may hold no signal at all).
        c.fbufptr = static_cast<size_t>(c.isl) * plane;
        if (p.navc) {
            nav = navcor(c, -1);
            if (nav < 0)
                return -1;
        }
        for (c.ifr = 0; c.ifr < p.nf2do; c.ifr++) {
            // Plane isl of repetition ifr.
            c.fbufptr = (static_cast<size_t>(nzp) * c.ifr + c.isl) * plane;
            if (load_ft(c, nav) < 0)
                return -1;
            ft2d(c);
            if (!write_image(c, p.outfile, 1, c.isl + 1, c.ifr + 1, p.imgtyp))
                return -1;
        }
    }
    close_raw(c);
    return 0;
}

// Always returns 0. An unrecognised reconstruction type prints its message and still ends with
// "Done!!", since rc stays 0.
int spirecon_run(int argc, char **argv, FILE *out, FILE *err)
{
    spirecon_ctx c;
    c.out = out;
    c.err = err;
    if (!open_files(c, argc, argv)) {
        std::fflush(out);
        return 0;
    }
    int rc = 0;
    if (c.p.recotype == 1) {
        std::fputs("Starting 2d spiral recon \n", out);
        std::fflush(out);
        rc = spiral2d(c);
    } else if (c.p.recotype == 2) {
        std::fputs("Starting 3d spiral recon \n", out);
        std::fflush(out);
        rc = spiral3d(c);
    } else {
        std::fputs("\nSorry, I don't recognize this data file \n", out);
    }
    if (rc == 0)
        std::fputs("\nDone!!\n", out);
    std::fflush(out);
    std::fflush(err);
    return 0;
}

int spirecon_main(int argc, char **argv)
{
    // Runs with the standard output and error streams.
    return spirecon_run(argc, argv, stdout, stderr);
}
