// slabft (build A) on a multi-slab phantom: nv2 24 zero-filled to 32, nv
// 128, np 256, 4 arrayed elements, 16-bit. Each run is timed against `cp` and
// a flushed copy (`dd bs=1M conv=fsync`) of the same fid made in the same
// round; the peak memory of the slabft process (GNU time's maximum resident
// size) is set against the float array the transform holds (total x 4
// bytes; goal at most 1.5 x that + 64 MiB).
//
// usage: bench_slabft [DIR] [RUNS] [SLABFT]
#include "bench_cmd.h"
#include "slabgen/slabgen.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench_cmd::copy_experiment;
using bench_cmd::median;
using bench_cmd::Spawned;

// Standard error is thrown away as well as standard output.
Spawned run(const std::vector<std::string> &args)
{
    return bench_cmd::run(args, {}, true);
}

Spawned run_timed(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
                  const std::string &scratch)
{
    return bench_cmd::run_timed(args, extra_env, scratch, true);
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "bench-slabft-data";
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (runs < 1)
        runs = 1;
    std::string slabft = argc > 3 ? argv[3] : (fs::path(argv[0]).parent_path() / ".." / "bin" / "slabft").string();
    if (::access(slabft.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_slabft: %s: not an executable program\n", slabft.c_str());
        return 1;
    }
    dir = fs::absolute(dir).string();
    slabgen_spec s;
    s.nv2 = 24;
    s.nv = 128;
    s.np = 256;
    s.nelem = 4;
    s.ebytes = 2;
    s.noise = 2;
    s.nt = 1;
    s.lvl = 3;
    s.tlt = -2;
    std::printf("generating the data set in %s ...\n", dir.c_str());
    std::fflush(stdout);
    std::string err;
    if (slabgen_experiment(dir + "/src", s, &err) < 0) {
        std::fprintf(stderr, "bench_slabft: %s\n", err.c_str());
        return 1;
    }
    const double total_mib = 4.0 * s.nv * s.nelem * 32 * s.np / (1 << 20);
    std::vector<double> t_dd, t_cp, t_a, r_dd, r_cp, rss;
    for (int i = 0; i < runs + 1; i++) { // the first round warms up and is not counted
        if (copy_experiment(dir + "/src", dir + "/run") < 0) {
            std::fprintf(stderr, "bench_slabft: cannot copy the experiment\n");
            return 1;
        }
        std::string fid = dir + "/src/fid", copy = dir + "/fid.copy";
        Spawned dd = run({"dd", "if=" + fid, "of=" + copy, "bs=1M", "conv=fsync", "status=none"});
        Spawned cp = run({"cp", fid, copy});
        Spawned a = run_timed({slabft, dir + "/run"}, {}, dir + "/time.out");
        if (dd.status != 0 || cp.status != 0 || a.status != 0) {
            std::fprintf(stderr, "bench_slabft: a run failed (dd %d, cp %d, slabft %d)\n", dd.status, cp.status,
                         a.status);
            return 1;
        }
        if (i == 0)
            continue;
        t_dd.push_back(dd.seconds);
        t_cp.push_back(cp.seconds);
        t_a.push_back(a.seconds);
        r_dd.push_back(a.seconds / dd.seconds);
        r_cp.push_back(a.seconds / cp.seconds);
        rss.push_back(a.max_rss_kib / 1024.0);
    }
    double fid_mib = static_cast<double>(fs::file_size(dir + "/src/fid")) / (1 << 20);
    std::printf("slabft A, nv2 24 -> 32, nv 128, np 256, 4 elements, 16-bit (fid %.1f MiB in, %.1f MiB out); %d runs, medians\n",
                fid_mib, fid_mib * 32 / 24, runs);
    std::printf("  cp of the fid (not flushed)           %7.3f s\n", median(t_cp));
    std::printf("  dd bs=1M conv=fsync of the fid        %7.3f s\n", median(t_dd));
    std::printf("  slabft                                %7.3f s   ratio to cp %5.2f   to dd %5.2f\n", median(t_a),
                median(r_cp), median(r_dd));
    std::printf("  peak memory                           %7.1f MiB  float array %.1f MiB: goal <= 1.5 x + 64 MiB = %.1f MiB\n",
                median(rss), total_mib, 1.5 * total_mib + 64);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
