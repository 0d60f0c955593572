// Helpers of the echosort tests: a scratch directory, running the built
// program with its output captured, and snapshots of directory trees.
#pragma once

#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace estest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void spit(const fs::path &p, const std::string &text)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

struct Scratch {
    zwtest::TempDir dir{"zw-echosort-"};
    fs::path root = dir.path;
    fs::path sys() const { return root / "sys"; }
    fs::path tablib() const { return root / "sys" / "tablib"; }
};

struct RunResult {
    int status = -1;  // exit status, or -1 when killed
    std::string out, err;
};

// Runs program with args, zeltsystem set to sys, output captured. With
// fsize_limit > 0 files the program writes are limited to that many bytes;
// with as_limit > 0 its address space is. extra_env adds NAME=VALUE entries.
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const fs::path &sys, long fsize_limit = 0,
                             long as_limit = 0, const std::vector<std::string> &extra_env = {})
{
    RunResult r;
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++)
        if (std::string(*e).rfind("zeltsystem=", 0) != 0)
            envs.push_back(*e);
    envs.push_back("zeltsystem=" + sys.string());
    envs.insert(envs.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> envp, argv;
    for (auto &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = {program};
    a.insert(a.end(), args.begin(), args.end());
    for (auto &x : a)
        argv.push_back(x.data());
    argv.push_back(nullptr);
    // Output through pipes: a file-size limit must not cut it.
    int po[2], pe[2];
    if (::pipe(po) < 0 || ::pipe(pe) < 0)
        return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(po[1], 1);
        ::dup2(pe[1], 2);
        ::close(po[0]);
        ::close(pe[0]);
        ::close(po[1]);
        ::close(pe[1]);
        if (fsize_limit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {static_cast<rlim_t>(fsize_limit), static_cast<rlim_t>(fsize_limit)};
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        if (as_limit > 0) {
            struct rlimit rl = {static_cast<rlim_t>(as_limit), static_cast<rlim_t>(as_limit)};
            ::setrlimit(RLIMIT_AS, &rl);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(po[1]);
    ::close(pe[1]);
    struct pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    std::string *dst[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                dst[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    return r;
}

// Every file below dir (relative path -> contents; directories as "<dir>",
// symbolic links as their target).
inline std::map<std::string, std::string> snapshot(const fs::path &dir)
{
    std::map<std::string, std::string> m;
    for (auto &e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        if (e.is_symlink())
            m[rel] = "<link> " + fs::read_symlink(e.path()).string();
        else if (e.is_fifo())
            m[rel] = "<fifo>";
        else
            m[rel] = e.is_directory() ? std::string("<dir>") : slurp(e.path());
    }
    return m;
}

} // namespace estest
