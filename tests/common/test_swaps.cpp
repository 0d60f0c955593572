/*
 * Tests commit_swaps_or_undo on real files in a fresh temporary directory. Each file_swap names a
 * new file, the target it replaces and a backup path. When every rename succeeds, the targets hold
 * the new text and the backups the old. When one rename fails, the earlier replacements are
 * undone, swap_result::undone is returned, and failed holds a description.
 */
#include "common/fileops.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p)
{
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path &p, const std::string &text) { std::ofstream(p) << text; }

struct Dir {
    Dir()
    {
        // mkdtemp fills in the XXXXXX of tmpl in place, so path is taken from tmpl only after it
        // succeeds.
        char tmpl[] = "/tmp/zw-swaps-XXXXXX";
        if (::mkdtemp(tmpl))
            path = tmpl;
    }
    // Removes the directory together with everything the test created in it.
    ~Dir() { fs::remove_all(path); }
    fs::path path;
};

TEST(CommitSwapsOrUndo, AllReplacedKeepsTheBackups)
{
    Dir d;
    spit(d.path / "fid", "old fid");
    spit(d.path / "procpar", "old pp");
    spit(d.path / "fid.new", "new fid");
    spit(d.path / "procpar.new", "new pp");
    // The swaps run in list order, so fid is replaced before procpar is attempted.
    std::vector<file_swap> swaps = {
        {(d.path / "fid.new").string(), (d.path / "fid").string(), (d.path / "fid.orig").string()},
        {(d.path / "procpar.new").string(), (d.path / "procpar").string(), (d.path / "procpar.orig").string()},
    };
    std::string failed;
    EXPECT_EQ(commit_swaps_or_undo(swaps, &failed), swap_result::done);
    EXPECT_EQ(slurp(d.path / "fid"), "new fid");
    EXPECT_EQ(slurp(d.path / "procpar"), "new pp");
    EXPECT_EQ(slurp(d.path / "fid.orig"), "old fid");
    EXPECT_EQ(slurp(d.path / "procpar.orig"), "old pp");
}

TEST(CommitSwapsOrUndo, AFailedRenameLeavesTheFilesAndOnlyOlderBackups)
{
    Dir d;
    spit(d.path / "fid", "old fid");
    spit(d.path / "procpar", "old pp");
    // A backup that exists before the call shows whether an undo removes backups it did not
    // create.
    spit(d.path / "procpar.orig", "an older backup");
    spit(d.path / "fid.new", "new fid");
    // procpar.new is missing: its rename fails after fid has been replaced.
    std::vector<file_swap> swaps = {
        {(d.path / "fid.new").string(), (d.path / "fid").string(), (d.path / "fid.orig").string()},
        {(d.path / "procpar.new").string(), (d.path / "procpar").string(), (d.path / "procpar.orig").string()},
    };
    std::string failed;
    EXPECT_EQ(commit_swaps_or_undo(swaps, &failed), swap_result::undone);
    EXPECT_FALSE(failed.empty());
    EXPECT_EQ(slurp(d.path / "fid"), "old fid");
    EXPECT_EQ(slurp(d.path / "procpar"), "old pp");
    // fid.orig was made during the failed commit and is gone after the undo.
    EXPECT_FALSE(fs::exists(d.path / "fid.orig"));
    // A backup that was there before stays (now a link to the original).
    EXPECT_EQ(slurp(d.path / "procpar.orig"), "old pp");
}

} // namespace
