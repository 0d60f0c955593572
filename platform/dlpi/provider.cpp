// Provider side of the data link layer: frames, answers, the Linux interface
// lookup and the fake driver.
#include "dlpi/provider.h"

#include "common/bigendian.h"
#include "dlpi/dlpi.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Lays out a 12-byte head, then the control bytes, then the data bytes. Example: a high-priority
// message with an 8-byte control part and no data gives a 20-byte frame whose fields are 1, 8 and
// -1.
std::vector<unsigned char> dlpi_frame_encode(const dlpi_msg &m)
{
    std::vector<unsigned char> f(DLPI_FRAME_HEAD + m.ctl.size() + m.data.size());
    be::store_u32(f.data(), m.hipri ? 1u : 0u);
    be::store_i32(f.data() + 4, m.has_ctl ? static_cast<int32_t>(m.ctl.size()) : -1);
    be::store_i32(f.data() + 8, m.has_data ? static_cast<int32_t>(m.data.size()) : -1);
    if (!m.ctl.empty())
        std::memcpy(f.data() + DLPI_FRAME_HEAD, m.ctl.data(), m.ctl.size());
    if (!m.data.empty())
        std::memcpy(f.data() + DLPI_FRAME_HEAD + m.ctl.size(), m.data.data(), m.data.size());
    return f;
}

// Accepts only one whole frame: no flag bits but bit 0, lengths of -1 or more, and a data length
// that covers exactly the bytes left after the control part. Example: n = 20 with control length 8
// needs data length -1 or 0; a data length of 4, or any trailing byte, fails.
int dlpi_frame_decode(const unsigned char *p, size_t n, dlpi_msg *m)
{
    if (n < DLPI_FRAME_HEAD || n > DLPI_FRAME_MAX)
        return -1;
    uint32_t flags = be::load_u32(p);
    int32_t cl = be::load_i32(p + 4), dl = be::load_i32(p + 8);
    if ((flags & ~1u) != 0 || cl < -1 || dl < -1)
        return -1;
    // An absent part counts as zero bytes, so the checks below treat it like an empty one.
    size_t cn = cl < 0 ? 0 : static_cast<size_t>(cl), dn = dl < 0 ? 0 : static_cast<size_t>(dl);
    // The control length is checked first so that n - DLPI_FRAME_HEAD - cn cannot wrap around.
    if (cn > n - DLPI_FRAME_HEAD || dn != n - DLPI_FRAME_HEAD - cn)
        return -1;
    m->hipri = (flags & 1u) != 0;
    m->has_ctl = cl >= 0;
    m->has_data = dl >= 0;
    m->ctl.assign(p + DLPI_FRAME_HEAD, p + DLPI_FRAME_HEAD + cn);
    m->data.assign(p + DLPI_FRAME_HEAD + cn, p + n);
    return 0;
}

namespace {

// Overwrites the whole reply: a high-priority message with only a control part, holding DL_OK_ACK
// and the primitive it acknowledges.
void ok_ack(uint32_t prim, dlpi_msg *r)
{
    r->hipri = true;
    r->has_ctl = true;
    r->has_data = false;
    r->data.clear();
    r->ctl.assign(DL_OK_ACK_SIZE, 0);
    be::store_u32(r->ctl.data(), DL_OK_ACK);
    be::store_u32(r->ctl.data() + 4, prim);
}

// Same shape as ok_ack but 16 bytes: DL_ERROR_ACK, the primitive, the data link error code, and a
// last field left 0.
void error_ack(uint32_t prim, uint32_t dl_errno, dlpi_msg *r)
{
    r->hipri = true;
    r->has_ctl = true;
    r->has_data = false;
    r->data.clear();
    r->ctl.assign(DL_ERROR_ACK_SIZE, 0);
    be::store_u32(r->ctl.data(), DL_ERROR_ACK);
    be::store_u32(r->ctl.data() + 4, prim);
    be::store_u32(r->ctl.data() + 8, dl_errno);
    be::store_u32(r->ctl.data() + 12, 0);
}

} // namespace

// The provider is a two-state machine kept in p->attached: attach only from unattached, detach
// only from attached. Example with nppa 2: attach 1 gives OK (attached = 1), a second attach gives
// DL_OUTSTATE, detach gives OK, attach 2 gives DL_BADPPA.
bool dlpi_provider_answer(dlpi_provider *p, const dlpi_msg &req, dlpi_msg *reply)
{
    if (!req.has_ctl)
        return false;
    // With fewer than 4 bytes there is no primitive to read, so the error acknowledgement names
    // primitive 0.
    if (req.ctl.size() < 4) {
        error_ack(0, DL_BADPRIM, reply);
        return true;
    }
    uint32_t prim = be::load_u32(req.ctl.data());
    switch (prim) {
    case DL_ATTACH_REQ: {
        if (req.ctl.size() < DL_ATTACH_REQ_SIZE) {
            error_ack(prim, DL_BADPRIM, reply);
        } else if (p->attached >= 0) {
            error_ack(prim, DL_OUTSTATE, reply);
        } else {
            uint32_t ppa = be::load_u32(req.ctl.data() + 4);
            // A negative nppa counts as 0, so every point is refused; the unsigned compare also
            // refuses any ppa that would be negative as a signed value.
            if (ppa >= static_cast<uint32_t>(std::max(p->nppa, 0))) {
                error_ack(prim, DL_BADPPA, reply);
            } else {
                p->attached = static_cast<long>(ppa);
                ok_ack(prim, reply);
            }
        }
        return true;
    }
    // Only the 4-byte primitive is read, so a detach request needs no further bytes.
    case DL_DETACH_REQ:
        if (p->attached < 0) {
            error_ack(prim, DL_OUTSTATE, reply);
        } else {
            p->attached = -1;
            ok_ack(prim, reply);
        }
        return true;
    // Every other primitive, DL_INFO_REQ included, is refused with DL_BADPRIM.
    default:
        error_ack(prim, DL_BADPRIM, reply);
        return true;
    }
}

namespace {

// The first line of a small sysfs file, or "" when it cannot be read.
std::string read_small(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[64];
    // One byte is kept free for the terminator; at most 63 bytes are read.
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    // Keeps only the first line, so a sysfs value "1\n" compares equal to "1".
    buf[std::strcspn(buf, "\n")] = '\0';
    return buf;
}

} // namespace

// Takes the text after the last slash, or the whole path when there is no slash. Example:
// "/dev/hme" gives "hme"; "/dev/" gives "" because nothing follows the slash; "." and ".." are
// refused.
std::string dlpi_driver_name(const char *path)
{
    if (!path)
        return {};
    const char *slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    if (name == "." || name == "..")
        return {};
    return name;
}

// Keeps each entry whose type file reads "1" and whose device/driver link ends in the driver's
// name, then orders the kept names by interface index.
std::vector<std::string> dlpi_linux_interfaces(const std::string &sysfs_net, const std::string &driver)
{
    std::vector<std::pair<long, std::string>> found;
    if (driver.empty())
        return {};
    DIR *d = ::opendir(sysfs_net.c_str());
    if (!d)
        return {};
    while (struct dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string base = sysfs_net + "/" + name;
        if (read_small(base + "/type") != "1")
            continue;
        char link[PATH_MAX];
        // readlink does not terminate the text, hence the room left for the NUL below; an entry
        // without a device/driver link is skipped.
        ssize_t n = ::readlink((base + "/device/driver").c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = '\0';
        if (dlpi_driver_name(link) != driver)
            continue;
        std::string idx = read_small(base + "/ifindex");
        char *end = nullptr;
        long index = std::strtol(idx.c_str(), &end, 10);
        // An unreadable or malformed index becomes LONG_MAX, so such interfaces sort after all the
        // others.
        if (idx.empty() || *end != '\0')
            index = LONG_MAX;
        found.emplace_back(index, name);
    }
    ::closedir(d);
    // Pairs sort by index first and by name on equal index.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto &f : found)
        names.push_back(f.second);
    return names;
}

// Splits at the last colon, so the name may itself hold colons: "a:b:3" gives name "a:b" with 3
// points. The name becomes a socket file under DIR, so an empty name, one with a slash, "." and
// ".." are refused. d->name is already set when the number is then refused.
int dlpi_fake_parse(const char *text, dlpi_fake_driver *d)
{
    const char *colon = text ? std::strrchr(text, ':') : nullptr;
    if (!colon || colon == text)
        return -1;
    std::string name(text, colon);
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return -1;
    const char *v = colon + 1;
    d->name = name;
    if (std::strcmp(v, "silent") == 0) {
        d->silent = true;
        d->nppa = 0;
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    // Refuses an empty number, trailing characters, overflow, negative values and anything above
    // INT_MAX.
    if (*v == '\0' || *end != '\0' || errno != 0 || n < 0 || n > INT_MAX)
        return -1;
    d->silent = false;
    d->nppa = static_cast<int>(n);
    return 0;
}

// Listener i serves drivers[i], so an accepted connection keeps that index and gets its own
// unattached provider with the driver's nppa. Everything runs in one thread around a single poll.
int dlpi_fake_serve(const std::string &dir, const std::vector<dlpi_fake_driver> &drivers, int ready_fd)
{
    struct conn {
        int fd;
        size_t driver;
        dlpi_provider prov;
    };
    std::vector<int> listeners;
    for (const auto &drv : drivers) {
        std::string path = dir + "/" + drv.name;
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        if (path.size() >= sizeof sa.sun_path) {
            std::fprintf(stderr, "dlpifake: %s: socket path too long\n", path.c_str());
            return -1;
        }
        std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // The unlink clears a socket file left behind by an earlier run; a file that does not
        // exist is no error.
        if (fd < 0 || (::unlink(path.c_str()) < 0 && errno != ENOENT) ||
            ::bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 || ::listen(fd, 16) < 0) {
            std::fprintf(stderr, "dlpifake: %s: %s\n", path.c_str(), std::strerror(errno));
            return -1;
        }
        listeners.push_back(fd);
    }
    // Written only after every socket listens, so a reader waiting for the line can connect at
    // once.
    if (ready_fd >= 0) {
        static const char ready[] = "ready\n";
        if (::write(ready_fd, ready, sizeof ready - 1) < 0)
            return -1;
    }
    std::vector<conn> conns;
    // MSG_TRUNC makes recv report a frame's full length, so a frame larger than this buffer shows
    // up as n > buf.size().
    std::vector<unsigned char> buf(DLPI_FRAME_MAX);
    for (;;) {
        // Rebuilt every round because connections come and go: listeners first, then the
        // connections in the order of conns.
        std::vector<struct pollfd> pf;
        for (int l : listeners)
            pf.push_back({l, POLLIN, 0});
        for (auto &c : conns)
            pf.push_back({c.fd, POLLIN, 0});
        if (::poll(pf.data(), pf.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "dlpifake: poll: %s\n", std::strerror(errno));
            return -1;
        }
        for (size_t i = 0; i < listeners.size(); i++) {
            if (!(pf[i].revents & POLLIN))
                continue;
            int c = ::accept4(listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                conns.push_back({c, i, dlpi_provider{drivers[i].nppa, -1}});
        }
        // Connections polled in this round are the first ones in conns.
        size_t polled = pf.size() - listeners.size();
        // Walks backwards so that erasing conns[j] moves no connection still to be handled;
        // connections accepted in this round sit past polled and wait for the next round.
        for (size_t j = polled; j-- > 0;) {
            if (!(pf[listeners.size() + j].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            conn &c = conns[j];
            ssize_t n = ::recv(c.fd, buf.data(), buf.size(), MSG_TRUNC);
            // Zero means the peer closed. An interrupted recv is left for the next round.
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                ::close(c.fd);
                conns.erase(conns.begin() + static_cast<long>(j));
                continue;
            }
            dlpi_msg req, reply;
            if (static_cast<size_t>(n) > buf.size() || dlpi_frame_decode(buf.data(), static_cast<size_t>(n), &req) < 0)
                continue;   // not a frame: dropped, as a driver drops garbage
            // A silent driver reads and drops everything, and a message without a control part
            // gets no answer.
            if (drivers[c.driver].silent || !dlpi_provider_answer(&c.prov, req, &reply))
                continue;
            // The outcome of send is not checked.
            std::vector<unsigned char> f = dlpi_frame_encode(reply);
            (void)::send(c.fd, f.data(), f.size(), MSG_NOSIGNAL);
        }
    }
}
