/*
 * Sets up the host side of a test connection. HostListener makes a listening Unix or loopback TCP
 * socket and owns it until it is destroyed. FakeHost runs a reader thread that splits the incoming
 * bytes into messages at an end character and stores them under a mutex. For each message whose
 * request code is in the answer map, it writes the mapped reply. Its destructor ends the thread's
 * blocking read before joining it.
 */
#include "support/host_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zwtest {

HostListener HostListener::unix_socket(const std::string &prefix, const std::string &name)
{
    HostListener h;
    h.dir_ = std::make_unique<TempDir>(prefix);
    std::string path = *h.dir_ / name;
    sockaddr_un sa{};
    // sun_path must hold the path and its terminating NUL. A path of sizeof sun_path bytes or more
    // is therefore refused, and h comes back with fd_ still -1.
    if (!h.dir_->ok() || path.size() >= sizeof sa.sun_path)
        return h;
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return h;
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(s, 1) != 0) {
        ::close(s);
        return h;
    }
    h.fd_ = s;
    h.address_ = "unix:" + path;
    return h;
}

HostListener HostListener::tcp_loopback()
{
    HostListener h;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return h;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The port stays 0 from the value-initialised sa, so bind takes one the system picks;
    // getsockname then reads it back into sa.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(s, 1) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        ::close(s);
        return h;
    }
    h.fd_ = s;
    h.address_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    return h;
}

HostListener::HostListener(HostListener &&o) noexcept
    : dir_(std::move(o.dir_)), fd_(o.fd_), address_(std::move(o.address_))
{
    // Without this, the moved-from object's destructor would close the socket the new object now
    // owns.
    o.fd_ = -1;
}

HostListener::~HostListener()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int HostListener::accept() const
{
    return fd_ >= 0 ? ::accept(fd_, nullptr, nullptr) : -1;
}

FakeHost::FakeHost(int from, int reply, char end, std::map<int, std::string> answers, int writer)
    : from_(from), reply_(reply), end_(end), writer_(writer), answers_(std::move(answers))
{
    thread_ = std::thread([this] { run(); });
}

FakeHost::~FakeHost()
{
    // These calls must come before join, which would otherwise wait forever on run's blocking
    // read. Closing the pipe's writer makes that read see end-of-file, and shutdown does the same
    // for a socket.
    if (writer_ >= 0)
        ::close(writer_);
    ::shutdown(from_, SHUT_RDWR);
    ::close(from_);
    thread_.join();
}

std::vector<std::string> FakeHost::messages()
{
    std::lock_guard<std::mutex> l(m_);
    return msgs_;
}

void FakeHost::run()
{
    std::string buf;
    char b[512];
    for (;;) {
        ssize_t n = ::read(from_, b, sizeof b);
        if (n <= 0)
            return;
        buf.append(b, static_cast<size_t>(n));
        size_t p;
        // With end '\n', a buffer "a\nb" yields the message "a\n" and keeps "b" until a later read
        // completes it.
        while ((p = buf.find(end_)) != std::string::npos) {
            std::string msg = buf.substr(0, p + 1);
            buf.erase(0, p + 1);
            {
                std::lock_guard<std::mutex> l(m_);
                msgs_.push_back(msg);
            }
            auto it = answers_.find(request_code(msg));
            // A failed reply write stops the thread; messages read afterwards are not recorded.
            if (it != answers_.end() && ::write(reply_, it->second.data(), it->second.size()) < 0)
                return;
        }
    }
}

int FakeHost::request_code(const std::string &msg)
{
    size_t p = msg.find("'SYNCFUNC', ");
    if (p != std::string::npos)
        return std::atoi(msg.c_str() + p + 12);
    p = msg.find("\"SYNCFUNC\" ,\"");
    if (p != std::string::npos)
        return std::atoi(msg.c_str() + p + 13);
    return -1;
}

} // namespace zwtest
