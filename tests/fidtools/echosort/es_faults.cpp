// A fault injector for the echosort tests, loaded with LD_PRELOAD. The
// environment variable ES_FAULT="call:suffix:n" makes one kind of call fail
// with EIO on a path that ends in suffix:
//   open:S:N     the N-th open of such a path
//   close:S:N    the N-th close of a descriptor on such a path (it is closed)
//   rename:S:N   the N-th rename onto such a path
//   fsync:S:N    the N-th fsync of a descriptor on such a path
//   read:S:OFF   every read of such a file at or beyond offset OFF
//   write:S:OFF  every write of such a file at or beyond offset OFF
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

struct Fault {
    std::string call, suffix;
    long n = 0;
    long seen = 0;
    bool parsed = false;
};

Fault &fault()
{
    static Fault f;
    if (!f.parsed) {
        f.parsed = true;
        if (const char *e = std::getenv("ES_FAULT")) {
            std::string s = e;
            size_t a = s.find(':'), b = s.rfind(':');
            if (a != std::string::npos && b != a) {
                f.call = s.substr(0, a);
                f.suffix = s.substr(a + 1, b - a - 1);
                f.n = std::atol(s.c_str() + b + 1);
            }
        }
    }
    return f;
}

bool ends_with(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string fd_path(int fd)
{
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Counts a matching call; true when this one is to fail.
bool nth(const char *call, const std::string &path)
{
    Fault &f = fault();
    if (f.call != call || !ends_with(path, f.suffix))
        return false;
    return ++f.seen == f.n;
}

bool beyond(const char *call, int fd)
{
    Fault &f = fault();
    if (f.call != call)
        return false;
    std::string p = fd_path(fd);
    if (!ends_with(p, f.suffix))
        return false;
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= f.n;
}

template <typename F> F real(const char *name)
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
    return real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

int close(int fd)
{
    bool fail = fault().call == "close" && nth("close", fd_path(fd));
    int rc = real<int (*)(int)>("close")(fd);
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
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}

int fsync(int fd)
{
    if (fault().call == "fsync" && nth("fsync", fd_path(fd))) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int)>("fsync")(fd);
}

ssize_t read(int fd, void *buf, size_t n)
{
    if (beyond("read", fd)) {
        errno = EIO;
        return -1;
    }
    return real<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    if (beyond("write", fd)) {
        errno = EIO;
        return -1;
    }
    return real<ssize_t (*)(int, const void *, size_t)>("write")(fd, buf, n);
}

} // extern "C"
