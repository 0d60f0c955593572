/*
 * Starts a program through posix_spawnp, which searches PATH for it. Its standard output goes to
 * /dev/null, and its standard error goes to /dev/null or to a truncated file. The function waits
 * for the program and turns its wait status into an exit code.
 */
#include "support/run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char **environ;

namespace zwtest {

int run_quiet(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &err_file)
{
    if (argv.empty())
        return -1;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (err_file.empty())
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    // The given settings are placed ahead of the inherited environment.
    for (char **e = environ; *e; e++)
        envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int st = 0;
    // A wait interrupted by a signal is retried; any other failure gives -1.
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A program ended by a signal also gives -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace zwtest
