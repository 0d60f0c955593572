// ttyacct: record layouts, the date text, the session table and the
// failures, driven through the library on files in a temporary directory.
#include "utils/ttyacct.h"
#include "utmp_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using fixture::local;

namespace {

using zwtest::TempDir;

// Sets TZ for its lifetime and, when it goes, restores the earlier value, or removes TZ if there
// was none; tzset() after each change makes the local-time functions read the new zone.
class Zone {
public:
    explicit Zone(const char *tz)
    {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

void write_file(const std::string &p, const std::vector<unsigned char> &b)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<unsigned char> read_file(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct run_result {
    int rc;
    std::string out, err;
};

// Calls ttyacct_account with both outputs going to memory streams and returns its status with the
// two texts; the buffers are only complete after fclose.
run_result run(const std::string &wtmp, const std::string &wtmpx, const std::string &save)
{
    char *ob = nullptr, *eb = nullptr;
    size_t on = 0, en = 0;
    FILE *out = open_memstream(&ob, &on);
    FILE *err = open_memstream(&eb, &en);
    run_result r;
    r.rc = ttyacct_account(wtmp.c_str(), wtmpx.c_str(), save.c_str(), out, err);
    std::fclose(out);
    std::fclose(err);
    r.out.assign(ob, on);
    r.err.assign(eb, en);
    std::free(ob);
    std::free(eb);
    return r;
}

} // namespace

// The short layout is 36 bytes. A user name that fills all eight bytes has no terminator in the
// file, so decoding must add one. Pid -5 comes back negative, and encoding the decoded record must
// give the same bytes again.
TEST(UtmpRecord, ShortLayoutDecodesAtItsOffsets)
{
    auto b = fixture::bytes(fixture::SHORT, {"abcdefgh", "console", -5, 7, local(0, 23, 50)});
    utmp_rec r;
    utmp_decode(b.data(), utmp_kind::short_rec, &r);
    EXPECT_STREQ(r.user, "abcdefgh");   // eight characters, not terminated in the file
    EXPECT_STREQ(r.line, "console");
    EXPECT_EQ(r.pid, -5);               // signed 16 bits
    EXPECT_EQ(r.type, 7);
    EXPECT_EQ(r.time, local(0, 23, 50));
    std::vector<unsigned char> again(36);
    utmp_encode(r, utmp_kind::short_rec, again.data());
    EXPECT_EQ(again, b);
}

// The extended layout is 372 bytes. The pid needs all 32 bits, the time may be negative, and usec
// and host are the values the fixture puts in. The round trip must again give identical bytes.
TEST(UtmpRecord, ExtendedLayoutDecodesAtItsOffsets)
{
    std::string user32(32, 'u');
    auto b = fixture::bytes(fixture::EXT, {user32, "console", 0x12345678, 8, -1000});
    utmp_rec r;
    utmp_decode(b.data(), utmp_kind::extended, &r);
    EXPECT_EQ(std::string(r.user), user32);
    EXPECT_STREQ(r.line, "console");
    EXPECT_EQ(r.pid, 0x12345678);
    EXPECT_EQ(r.type, 8);
    EXPECT_EQ(r.time, -1000);
    EXPECT_EQ(r.usec, 123456);
    EXPECT_STREQ(r.host, "workhost1");
    std::vector<unsigned char> again(372);
    utmp_encode(r, utmp_kind::extended, again.data());
    EXPECT_EQ(again, b);
}

// The fifteen characters are weekday, month, day and year in the zone TZ names. In POSIX TZ text,
// ABC-3 is three hours east of UTC and XYZ5 is five hours west. 1000000000 is 01:46:40 UTC on Sun
// Sep 9, so it is 20:46:40 on Sep 8 in XYZ5. The last two cases are the ends of the 32-bit range.
TEST(TtyacctDate, FifteenCharactersFromTheLocalDateText)
{
    struct tcase {
        const char *tz;
        int32_t t;
        const char *want;
    } cases[] = {
        {"UTC0", 0, "Thu Jan  1 1970"},
        {"UTC0", 1000000000, "Sun Sep  9 2001"},   // 01:46:40 UTC
        {"UTC0", -1, "Wed Dec 31 1969"},
        {"ABC-3", 999993600 - 3 * 3600 - 1, "Sat Sep  8 2001"},  // 23:59:59 local
        {"ABC-3", 999993600 - 3 * 3600, "Sun Sep  9 2001"},      // 00:00 local
        {"XYZ5", 1000000000, "Sat Sep  8 2001"},   // 20:46:40 the day before
        {"UTC0", 2147483647, "Tue Jan 19 2038"},
        {"UTC0", -2147483647 - 1, "Fri Dec 13 1901"},
    };
    for (const auto &c : cases) {
        Zone z(c.tz);
        // Fifteen characters and the terminator.
        char d[16];
        ttyacct_date(c.t, d);
        EXPECT_STREQ(d, c.want) << c.tz << " " << c.t;
    }
}

// Sessions, each run on both record formats. The expected lines are written
// out by hand from the times of the table (zone three hours east of UTC).
struct scenario {
    const char *name;
    std::vector<fixture::rec> recs;
    const char *want;
    int open_index;   // the login record that the save file holds, or -1
};

const std::vector<scenario> &scenarios()
{
    // A console record of type 7 opens a session, a console record of type 8 with the same pid
    // closes it and prints a line, and a type 2 record closes whatever is open. Any other line,
    // pid or type changes nothing. A login while one is open replaces it unprinted. Minutes are
    // whole and truncated, as 23:50 to 00:20 the next day gives 30.
    static const std::vector<scenario> s = {
        {"midnight",
         {{"root", "console", 100, 7, local(0, 23, 50)}, {"", "console", 100, 8, local(1, 0, 20)}},
         "root      Sun Sep  9 2001  23:50 - 00:20  30\n", -1},
        {"reboot closes",
         {{"alice", "console", 7, 7, local(0, 8, 0)},
          {"", "system boot", 0, 2, local(0, 9, 15)},
          {"bob", "console", 9, 7, local(0, 9, 20)},
          {"", "console", 9, 8, local(0, 9, 21)},
          {"", "system boot", 0, 2, local(0, 9, 30)}},
         "alice     Sun Sep  9 2001  08:00 - 09:15  75\n"
         "bob       Sun Sep  9 2001  09:20 - 09:21  1\n", -1},
        {"other pid ignored",
         {{"carol", "console", 50, 7, local(0, 10, 0)},
          {"", "console", 51, 8, local(0, 10, 5)},
          {"", "console", 50, 8, local(0, 11, 0)}},
         "carol     Sun Sep  9 2001  10:00 - 11:00  60\n", -1},
        {"other lines ignored",
         {{"dave", "pts/3", 60, 7, local(0, 12, 0)},
          {"erin", "console", 61, 7, local(0, 12, 10)},
          {"dave", "pts/3", 60, 8, local(0, 12, 30)},
          {"gus", "consol", 62, 7, local(0, 12, 35)},
          {"", "consol", 61, 8, local(0, 12, 36)},
          {"", "console", 61, 8, local(0, 12, 40)}},
         "erin      Sun Sep  9 2001  12:10 - 12:40  30\n", -1},
        {"open at the end",
         {{"hal", "console", 69, 7, local(0, 12, 50)},
          {"", "console", 69, 8, local(0, 12, 55)},
          {"frank", "console", 70, 7, local(0, 13, 0)},
          {"", "pts/1", 70, 8, local(0, 13, 5)}},
         "hal       Sun Sep  9 2001  12:50 - 12:55  5\n"
         "frank     Sun Sep  9 2001  13:00 - still logged in \n", 2},
        {"second logout prints nothing",
         {{"ida", "console", 80, 7, local(0, 14, 0)},
          {"", "console", 80, 8, local(0, 14, 30)},
          {"", "console", 80, 8, local(0, 15, 0)},
          {"", "console", -1, 8, local(0, 15, 10)}},
         "ida       Sun Sep  9 2001  14:00 - 14:30  30\n", -1},
        {"logout before any login",
         {{"", "console", -1, 8, local(0, 15, 20)}, {"", "console", 0, 8, local(0, 15, 21)}}, "", -1},
        {"whole minutes, truncated",
         {{"jo", "console", 90, 7, local(0, 16, 0)}, {"", "console", 90, 8, local(0, 16, 1) + 59}},
         "jo        Sun Sep  9 2001  16:00 - 16:01  1\n", -1},
        {"a new login replaces the open one",
         {{"kim", "console", 1, 7, local(0, 17, 0)},
          {"lee", "console", 2, 7, local(0, 17, 5)},
          {"", "console", 1, 8, local(0, 17, 10)},
          {"", "console", 2, 8, local(0, 17, 20)}},
         "lee       Sun Sep  9 2001  17:05 - 17:20  15\n", -1},
        {"boot with no session open",
         {{"", "system boot", 0, 2, local(0, 18, 0)}}, "", -1},
        {"console login with another type is no login",
         {{"mo", "console", 5, 6, local(0, 19, 0)}, {"", "console", 5, 8, local(0, 19, 30)}}, "", -1},
    };
    return s;
}

class Sessions : public ::testing::TestWithParam<fixture::kind> {};

TEST_P(Sessions, TableOfSessions)
{
    Zone z(fixture::ZONE);
    const fixture::kind k = GetParam();
    for (const auto &sc : scenarios()) {
        // A fresh directory per scenario, so no file of one run is read by the next.
        TempDir d;
        // Only the file of this format is written; the other path is passed but absent.
        std::string acct = d.path + (k == fixture::SHORT ? "/wtmp" : "/wtmpx");
        write_file(acct, fixture::file(k, sc.recs));
        std::string save = d.path + "/save";
        // Whatever the run, the old save file must not survive: it is either removed or replaced
        // by the one open login record.
        write_file(save, {'o', 'l', 'd'});   // an old save file always goes
        run_result r = run(d.path + "/wtmp", d.path + "/wtmpx", save);
        EXPECT_EQ(r.rc, 0) << sc.name;
        EXPECT_EQ(r.out, sc.want) << sc.name;
        EXPECT_EQ(r.err, "") << sc.name;
        if (sc.open_index < 0) {
            EXPECT_FALSE(fs::exists(save)) << sc.name;
        } else {
            // The save file holds exactly the encoded bytes of the session still open at the end.
            EXPECT_EQ(read_file(save), fixture::bytes(k, sc.recs[static_cast<size_t>(sc.open_index)])) << sc.name;
        }
    }
}

// Every scenario runs once on short and once on extended records.
INSTANTIATE_TEST_SUITE_P(BothFormats, Sessions, ::testing::Values(fixture::SHORT, fixture::EXT));

// A ten-character name in a short record reaches the output as its first eight, padded to eight
// columns and followed by two spaces. A 32-character extended name is printed whole before the
// same two spaces.
TEST(Ttyacct, ShortRecordNamesUseAllEightCharactersExtendedAllThirtyTwo)
{
    Zone z(fixture::ZONE);
    TempDir d;
    write_file(d.path + "/wtmp", fixture::file(fixture::SHORT, {{"abcdefghXX", "console", 3, 7, local(0, 1, 0)},
                                                               {"", "console", 3, 8, local(0, 1, 2)}}));
    run_result r = run(d.path + "/wtmp", d.path + "/wtmpx", d.path + "/save");
    EXPECT_EQ(r.out, "abcdefgh  Sun Sep  9 2001  01:00 - 01:02  2\n");

    std::string long_name = "a_user_name_of_thirty_two_chars_";
    ASSERT_EQ(long_name.size(), 32u);
    // wtmp is removed so the run falls back to wtmpx; with both present wtmp would be read, as
    // ShortFileIsPreferredToExtended shows.
    fs::remove(d.path + "/wtmp");
    write_file(d.path + "/wtmpx", fixture::file(fixture::EXT, {{long_name, "console", 3, 7, local(0, 1, 0)},
                                                              {"", "console", 3, 8, local(0, 1, 2)}}));
    r = run(d.path + "/wtmp", d.path + "/wtmpx", d.path + "/save");
    EXPECT_EQ(r.out, long_name + "  Sun Sep  9 2001  01:00 - 01:02  2\n");
}

// 0x10001 and 1 agree in their low 16 bits, so a comparison at that width would end the session at
// 02:10 with 10 minutes; the full-width pid keeps it open until 02:20.
TEST(Ttyacct, ExtendedProcessIdsCompareAtFullWidth)
{
    Zone z(fixture::ZONE);
    TempDir d;
    write_file(d.path + "/wtmpx", fixture::file(fixture::EXT, {{"nat", "console", 0x10001, 7, local(0, 2, 0)},
                                                              {"", "console", 1, 8, local(0, 2, 10)},
                                                              {"", "console", 0x10001, 8, local(0, 2, 20)}}));
    run_result r = run(d.path + "/wtmp", d.path + "/wtmpx", d.path + "/save");
    EXPECT_EQ(r.out, "nat       Sun Sep  9 2001  02:00 - 02:20  20\n");
}

// Both files hold a session; only the wtmp one is listed.
TEST(Ttyacct, ShortFileIsPreferredToExtended)
{
    Zone z(fixture::ZONE);
    TempDir d;
    write_file(d.path + "/wtmp", fixture::file(fixture::SHORT, {{"short", "console", 3, 7, local(0, 3, 0)},
                                                               {"", "console", 3, 8, local(0, 3, 1)}}));
    write_file(d.path + "/wtmpx", fixture::file(fixture::EXT, {{"ext", "console", 3, 7, local(0, 4, 0)},
                                                              {"", "console", 3, 8, local(0, 4, 1)}}));
    run_result r = run(d.path + "/wtmp", d.path + "/wtmpx", d.path + "/save");
    EXPECT_EQ(r.out, "short     Sun Sep  9 2001  03:00 - 03:01  1\n");
}

TEST(Ttyacct, PartialLastRecordIsReportedAndLeftUnread)
{
    Zone z(fixture::ZONE);
    for (fixture::kind k : {fixture::SHORT, fixture::EXT}) {
        TempDir d;
        std::string acct = d.path + (k == fixture::SHORT ? "/wtmp" : "/wtmpx");
        auto b = fixture::file(k, {{"pat", "console", 4, 7, local(0, 5, 0)}, {"", "console", 4, 8, local(0, 5, 9)}});
        // The start of a third record: a logout that would end a session.
        auto tail = fixture::bytes(k, {"", "console", 4, 8, local(0, 6, 0)});
        // 30 bytes is less than either record size, so the file ends part-way through a third
        // record.
        b.insert(b.end(), tail.begin(), tail.begin() + 30);
        write_file(acct, b);
        run_result r = run(d.path + "/wtmp", d.path + "/wtmpx", d.path + "/save");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, "pat       Sun Sep  9 2001  05:00 - 05:09  9\n");
        // static_cast<int>(k) is the full record size in bytes, and the line ends in a newline
        // then a carriage return. The status stays 0 and the two whole records are still listed.
        std::string want = "Accounting file " + acct + " ends in a partial record (30 of " +
                           std::to_string(static_cast<int>(k)) + " bytes), ignored\n\r";
        EXPECT_EQ(r.err, want);
    }
}

TEST(Ttyacct, ManyRecordsAcrossReadBlocks)
{
    // 30000 extended records (about eleven read blocks): sessions of i % 50
    // minutes, each with a record on another line between login and logout.
    Zone z("UTC0");
    TempDir d;
    std::vector<unsigned char> b;
    long want_minutes = 0;
    const int sessions = 10000;
    for (int i = 0; i < sessions; i++) {
        // Sessions start an hour apart. The logout falls at t + 60·(i % 50) + 59 seconds, which
        // truncates to i % 50 minutes. The pts/0 record shares the pid but is on another line, so
        // it closes nothing.
        int32_t t = 1000000000 + i * 3600;
        for (const auto &r : std::vector<fixture::rec>{{"u" + std::to_string(i), "console", 1000 + i, 7, t},
                                                       {"x", "pts/0", 1000 + i, 8, t + 30},
                                                       {"", "console", 1000 + i, 8, t + 60 * (i % 50) + 59}}) {
            auto rb = fixture::bytes(fixture::EXT, r);
            b.insert(b.end(), rb.begin(), rb.end());
        }
        // Over 10000 sessions this totals 200 × (0 + … + 49) = 245000 minutes.
        want_minutes += i % 50;
    }
    write_file(d.path + "/wtmpx", b);
    run_result r = run(d.path + "/wtmp", d.path + "/wtmpx", d.path + "/save");
    ASSERT_EQ(r.rc, 0);
    long lines = 0, minutes = 0;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        std::string line = r.out.substr(pos, nl - pos);
        // The minutes are the last space-separated field of each line.
        minutes += std::stol(line.substr(line.rfind(' ') + 1));
        lines++;
        pos = nl + 1;
    }
    EXPECT_EQ(lines, sessions);
    EXPECT_EQ(minutes, want_minutes);
}

TEST(Ttyacct, Failures)
{
    Zone z(fixture::ZONE);
    TempDir d;
    const std::string w = d.path + "/wtmp", x = d.path + "/wtmpx", save = d.path + "/save";
    auto good = fixture::file(fixture::SHORT, {{"q", "console", 1, 7, local(0, 6, 0)}});

    // Neither file.
    run_result r = run(w, x, save);
    // With neither file present the status is 1 and the message names both paths, wtmp first.
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "Unable to open accounting file " + w + " and " + x + "\n\r");
    EXPECT_EQ(r.out, "");

    // A file that exists but cannot be opened (a socket).
    auto make_socket = [](const std::string &p) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, p.c_str(), sizeof sa.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
        close(fd);
    };
    // With wtmp absent and wtmpx a socket, the error names wtmpx. Once wtmp is a socket too, it is
    // the one reported, so wtmp is tried first.
    make_socket(x);
    r = run(w, x, save);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "Unable to open accounting file " + x + "\n\r");
    make_socket(w);
    r = run(w, x, save);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "Unable to open accounting file " + w + "\n\r");
    fs::remove(w);
    fs::remove(x);

    // A file that cannot be read (a directory).
    fs::create_directory(w);
    r = run(w, x, save);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err.rfind("Unable to read accounting file " + w + ": ", 0), 0u) << r.err;
    fs::remove(w);

    // A save file that cannot be removed (a directory with something in it).
    write_file(w, good);
    fs::create_directories(save + "/inside");
    // The save file is dealt with before anything is listed, so this failure leaves standard
    // output empty.
    r = run(w, x, save);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "Unable to delete " + save + "\n\r");
    EXPECT_EQ(r.out, "");
    fs::remove_all(save);

    // A save file that cannot be made: the open session is still listed.
    const std::string nodir = d.path + "/no/such/dir/save";
    // The open session is still listed, but failing to create the save file makes the status 1.
    r = run(w, x, nodir);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "Unable to open/create new accounting file " + nodir + "\n\r");
    EXPECT_EQ(r.out, "q         Sun Sep  9 2001  06:00 - still logged in \n");
    // ... while with no open session the same path is no failure.
    write_file(w, fixture::file(fixture::SHORT, {{"q", "console", 1, 7, local(0, 6, 0)},
                                                 {"", "console", 1, 8, local(0, 6, 1)}}));
    // With no session open no save file is needed, so the missing directory causes no error.
    r = run(w, x, nodir);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");

    // The save file named as the accounting file: refused, records kept.
    write_file(w, good);
    // Naming the accounting file as the save file is refused before it can be deleted, so its
    // records survive.
    r = run(w, x, w);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "Save file " + w + " is the accounting file " + w + "\n\r");
    EXPECT_EQ(read_file(w), good);
    // A symbolic link to it is only a name: the link goes, the records stay.
    fs::create_symlink(w, d.path + "/symlink");
    // The symlink itself is removed and a regular 36-byte file, the one open login record, takes
    // its place; the file it pointed to is untouched.
    r = run(w, x, d.path + "/symlink");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(read_file(w), good);
    EXPECT_EQ(fs::file_size(d.path + "/symlink"), 36u);
    EXPECT_FALSE(fs::is_symlink(d.path + "/symlink"));
    fs::create_hard_link(w, d.path + "/link");
    // A hard link is the same file under another name and is refused like the accounting path
    // itself.
    r = run(w, x, d.path + "/link");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(read_file(w), good);
}

TEST(Ttyacct, FullOutputIsAFailure)
{
    Zone z(fixture::ZONE);
    TempDir d;
    write_file(d.path + "/wtmp", fixture::file(fixture::SHORT, {{"r", "console", 1, 7, local(0, 6, 0)},
                                                               {"", "console", 1, 8, local(0, 6, 1)}}));
    // Every write to /dev/full fails, so the listing cannot be written; ttyacct_account must
    // notice, return 1 and append the reason to its message.
    FILE *full = std::fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    char *eb = nullptr;
    size_t en = 0;
    FILE *err = open_memstream(&eb, &en);
    int rc = ttyacct_account((d.path + "/wtmp").c_str(), (d.path + "/wtmpx").c_str(), (d.path + "/save").c_str(),
                             full, err);
    std::fclose(full);
    std::fclose(err);
    std::string e(eb, en);
    std::free(eb);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(e.rfind("Unable to write the session list: ", 0), 0u) << e;
}
