/*
 * Exercises the file helpers on real files in a fresh temporary directory: copying with mode,
 * moving, removing, backup links, atomic replacement, and commit_swaps, which renames several new
 * files over their targets with backups and undoes earlier swaps when a later one fails. It also
 * checks dir_of and the descriptor helpers read_full, write_all and read_whole on pipes and a
 * temporary file.
 */
#include "common/fileops.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Each test works inside dir, a subdirectory of a fresh TempDir; p() builds paths in it.
class FileOps : public testing::Test {
protected:
    void SetUp() override
    {
        // A name with a blank, a quote and a semicolon: nothing may go through a shell.
        ASSERT_TRUE(tmp.ok());
        dir = tmp / "exp 'a;b";
        fs::create_directories(dir);
    }

    std::string p(const std::string &name) const { return dir + "/" + name; }
    static void put(const std::string &path, const std::string &text)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the next step.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string get(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    zwtest::TempDir tmp{"zw-fileops-"};
    std::string dir;
};

} // namespace

TEST_F(FileOps, CopyKeepsContentsAndMode)
{
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i * 7 + (i >> 12));
    put(p("fid"), big);
    ASSERT_EQ(::chmod(p("fid").c_str(), 0751), 0);
    ASSERT_EQ(file_copy(p("fid"), p("fid.copy")), 0);
    EXPECT_EQ(get(p("fid.copy")), big);
    struct stat st;
    ASSERT_EQ(::stat(p("fid.copy").c_str(), &st), 0);
    // umask(umask(0)) reads the umask and puts it back; with umask 077 the copy's mode is 0751 &
    // ~077 = 0700.
    EXPECT_EQ(st.st_mode & 0777, 0751u & ~static_cast<unsigned>(::umask(::umask(0))));
}

TEST_F(FileOps, CopyOfAMissingFileFails)
{
    // errno is cleared so that the ENOENT checked comes from file_copy.
    errno = 0;
    EXPECT_EQ(file_copy(p("nothing"), p("x")), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(p("x")));
}

TEST_F(FileOps, MoveReplacesTheTarget)
{
    put(p("procpar.new"), "new\n");
    put(p("procpar"), "old\n");
    ASSERT_EQ(file_move(p("procpar.new"), p("procpar")), 0);
    EXPECT_EQ(get(p("procpar")), "new\n");
    EXPECT_FALSE(fs::exists(p("procpar.new")));
}

TEST_F(FileOps, RemoveWithAndWithoutForce)
{
    put(p("a"), "x");
    EXPECT_EQ(file_remove(p("a"), false), 0);
    EXPECT_FALSE(fs::exists(p("a")));
    EXPECT_EQ(file_remove(p("a"), false), -1);
    EXPECT_EQ(errno, ENOENT);
    // With force, removing a missing file succeeds.
    EXPECT_EQ(file_remove(p("a"), true), 0);
}

TEST_F(FileOps, BackupLinkKeepsTheOldContents)
{
    put(p("fid"), "old data");
    put(p("fid.orig"), "an older backup");
    ASSERT_EQ(file_backup_link(p("fid"), p("fid.orig")), 0);
    EXPECT_EQ(get(p("fid.orig")), "old data");
    // Replacing fid by rename leaves the backup alone.
    put(p("tmp"), "new data");
    // rename puts a different file under fid; the backup keeps the contents it had when linked.
    ASSERT_EQ(::rename(p("tmp").c_str(), p("fid").c_str()), 0);
    EXPECT_EQ(get(p("fid.orig")), "old data");
}

TEST_F(FileOps, AtomicReplacement)
{
    put(p("procpar"), "old\n");
    ASSERT_EQ(replace_file_atomic(p("procpar"), "new text\n", 0600), 0);
    EXPECT_EQ(get(p("procpar")), "new text\n");
    // No temporary is left behind.
    int n = 0;
    for (auto &e : fs::directory_iterator(dir)) {
        (void)e;
        n++;
    }
    EXPECT_EQ(n, 1);
    // A directory that does not exist: the call fails and nothing appears.
    EXPECT_EQ(replace_file_atomic(p("no/such/procpar"), "x"), -1);
}

TEST_F(FileOps, CommitSwapsReplacesBothAndKeepsBackups)
{
    put(p("fid"), "old fid");
    put(p("procpar"), "old procpar");
    put(p("tool.temp"), "new fid");
    put(p("procpar.new"), "new procpar");
    // Each entry is the new file, the target it replaces and the backup name for the target's old
    // contents.
    std::vector<file_swap> swaps = {
        {p("tool.temp"), p("fid"), p("fid.orig")},
        {p("procpar.new"), p("procpar"), p("procpar.orig")},
    };
    ASSERT_EQ(commit_swaps(swaps), 0);
    EXPECT_EQ(get(p("fid")), "new fid");
    EXPECT_EQ(get(p("procpar")), "new procpar");
    EXPECT_EQ(get(p("fid.orig")), "old fid");
    EXPECT_EQ(get(p("procpar.orig")), "old procpar");
    EXPECT_FALSE(fs::exists(p("tool.temp")));
    EXPECT_FALSE(fs::exists(p("procpar.new")));
}

TEST_F(FileOps, CommitSwapsUndoesWhenALaterRenameFails)
{
    put(p("fid"), "old fid");
    put(p("procpar"), "old procpar");
    put(p("tool.temp"), "new fid");
    // procpar.new is missing: the second rename fails.
    std::vector<file_swap> swaps = {
        {p("tool.temp"), p("fid"), p("fid.orig")},
        {p("procpar.new"), p("procpar"), p("procpar.orig")},
    };
    std::string failed;
    EXPECT_EQ(commit_swaps(swaps, &failed), -1);
    // failed names the target whose swap failed, and the first swap's replacement of fid has been
    // undone.
    EXPECT_EQ(failed, p("procpar"));
    EXPECT_EQ(get(p("fid")), "old fid");
    EXPECT_EQ(get(p("procpar")), "old procpar");
}

TEST(FileOpsPath, DirOf)
{
    EXPECT_EQ(dir_of("a/b/fid"), "a/b");
    // A path with no slash gives ".", and one whose only slash is the first gives "/".
    EXPECT_EQ(dir_of("fid"), ".");
    EXPECT_EQ(dir_of("/fid"), "/");
}

TEST(FileOpsIo, ReadFullStopsAtEndOfFile)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(write_all(fds[1], "abcdef", 6), 0);
    ::close(fds[1]);
    char buf[16];
    // The first read returns the 6 bytes written, less than asked, once the write end is closed;
    // the next returns 0 at end of file.
    EXPECT_EQ(read_full(fds[0], buf, sizeof buf), 6);
    EXPECT_EQ(read_full(fds[0], buf, sizeof buf), 0);
    ::close(fds[0]);
}

TEST(FileOpsIo, ReadWholeWithAndWithoutALimit)
{
    std::string big(200000, 'q');
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    // The child writes 200000 bytes while the parent reads, so read_whole must keep reading until
    // the pipe is closed.
    if (pid == 0) {
        ::close(fds[0]);
        _exit(write_all(fds[1], big.data(), big.size()) == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    // got starts non-empty so the test shows that read_whole replaces its contents.
    std::string got = "old";
    EXPECT_EQ(read_whole(fds[0], got), 0);
    EXPECT_EQ(got, big);
    ::close(fds[0]);
    int st;
    ::waitpid(pid, &st, 0);

    char tmpl[] = "/tmp/zw-whole-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write_all(fd, big.data(), big.size()), 0);
    ::lseek(fd, 0, SEEK_SET);
    errno = 0;
    // A limit of 100000 below the 200000 bytes fails with EFBIG and leaves got empty; a limit
    // equal to the size passes.
    EXPECT_EQ(read_whole(fd, got, 100000), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(got.empty());
    ::lseek(fd, 0, SEEK_SET);
    EXPECT_EQ(read_whole(fd, got, big.size()), 0);
    EXPECT_EQ(got.size(), big.size());
    ::close(fd);
    ::unlink(tmpl);
}
