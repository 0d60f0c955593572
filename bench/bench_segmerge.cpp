// segmerge on a 256 x 256 segmented EPI data set (np 512, 4 segments with
// navigators), 16 slices, 4 volumes, 16-bit, with its default corrections,
// against a flushed copy of the same fid made in the same run
// (`dd if=fid of=copy bs=1M conv=fsync`, the least a safe rewrite must do).
// Peak memory is compared with the data held as 32-bit values.
//
// usage: bench_segmerge [DIR] [RUNS]   (DIR on the disk to measure; default bench-data)
#include "bench_cmd.h"
#include "epigen/epigen.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using bench_cmd::median;
using bench_cmd::now;

// Runs a program with home in place of the user's home directory (through
// privhome, which execs it), its output thrown away; returns the exit
// status and the child's peak resident size in KiB.
int run(std::vector<std::string> args, const std::string &home, long *maxrss_kib)
{
    args.insert(args.begin(), {PRIVHOME_BIN, home});
    bench_cmd::Spawned s = bench_cmd::run(args);
    if (s.status >= 0 && maxrss_kib)
        *maxrss_kib = s.max_rss_kib;
    return s.status;
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "bench-data";
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (runs < 1)
        runs = 1;
    dir = std::filesystem::absolute(dir).string() + "/segmerge";
    std::filesystem::create_directories(dir);
    const std::string master = dir + "/master", work = dir + "/work", home = dir + "/home";

    epigen_spec s;
    s.np = 512;
    s.nv = 256;
    s.nseg = 4;
    s.nav = true;
    s.ns = 16;
    s.nvol = 4;
    s.ebytes = 2;
    s.amp_err = 0.2;
    s.phase_err = 0.6;
    s.odd_shift = 0.3;
    s.home = home;
    std::string err;
    std::printf("writing %s (4 volumes, 16 slices, %d lines, np 512, 16-bit) ...\n", master.c_str(),
                epigen_nv_acquired(s));
    if (epigen_experiment(master, s, &err) < 0) {
        std::fprintf(stderr, "bench_segmerge: %s\n", err.c_str());
        return 1;
    }
    const double data32 = 4.0 * s.nvol * s.ns * epigen_nv_acquired(s) * s.np; // bytes as int32
    const double fid_mib = static_cast<double>(std::filesystem::file_size(master + "/fid")) / (1 << 20);

    std::vector<double> t_seg, t_dd, r_dd, rss;
    for (int i = 0; i < runs + 1; i++) { // the first round warms up and is not counted
        std::filesystem::create_directories(work);
        if (file_copy(master + "/fid", work + "/fid") < 0 || file_copy(master + "/procpar", work + "/procpar") < 0) {
            std::fprintf(stderr, "bench_segmerge: copy of the experiment failed\n");
            return 1;
        }
        double t0 = now();
        if (run({"dd", "if=" + work + "/fid", "of=" + work + "/copy", "bs=1M", "conv=fsync", "status=none"}, home,
                nullptr) != 0) {
            std::fprintf(stderr, "bench_segmerge: dd failed\n");
            return 1;
        }
        double t1 = now();
        long kib = 0;
        int st = run({SEGMERGE_BIN, work}, home, &kib);
        double t2 = now();
        if (st != 0) {
            std::fprintf(stderr, "bench_segmerge: segmerge ended with status %d\n", st);
            return 1;
        }
        if (i > 0) {
            t_dd.push_back(t1 - t0);
            t_seg.push_back(t2 - t1);
            r_dd.push_back((t2 - t1) / (t1 - t0));
            rss.push_back(static_cast<double>(kib) * 1024.0);
        }
        std::filesystem::remove_all(work);
    }
    const double goal = 2 * data32 + 64.0 * (1 << 20);
    std::printf("segmerge, 256 x 256, 4 segments + navigators, 16 slices, 4 volumes, 16-bit (%.1f MiB fid), "
                "%d runs (medians)\n",
                fid_mib, runs);
    std::printf("  segmerge (defaults)              %7.3f s\n", median(t_seg));
    std::printf("  dd bs=1M conv=fsync              %7.3f s\n", median(t_dd));
    std::printf("  ratio segmerge / flushed dd      %7.2f\n", median(r_dd));
    std::printf("  peak memory                      %7.1f MiB\n", median(rss) / (1 << 20));
    std::printf("  data as 32-bit values            %7.1f MiB\n", data32 / (1 << 20));
    std::printf("  ratio peak / data                %7.2f  (goal <= 2 x data + 64 MiB = %.1f MiB: %s)\n",
                median(rss) / data32, goal / (1 << 20), median(rss) <= goal ? "met" : "NOT met");
    std::filesystem::remove_all(dir);
    return 0;
}
