// libhostlink: both transports deliver lines in order; a broken or missing
// connection drops lines without a crash.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over

#include "hostlink/hostlink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {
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
    char dir[] = "/tmp/hostlink.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/host";
    int ls = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, path.c_str());
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    ASSERT_EQ(initZeltComm(("unix:" + path).c_str()), 0);
    EXPECT_EQ(zeltCommOpen(), 1);
    int c = accept(ls, nullptr, nullptr);
    std::string want;
    for (int i = 0; i < 200; i++) {
        std::string line = "line " + std::to_string(i) + " " + std::string(static_cast<size_t>(i), 'x') + "\n";
        want += line;
        ASSERT_EQ(sendToZelt(line.c_str()), 0);
    }
    closeZeltComm();
    EXPECT_EQ(read_all(c), want);
    close(c);
    close(ls);
    unlink(path.c_str());
    rmdir(dir);
}

TEST(Hostlink, TcpLoopback)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    socklen_t len = sizeof sa;
    getsockname(ls, reinterpret_cast<sockaddr *>(&sa), &len);
    std::string text = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    ASSERT_EQ(initZeltComm(text.c_str()), 0);
    int c = accept(ls, nullptr, nullptr);
    ASSERT_EQ(sendToZelt("tevla('SYNCFUNC', 2, 1)\n"), 0);
    closeZeltComm();
    EXPECT_EQ(read_all(c), "tevla('SYNCFUNC', 2, 1)\n");
    close(c);
    close(ls);
}

TEST(Hostlink, BrokenAndMissingConnections)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(initZeltComm("unix:/nonexistent/dir/sock"), -1);
    EXPECT_EQ(initZeltComm("nocolon"), -1);
    EXPECT_EQ(initZeltComm("unix:"), -1);
    EXPECT_EQ(sendToZelt("dropped\n"), -1);
    EXPECT_EQ(sendToZelt("dropped\n"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("nocolon"), std::string::npos);

    // A connection whose peer goes away: lines are dropped, one message.
    char dir[] = "/tmp/hostlink.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/host";
    int ls = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, path.c_str());
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    ASSERT_EQ(initZeltComm(("unix:" + path).c_str()), 0);
    close(accept(ls, nullptr, nullptr));
    testing::internal::CaptureStderr();
    int failures = 0;
    for (int i = 0; i < 10; i++)
        failures += sendToZelt("to nobody\n") < 0;
    err = testing::internal::GetCapturedStderr();
    EXPECT_GE(failures, 9);
    EXPECT_EQ(zeltCommOpen(), 0);
    size_t first = err.find("connection lost");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(err.find("connection lost", first + 1), std::string::npos);  // reported once
    close(ls);
    unlink(path.c_str());
    rmdir(dir);
}
