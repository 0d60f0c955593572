// Closing: the header goes back in the file's own byte order (mode 1 only).
#include "analyze/avwio.h"

#include <cerrno>
#include <cstdlib>

int AvwClose(AVW *avw)
{
    if (!avw)
        return EOF;
    if (avw->mode == 1) {
        // Reversing a copy when sameorder is 0, then encoding in machine order, puts the file's
        // own order on disk.
        dsr h = avw->header;
        if (avw->sameorder == 0)
            AvwReverseDsr(&h);
        unsigned char raw[AVW_HDR_SIZE];
        AvwEncodeDsr(&h, raw, !IsBackwardOrder());
        errno = 0;
        if (std::fseek(avw->hdrfp, 0, SEEK_SET) != 0 || std::fwrite(raw, 1, sizeof raw, avw->hdrfp) != sizeof raw ||
            std::fflush(avw->hdrfp) != 0) {
            AvwSysError("AvwClose", errno ? errno : EIO);
            std::exit(-1);
        }
    }
    // Both files are closed even if the first close fails; any failure makes the OR nonzero.
    int r = std::fclose(avw->imgfp);
    r |= std::fclose(avw->hdrfp);
    delete avw;
    return r;
}
