// The host's end of the front end's connection, for tests that play the
// host: a listening stream socket (a Unix socket in a scratch directory, or
// TCP on the loopback) and a fake host that records what the front end sends
// and answers its requests.
#pragma once

#include "support/temp_dir.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zwtest {

class HostListener {
public:
    // A Unix stream socket <scratch directory>/<name>, listening.
    static HostListener unix_socket(const std::string &prefix, const std::string &name = "s");
    // A TCP socket on 127.0.0.1 at a port the system picks, listening.
    static HostListener tcp_loopback();

    HostListener(HostListener &&) noexcept;
    HostListener &operator=(HostListener &&) = delete;
    HostListener(const HostListener &) = delete;
    ~HostListener();  // closes the socket and removes its directory

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // What the front end is given to connect: "unix:<path>" or "127.0.0.1:<port>".
    const std::string &address() const { return address_; }
    // The scratch directory of a Unix socket ("" for TCP).
    std::string dir() const { return dir_ ? dir_->path : std::string(); }
    // The next connection (blocks), or -1.
    int accept() const;

private:
    HostListener() = default;
    std::unique_ptr<TempDir> dir_;
    int fd_ = -1;
    std::string address_;
};

// A host on the other end of the front end's outgoing channel: records every
// message (lines ending in newline, or pipe messages ending in ESC) and
// answers the synchronous requests whose codes answers holds on the reply
// descriptor.
class FakeHost {
public:
    // writer: the other end of a pipe from, closed first so that the
    // host's read ends (a socket is shut down instead).
    FakeHost(int from, int reply, char end, std::map<int, std::string> answers, int writer = -1);
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;
    std::vector<std::string> messages();

    // The request code of a message in either form: after "SYNCFUNC', " or
    // the third field of a pipe message; -1 for other messages.
    static int request_code(const std::string &msg);

private:
    void run();
    int from_, reply_;
    char end_;
    int writer_;
    std::map<int, std::string> answers_;
    std::mutex m_;
    std::vector<std::string> msgs_;
    std::thread thread_;
};

} // namespace zwtest
