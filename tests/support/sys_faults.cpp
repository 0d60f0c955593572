// A fault injector for command-line tests, loaded into the program under test
// with LD_PRELOAD. The environment variable ZW_FAULT="call:suffix:n" makes
// one kind of call fail with EIO on a path that ends in suffix:
//   open:S:N      the N-th open of such a path
//   close:S:N     the N-th close of a descriptor on such a path (it is closed)
//   rename:S:N    the N-th rename onto such a path
//   fsync:S:N     the N-th fsync of a descriptor on such a path
//   read:S:N      the N-th read of such a file
//   read-at:S:OFF every read of such a file at or beyond offset OFF
//   write-at:S:OFF every write of such a file at or beyond offset OFF
// Without ZW_FAULT, or with one it does not understand, every call goes
// through unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Plan {
    std::string call, suffix;
    long n = 0;
    long seen = 0;
};

Plan &plan()
{
    static Plan p = [] {
        Plan q;
        const char *e = std::getenv("ZW_FAULT");
        if (!e)
            return q;
        std::string s = e;
        size_t a = s.find(':'), b = s.rfind(':');
        if (a == std::string::npos || b == a)
            return q;
        q.call = s.substr(0, a);
        q.suffix = s.substr(a + 1, b - a - 1);
        q.n = std::strtol(s.c_str() + b + 1, nullptr, 10);
        return q;
    }();
    return p;
}

bool ends_with(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string path_of(int fd)
{
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Counts the calls that match; true for the one that is to fail.
bool nth(const char *call, const std::string &path)
{
    Plan &p = plan();
    if (p.call != call || !ends_with(path, p.suffix))
        return false;
    return ++p.seen == p.n;
}

bool nth_fd(const char *call, int fd)
{
    return plan().call == call && nth(call, path_of(fd));
}

// True for a call on a matching file at or beyond the planned offset.
bool beyond(const char *call, int fd)
{
    Plan &p = plan();
    if (p.call != call || !ends_with(path_of(fd), p.suffix))
        return false;
    return ::lseek(fd, 0, SEEK_CUR) >= p.n;
}

template <typename F> F next_fn(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (nth("open", path)) {
        errno = EIO;
        return -1;
    }
    return next_fn<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

int close(int fd)
{
    bool fail = nth_fd("close", fd);
    int rc = next_fn<int (*)(int)>("close")(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return rc;
}

int rename(const char *from, const char *to)
{
    if (nth("rename", to)) {
        errno = EIO;
        return -1;
    }
    return next_fn<int (*)(const char *, const char *)>("rename")(from, to);
}

int fsync(int fd)
{
    if (nth_fd("fsync", fd)) {
        errno = EIO;
        return -1;
    }
    return next_fn<int (*)(int)>("fsync")(fd);
}

ssize_t read(int fd, void *buf, size_t n)
{
    if (nth_fd("read", fd) || beyond("read-at", fd)) {
        errno = EIO;
        return -1;
    }
    return next_fn<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    if (beyond("write-at", fd)) {
        errno = EIO;
        return -1;
    }
    return next_fn<ssize_t (*)(int, const void *, size_t)>("write")(fd, buf, n);
}

} // extern "C"
