// netprobe against fake drivers: the lines printed for a table of machines,
// the requests sent, and every way an acknowledgement can fail.
#include "utils/netprobe.h"

#include "fake_driver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

namespace {

// Writes each value as four bytes, most significant first: be32({258}) gives 0, 0, 1, 2.
bytes be32(std::initializer_list<uint32_t> v)
{
    bytes b;
    for (uint32_t x : v)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(x >> s));
    return b;
}

// Standard error of a piece of code, through a temporary file.
class StderrCapture {
public:
    // Flushes stderr first so text buffered before the capture goes to the real standard error,
    // keeps a duplicate of descriptor 2 and points 2 at an anonymous temporary file. finish() must
    // be called once to put descriptor 2 back; nothing else restores it.
    StderrCapture()
    {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    std::string finish()
    {
        // Flushed before the descriptor is put back, or text still in stdio's buffer would land on
        // the restored standard error instead of the file.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::string s;
        std::rewind(file_);
        int c;
        while ((c = std::fgetc(file_)) != EOF)
            s.push_back(static_cast<char>(c));
        std::fclose(file_);
        return s;
    }

private:
    FILE *file_;
    int saved_;
};

// Runs netprobe_run with its listing going to a memory stream and its standard error captured,
// returning the listing and storing the error text in *err.
std::string probe(const char *const *devs, size_t n, std::string *err)
{
    char *ob = nullptr;
    size_t on = 0;
    FILE *out = open_memstream(&ob, &on);
    StderrCapture cap;
    netprobe_run(devs, n, out);
    *err = cap.finish();
    // ob and on hold the final contents only after the stream is closed.
    std::fclose(out);
    std::string s(ob, on);
    std::free(ob);
    return s;
}

// Does nothing; being installed with no SA_RESTART flag is what lets SIGUSR1 interrupt a blocking
// receive with EINTR instead of ending the process.
extern "C" void on_usr1(int) {}

} // namespace

// Each machine lists fake drivers with their interface counts. The expected lines follow the order
// of netprobe_devices, not of the table: in "all three" hme comes first though it was given last,
// a driver with no interfaces prints nothing, and eth is not probed at all.
TEST(Netprobe, MachinesOfFakeDrivers)
{
    struct machine {
        const char *what;
        std::vector<dlpi_fake_driver> drivers;
        const char *want;
    } machines[] = {
        {"two interfaces on the first driver", {{"hme", 2, false}}, "/dev/hme0\n/dev/hme1\n"},
        {"no driver can be opened", {}, ""},
        {"a driver with none", {{"hme", 0, false}, {"le", 1, false}}, "/dev/le0\n"},
        {"all three", {{"ie", 2, false}, {"le", 3, false}, {"hme", 1, false}},
         "/dev/hme0\n/dev/le0\n/dev/le1\n/dev/le2\n/dev/ie0\n/dev/ie1\n"},
        {"other names are not probed", {{"eth", 4, false}, {"ie", 1, false}}, "/dev/ie0\n"},
    };
    for (const auto &m : machines) {
        FakeDriver fake(m.drivers);
        ASSERT_TRUE(fake.ready) << m.what;
        std::string err;
        EXPECT_EQ(probe(netprobe_devices, netprobe_ndevices, &err), m.want) << m.what;
        EXPECT_EQ(err, "") << m.what;
    }
}

TEST(Netprobe, ExitStatusIsTheArgumentCount)
{
    FakeDriver fake({});
    ASSERT_TRUE(fake.ready);
    char a0[] = "netprobe", a1[] = "x", a2[] = "y";
    char *one[] = {a0, nullptr}, *three[] = {a0, a1, a2, nullptr};
    EXPECT_EQ(netprobe_main(1, one), 1);
    EXPECT_EQ(netprobe_main(3, three), 3);
}

// The attach request carries 258 in its last four bytes as 0, 0, 1, 2; the detach request is four
// control bytes shorter.
TEST(Netprobe, RequestsOnTheWire)
{
    RawDriver d;
    ASSERT_GE(d.peer, 0);
    unsigned char got[64];
    ASSERT_EQ(dlattachreq(d.fd, 258), 0);
    ASSERT_EQ(recv(d.peer, got, sizeof got, 0), 20);
    // Normal priority, 8 control bytes, no data part.
    EXPECT_EQ(bytes(got, got + 20), (bytes{0, 0, 0, 0, 0, 0, 0, 8, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 11, 0, 0, 1, 2}));
    ASSERT_EQ(dldetachreq(d.fd), 0);
    ASSERT_EQ(recv(d.peer, got, sizeof got, 0), 16);
    EXPECT_EQ(bytes(got, got + 16), (bytes{0, 0, 0, 0, 0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 12}));
}

// Each case builds one message, has the fake driver send it, then calls dlokack on it. Only the
// first case is accepted; the same bytes at normal priority fail with EIO, and the malformed
// messages fail either through errno alone or with a message on standard error.
TEST(Netprobe, AcknowledgementsTable)
{
    struct tcase {
        const char *what;
        bool hipri;
        bool has_ctl;
        bytes ctl;
        bytes data;      // a data part when not empty
        int rc;
        int err;         // errno after a failure (0: not checked)
        const char *msg; // start of the message on standard error, "" for none
    } cases[] = {
        {"OK", true, true, be32({6, 11}), {}, 0, 0, ""},
        {"OK at normal priority", false, true, be32({6, 11}), {}, -1, EIO, ""},
        {"bad point of attachment", true, true, be32({8, 11, 8, 0}), {}, -1, ENXIO, ""},
        {"other error", true, true, be32({8, 11, 3, 0}), {}, -1, EIO, ""},
        {"OK cut short", true, true, {0, 0, 0, 6, 0, 0}, {}, -1, EIO, ""},
        {"error ack cut short", true, true, be32({8, 11, 8}), {}, -1, EIO, ""},
        {"tiny control", true, true, {0, 6}, {}, -1, 0,
         "length of control data from getmsg unexpectedly short in dlokack: "},
        {"no control", true, false, {}, {1}, -1, 0, "getmsg had more data in dlokack: "},
        {"too much control", true, true, be32({6, 11, 0, 0, 0}), {}, -1, 0, "getmsg had more control in dlokack: "},
        {"data too", true, true, be32({6, 11}), {1, 2}, -1, 0, "getmsg had more data in dlokack: "},
        {"both", true, true, be32({6, 11, 0, 0, 0}), {1, 2}, -1, 0,
         "getmsg had more control and data in dlokack: "},
    };
    for (const auto &c : cases) {
        RawDriver d;
        ASSERT_GE(d.peer, 0);
        dlpi_msg m;
        m.hipri = c.hipri;
        m.has_ctl = c.has_ctl;
        m.ctl = c.ctl;
        m.has_data = !c.data.empty();
        m.data = c.data;
        // The frame is queued before dlokack runs, so its receive finds a message waiting.
        d.send_frame(dlpi_frame_encode(m));
        char buf[DL_ERROR_ACK_SIZE];
        StderrCapture cap;
        // Cleared so a stale errno cannot pass a check, and saved at once because finish() makes
        // calls of its own that may change it.
        errno = 0;
        int rc = dlokack(d.fd, buf);
        int e = errno;
        std::string err = cap.finish();
        EXPECT_EQ(rc, c.rc) << c.what;
        if (c.err) {
            EXPECT_EQ(e, c.err) << c.what;
        }
        if (*c.msg) {
            EXPECT_EQ(err.rfind(c.msg, 0), 0u) << c.what << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.what;
        }
        // The alarm is off and its handler put back.
        EXPECT_EQ(alarm(0), 0u) << c.what;
        struct sigaction now {};
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << c.what;
    }
}

TEST(Netprobe, FailedReceivesAreReportedWithTheSystemError)
{
    {
        RawDriver d;
        // With the peer end closed the receive fails, and the expected text ends with
        // strerror(ENXIO).
        close(d.peer);
        d.peer = -1;
        char buf[DL_ERROR_ACK_SIZE];
        StderrCapture cap;
        EXPECT_EQ(dlokack(d.fd, buf), -1);
        EXPECT_EQ(cap.finish(), std::string("getmsg failed in dlokack: ") + std::strerror(ENXIO) + "\n");
    }
    {
        // Another signal stands in for the alarm (which the slow command-line
        // test waits for); the wait ends the same way.
        RawDriver d;
        struct sigaction sa {}, old {};
        sa.sa_handler = on_usr1;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
        timer_t tid;
        struct sigevent ev {};
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGUSR1;
        ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &tid), 0);
        struct itimerspec its {};
        // Fires after 100 ms and then every 100 ms, so a signal that lands before dlokack starts
        // waiting is followed by another that interrupts the wait.
        its.it_value.tv_nsec = 100 * 1000 * 1000;
        its.it_interval.tv_nsec = 100 * 1000 * 1000;
        ASSERT_EQ(timer_settime(tid, 0, &its, nullptr), 0);
        char buf[DL_ERROR_ACK_SIZE];
        StderrCapture cap;
        int rc = dlokack(d.fd, buf);
        std::string err = cap.finish();
        // The timer and the old handler are put back before any check, so later tests never see
        // SIGUSR1 handled here.
        timer_delete(tid);
        sigaction(SIGUSR1, &old, nullptr);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, std::string("getmsg failed in dlokack: ") + std::strerror(EINTR) + "\n");
    }
}
