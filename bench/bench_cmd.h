// Whole-command timing shared by the benchmarks of the fid tools: a program
// run with its output discarded (wall time, exit status, peak resident size,
// the latter through GNU time when it is there), medians of the rounds, and a
// fresh copy of an experiment (fid + procpar) for each round.
#pragma once

#include "common/fileops.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char **environ;

namespace bench_cmd {

inline double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Spawned {
    int status = -1;
    double seconds = 0;
    long max_rss_kib = 0;
};

// Runs args[0] (searched in PATH) with extra environment entries, standard
// output discarded (standard error too when quiet); returns its status, wall
// time and peak resident size.
inline Spawned run(std::vector<std::string> args, const std::vector<std::string> &extra_env = {},
                   bool quiet = false)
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
    if (quiet)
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

// The same, the peak resident size measured by GNU time (written to scratch):
// the rusage of a spawned child also counts the pages of this process before
// the exec.
inline Spawned run_timed(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
                         const std::string &scratch, bool quiet = false)
{
    if (::access("/usr/bin/time", X_OK) != 0)
        return run(args, extra_env, quiet);
    std::vector<std::string> a = {"/usr/bin/time", "-f", "%M", "-o", scratch};
    a.insert(a.end(), args.begin(), args.end());
    Spawned s = run(a, extra_env, quiet);
    s.max_rss_kib = 0;
    if (std::FILE *f = std::fopen(scratch.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &s.max_rss_kib) != 1)
            s.max_rss_kib = 0;
        std::fclose(f);
    }
    return s;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A fresh copy of the experiment in from (fid and procpar) as the directory to.
inline int copy_experiment(const std::string &from, const std::string &to)
{
    std::error_code ec;
    std::filesystem::remove_all(to, ec);
    std::filesystem::create_directories(to, ec);
    if (ec)
        return -1;
    if (file_copy(from + "/fid", to + "/fid") < 0 || file_copy(from + "/procpar", to + "/procpar") < 0)
        return -1;
    return 0;
}

} // namespace bench_cmd
