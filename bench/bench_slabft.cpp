// slabft (build A) on a multi-slab phantom: nv2 24 zero-filled to 32, nv
// 128, np 256, 4 arrayed elements, 16-bit. Each run is timed against `cp` and
// a flushed copy (`dd bs=1M conv=fsync`) of the same fid made in the same
// round; the peak memory of the slabft process (GNU time's maximum resident
// size) is set against the float array the transform holds (total x 4
// bytes; goal at most 1.5 x that + 64 MiB).
//
// usage: bench_slabft [DIR] [RUNS] [SLABFT]
#include "common/fileops.h"
#include "slabgen/slabgen.h"

#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Spawned {
    int status = -1;
    double seconds = 0;
    long max_rss_kib = 0;
};

// Runs args[0] (searched in PATH) with extra environment entries, standard
// output discarded; returns its status, wall time and peak resident size.
Spawned run(std::vector<std::string> args, const std::vector<std::string> &extra_env = {})
{
    Spawned s;
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++)
        envs.push_back(*e);
    envs.insert(envs.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> envp;
    for (auto &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    double t0 = now();
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return s;
    int st;
    struct rusage ru;
    if (wait4(pid, &st, 0, &ru) != pid)
        return s;
    s.seconds = now() - t0;
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    s.max_rss_kib = ru.ru_maxrss;
    return s;
}

// The same, the peak resident size measured by GNU time: the rusage of a
// spawned child also counts the pages of this process before the exec.
Spawned run_timed(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
                  const std::string &scratch)
{
    if (::access("/usr/bin/time", X_OK) != 0)
        return run(args, extra_env);
    std::vector<std::string> a = {"/usr/bin/time", "-f", "%M", "-o", scratch};
    a.insert(a.end(), args.begin(), args.end());
    Spawned s = run(a, extra_env);
    s.max_rss_kib = 0;
    if (std::FILE *f = std::fopen(scratch.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &s.max_rss_kib) != 1)
            s.max_rss_kib = 0;
        std::fclose(f);
    }
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int copy_experiment(const std::string &from, const std::string &to)
{
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to, ec);
    if (ec)
        return -1;
    if (file_copy(from + "/fid", to + "/fid") < 0 || file_copy(from + "/procpar", to + "/procpar") < 0)
        return -1;
    return 0;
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
