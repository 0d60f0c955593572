// The data link layer: message frames, the provider's answers, the Linux
// interface lookup on a made-up sysfs tree and on the machine's own, and
// streams on both back ends.
#include "dlpi/dlpi.h"
#include "dlpi/provider.h"
#include "fake_driver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// Packs each value as four bytes, most significant first: be32({11, 2}) gives 0,0,0,11,0,0,0,2.
bytes be32(std::initializer_list<uint32_t> v)
{
    bytes b;
    for (uint32_t x : v)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(x >> s));
    return b;
}

// Builds a message with only the control part set. The data part keeps dlpi_msg's defaults.
dlpi_msg ctl_msg(const bytes &ctl, bool hipri = false)
{
    dlpi_msg m;
    m.hipri = hipri;
    m.has_ctl = true;
    m.ctl = ctl;
    return m;
}

} // namespace

// The expected bytes show the frame layout. A flag word comes first (1 for high priority). Then
// come the control and data lengths, each big-endian, where 0xffffffff (-1) marks an absent part.
// The control bytes follow, then the data bytes. A three-byte control message with no data
// therefore takes 4+4+4+3 = 15 bytes.
TEST(DlpiFrame, LayoutByHand)
{
    dlpi_msg m = ctl_msg({1, 2, 3}, true);
    EXPECT_EQ(dlpi_frame_encode(m), (bytes{0, 0, 0, 1, 0, 0, 0, 3, 0xff, 0xff, 0xff, 0xff, 1, 2, 3}));
    dlpi_msg d;
    d.has_data = true;
    d.data = {9, 8};
    EXPECT_EQ(dlpi_frame_encode(d), (bytes{0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2, 9, 8}));
    dlpi_msg back;
    auto f = dlpi_frame_encode(d);
    // The round trip must bring the absent control part back as has_ctl false, not as an empty
    // control part.
    ASSERT_EQ(dlpi_frame_decode(f.data(), f.size(), &back), 0);
    EXPECT_FALSE(back.hipri);
    EXPECT_FALSE(back.has_ctl);
    EXPECT_TRUE(back.has_data);
    EXPECT_EQ(back.data, (bytes{9, 8}));
}

TEST(DlpiFrame, MalformedFramesAreRefused)
{
    // Each frame must be refused. Only -1 means an absent part, so -2 and 0x80000000 are not taken
    // as lengths. The last case gives two lengths far beyond the 13 bytes actually present.
    const bytes bad[] = {
        {},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                                // short head
        {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0},                             // unknown flag
        {0, 0, 0, 0, 0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff, 1, 2, 3},        // control longer than the frame
        {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3},                    // bytes left over
        {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 0},                 // length -2
        {0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0},                          // huge negative length
        {0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0},  // huge lengths
    };
    for (const auto &b : bad) {
        dlpi_msg m;
        // The size is streamed so that a failure names the case.
        EXPECT_EQ(dlpi_frame_decode(b.data(), b.size(), &m), -1) << b.size();
    }
}

// The steps run in order against one provider, so state carries over. "attach 1" succeeds only
// because nothing is attached, "attach twice" is refused because it is, and the detach that
// follows makes "attach 0 again" succeed.
TEST(DlpiProvider, AnswersToRequests)
{
    struct step {
        const char *what;
        bytes ctl;
        bytes want;
    };
    // An error reply is four words: ERR, the refused primitive, a code, and 0. Code 3 comes back
    // when the state forbids the request, 8 for a point of attachment out of range, and 9 for a
    // short or unknown request.
    const uint32_t OK = 6, ERR = 8, ATT = 11, DET = 12;
    const std::vector<step> steps = {
        {"detach while unattached", be32({DET}), be32({ERR, DET, 3, 0})},
        {"attach 2 of 2", be32({ATT, 2}), be32({ERR, ATT, 8, 0})},
        {"attach huge", be32({ATT, 0xffffffff}), be32({ERR, ATT, 8, 0})},
        {"attach short", be32({ATT}), be32({ERR, ATT, 9, 0})},
        {"attach 1", be32({ATT, 1}), be32({OK, ATT})},
        {"attach twice", be32({ATT, 0}), be32({ERR, ATT, 3, 0})},
        {"detach", be32({DET}), be32({OK, DET})},
        {"attach 0 again", be32({ATT, 0}), be32({OK, ATT})},
        {"unknown primitive", be32({0x55}), be32({ERR, 0x55, 9, 0})},
        {"too short for a primitive", {0, 0, 11}, be32({ERR, 0, 9, 0})},
    };
    // With 2 as the first field, points 0 and 1 are valid and both 2 and 0xffffffff are refused.
    // The first step's refused detach shows that the provider starts unattached.
    dlpi_provider p{2, -1};
    for (const auto &s : steps) {
        dlpi_msg reply;
        // Every control request gets an answer, and each answer is high priority and control only.
        ASSERT_TRUE(dlpi_provider_answer(&p, ctl_msg(s.ctl), &reply)) << s.what;
        EXPECT_TRUE(reply.hipri) << s.what;
        EXPECT_TRUE(reply.has_ctl) << s.what;
        EXPECT_FALSE(reply.has_data) << s.what;
        EXPECT_EQ(reply.ctl, s.want) << s.what;
    }
    dlpi_msg data_only, reply;
    data_only.has_data = true;
    data_only.data = {1};
    // A message with no control part gets no answer at all, so dlpi_provider_answer returns false.
    EXPECT_FALSE(dlpi_provider_answer(&p, data_only, &reply));
}

TEST(DlpiNames, DriverNameOfAPath)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/dev/hme", "hme"}, {"le", "le"}, {"/dev/net/ie", "ie"}, {"/dev/", ""}, {"/dev/..", ""}, {"", ""}};
    // The driver name is the last path component. "/dev/", "/dev/.." and "" all give an empty
    // name.
    for (const auto &c : cases)
        EXPECT_EQ(dlpi_driver_name(c.first), c.second) << c.first;
    EXPECT_EQ(dlpi_driver_name(nullptr), "");
}

// The text is split at its last colon, so "a:b:3" names "a:b". After the colon comes either a
// decimal count or "silent", which gives 0 and silent. Refused cases: no colon, an empty name or
// count, a sign or trailing characters, a slash or ".." as the name, and a count too large for an
// int.
TEST(DlpiNames, FakeDriverArguments)
{
    struct tcase {
        const char *text;
        int rc;
        const char *name;
        int nppa;
        bool silent;
    } cases[] = {
        {"hme:2", 0, "hme", 2, false},  {"le:0", 0, "le", 0, false},   {"ie:silent", 0, "ie", 0, true},
        {"a:b:3", 0, "a:b", 3, false},  {"hme", -1, "", 0, false},     {":2", -1, "", 0, false},
        {"hme:", -1, "", 0, false},     {"hme:-1", -1, "", 0, false},  {"hme:2x", -1, "", 0, false},
        {"x/y:1", -1, "", 0, false},    {"..:1", -1, "", 0, false},    {"hme:99999999999", -1, "", 0, false},
    };
    for (const auto &c : cases) {
        dlpi_fake_driver d;
        ASSERT_EQ(dlpi_fake_parse(c.text, &d), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(d.name, c.name) << c.text;
            EXPECT_EQ(d.nppa, c.nppa) << c.text;
            EXPECT_EQ(d.silent, c.silent) << c.text;
        }
    }
}

// An interface counts for a driver only if its type is 1 and the name of its device/driver link
// target equals the driver. So ib0 (type 32) is left out even though it is bound to hme, and virt0
// has no device link. The expected order eth0, eth1, eth3 agrees with both name and ifindex.
TEST(DlpiLinux, InterfacesOfADriverOnAMadeUpTree)
{
    zwtest::TempDir t("sysnet.");
    ASSERT_TRUE(t.ok());
    const fs::path root = t.path, net = root / "class/net";
    struct iface {
        const char *name, *type, *driver;
        int index;
    } ifs[] = {
        {"eth1", "1", "hme", 5}, {"eth0", "1", "hme", 3}, {"eth2", "1", "le", 4},
        {"wlan0", "1", "iwl", 6}, {"ib0", "32", "hme", 2}, {"virt0", "1", nullptr, 1}, {"eth3", "1", "hme", 10},
    };
    for (const auto &i : ifs) {
        fs::create_directories(net / i.name);
        std::ofstream(net / i.name / "type") << i.type << "\n";
        std::ofstream(net / i.name / "ifindex") << i.index << "\n";
        if (i.driver) {
            fs::create_directories(root / "bus/drivers" / i.driver);
            fs::create_directories(root / "devices" / i.name);
            fs::create_directory_symlink(root / "devices" / i.name, net / i.name / "device");
            fs::create_directory_symlink(root / "bus/drivers" / i.driver, root / "devices" / i.name / "driver");
        }
    }
    EXPECT_EQ(dlpi_linux_interfaces(net, "hme"), (std::vector<std::string>{"eth0", "eth1", "eth3"}));
    EXPECT_EQ(dlpi_linux_interfaces(net, "le"), (std::vector<std::string>{"eth2"}));
    EXPECT_TRUE(dlpi_linux_interfaces(net, "ie").empty());
    EXPECT_TRUE(dlpi_linux_interfaces(net, "").empty());
    // A missing directory gives an empty list, not an error.
    EXPECT_TRUE(dlpi_linux_interfaces(root / "none", "hme").empty());
}

TEST(DlpiLinux, MachineInterfacesAttachInOrder)
{
    // With the variable unset, dlpi_open uses the machine's own back end, not a test directory.
    unsetenv(DLPI_TESTDIR_ENV);
    errno = 0;
    EXPECT_EQ(dlpi_open("/dev/zz-no-such-driver", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    // The driver of the first Ethernet interface of this machine, if any.
    std::string driver;
    std::error_code ec;
    // The error_code overloads keep a missing /sys/class/net from throwing. The loop then sees no
    // entries and the test skips.
    for (const auto &e : fs::directory_iterator("/sys/class/net", ec)) {
        std::string d = fs::read_symlink(e.path() / "device/driver", ec).filename().string();
        // Takes the first driver, in directory order, that has at least one interface
        // dlpi_linux_interfaces accepts. Which driver that is depends on the machine.
        if (!ec && !d.empty() && !dlpi_linux_interfaces("/sys/class/net", d).empty()) {
            driver = d;
            break;
        }
    }
    if (driver.empty())
        GTEST_SKIP() << "no Ethernet interface bound to a driver on this machine";
    const int n = static_cast<int>(dlpi_linux_interfaces("/sys/class/net", driver).size());
    const std::string path = "/dev/" + driver;
    // Each point of attachment gets a fresh stream, because a second attach on one stream is
    // refused. ppa runs to n inclusive so that the one-past-the-end point must fail with
    // DL_BADPPA.
    for (int ppa = 0; ppa <= n; ppa++) {
        int fd = dlpi_open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << path;
        bytes req = be32({DL_ATTACH_REQ, static_cast<uint32_t>(ppa)});
        // strbuf is maxlen, len, buf. A put reads only len and buf.
        struct strbuf ctl = {0, static_cast<int>(req.size()), reinterpret_cast<char *>(req.data())};
        ASSERT_EQ(dlpi_putmsg(fd, &ctl, nullptr, 0), 0);
        char buf[16];
        // 16 bytes is enough for both possible answers: the 8-byte OK ack and the 16-byte error
        // ack.
        struct strbuf ack = {16, 0, buf};
        int flags = 0;
        ASSERT_EQ(dlpi_getmsg(fd, &ack, nullptr, &flags), 0);
        EXPECT_EQ(flags, RS_HIPRI);
        bytes got(buf, buf + ack.len);
        if (ppa < n)
            EXPECT_EQ(got, be32({DL_OK_ACK, DL_ATTACH_REQ})) << ppa;
        else
            EXPECT_EQ(got, be32({DL_ERROR_ACK, DL_ATTACH_REQ, DL_BADPPA, 0})) << ppa;
        EXPECT_EQ(dlpi_close(fd), 0);
    }
    // Requests without reading the answers: refused once the answers fill
    // the stream, never a hang.
    int fd = dlpi_open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    bytes req = be32({DL_DETACH_REQ});
    struct strbuf ctl = {0, static_cast<int>(req.size()), reinterpret_cast<char *>(req.data())};
    int i = 0, rc = 0;
    // Detach requests are sent and never read until putmsg fails. The cap of a million stops the
    // loop if the back end never refuses, and more than 10 must pass before the EAGAIN.
    for (; i < 1000000 && (rc = dlpi_putmsg(fd, &ctl, nullptr, 0)) == 0; i++) {
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GT(i, 10);
    EXPECT_EQ(dlpi_close(fd), 0);
}

namespace {

// An empty handler, so that SIGUSR1 interrupts a wait instead of ending the process.
extern "C" void on_usr1(int) {}

} // namespace

TEST(DlpiStream, PartsArriveAsSentAndLeftoversComeNext)
{
    RawDriver d;
    ASSERT_GE(d.fd, 0);
    ASSERT_GE(d.peer, 0);

    // Down the stream: the frame the driver receives.
    char c[] = "abcd";
    struct strbuf ctl = {0, 4, c};
    // Four control bytes with RS_HIPRI and no data must reach the driver as a 16-byte frame: flag
    // 1, length 4, length -1, then "abcd".
    ASSERT_EQ(dlpi_putmsg(d.fd, &ctl, nullptr, RS_HIPRI), 0);
    unsigned char got[64];
    ASSERT_EQ(recv(d.peer, got, sizeof got, 0), 16);
    EXPECT_EQ(bytes(got, got + 16), (bytes{0, 0, 0, 1, 0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff, 'a', 'b', 'c', 'd'}));

    // Up: a high-priority message with 16 control and 5 data bytes, read
    // with room for 4 control bytes, then the rest.
    dlpi_msg m = ctl_msg(be32({1, 2, 3, 4}), true);
    m.has_data = true;
    m.data = {'h', 'e', 'l', 'l', 'o'};
    d.send_frame(dlpi_frame_encode(m));
    char cb[64], db[64];
    // Room for 4 control bytes takes only the first of the four words, so getmsg returns MORECTL.
    // The 5 data bytes fit in 10 and are delivered at once.
    struct strbuf cs = {4, 0, cb}, ds = {10, 0, db};
    int flags = 0;
    ASSERT_EQ(dlpi_getmsg(d.fd, &cs, &ds, &flags), MORECTL);
    EXPECT_EQ(flags, RS_HIPRI);
    EXPECT_EQ(bytes(cb, cb + cs.len), be32({1}));
    EXPECT_EQ(std::string(db, static_cast<size_t>(ds.len)), "hello");
    cs.maxlen = 64;
    // The rest of the control part (12 bytes) comes next. ds.len is -1 because the data part was
    // already handed over.
    ASSERT_EQ(dlpi_getmsg(d.fd, &cs, &ds, &flags), 0);
    EXPECT_EQ(bytes(cb, cb + cs.len), be32({2, 3, 4}));
    EXPECT_EQ(ds.len, -1);

    // A data-only message read without a data buffer, then with one.
    dlpi_msg dm;
    dm.has_data = true;
    dm.data = {'x', 'y', 'z'};
    d.send_frame(dlpi_frame_encode(dm));
    cs.maxlen = 64;
    // With no data buffer the data waits, and MOREDATA says so. cs.len is -1 because the message
    // has no control part, and flags is 0 because it is not high priority.
    ASSERT_EQ(dlpi_getmsg(d.fd, &cs, nullptr, &flags), MOREDATA);
    EXPECT_EQ(cs.len, -1);
    EXPECT_EQ(flags, 0);
    ASSERT_EQ(dlpi_getmsg(d.fd, nullptr, &ds, &flags), 0);
    EXPECT_EQ(std::string(db, static_cast<size_t>(ds.len)), "xyz");

    // Both parts too long at once.
    dlpi_msg big = ctl_msg(bytes(40, 7));
    big.has_data = true;
    big.data = bytes(40, 8);
    d.send_frame(dlpi_frame_encode(big));
    cs.maxlen = 16;
    ds.maxlen = 16;
    // Both parts overflow 16 bytes at once, so both flags are set. The leftovers stay on d, which
    // is why the next checks use a second driver.
    EXPECT_EQ(dlpi_getmsg(d.fd, &cs, &ds, &flags), MORECTL | MOREDATA);

    // Something that is not a frame.
    RawDriver d2;
    // Five bytes is shorter than the 12-byte head, so this cannot be decoded and the read gives
    // EBADMSG.
    d2.send_frame({1, 2, 3, 4, 5});
    cs.maxlen = 16;
    EXPECT_EQ(dlpi_getmsg(d2.fd, &cs, nullptr, &flags), -1);
    EXPECT_EQ(errno, EBADMSG);
    // The driver gone.
    close(d2.peer);
    // Set to -1 so that RawDriver's destructor does not close the descriptor a second time.
    d2.peer = -1;
    EXPECT_EQ(dlpi_getmsg(d2.fd, &cs, nullptr, &flags), -1);
    EXPECT_EQ(errno, ENXIO);
    char one = 'q';
    struct strbuf oc = {0, 1, &one};
    EXPECT_EQ(dlpi_putmsg(d2.fd, &oc, nullptr, 0), -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST(DlpiStream, BadCallsAreRefused)
{
    RawDriver d;
    int flags = 0;
    char b[4];
    struct strbuf s = {4, 0, b};
    // 12345 is not a stream from dlpi_open, so the call gives EBADF.
    EXPECT_EQ(dlpi_getmsg(12345, &s, nullptr, &flags), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(dlpi_putmsg(d.fd, nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    struct strbuf absent = {0, -1, nullptr};
    // A len of -1 marks a part as absent, so a put with both parts absent is refused like one with
    // two null pointers.
    EXPECT_EQ(dlpi_putmsg(d.fd, &absent, &absent, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dlpi_putmsg(d.fd, &s, nullptr, 4), -1);   // unknown flag
    EXPECT_EQ(errno, EINVAL);
    // A control part of DLPI_FRAME_MAX bytes plus the frame head exceeds the limit.
    std::vector<char> huge(DLPI_FRAME_MAX);
    struct strbuf hs = {0, static_cast<int>(huge.size()), huge.data()};
    EXPECT_EQ(dlpi_putmsg(d.fd, &hs, nullptr, 0), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(dlpi_getmsg(d.fd, &s, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dlpi_close(12345), -1);
    // "/dev/" has an empty driver name. The second name has no socket in d's directory, which
    // RawDriver set up with "raw" alone.
    EXPECT_EQ(dlpi_open("/dev/", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dlpi_open("/dev/not-listening", O_RDWR), -1);
}

TEST(DlpiStream, ASignalInterruptsTheWait)
{
    RawDriver d;
    struct sigaction sa {}, old {};
    // sa_flags stays zero, so the handler is installed without SA_RESTART. That makes the blocked
    // getmsg return EINTR instead of resuming.
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    timer_t tid;
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGUSR1;
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &tid), 0);
    struct itimerspec its {};
    its.it_value.tv_nsec = 100 * 1000 * 1000;
    // The timer fires every 100 ms, so a tick that comes before getmsg starts waiting is followed
    // by another.
    its.it_interval.tv_nsec = 100 * 1000 * 1000;   // again, should the first come early
    ASSERT_EQ(timer_settime(tid, 0, &its, nullptr), 0);
    char b[16];
    struct strbuf s = {16, 0, b};
    int flags = 0;
    // The driver end never sends, so only the signal can end this wait.
    EXPECT_EQ(dlpi_getmsg(d.fd, &s, nullptr, &flags), -1);
    EXPECT_EQ(errno, EINTR);
    // The timer is deleted before the old disposition comes back, so no late tick can meet
    // SIGUSR1's default disposition, which ends the process.
    timer_delete(tid);
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(DlpiFake, StreamsToTheFakeDriver)
{
    // "hme" gets two points of attachment. "ie" accepts requests but never replies.
    FakeDriver fake({{"hme", 2, false}, {"ie", 0, true}});
    ASSERT_TRUE(fake.ready);
    auto attach = [](int fd, uint32_t ppa) {
        bytes req = be32({DL_ATTACH_REQ, ppa});
        struct strbuf ctl = {0, 8, reinterpret_cast<char *>(req.data())};
        return dlpi_putmsg(fd, &ctl, nullptr, 0);
    };
    // A failed read or a reply that is not high priority gives an empty result, so either shows up
    // as a mismatch in the comparison.
    auto ack = [](int fd) {
        char buf[16];
        struct strbuf s = {16, 0, buf};
        int flags = 0;
        if (dlpi_getmsg(fd, &s, nullptr, &flags) != 0 || flags != RS_HIPRI)
            return bytes{};
        return bytes(buf, buf + s.len);
    };
    int fd = dlpi_open("/dev/hme", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(attach(fd, 1), 0);
    EXPECT_EQ(ack(fd), be32({DL_OK_ACK, DL_ATTACH_REQ}));
    ASSERT_EQ(attach(fd, 0), 0);   // the same stream is attached already
    EXPECT_EQ(ack(fd), be32({DL_ERROR_ACK, DL_ATTACH_REQ, DL_OUTSTATE, 0}));
    dlpi_close(fd);
    fd = dlpi_open("/dev/hme", O_RDWR);   // a fresh stream
    ASSERT_EQ(attach(fd, 2), 0);
    // The fresh stream starts unattached. Point 2 is out of range for two points, and the refusal
    // leaves the stream free for the attach of 0 that follows.
    EXPECT_EQ(ack(fd), be32({DL_ERROR_ACK, DL_ATTACH_REQ, DL_BADPPA, 0}));
    ASSERT_EQ(attach(fd, 0), 0);
    EXPECT_EQ(ack(fd), be32({DL_OK_ACK, DL_ATTACH_REQ}));
    dlpi_close(fd);

    // "le" is not one of the fake driver's names, so the open fails.
    EXPECT_EQ(dlpi_open("/dev/le", O_RDWR), -1);   // no such driver

    // The silent driver takes the request and never answers.
    fd = dlpi_open("/dev/ie", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(attach(fd, 0), 0);
    struct pollfd pf = {fd, POLLIN, 0};
    // Nothing becomes readable within 300 ms, so the request stays unanswered.
    EXPECT_EQ(poll(&pf, 1, 300), 0);
    dlpi_close(fd);
}
