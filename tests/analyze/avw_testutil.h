// Shared helpers of the Analyze tests: a temporary directory, whole-file
// reads and writes, running a program, and the fixtures that nibabel writes
// at test time (tests/analyze/make_avw_fixtures.py).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace avwtest {

using zwtest::TempDir;

inline std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string &p, const std::string &s)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs argv[0] with the arguments, standard output and error into files of
// the scratch directory.
inline Result run(const std::vector<std::string> &args, const std::string &scratch)
{
    const std::string o = scratch + "/.stdout", e = scratch + "/.stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fo, 1);
        ::dup2(fe, 2);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result r;
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(o);
    r.err = slurp(e);
    return r;
}

// The fixture directory: the one the setup test wrote, or one made once per
// test program; empty when nibabel is not there (why says so). The tests
// copy what they change.
inline const std::string &fixtures(std::string *why = nullptr)
{
    static TempDir dir;
    static std::string made, reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // Written once per CTest run by the setup test avw.fixtures.
        if (std::filesystem::exists(std::string(AVW_FIXTURE_DIR) + "/cases.txt"))
            made = AVW_FIXTURE_DIR;
        else if (dir.path.empty()) {
            reason = "no temporary directory";
        } else {
            Result r = run({AVW_PYTHON, "-c", "import nibabel, numpy"}, dir.path);
            if (r.status != 0) {
                reason = std::string("nibabel is not importable by ") + AVW_PYTHON + " (Debian package python3-nibabel)";
            } else {
                r = run({AVW_PYTHON, AVW_FIXTURE_SCRIPT, dir.path + "/fx"}, dir.path);
                if (r.status == 0)
                    made = dir.path + "/fx";
                else
                    reason = "the fixture script failed: " + r.err;
            }
        }
    }
    if (why)
        *why = reason;
    return made;
}

#define AVW_FIXTURES_OR_SKIP(var)                                  \
    std::string var##_why;                                         \
    const std::string var = ::avwtest::fixtures(&var##_why);       \
    if (var.empty()) {                                             \
        GTEST_SKIP() << var##_why;                                 \
    }                                                              \
    static_assert(true)

// The value that the fixture script puts at voxel (x, y, z, t) of a volume
// of the given kind, computed here again.
inline double value(const std::string &kind, int x, int y, int z, int t)
{
    long base = x + 3 * y + 17 * z + 101 * t;
    if (kind == "u8")
        return static_cast<double>(base % 251);
    if (kind == "i16")
        return static_cast<double>((base * 7) % 60000 - 30000);
    if (kind == "i32")
        return static_cast<double>(base * 1000003 - 123456789);
    if (kind == "f32")
        return base / 8.0 - 10.0;
    if (kind == "f64")
        return 1e9 + base / 1024.0;
    return 0;
}
inline double cvalue_re(int x, int y, int z, int t) { return (x + 3 * y + 17 * z + 101 * t) / 4.0; }
inline double cvalue_im(int x, int y, int z, int t) { return -((x + 3 * y + 17 * z + 101 * t) / 2.0) - 1.0; }

} // namespace avwtest
