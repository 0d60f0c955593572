// privhome: runs a command with the home directory of the real user
// replaced by another directory, in a private mount namespace, so that
// programs that look up their files under the user's home (segmerge's
// petables in zeltsys/tablib) can be tried, tested and measured without
// touching the real home.
//
// usage: privhome DIR COMMAND [ARG]...
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int write_file(const char *path, const std::string &text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t w = ::write(fd, text.data(), text.size());
    int saved = errno;
    ::close(fd);
    errno = saved;
    return w == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

// A mount namespace of our own: directly when privileged, else inside a
// user namespace that maps our own ids onto themselves.
int private_mounts()
{
    if (::unshare(CLONE_NEWNS) == 0)
        return 0;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return -1;
    if (write_file("/proc/self/setgroups", "deny") < 0 && errno != ENOENT)
        return -1;
    if (write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") < 0)
        return -1;
    return write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: privhome DIR COMMAND [ARG]...\n");
        return 2;
    }
    const char *dir = argv[1];
    struct stat st;
    if (::stat(dir, &st) < 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "privhome: %s: not a directory\n", dir);
        return 2;
    }
    const struct passwd *pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) {
        std::fprintf(stderr, "privhome: no home directory for user id %u\n", static_cast<unsigned>(::getuid()));
        return 125;
    }
    std::string home = pw->pw_dir;
    if (::stat(home.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "privhome: home directory %s does not exist\n", home.c_str());
        return 125;
    }
    if (private_mounts() < 0) {
        std::fprintf(stderr, "privhome: no private mount namespace: %s\n", std::strerror(errno));
        return 125;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
        ::mount(dir, home.c_str(), nullptr, MS_BIND, nullptr) < 0) {
        std::fprintf(stderr, "privhome: cannot put %s in place of %s: %s\n", dir, home.c_str(), std::strerror(errno));
        return 125;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "privhome: %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
