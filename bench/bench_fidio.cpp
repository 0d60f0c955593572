// Reads a 256 MiB fid and writes it again through the formats library
// (decode, widen to int32, narrow, encode, flush to disk), against copies of
// the same file made in the same run: `dd ... conv=fsync` (a flushed copy,
// the least a safe rewrite must do) and a plain `cp`.
//
// usage: bench_fidio [DIR] [RUNS]   (DIR on the disk to measure; default build/bench-data)
#include "common/fileops.h"
#include "formats/fid.h"
#include "tools/fidgen.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int run(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int st;
    if (waitpid(pid, &st, 0) < 0)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int roundtrip(const std::string &in, const std::string &out)
{
    FidReader rd;
    if (rd.open(in) < 0) {
        std::fprintf(stderr, "%s\n", rd.error().c_str());
        return -1;
    }
    FidWriter w;
    if (w.create(out, rd.head(), false) < 0) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return -1;
    }
    datablockhead bh;
    std::vector<int32_t> data;
    int r;
    while ((r = rd.read_block(bh, data)) == 1)
        if (w.write_block(bh, data) < 0) {
            std::fprintf(stderr, "%s\n", w.error().c_str());
            return -1;
        }
    if (r < 0 || w.finish() < 0) {
        std::fprintf(stderr, "%s%s\n", rd.error().c_str(), w.error().c_str());
        return -1;
    }
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "bench-data";
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (runs < 1)
        runs = 1;
    std::filesystem::create_directories(dir);
    std::string fid = dir + "/fid", out = dir + "/fid.out", copy = dir + "/fid.copy";

    // 64 blocks of 4096 traces of 512 int16 values: 256 MiB of data.
    fidgen_spec s;
    s.nblocks = 64;
    s.ntraces = 4096;
    s.np = 512;
    s.ebytes = 2;
    std::mt19937 rng(7);
    std::vector<int32_t> noise(1 << 16);
    for (auto &x : noise)
        x = static_cast<int32_t>(rng() % 65536) - 32768;
    s.value = [&noise](int32_t b, int32_t t, int32_t v) {
        return noise[static_cast<size_t>(b * 7919 + t * 512 + v) & 0xFFFF];
    };
    std::string err;
    std::printf("writing %s (%.0f MiB) ...\n", fid.c_str(), (32.0 + 64.0 * (28 + 4096 * 1024)) / (1 << 20));
    if (fidgen_write_fid(fid, s, &err) < 0) {
        std::fprintf(stderr, "bench_fidio: %s\n", err.c_str());
        return 1;
    }

    std::vector<double> t_rt, t_dd, t_cp;
    for (int i = 0; i < runs + 1; i++) { // the first round warms up and is not counted
        double t0 = now();
        if (run({"dd", "if=" + fid, "of=" + copy, "bs=1M", "conv=fsync", "status=none"}) != 0) {
            std::fprintf(stderr, "bench_fidio: dd failed\n");
            return 1;
        }
        double t1 = now();
        if (roundtrip(fid, out) < 0)
            return 1;
        double t2 = now();
        if (run({"cp", fid, copy}) != 0) {
            std::fprintf(stderr, "bench_fidio: cp failed\n");
            return 1;
        }
        double t3 = now();
        if (i > 0) {
            t_dd.push_back(t1 - t0);
            t_rt.push_back(t2 - t1);
            t_cp.push_back(t3 - t2);
        }
    }
    // The round trip must give the same bytes.
    bool same = run({"cmp", "-s", fid, out}) == 0;

    std::vector<double> r_dd, r_cp;
    for (size_t i = 0; i < t_rt.size(); i++) {
        r_dd.push_back(t_rt[i] / t_dd[i]);
        r_cp.push_back(t_rt[i] / t_cp[i]);
    }
    std::printf("fid read+write through formats/, 256 MiB, %d runs (medians)\n", runs);
    std::printf("  formats round trip (flushed)   %7.3f s\n", median(t_rt));
    std::printf("  dd bs=1M conv=fsync            %7.3f s\n", median(t_dd));
    std::printf("  cp (not flushed)               %7.3f s\n", median(t_cp));
    std::printf("  ratio round trip / flushed dd  %7.2f  (goal <= 2)\n", median(r_dd));
    std::printf("  ratio round trip / cp          %7.2f\n", median(r_cp));
    std::printf("  output identical to input      %s\n", same ? "yes" : "NO");
    file_remove(fid, true);
    file_remove(out, true);
    file_remove(copy, true);
    return same ? 0 : 1;
}
