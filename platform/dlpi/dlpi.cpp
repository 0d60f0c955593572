// Streams of the data link layer: descriptors that carry framed messages on
// a sequenced-packet socket. The test back end connects to a fake driver; the
// Linux back end keeps the driver end of a socket pair and answers requests
// itself when they are sent.
#include "dlpi/dlpi.h"

#include "dlpi/provider.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

struct stream {
    int peer = -1;            // Linux back end: the provider's end, else -1
    dlpi_provider prov;       // Linux back end: the provider's state
    bool pending = false;     // part of a message is still waiting
    dlpi_msg msg;             // that message
    size_t ctl_off = 0;       // how much of its parts was already returned
    size_t data_off = 0;
};

// Open streams by descriptor (every program here is single-threaded).
std::map<int, stream> streams;

int open_test(const char *dir, const std::string &driver, int cloexec)
{
    std::string path = std::string(dir) + "/" + driver;
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | cloexec, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0) {
        int e = errno;
        ::close(fd);
        // No driver listening there: no such device.
        errno = (e == ECONNREFUSED) ? ENXIO : e;
        return -1;
    }
    streams[fd] = stream{};
    return fd;
}

int open_linux(const std::string &driver, int cloexec)
{
    std::vector<std::string> ifs = dlpi_linux_interfaces("/sys/class/net", driver);
    if (ifs.empty()) {
        errno = ENOENT;
        return -1;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | cloexec, 0, sv) < 0)
        return -1;
    // The provider's end never blocks: a caller that sends request after
    // request without reading the answers gets EAGAIN, not a deadlock.
    int fl = ::fcntl(sv[1], F_GETFL);
    if (fl < 0 || ::fcntl(sv[1], F_SETFL, fl | O_NONBLOCK) < 0) {
        int e = errno;
        ::close(sv[0]);
        ::close(sv[1]);
        errno = e;
        return -1;
    }
    stream s;
    s.peer = sv[1];
    s.prov.nppa = static_cast<int>(ifs.size());
    streams[sv[0]] = s;
    return sv[0];
}

stream *find(int fd)
{
    auto it = streams.find(fd);
    if (it == streams.end()) {
        errno = EBADF;
        return nullptr;
    }
    return &it->second;
}

int send_frame(int fd, const dlpi_msg &m)
{
    std::vector<unsigned char> f = dlpi_frame_encode(m);
    for (;;) {
        ssize_t n = ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(f.size()))
            return 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n >= 0)
            errno = EIO;
        else if (errno == EPIPE || errno == ECONNRESET)
            errno = ENXIO;
        return -1;
    }
}

// Waits for and reads one whole frame into s->msg.
int receive(int fd, stream *s)
{
    std::vector<unsigned char> buf(DLPI_FRAME_MAX);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC);
    if (n < 0)
        return -1;            // EINTR when a signal interrupted the wait
    if (n == 0) {
        errno = ENXIO;        // the provider has gone
        return -1;
    }
    if (static_cast<size_t>(n) > buf.size() || dlpi_frame_decode(buf.data(), static_cast<size_t>(n), &s->msg) < 0) {
        errno = EBADMSG;
        return -1;
    }
    s->pending = true;
    s->ctl_off = 0;
    s->data_off = 0;
    return 0;
}

// Copies what fits of one part into sb; true when some of it stays behind.
bool deliver(bool present, const std::vector<unsigned char> &part, size_t *off, struct strbuf *sb)
{
    size_t left = part.size() - *off;
    if (!sb || sb->maxlen < 0)
        return present && left > 0;
    if (!present) {
        sb->len = -1;
        return false;
    }
    size_t take = std::min(left, static_cast<size_t>(sb->maxlen));
    if (take > 0)
        std::memcpy(sb->buf, part.data() + *off, take);
    sb->len = static_cast<int>(take);
    *off += take;
    return take < left;
}

} // namespace

extern "C" int dlpi_open(const char *path, int oflag)
{
    std::string driver = dlpi_driver_name(path);
    if (driver.empty()) {
        errno = ENOENT;
        return -1;
    }
    int cloexec = (oflag & O_CLOEXEC) ? SOCK_CLOEXEC : 0;
    const char *dir = std::getenv(DLPI_TESTDIR_ENV);
    if (dir && *dir)
        return open_test(dir, driver, cloexec);
    return open_linux(driver, cloexec);
}

extern "C" int dlpi_close(int fd)
{
    stream *s = find(fd);
    if (!s)
        return -1;
    int peer = s->peer;
    streams.erase(fd);
    if (peer >= 0)
        ::close(peer);
    return ::close(fd);
}

extern "C" int dlpi_putmsg(int fd, const struct strbuf *ctlp, const struct strbuf *datap, int flags)
{
    stream *s = find(fd);
    if (!s)
        return -1;
    dlpi_msg m;
    m.hipri = (flags & RS_HIPRI) != 0;
    m.has_ctl = ctlp && ctlp->len >= 0;
    m.has_data = datap && datap->len >= 0;
    if ((flags & ~RS_HIPRI) != 0 || (!m.has_ctl && !m.has_data) || (m.hipri && !m.has_ctl) ||
        (m.has_ctl && ctlp->len > 0 && !ctlp->buf) || (m.has_data && datap->len > 0 && !datap->buf)) {
        errno = EINVAL;
        return -1;
    }
    size_t cl = m.has_ctl ? static_cast<size_t>(ctlp->len) : 0, dl = m.has_data ? static_cast<size_t>(datap->len) : 0;
    if (cl + dl > DLPI_FRAME_MAX - DLPI_FRAME_HEAD) {
        errno = ERANGE;
        return -1;
    }
    if (cl)
        m.ctl.assign(ctlp->buf, ctlp->buf + cl);
    if (dl)
        m.data.assign(datap->buf, datap->buf + dl);
    if (s->peer < 0)
        return send_frame(fd, m);
    // Linux back end: the provider answers on its end, for dlpi_getmsg.
    dlpi_msg reply;
    if (dlpi_provider_answer(&s->prov, m, &reply))
        return send_frame(s->peer, reply);
    return 0;
}

extern "C" int dlpi_getmsg(int fd, struct strbuf *ctlp, struct strbuf *datap, int *flagsp)
{
    stream *s = find(fd);
    if (!s)
        return -1;
    if (!flagsp) {
        errno = EINVAL;
        return -1;
    }
    if ((ctlp && ctlp->maxlen > 0 && !ctlp->buf) || (datap && datap->maxlen > 0 && !datap->buf)) {
        errno = EINVAL;
        return -1;
    }
    if (!s->pending && receive(fd, s) < 0)
        return -1;
    int more = 0;
    bool ctl_present = s->msg.has_ctl && (s->ctl_off < s->msg.ctl.size() || s->ctl_off == 0);
    bool data_present = s->msg.has_data && (s->data_off < s->msg.data.size() || s->data_off == 0);
    if (deliver(ctl_present, s->msg.ctl, &s->ctl_off, ctlp))
        more |= MORECTL;
    if (deliver(data_present, s->msg.data, &s->data_off, datap))
        more |= MOREDATA;
    *flagsp = s->msg.hipri ? RS_HIPRI : 0;
    if (!more)
        s->pending = false;
    return more;
}
