// Command lines, environment variables, dialog-mode names and the removal
// of old run-time files.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over

#include "frontend/tevla.h"
#include "frontend/tevla_ui.h"
#include "hostlink/hostlink.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
// Builds a C-style argument vector for the parsers. ptrs holds a pointer into each string of words
// and ends with a null pointer, as argv does, so words must not change after construction.
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        for (auto &s : words)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    // Counts the words, the program name included, but not the closing null pointer.
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return ptrs.data(); }
};
} // namespace

TEST(ButtonArgs, OptionsWithValuesAttached)
{
    // tevla_state is global and every parse writes into it, so each case starts from a fresh
    // TevlaState.
    tevla_state = TevlaState{};
    // Button mode reads each value attached to its letter: -I7, -M1234 and -O99 fill in_pipe,
    // masterWin and buttonWin.
    Argv a({"tevla", "-I7", "-M1234", "-O99", "stray", "-Z", "-d"});
    parse_tevla_argvs(a.argc(), a.argv());
    EXPECT_EQ(tevla_state.in_pipe, 7);
    EXPECT_EQ(tevla_state.masterWin, 1234u);
    EXPECT_EQ(tevla_state.buttonWin, 99u);
    EXPECT_EQ(tevla_state.debug, 0);  // -d alone: lowered to 0
    EXPECT_EQ(tevla_state.do_preview, 1);
    // Without a -h option the channel is not marked open, so out_ok keeps -1; the next test sets
    // it with -h.
    EXPECT_EQ(tevla_state.out_ok, -1);

    tevla_state = TevlaState{};
    Argv b({"tevla", "-d3"});
    parse_tevla_argvs(b.argc(), b.argv());
    // Given a number, -d keeps one less: -d3 gives 2.
    EXPECT_EQ(tevla_state.debug, 2);
}

TEST(ButtonArgs, ChannelOptionMarksItOpenEvenWhenConnectFails)
{
    tevla_state = TevlaState{};
    // The channel address follows -h directly; the socket path does not exist, so the connect
    // fails.
    Argv a({"tevla", "-hunix:/nonexistent/socket"});
    // The failed connect is reported on standard error, and that message must name the socket
    // path.
    testing::internal::CaptureStderr();
    parse_tevla_argvs(a.argc(), a.argv());
    std::string err = testing::internal::GetCapturedStderr();
    // out_ok turns 1 from the option alone, not from a working connection.
    EXPECT_EQ(tevla_state.out_ok, 1);
    EXPECT_NE(err.find("/nonexistent/socket"), std::string::npos);
    // Closes whatever the -h option left behind, so no channel state carries into later tests.
    closeZeltComm();
}

TEST(DialogArgs, NextWordValues)
{
    tevla_state = TevlaState{};
    // In dialog mode -P, -Q, -x and -y take the next word, while -I, -O, -S and -d take the value
    // attached; -W stands alone and sets zelt_wait.
    Argv a({"dialog", "-I5", "-O6", "-P", "out.mac", "-Q", "/a/b/scan.def", "-S42", "-W", "-x", "100", "-y",
            "-20", "-d2"});
    parse_dialog_argvs(a.argc(), a.argv());
    EXPECT_EQ(tevla_state.in_pipe, 5);
    EXPECT_EQ(tevla_state.out_pipe, 6);
    EXPECT_STREQ(tevla_state.outFile, "out.mac");
    EXPECT_STREQ(tevla_state.defFile, "/a/b/scan.def");
    EXPECT_EQ(tevla_state.zeltShell, 42u);
    EXPECT_EQ(tevla_state.zelt_wait, 1);
    EXPECT_EQ(tevla_state.win_x, 100);
    EXPECT_EQ(tevla_state.win_y, -20);
    // As in button mode, -d2 keeps one less: 1.
    EXPECT_EQ(tevla_state.debug, 1);
    EXPECT_EQ(tevla_state.out_ok, 1);  // the pipe channel is open

    tevla_state = TevlaState{};
    // A -Q at the end of the line finds no word and leaves defFile empty rather than failing.
    Argv b({"dialog", "-Q"});  // no word after -Q
    parse_dialog_argvs(b.argc(), b.argv());
    EXPECT_STREQ(tevla_state.defFile, "");
}

TEST(DialogArgs, PlacesAreTheNumbersTheWordsStartWith)
{
    // A place is read as far as it is a number; beyond int it clamps.
    tevla_state = TevlaState{};
    // Trace: "120px" reads as 120; 99999999999 exceeds int and clamps to 2147483647; "-d4x" reads
    // 4 and keeps 3.
    Argv a({"dialog", "-x", "120px", "-y", "99999999999", "-d4x"});
    parse_dialog_argvs(a.argc(), a.argv());
    EXPECT_EQ(tevla_state.win_x, 120);
    EXPECT_EQ(tevla_state.win_y, 2147483647);
    EXPECT_EQ(tevla_state.debug, 3);

    tevla_state = TevlaState{};
    // A word with no leading number gives 0, and -4294967296, below int's range, clamps to int's
    // lowest value.
    Argv b({"dialog", "-x", "left", "-y", "-4294967296"});
    parse_dialog_argvs(b.argc(), b.argv());
    EXPECT_EQ(tevla_state.win_x, 0);
    EXPECT_EQ(tevla_state.win_y, -2147483647 - 1);
}

TEST(DialogArgs, LongFileNamesAreCut)
{
    tevla_state = TevlaState{};
    // 301 characters, longer than either file field holds; both fields are cut to DIALOG_FILE_MAX
    // characters rather than refused.
    std::string longname = "/" + std::string(300, 'f');
    Argv a({"dialog", "-Q", longname, "-P", longname});
    parse_dialog_argvs(a.argc(), a.argv());
    EXPECT_EQ(std::strlen(tevla_state.defFile), static_cast<size_t>(DIALOG_FILE_MAX));
    EXPECT_EQ(std::strlen(tevla_state.outFile), static_cast<size_t>(DIALOG_FILE_MAX));
}

TEST(DialogNames, Table)
{
    // def, out and user are set before set_dialog_names runs; the other four are what it must
    // derive.
    struct Case {
        const char *def, *out, *user;
        const char *defName, *outFile, *outDir, *outName;
    } cases[] = {
        {"/a/b/scan.def", "", "bob", "scan", "/tmp/bob_scan_out", "/tmp", "bob_scan_out"},
        {"scan.x.def", "", "bob", "scan.x", "/tmp/bob_scan.x_out", "/tmp", "bob_scan.x_out"},
        {"/a/.def", "", "u", "x", "/tmp/u_x_out", "/tmp", "u_x_out"},
        {"plain", "mine", "u", "plain", "/tmp/mine", "/tmp", "mine"},
        {"p.def", "/home/u/m/o.mac", "u", "p", "/home/u/m/o.mac", "/home/u/m", "o.mac"},
    };
    // Traces: "/a/b/scan.def" loses its directory and ".def" to give "scan", and with out empty
    // the output becomes /tmp/<user>_<defName>_out; "scan.x.def" loses only the last ".def";
    // "/a/.def" leaves no stem and the test expects "x"; a bare out name goes under /tmp; an
    // absolute one is kept and split into outDir and outName.
    for (const auto &c : cases) {
        tevla_state = TevlaState{};
        std::strcpy(tevla_state.defFile, c.def);
        std::strcpy(tevla_state.outFile, c.out);
        std::strcpy(tevla_state.UserName, c.user);
        set_dialog_names();
        // defName and outName are compared as strings, outFile and outDir as character arrays;
        // each failure prints the def it came from.
        EXPECT_EQ(tevla_state.defName, c.defName) << c.def;
        EXPECT_STREQ(tevla_state.outFile, c.outFile) << c.def;
        EXPECT_STREQ(tevla_state.outDir, c.outDir) << c.def;
        EXPECT_EQ(tevla_state.outName, c.outName) << c.def;
    }
}

TEST(ZeltDirs, EnvironmentTable)
{
    struct Case {
        const char *sys;  // none: unset
        const char *usr;
        int status;       // -1: fine
        const char *message;
        // A null sysdir means systemdir is not checked for that case.
        const char *sysdir;
    } cases[] = {
        {nullptr, "/u", -1, "", "/zelt"},
        {"/s", "/u", -1, "", "/s"},
        {nullptr, nullptr, EXIT_ENV, MSG_USER_MISSING, nullptr},
        {"", "/u", EXIT_ENV, MSG_SYSTEM_LONG, nullptr},
        {"/s", "", EXIT_ENV, MSG_USER_LONG, nullptr},
        {"", "", -1, "", nullptr},
    };
    // 96 characters is one too many for either directory variable and 95 still fits; cases 3 and 4
    // check each refusal, case 5 the longest names accepted.
    std::string keep_s = std::string(96, 's'), keep_u = std::string(96, 'u');
    std::string ok_s = std::string(95, 's'), ok_u = std::string(95, 'u');
    // The strings live until the loop ends, so the table may hold their c_str pointers.
    cases[3].sys = keep_s.c_str();
    cases[4].usr = keep_u.c_str();
    cases[5].sys = ok_s.c_str();
    cases[5].usr = ok_u.c_str();
    for (const auto &c : cases) {
        tevla_state = TevlaState{};
        // Unset and empty are different cases: an unset zeltsystem falls back to "/zelt", and with
        // both unset the call fails with MSG_USER_MISSING.
        if (c.sys)
            setenv("zeltsystem", c.sys, 1);
        else
            unsetenv("zeltsystem");
        if (c.usr)
            setenv("zeltuser", c.usr, 1);
        else
            unsetenv("zeltuser");
        // read_zelt_dirs reports its problems on standard output, so the exact text is compared,
        // "" when all is well.
        testing::internal::CaptureStdout();
        int st = read_zelt_dirs();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(out, c.message);
        if (c.sysdir) {
            EXPECT_STREQ(tevla_state.systemdir, c.sysdir);
        }
        // A negative status means success, and only then must userdir hold zeltuser's value.
        if (st < 0) {
            EXPECT_STREQ(tevla_state.userdir, c.usr);
        }
    }
    // Environment variables are process-wide, so they are cleared for the tests that follow.
    unsetenv("zeltsystem");
    unsetenv("zeltuser");
}

TEST(RunTimeFiles, OnlyExactNamesAreRemoved)
{
    zwtest::TempDir tmp("tevla_rt.");
    ASSERT_TRUE(tmp.ok());
    const std::string &d = tmp.path;
    const char *dir = d.c_str();
    // User and definition names with shell characters are data, not text
    // for a shell.
    std::string user = "bob;x", def = "s*an $(y)";
    // Each file whose name is the user, then the definition, then "rt" and anything after it is
    // removed: three files here.
    std::vector<std::string> gone = {user + def + "rt0", user + def + "rt11", user + def + "rtanything"};
    // Kept: "r" without "t", a different user, a different definition, and a name with a character
    // before the user.
    std::vector<std::string> kept = {user + def + "r", "bob" + def + "rt1", user + "other" + "rt1", "x" + user + def + "rt1"};
    for (const auto &n : gone)
        std::ofstream(d + "/" + n) << "m\n";
    for (const auto &n : kept)
        std::ofstream(d + "/" + n) << "m\n";
    // A directory matching the pattern must survive; only files are removed.
    mkdir((d + "/" + user + def + "rtdir").c_str(), 0755);
    // The return value counts the files removed.
    EXPECT_EQ(remove_rt_files(dir, user.c_str(), def.c_str()), 3);
    for (const auto &n : gone)
        EXPECT_NE(access((d + "/" + n).c_str(), F_OK), 0) << n;
    for (const auto &n : kept)
        EXPECT_EQ(access((d + "/" + n).c_str(), F_OK), 0) << n;
    EXPECT_EQ(access((d + "/" + user + def + "rtdir").c_str(), F_OK), 0);
}

TEST(DefaultsFile, UserBeforeSystem)
{
    zwtest::TempDir tmp("tevla_def.");
    ASSERT_TRUE(tmp.ok());
    const std::string &d = tmp.path;
    const char *dir = d.c_str();
    tevla_state = TevlaState{};
    // Both roots lie in the temporary directory, under s and u.
    std::snprintf(tevla_state.systemdir, sizeof tevla_state.systemdir, "%s/s", dir);
    std::snprintf(tevla_state.userdir, sizeof tevla_state.userdir, "%s/u", dir);
    // With neither file present the result is the empty string.
    EXPECT_EQ(find_defaults_file(), "");
    std::filesystem::create_directories(d + "/s/tevla/templates");
    std::ofstream(d + "/s/tevla/templates/tevla_defaults") << "x\n";
    EXPECT_EQ(find_defaults_file(), d + "/s/tevla/templates/tevla_defaults");
    std::filesystem::create_directories(d + "/u/tevla/templates");
    std::ofstream(d + "/u/tevla/templates/tevla_defaults") << "x\n";
    // Once both exist, the user's copy wins over the system's.
    EXPECT_EQ(find_defaults_file(), d + "/u/tevla/templates/tevla_defaults");
}

TEST(IconBitmaps, DrawnAndDistinct)
{
    // Counts the set bits of each icon bitmap with the compiler's popcount.
    int set_a = 0, set_b = 0;
    for (unsigned char c : tevla_icon_bits)
        set_a += __builtin_popcount(c);
    for (unsigned char c : dialog_icon_bits)
        set_b += __builtin_popcount(c);
    // A 2-pixel frame alone sets 4 * 2 * 48 - 16 points.
    EXPECT_GT(set_a, 4 * 2 * 48 - 16);
    EXPECT_GT(set_b, 4 * 2 * 48 - 16);
    EXPECT_NE(tevla_icon_bits, dialog_icon_bits);
    // Corner points of the frame: bit 0 of the first byte, bit 7 of the last.
    EXPECT_TRUE(tevla_icon_bits[0] & 1);
    // 48 rows of 48 bits make 288 bytes, so index 287 is the last byte and its bit 7 the far
    // corner.
    EXPECT_TRUE(tevla_icon_bits[287] & 0x80);
}
