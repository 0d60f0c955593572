// netprobe: Ethernet interfaces found through the data link layer.
#include "utils/netprobe.h"

#include "common/bigendian.h"
#include "common/report.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// Probed in this order; each prefix gets the decimal point number appended when an interface
// prints, as in "/dev/le0".
const char *const netprobe_devices[] = {"/dev/hme", "/dev/le", "/dev/ie"};
const size_t netprobe_ndevices = sizeof netprobe_devices / sizeof netprobe_devices[0];

namespace {

// The platform's error printer: the message, then the text of the current
// system error.
void syserr(const std::string &msg)
{
    report_syserr(msg.c_str(), errno);
}

// Does nothing: with no restart flag, the signal's only effect is to interrupt a receive still
// blocked when the alarm fires.
extern "C" void sigalrm_nothing(int) {}

} // namespace

int dlattachreq(int fd, uint32_t ppa)
{
    char req[DL_ATTACH_REQ_SIZE];
    // The request is big-endian: the primitive code at offset 0, the point of attachment at offset
    // 4.
    be::store_u32(reinterpret_cast<unsigned char *>(req), DL_ATTACH_REQ);
    be::store_u32(reinterpret_cast<unsigned char *>(req) + 4, ppa);
    // The strbuf fields are maxlen, len and buf; only len and buf matter when sending.
    struct strbuf ctl = {0, static_cast<int>(sizeof req), req};
    return dlpi_putmsg(fd, &ctl, nullptr, 0);
}

int dldetachreq(int fd)
{
    char req[DL_DETACH_REQ_SIZE];
    be::store_u32(reinterpret_cast<unsigned char *>(req), DL_DETACH_REQ);
    struct strbuf ctl = {0, static_cast<int>(sizeof req), req};
    return dlpi_putmsg(fd, &ctl, nullptr, 0);
}

int strgetmsg(int fd, struct strbuf *ctlp, struct strbuf *datap, int *flagsp, const char *caller)
{
    struct sigaction sa {}, old {};
    sa.sa_handler = sigalrm_nothing;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGALRM);
    sa.sa_flags = 0;   // no restart: the alarm interrupts the receive
    if (sigaction(SIGALRM, &sa, &old) < 0) {
        syserr(std::string("setting the alarm failed in ") + caller);
        return -1;
    }
    alarm(NETPROBE_ACK_TIMEOUT);

    *flagsp = 0;
    int rc = dlpi_getmsg(fd, ctlp, datap, flagsp);
    // Kept across alarm(0) so the message reports the receive's own error.
    int saved = errno;
    alarm(0);
    if (rc < 0) {
        errno = saved;
        syserr(std::string("getmsg failed in ") + caller);
        // The previous handler is restored on failure too; its result is ignored because a message
        // has already printed.
        sigaction(SIGALRM, &old, nullptr);
        return -1;
    }
    if (sigaction(SIGALRM, &old, nullptr) < 0) {
        syserr(std::string("setting the alarm failed in ") + caller);
        return -1;
    }
    // A reply too large for the buffers counts as a failure rather than being read in parts.
    if ((rc & (MORECTL | MOREDATA)) == (MORECTL | MOREDATA)) {
        syserr(std::string("getmsg had more control and data in ") + caller);
        return -1;
    }
    if (rc & MORECTL) {
        syserr(std::string("getmsg had more control in ") + caller);
        return -1;
    }
    if (rc & MOREDATA) {
        syserr(std::string("getmsg had more data in ") + caller);
        return -1;
    }
    // Callers read the four-byte primitive code at offset 0, so a shorter control part is
    // rejected.
    if (ctlp && ctlp->len < 4) {
        syserr(std::string("length of control data from getmsg unexpectedly short in ") + caller);
        return -1;
    }
    return 0;
}

int dlokack(int fd, char *bufp)
{
    // Capacity DL_ERROR_ACK_SIZE holds either acknowledgement; the receive sets ctl.len to the
    // bytes read.
    struct strbuf ctl = {DL_ERROR_ACK_SIZE, 0, bufp};
    int flags = 0;
    if (strgetmsg(fd, &ctl, nullptr, &flags, "dlokack") < 0)
        return -1;
    const auto *p = reinterpret_cast<const unsigned char *>(bufp);
    if (ctl.len >= DL_OK_ACK_SIZE && flags == RS_HIPRI && be::load_u32(p) == DL_OK_ACK)
        return 0;
    // An error acknowledgement carries its error code at offset 8; only DL_BADPPA maps to ENXIO.
    if (ctl.len >= DL_ERROR_ACK_SIZE && be::load_u32(p) == DL_ERROR_ACK && be::load_u32(p + 8) == DL_BADPPA)
        errno = ENXIO;
    else
        errno = EIO;
    return -1;
}

int netprobe_device(const char *path, FILE *out)
{
    // A device that cannot be opened silently counts as having no interfaces.
    int fd = dlpi_open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int found = 0;
    // Stops at the first refusal or failure: if points 0 and 1 attach and 2 is refused, two lines
    // print and 2 is returned.
    for (uint32_t ppa = 0;; ppa++) {
        if (dlattachreq(fd, ppa) < 0) {
            syserr("putmsg");
            break;
        }
        char buf[DL_ERROR_ACK_SIZE];
        if (dlokack(fd, buf) < 0)
            break;
        std::fprintf(out, "%s%u\n", path, ppa);
        std::fflush(out);
        found++;
        // A fresh, unattached stream for the next point.
        dlpi_close(fd);
        fd = dlpi_open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            syserr(std::string("failed to reopen ") + path);
            return found;
        }
    }
    // Closes the stream whose attach failed.
    dlpi_close(fd);
    return found;
}

int netprobe_run(const char *const *devices, size_t n, FILE *out)
{
    int found = 0;
    for (size_t i = 0; i < n; i++)
        found += netprobe_device(devices[i], out);
    return found;
}

int netprobe_main(int argc, char **argv)
{
    netprobe_run(netprobe_devices, netprobe_ndevices, stdout);
    // The status is the argument count, not the number found: with no arguments it is 1.
    return argc;
}
