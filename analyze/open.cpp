// Opening an Analyze pair: a new header for the writing modes, the file's
// header in either byte order for the reading modes.
#include "analyze/avwio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Releases what a failing open had opened.
AVW *give_up(AVW *avw)
{
    if (avw->imgfp)
        std::fclose(avw->imgfp);
    if (avw->hdrfp)
        std::fclose(avw->hdrfp);
    delete avw;
    return nullptr;
}

} // namespace

AVW *AvwOpen(const char *base, const char *mode)
{
    AVW *avw = new (std::nothrow) AVW();
    if (!avw) {
        AvwSysError("AvwOpen: Error while reserving memory for AVW!", ENOMEM);
        return nullptr;
    }
    avw->name = base;
    const std::string hdr = avw->name + ".hdr", img = avw->name + ".img";

    // Appending to a header would leave the old one in front of the new:
    // a header of the appending modes is written anew.
    std::string hdr_mode = mode;
    if (!hdr_mode.empty() && hdr_mode[0] == 'a')
        hdr_mode[0] = 'w';

    avw->hdrfp = std::fopen(hdr.c_str(), hdr_mode.c_str());
    if (!avw->hdrfp) {
        AvwSysError("AvwOpen: Error while opening header!", errno);
        return give_up(avw);
    }
    avw->imgfp = std::fopen(img.c_str(), mode);
    if (!avw->imgfp) {
        AvwSysError("AvwOpen: Error while opening image!", errno);
        return give_up(avw);
    }

    if (mode[0] != 'r') {
        avw->mode = 1;
        AvwInitHeader(avw, AVW_SIGNED_SHORT, 1, 1, 1, 0, 0, 0, 0, 0, 4, "mm");
        return avw;
    }

    unsigned char raw[AVW_HDR_SIZE];
    errno = 0;
    size_t got = std::fread(raw, 1, sizeof raw, avw->hdrfp);
    if (got != sizeof raw) {
        if (std::ferror(avw->hdrfp) && errno != 0)
            AvwSysError("AvwOpen: Error while reading header!", errno);
        else
            AvwReport("AvwOpen: Error while reading header!",
                      hdr + " holds " + std::to_string(got) + " bytes, not 348");
        return give_up(avw);
    }
    // Opened for update ("r+", "rb+"): the header goes back at close.
    avw->mode = std::strchr(mode, '+') ? 1 : 0;

    if (AvwDecodeHeader(raw, &avw->header, &avw->sameorder) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", "open.c", 63u,
                     "avw->header.hk.sizeof_hdr == 348");
        std::fflush(stderr);
        std::abort();
    }
    return avw;
}
