// The ttyacct program on its fixed paths under /var/adm. Each run happens in
// a private mount namespace (unshare --mount, or inside a user namespace when
// not privileged) where a temporary directory is mounted on /var/adm; where
// /var/adm does not exist, a small tmpfs on /var gets an adm directory for
// it. The machine's own /var/adm is never touched. Without any namespace the
// test is skipped with the reason; the library tests cover the same logic
// on temporary paths.
#include "utmp_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Runs the ttyacct binary with its /var/adm paths redirected to a per-test temporary directory,
// then checks its exit status, standard output, standard error and save file. SetUp tries two
// unshare prefixes by running the namespace script with `true` as the command, keeps the first
// that exits 0, and skips the test if neither does. ttyacct() reuses that prefix with the binary
// as the command. spawn() runs the command with TZ replaced, sends stdout and stderr to files in
// the temporary directory and reads them back after the child exits. Each test writes fixture
// records into the adm directory before the run.
extern char **environ;
namespace fs = std::filesystem;
using fixture::local;

namespace {

// Mounts $1 on /var/adm and runs the rest of the arguments.
const char *const ns_script =
    "adm=$1; shift\n"
    "mount --make-rprivate / || exit 125\n"
    "if [ -d /var/adm ]; then\n"
    "  mount --bind \"$adm\" /var/adm || exit 125\n"
    "else\n"
    "  mount -t tmpfs -o mode=0755,size=1m ttyacct-test /var || exit 125\n"
    "  mkdir /var/adm && mount --bind \"$adm\" /var/adm || exit 125\n"
    "fi\n"
    "exec \"$@\"\n";

// rc stays -1 when the spawn fails or the child does not exit normally, for example when a signal
// kills it.
struct result {
    int rc = -1;
    std::string out, err;
};

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string because
// the stream simply fails.
std::string slurp(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// argv points into args, so args must outlive the call. The child gets the parent's environment
// minus any TZ= entry, plus TZ=tz, so its local time is fixed. Both output files are truncated on
// every call, so each call overwrites the previous call's output. posix_spawnp searches PATH for
// argv[0].
result spawn(const std::vector<std::string> &args, const std::string &dir, const char *tz)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "TZ=", 3) != 0)
            envs.emplace_back(*e);
    // TZ is appended after the filtering, so exactly one TZ entry reaches the child.
    envs.push_back(std::string("TZ=") + tz);
    std::vector<char *> envp;
    for (auto &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string o = dir + "/stdout", e = dir + "/stderr";
    posix_spawn_file_actions_addopen(&fa, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    result r;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The spawn failed, so no output is read and rc stays -1.
    if (rc != 0)
        return r;
    int st;
    // Only a normal exit sets rc. After death by a signal, rc stays -1, but both output files are
    // still read.
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st))
        r.rc = WEXITSTATUS(st);
    r.out = slurp(o);
    r.err = slurp(e);
    return r;
}

class TtyacctCli : public ::testing::Test {
protected:
    // Records whether /var/adm exists before anything runs, so that TearDown can check that
    // nothing leaked out of the namespace.
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path;
        adm_ = dir_ + "/adm";
        fs::create_directory(adm_);
        var_adm_existed_ = fs::exists("/var/adm");
        // rfind with position 0 is a prefix test. A binary under /var would be hidden by the bind
        // mount or by the tmpfs.
        if (std::string(TTYACCT_BIN).rfind("/var/", 0) == 0)
            GTEST_SKIP() << "the program lies under /var, which the namespace covers";
        // The first way to a private mount namespace that works here.
        for (auto prefix : {std::vector<std::string>{"unshare", "--mount"},
                            std::vector<std::string>{"unshare", "--user", "--map-root-user", "--mount"}}) {
            std::vector<std::string> a = prefix;
            // Inside the script, $0 is "sh", $1 is adm_, and the command is `true`, so exit 0
            // means that the mounts worked.
            a.insert(a.end(), {"sh", "-c", ns_script, "sh", adm_, "true"});
            result r = spawn(a, dir_, "UTC0");
            if (r.rc == 0) {
                prefix_ = prefix;
                return;
            }
            // Collects the status and stderr of each failed attempt, so the skip message shows why
            // every prefix failed.
            why_ += "[" + prefix.back() + ": status " + std::to_string(r.rc) + " " + r.err + "] ";
        }
        GTEST_SKIP() << "no private mount namespace on this machine: " << why_;
    }
    void TearDown() override
    {
        // Nothing of the test may show outside its namespace.
        EXPECT_EQ(fs::exists("/var/adm"), var_adm_existed_);
    }

    // Valid only after SetUp has set prefix_; otherwise the test was already skipped. TZ is
    // fixture::ZONE so the printed wall-clock times match the values built with local().
    result ttyacct(const std::vector<std::string> &args)
    {
        std::vector<std::string> a = prefix_;
        a.insert(a.end(), {"sh", "-c", ns_script, "sh", adm_, TTYACCT_BIN});
        a.insert(a.end(), args.begin(), args.end());
        return spawn(a, dir_, fixture::ZONE);
    }

    // Replaces adm_/name with the given bytes; inside the namespace the file appears as
    // /var/adm/name.
    void write(const std::string &name, const std::vector<unsigned char> &b)
    {
        std::ofstream f(adm_ + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    zwtest::TempDir tmp_{"ttyacct-cli."};
    std::string dir_, adm_, why_;
    std::vector<std::string> prefix_;
    bool var_adm_existed_ = false;
};

} // namespace

TEST_F(TtyacctCli, FewerThanTwoArguments)
{
    // Both the empty argument list and a single argument must fail with status 1 and print nothing
    // on stdout.
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"x"}}) {
        result r = ttyacct(args);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, std::string("Error: ") + TTYACCT_BIN + " must be called with two args\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(TtyacctCli, NoAccountingFile)
{
    // adm_ holds neither wtmp nor wtmpx, so the program cannot open either one. The message ends
    // in "\n\r".
    result r = ttyacct({"x", dir_ + "/save"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "Unable to open accounting file /var/adm/wtmp and /var/adm/wtmpx\n\r");
}

TEST_F(TtyacctCli, ExtendedRecordsWithAnOpenSession)
{
    // root logs in on the console at 23:50, and a type-8 record with an empty user and the same
    // pid and line closes the session at 00:20 the next day, which is 30 minutes. sam's pts/2
    // session never appears in the expected output. tess is still open at the end of the file.
    std::vector<fixture::rec> recs = {
        {"root", "console", 100, 7, local(0, 23, 50)},
        {"sam", "pts/2", 101, 7, local(0, 23, 55)},
        {"", "console", 100, 8, local(1, 0, 20)},
        {"", "system boot", 0, 2, local(1, 6, 0)},
        {"tess", "console", 300, 7, local(1, 7, 5)},
    };
    write("wtmpx", fixture::file(fixture::EXT, recs));
    const std::string save = dir_ + "/saved";
    {
        // The save file starts with other content, so the test also checks that its old contents
        // are replaced.
        std::ofstream old(save);
        old << "old";
    }
    result r = ttyacct({"anything", save});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "root      Sun Sep  9 2001  23:50 - 00:20  30\n"
                     "tess      Mon Sep 10 2001  07:05 - still logged in \n");
    auto want = fixture::bytes(fixture::EXT, recs[4]);
    // The save file must hold exactly tess's one extended record, the only session still open.
    EXPECT_EQ(slurp(save), std::string(want.begin(), want.end()));
}

TEST_F(TtyacctCli, ShortRecordsPreferredAndSaveFileInAdm)
{
    // Both formats are present, but the expected line is alice's from wtmp and not bob's from
    // wtmpx. Her session runs from 08:00 until the boot record at 09:15, which is 75 minutes.
    write("wtmp", fixture::file(fixture::SHORT, {{"alice", "console", 7, 7, local(0, 8, 0)},
                                                 {"", "system boot", 0, 2, local(0, 9, 15)}}));
    write("wtmpx", fixture::file(fixture::EXT, {{"bob", "console", 7, 7, local(0, 8, 0)}}));
    result r = ttyacct({"x", "/var/adm/console.save"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "alice     Sun Sep  9 2001  08:00 - 09:15  75\n");
    // /var/adm inside the namespace is adm_, so this checks the real file the program would have
    // written.
    EXPECT_FALSE(fs::exists(adm_ + "/console.save"));
}

TEST_F(TtyacctCli, PartialRecordAtTheEnd)
{
    auto b = fixture::file(fixture::SHORT, {{"uma", "console", 9, 7, local(0, 10, 0)}});
    // Twenty zero bytes after one 36-byte record form a trailing partial record.
    b.resize(b.size() + 20, 0);
    write("wtmp", b);
    result r = ttyacct({"x", "/var/adm/save"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "uma       Sun Sep  9 2001  10:00 - still logged in \n");
    EXPECT_EQ(r.err, "Accounting file /var/adm/wtmp ends in a partial record (20 of 36 bytes), ignored\n\r");
    // Only uma's complete 36-byte record reaches the save file; /var/adm/save maps to adm_/save.
    EXPECT_EQ(fs::file_size(adm_ + "/save"), 36u);
}
