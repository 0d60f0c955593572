/*
 * Checks the fidgen tool three ways: the exact procpar text it writes for one real, several reals
 * or a string; that text fed back through procpar_parse and the procpar readers; and fidgen_main
 * run as a command line. A good command line must create the missing output directories and write
 * a fid file of a computed size. Each bad one must return its expected nonzero status and print
 * something on standard error.
 */
#include "formats/procpar.h"
#include "tools/fidgen.h"
#include "tools/toolmains.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

TEST(Fidgen, ProcparEntryFormat)
{
    EXPECT_EQ(fidgen_procpar_entry(fidgen_real("nv", 64)), "nv 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 64\n0\n");
    EXPECT_EQ(fidgen_procpar_entry(fidgen_reals("pss", {-1.5, 0, 2.25})),
              "pss 1 1 1e+30 -1e+30 0 1 1 0 1 64\n3 -1.5 0 2.25\n0\n");
    EXPECT_EQ(fidgen_procpar_entry(fidgen_string("seqcon", "nccnn")), "seqcon 2 2 8 0 0 1 1 0 1 64\n1 \"nccnn\"\n0\n");
}

TEST(Fidgen, ParametersAreFoundByTheReaders)
{
    fidgen_spec s;
    s.params = {fidgen_real("nv", 64), fidgen_string("seqcon", "nccnn"), fidgen_real("nv2", 8)};
    ProcparText t = procpar_parse(fidgen_procpar_text(s));
    int nv = 0;
    std::string seqcon;
    EXPECT_TRUE(procpar_get_int(t, "nv ", nv));
    EXPECT_EQ(nv, 64);
    EXPECT_TRUE(procpar_get_string(t, "seqcon", seqcon));
    EXPECT_EQ(seqcon, "nccnn");
    // The unrelated parameters are there, and none of them is read by a tool key.
    EXPECT_NE(procpar_value_line(t, "sw "), nullptr);
    EXPECT_NE(procpar_value_line(t, "comment "), nullptr);
}

TEST(Fidgen, CommandLine)
{
    zwtest::TempDir tmp("zw-fidgen-");
    ASSERT_TRUE(tmp.ok());
    std::string dir = tmp / "a/b";
    {
        const char *argv[] = {"fidgen", "-o", dir.c_str(), "-nblocks", "2", "-ntraces", "3", "-np", "8",
                              "-ebytes", "4", "-p", "nv=3", "-s", "seqcon=nccnn", nullptr};
        testing::internal::CaptureStdout();
        // 15 is the count of argv entries before the closing nullptr.
        EXPECT_EQ(fidgen_main(15, const_cast<char **>(argv)), 0);
        testing::internal::GetCapturedStdout();
        // A fixed 32 bytes, then for each of the 2 blocks 28 bytes plus 3 traces of 8 points of 4
        // bytes: 32 + 2 × (28 + 96) = 280.
        EXPECT_EQ(fs::file_size(dir + "/fid"), 32u + 2 * (28 + 3 * 8 * 4));
    }
    // Every case but the one with -ebytes 3 expects status 2.
    struct Bad {
        std::vector<const char *> args;
        int status;
    } bad[] = {
        {{"fidgen"}, 2},
        {{"fidgen", "-o"}, 2},
        {{"fidgen", "-o", dir.c_str(), "-np", "x"}, 2},
        {{"fidgen", "-o", dir.c_str(), "-p", "novalue"}, 2},
        {{"fidgen", "-o", dir.c_str(), "-pattern", "what"}, 2},
        {{"fidgen", "-o", dir.c_str(), "-ebytes", "3"}, 1},
        {{"fidgen", "-o", dir.c_str(), "-bogus"}, 2},
    };
    for (auto &b : bad) {
        testing::internal::CaptureStderr();
        // The copy gets the closing nullptr, while b.args.size() still counts only the real
        // arguments for argc.
        auto args = b.args;
        args.push_back(nullptr);
        EXPECT_EQ(fidgen_main(static_cast<int>(b.args.size()), const_cast<char **>(args.data())), b.status)
            << b.args.back();
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    }
}
