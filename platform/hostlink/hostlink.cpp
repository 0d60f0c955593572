// libhostlink: one stream connection to the host, opened once, written
// line by line.
#include "hostlink/hostlink.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int link_fd = -1;          // the open connection, or -1
// Set once a failure has been printed; it holds sendToZelt to at most one message until
// initZeltComm clears it.
bool link_reported = false; // a failure of this connection was reported
std::string link_text;      // what initZeltComm was given, for messages

// stdout is flushed first so that, when both streams share one output, the message lands after
// what was printed before it.
void say(const char *what, int err)
{
    std::fflush(stdout);
    std::fprintf(stderr, "hostlink: %s %s: %s\n", what, link_text.c_str(), std::strerror(err));
    std::fflush(stderr);
}

int connect_unix(const std::string &path)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating NUL, which is why the path must be shorter than
    // sun_path.
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
        std::fflush(stdout);
        std::fprintf(stderr, "hostlink: socket path of %s is empty or too long\n", link_text.c_str());
        return -1;
    }
    std::memcpy(sa.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        say("socket for", errno);
        return -1;
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        int err = errno;
        close(fd);
        say("cannot connect to", err);
        return -1;
    }
    return fd;
}

// Splits at the last colon and strips brackets. Example: "[::1]:5000" gives host "::1" and port
// "5000". Each resolved address is tried in turn; the first that connects wins, and err keeps the
// errno of the last failure.
int connect_tcp(const std::string &text)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) {
        std::fflush(stdout);
        std::fprintf(stderr, "hostlink: %s is neither unix:PATH nor HOST:PORT\n", text.c_str());
        return -1;
    }
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (gai != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "hostlink: cannot resolve %s: %s\n", text.c_str(), gai_strerror(gai));
        return -1;
    }
    int fd = -1;
    int err = 0;
    for (addrinfo *ai = res; ai; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int rc;
        do {
            rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0)
            break;
        err = errno;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) {
        say("cannot connect to", err);
        return -1;
    }
    int one = 1;
    // Requests are short lines that the host should see at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

// An earlier connection is closed first. On failure link_fd stays -1 and link_reported is set, so
// later sendToZelt calls return -1 without another message.
extern "C" int initZeltComm(const char *text)
{
    closeZeltComm();
    link_text = text ? text : "";
    link_reported = false;
    int fd;
    // rfind with position 0 tests whether the text starts with "unix:".
    if (link_text.rfind("unix:", 0) == 0)
        fd = connect_unix(link_text.substr(5));
    else
        fd = connect_tcp(link_text);
    if (fd < 0) {
        link_reported = true;
        return -1;
    }
    link_fd = fd;
    return 0;
}

// Loops because send may take only part of the line. A return of 0 counts as EPIPE; after a
// failure the connection is closed, so later calls take the no-connection path silently.
extern "C" int sendToZelt(const char *line)
{
    if (link_fd < 0) {
        if (!link_reported) {
            std::fflush(stdout);
            std::fprintf(stderr, "hostlink: no connection to the host, line dropped\n");
            link_reported = true;
        }
        return -1;
    }
    // A null line counts as sent, with nothing written.
    if (!line)
        return 0;
    size_t n = std::strlen(line);
    size_t done = 0;
    while (done < n) {
        ssize_t w = send(link_fd, line + done, n - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            int err = w < 0 ? errno : EPIPE;
            if (!link_reported)
                say("connection lost to", err);
            link_reported = true;
            close(link_fd);
            link_fd = -1;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return 0;
}

// link_reported is kept, so after an explicit close the next sendToZelt prints a message only if
// none was printed for this connection.
extern "C" int closeZeltComm(void)
{
    if (link_fd >= 0)
        close(link_fd);
    link_fd = -1;
    return 0;
}

// Returns 1 or 0.
extern "C" int zeltCommOpen(void)
{
    return link_fd >= 0;
}
