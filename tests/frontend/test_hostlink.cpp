// libhostlink: both transports deliver lines in order; a broken or missing
// connection drops lines without a crash.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over

#include "hostlink/hostlink.h"

#include "support/host_socket.h"

#include <unistd.h>

#include <string>

namespace {
// Reads until read returns 0 at end of file or -1 on error, appending each chunk, so it blocks
// until the peer closes; each test therefore calls closeZeltComm before reading.
std::string read_all(int fd)
{
    std::string s;
    char b[4096];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0)
        s.append(b, static_cast<size_t>(n));
    return s;
}
} // namespace

TEST(Hostlink, UnixSocketInOrder)
{
    auto host = zwtest::HostListener::unix_socket("hostlink.", "host");
    ASSERT_TRUE(host.ok());
    // A return of 0 means the connection to the listener's address was made.
    ASSERT_EQ(initZeltComm(host.address().c_str()), 0);
    EXPECT_EQ(zeltCommOpen(), 1);
    // The host accepts only after initZeltComm has returned, so the test relies on the connection
    // completing without the host accepting first.
    int c = host.accept();
    std::string want;
    for (int i = 0; i < 200; i++) {
        // Line i carries i 'x' characters, so the lines grow to about 200 bytes; comparing the
        // whole concatenation checks both order and completeness.
        std::string line = "line " + std::to_string(i) + " " + std::string(static_cast<size_t>(i), 'x') + "\n";
        want += line;
        ASSERT_EQ(sendToZelt(line.c_str()), 0);
    }
    // Closing ends the stream, so read_all can return.
    closeZeltComm();
    EXPECT_EQ(read_all(c), want);
    close(c);
}

TEST(Hostlink, TcpLoopback)
{
    auto host = zwtest::HostListener::tcp_loopback();
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(initZeltComm(host.address().c_str()), 0);
    int c = host.accept();
    ASSERT_EQ(sendToZelt("tevla('SYNCFUNC', 2, 1)\n"), 0);
    closeZeltComm();
    EXPECT_EQ(read_all(c), "tevla('SYNCFUNC', 2, 1)\n");
    close(c);
}

TEST(Hostlink, BrokenAndMissingConnections)
{
    // Stderr is captured so the diagnostic for the bad address can be checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(initZeltComm("unix:/nonexistent/dir/sock"), -1);
    EXPECT_EQ(initZeltComm("nocolon"), -1);
    EXPECT_EQ(initZeltComm("unix:"), -1);
    // With no open connection, sends report -1.
    EXPECT_EQ(sendToZelt("dropped\n"), -1);
    EXPECT_EQ(sendToZelt("dropped\n"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("nocolon"), std::string::npos);

    // A connection whose peer goes away: lines are dropped, one message.
    auto host = zwtest::HostListener::unix_socket("hostlink.", "host");
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(initZeltComm(host.address().c_str()), 0);
    // The peer closes at once, so later writes find no reader.
    close(host.accept());
    testing::internal::CaptureStderr();
    int failures = 0;
    for (int i = 0; i < 10; i++)
        failures += sendToZelt("to nobody\n") < 0;
    err = testing::internal::GetCapturedStderr();
    // The first write may still land in the socket buffer before the loss shows, so 9 of 10
    // failures are enough.
    EXPECT_GE(failures, 9);
    EXPECT_EQ(zeltCommOpen(), 0);
    size_t first = err.find("connection lost");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(err.find("connection lost", first + 1), std::string::npos);  // reported once
}
