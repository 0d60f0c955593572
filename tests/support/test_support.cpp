// The test-support library itself: scratch directories go away whatever a
// test left in them, the fake host hears and answers, and the fault injector
// fails exactly the call it is told to.
#include "support/capture.h"
#include "support/host_socket.h"
#include "support/run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(TempDir, MadeFreshAndRemovedWithWhatItHolds)
{
    std::string kept;
    {
        zwtest::TempDir a("zw-support-"), b("zw-support-");
        ASSERT_TRUE(a.ok());
        ASSERT_TRUE(b.ok());
        EXPECT_NE(a.path, b.path);
        EXPECT_EQ(a.path.rfind("/tmp/zw-support-", 0), 0u);
        EXPECT_TRUE(fs::is_directory(a.path));
        EXPECT_EQ(a / "x", a.path + "/x");
        fs::create_directories(a / "d/e");
        std::ofstream(a / "d/e/f") << "data";
        kept = a.path;
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, ADirectoryMadeUnwritableInsideGoesToo)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    std::string kept;
    {
        zwtest::TempDir a("zw-support-");
        ASSERT_TRUE(a.ok());
        fs::create_directories(a / "d/e");
        std::ofstream(a / "d/e/f") << "data";
        ASSERT_EQ(::chmod((a / "d/e").c_str(), 0500), 0);
        ASSERT_EQ(::chmod((a / "d").c_str(), 0), 0);
        kept = a.path;
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, DefaultPrefixNamesTheTestProgram)
{
    zwtest::TempDir t;
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.path.rfind(std::string("/tmp/zw-") + program_invocation_short_name + "-", 0), 0u) << t.path;
}

TEST(TempDir, NoDirectoryWhereNoneCanBeMade)
{
    zwtest::TempDir t("no/such/place/");
    EXPECT_FALSE(t.ok());
    EXPECT_TRUE(t.path.empty());
}

TEST(TempDir, AForkedChildLeavesItsParentsDirectoryAlone)
{
    zwtest::TempDir t("zw-support-");
    ASSERT_TRUE(t.ok());
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's copy of the object goes, as it would where a child
        // unwinds; the directory belongs to the parent. exit() then runs the
        // exit handlers, which must not remove it either.
        t.~TempDir();
        std::exit(0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_TRUE(fs::is_directory(t.path));
}

TEST(TempDir, AProcessThatExitsRemovesItsOwn)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(p[0]);
        auto *t = new zwtest::TempDir("zw-support-");  // never destroyed
        std::string path = t->path + "\n";
        if (::write(p[1], path.data(), path.size()) < 0)
            ::_exit(2);
        std::exit(0);
    }
    ::close(p[1]);
    std::string got;
    char b[256];
    ssize_t n;
    while ((n = ::read(p[0], b, sizeof b)) > 0)
        got.append(b, static_cast<size_t>(n));
    ::close(p[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_FALSE(got.empty());
    got.pop_back();
    EXPECT_EQ(got.rfind("/tmp/zw-support-", 0), 0u);
    EXPECT_FALSE(fs::exists(got));
}

TEST(Capture, StdioAndDescriptorWritesAndTheDescriptorPutBack)
{
    bool ok = false;
    std::string got = zwtest::capture_fd(
        1,
        [] {
            if (::write(1, "one ", 4) != 4)
                std::abort();
            std::printf("two ");  // still in stdio's buffer when the code ends
            std::fputs("three", stdout);
        },
        &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, "one two three");
    // Standard output is the test's own again.
    struct stat before {}, after {};
    std::string again = zwtest::capture_fd(1, [&] { ::fstat(1, &before); });
    ::fstat(1, &after);
    EXPECT_TRUE(again.empty());
    EXPECT_FALSE(before.st_ino == after.st_ino && before.st_dev == after.st_dev);
}

TEST(FakeHost, RequestCodesInBothForms)
{
    EXPECT_EQ(zwtest::FakeHost::request_code("tevla('SYNCFUNC', 13, 77,'Yes ')\n"), 13);
    EXPECT_EQ(zwtest::FakeHost::request_code("4 ,\"tevla\" ,\"SYNCFUNC\" ,\"22\" ,\"77\" ,\"pw90\"\x1b"), 22);
    EXPECT_EQ(zwtest::FakeHost::request_code("macrold('/t/x'):$dum x\n"), -1);
}

TEST(FakeHost, OverAUnixSocketRecordsAndAnswers)
{
    auto l = zwtest::HostListener::unix_socket("zw-support-");
    ASSERT_TRUE(l.ok());
    ASSERT_EQ(l.address().rfind("unix:" + l.dir() + "/", 0), 0u) << l.address();
    const std::string path = l.address().substr(5);
    int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    int conn = l.accept();
    ASSERT_GE(conn, 0);
    int reply[2];
    ASSERT_EQ(::pipe(reply), 0);
    std::vector<std::string> heard;
    {
        zwtest::FakeHost host(conn, reply[1], '\n', {{9, "answer\n"}});
        const std::string sent = "tevla('SYNCFUNC', 9, 1)\nnot a request\ntevla('SYNCFUNC', 3, 1)\n";
        ASSERT_EQ(::write(c, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        char b[16] = {};
        ASSERT_EQ(::read(reply[0], b, 7), 7);  // only request 9 has an answer
        EXPECT_STREQ(b, "answer\n");
        for (int i = 0; i < 400 && host.messages().size() < 3; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        heard = host.messages();
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"tevla('SYNCFUNC', 9, 1)\n", "not a request\n",
                                               "tevla('SYNCFUNC', 3, 1)\n"}));
    ::close(c);
    ::close(reply[0]);
    ::close(reply[1]);
    const std::string dir = l.dir();
    {
        auto gone = std::move(l);
    }
    EXPECT_FALSE(fs::exists(dir));
}

TEST(HostListener, TcpLoopbackAcceptsAConnection)
{
    auto l = zwtest::HostListener::tcp_loopback();
    ASSERT_TRUE(l.ok());
    ASSERT_EQ(l.address().rfind("127.0.0.1:", 0), 0u);
    int port = std::atoi(l.address().c_str() + 10);
    ASSERT_GT(port, 0);
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    int conn = l.accept();
    ASSERT_GE(conn, 0);
    ASSERT_EQ(::write(c, "x", 1), 1);
    char b = 0;
    EXPECT_EQ(::read(conn, &b, 1), 1);
    EXPECT_EQ(b, 'x');
    ::close(c);
    ::close(conn);
}

#ifdef ZW_FAULTS_LIB
// Runs a program with the injector loaded; its status and error output.
struct Outcome {
    int status;
    std::string err;
};

Outcome with_fault(const std::string &fault, const std::vector<std::string> &argv)
{
    zwtest::TempDir t("zw-support-");
    std::string err = t / "err";
    int st = zwtest::run_quiet(argv, {"LD_PRELOAD=" ZW_FAULTS_LIB, "ZW_FAULT=" + fault}, err);
    std::ifstream in(err);
    std::string e((std::istreambuf_iterator<char>(in)), {});
    return {st, e};
}

TEST(Faults, OnlyThePlannedCallFails)
{
    zwtest::TempDir t("zw-support-");
    std::string f = t / "data.bin";
    std::ofstream(f) << std::string(100000, 'a');
    const struct {
        const char *fault;
        bool fails;
    } cases[] = {
        {"", false},                      // no plan: nothing fails
        {"open:/data.bin:1", true},       // the first open of the file
        {"open:/other:1", false},         // another suffix
        {"open:/data.bin:2", false},      // cat opens it once
        {"read:/data.bin:1", true},       // its first read
        {"read:/data.bin:1000", false},   // there are not that many reads
        {"read-at:/data.bin:0", true},    // every read from the start
        {"read-at:/data.bin:200000", false},  // beyond what cat reads
        {"bogus", false},                 // a plan it cannot read
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        Outcome r = with_fault(c.fault, {"cat", f});
        EXPECT_EQ(r.status != 0, c.fails) << r.err;
        if (c.fails) {
            EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
        }
    }
    // A write that reaches the planned offset of the output fails; one
    // that stops short of it does not.
    const std::vector<std::string> dd{"dd", "bs=1000", "status=none", "if=" + f, "of=" + (t / "out.bin")};
    Outcome w = with_fault("write-at:/out.bin:4096", dd);
    EXPECT_NE(w.status, 0);
    EXPECT_NE(w.err.find("Input/output error"), std::string::npos) << w.err;
    EXPECT_EQ(fs::file_size(t / "out.bin"), 5000u);  // five blocks began before 4096
    EXPECT_EQ(with_fault("write-at:/out.bin:100000", dd).status, 0);
    EXPECT_EQ(fs::file_size(t / "out.bin"), 100000u);
}
#endif

} // namespace
