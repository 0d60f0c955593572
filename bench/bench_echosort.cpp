// echosort on a 256 x 256 fast-spin-echo data set (np 512, 16 slices, 4
// volumes, etl 8, 16-bit), without navigator and with navigator, Wiener
// and Fermi filter. Each run is timed against a flushed copy of the same
// fid made in the same round (`dd bs=1M conv=fsync`, the least a safe
// rewrite must do) and a plain `cp`; the peak memory of the echosort
// process (GNU time's maximum resident size) is set against the data held
// as 32-bit values.
//
// usage: bench_echosort [DIR] [RUNS] [ECHOSORT]
//   DIR on the disk to measure (default bench-echosort-data), RUNS rounds
//   (default 5), ECHOSORT the program (default: ../bin/echosort next to
//   this benchmark).
#include "bench_cmd.h"
#include "fsegen/fsegen.h"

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

using bench_cmd::run;
using bench_cmd::run_timed;

} // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "bench-echosort-data";
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (runs < 1)
        runs = 1;
    std::string echosort = argc > 3 ? argv[3] : (fs::path(argv[0]).parent_path() / ".." / "bin" / "echosort").string();
    if (::access(echosort.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_echosort: %s: not an executable program\n", echosort.c_str());
        return 1;
    }
    dir = fs::absolute(dir).string();
    const std::string sys = dir + "/sys";

    fsegen_spec s;
    s.np = 512;
    s.nv = 256;
    s.etl = 8;
    s.eff_echo = 4;
    s.ns = 16;
    s.nvol = 4;
    s.ebytes = 2;
    s.noise = 3;
    fsegen_spec n = s;
    n.navigator = true;
    n.phase_error = 0.5;
    n.t2 = 0.08;
    std::string err;
    std::printf("generating the data sets in %s ...\n", dir.c_str());
    std::fflush(stdout);
    if (fsegen_experiment(dir + "/plain.src", sys + "/tablib", s, &err) < 0 ||
        fsegen_experiment(dir + "/nav.src", sys + "/tablib", n, &err) < 0) {
        std::fprintf(stderr, "bench_echosort: %s\n", err.c_str());
        return 1;
    }
    const double data32_plain = 4.0 * s.nvol * s.ns * s.nv * s.np / (1 << 20);
    const double data32_nav = 4.0 * n.nvol * n.ns * (n.nv + n.etl) * n.np / (1 << 20);
    const std::vector<std::string> env = {"zeltsystem=" + sys};

    std::vector<double> t_dd, t_cp, t_plain, t_nav, r_plain, r_nav, rss_plain, rss_nav;
    for (int i = 0; i < runs + 1; i++) { // the first round warms up and is not counted
        if (copy_experiment(dir + "/plain.src", dir + "/plain") < 0 ||
            copy_experiment(dir + "/nav.src", dir + "/nav") < 0) {
            std::fprintf(stderr, "bench_echosort: cannot copy the experiments\n");
            return 1;
        }
        std::string fid = dir + "/plain/fid", copy = dir + "/fid.copy";
        Spawned dd = run({"dd", "if=" + fid, "of=" + copy, "bs=1M", "conv=fsync", "status=none"});
        Spawned cp = run({"cp", fid, copy});
        Spawned a = run_timed({echosort, dir + "/plain"}, env, dir + "/time.out");
        Spawned b = run_timed({echosort, dir + "/nav", "1", "1", "0.10"}, env, dir + "/time.out");
        if (dd.status != 0 || cp.status != 0 || a.status != 0 || b.status != 0) {
            std::fprintf(stderr, "bench_echosort: a run failed (dd %d, cp %d, echosort %d and %d)\n", dd.status,
                         cp.status, a.status, b.status);
            return 1;
        }
        if (i == 0)
            continue;
        t_dd.push_back(dd.seconds);
        t_cp.push_back(cp.seconds);
        t_plain.push_back(a.seconds);
        t_nav.push_back(b.seconds);
        r_plain.push_back(a.seconds / dd.seconds);
        r_nav.push_back(b.seconds / dd.seconds);
        rss_plain.push_back(a.max_rss_kib / 1024.0);
        rss_nav.push_back(b.max_rss_kib / 1024.0);
    }
    double fid_mib = static_cast<double>(fs::file_size(dir + "/plain.src/fid")) / (1 << 20);
    std::printf("echosort, 256 x 256 (np 512), 16 slices, 4 volumes, etl 8, 16-bit (fid %.1f MiB); %d runs, medians\n",
                fid_mib, runs);
    std::printf("  dd bs=1M conv=fsync of the fid        %7.3f s\n", median(t_dd));
    std::printf("  cp of the fid (not flushed)           %7.3f s\n", median(t_cp));
    std::printf("  echosort, no navigator, no filters    %7.3f s   ratio to dd %5.2f (goal <= 3)   to cp %5.2f\n",
                median(t_plain), median(r_plain), median(t_plain) / median(t_cp));
    std::printf("  echosort, navigator + Wiener + Fermi  %7.3f s   ratio to dd %5.2f               to cp %5.2f\n",
                median(t_nav), median(r_nav), median(t_nav) / median(t_cp));
    std::printf("  peak memory, no navigator             %7.1f MiB  data as int32 %.1f MiB: %.2f x (goal <= 2 x + 64 MiB = %.1f MiB)\n",
                median(rss_plain), data32_plain, median(rss_plain) / data32_plain, 2 * data32_plain + 64);
    std::printf("  peak memory, navigator                %7.1f MiB  data as int32 %.1f MiB: %.2f x (goal <= %.1f MiB)\n",
                median(rss_nav), data32_nav, median(rss_nav) / data32_nav, 2 * data32_nav + 64);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
