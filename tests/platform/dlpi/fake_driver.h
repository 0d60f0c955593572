// A fake network driver in a child process of the test, listening in a
// temporary directory that the test back end of the data link layer is
// pointed at (ZW_DLPI_TESTDIR) while the object lives.
#pragma once

#include "dlpi/dlpi.h"
#include "dlpi/provider.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

class FakeDriver {
public:
    explicit FakeDriver(const std::vector<dlpi_fake_driver> &drivers)
    {
        if (!tmp_.ok())
            std::abort();
        dir = tmp_.path;
        int p[2];
        if (pipe(p) < 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(p[0]);
            dlpi_fake_serve(dir, drivers, p[1]);
            _exit(1);
        }
        close(p[1]);
        // Wait for the driver to listen (or to fail), however loaded the machine.
        struct pollfd pf = {p[0], POLLIN, 0};
        char buf[8] = {};
        if (poll(&pf, 1, 60000) == 1)
            ready = read(p[0], buf, sizeof buf) == 6;
        close(p[0]);
        setenv(DLPI_TESTDIR_ENV, dir.c_str(), 1);
    }
    ~FakeDriver()
    {
        unsetenv(DLPI_TESTDIR_ENV);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    FakeDriver(const FakeDriver &) = delete;
    FakeDriver &operator=(const FakeDriver &) = delete;

    std::string dir;
    bool ready = false;

private:
    zwtest::TempDir tmp_{"dlpi."};
    pid_t pid_ = -1;
};

// A driver end made by the test itself, to send the stream any frame.
class RawDriver {
public:
    RawDriver()
    {
        if (!tmp_.ok())
            std::abort();
        dir = tmp_.path;
        listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::string p = dir + "/raw";
        std::strncpy(sa.sun_path, p.c_str(), sizeof sa.sun_path - 1);
        if (bind(listener, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 || listen(listener, 4) < 0)
            std::abort();
        setenv(DLPI_TESTDIR_ENV, dir.c_str(), 1);
        fd = dlpi_open("/dev/raw", O_RDWR);
        peer = accept(listener, nullptr, nullptr);
    }
    ~RawDriver()
    {
        unsetenv(DLPI_TESTDIR_ENV);
        if (fd >= 0)
            dlpi_close(fd);
        if (peer >= 0)
            close(peer);
        close(listener);
    }
    void send_frame(const std::vector<unsigned char> &f)
    {
        ASSERT_EQ(send(peer, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
    }

    zwtest::TempDir tmp_{"dlpiraw."};
    std::string dir;
    int listener = -1, fd = -1, peer = -1;
};

