// Fault injection for the segmerge tests, loaded with LD_PRELOAD.
// SM_FAULT="call:suffix:n" makes the n-th call of one kind on a path that
// ends in suffix fail with EIO: open (the path opened), close and fsync (the
// path of the descriptor), rename (the new name), read (the file read).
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
    long n = 0, seen = 0;
};

Plan &plan()
{
    static Plan p = [] {
        Plan q;
        const char *e = std::getenv("SM_FAULT");
        if (!e)
            return q;
        std::string s = e;
        size_t a = s.find(':'), b = s.rfind(':');
        if (a == std::string::npos || b == a)
            return q;
        q.call = s.substr(0, a);
        q.suffix = s.substr(a + 1, b - a - 1);
        q.n = std::atol(s.c_str() + b + 1);
        return q;
    }();
    return p;
}

std::string path_of(int fd)
{
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Counts the calls that match; true for the one that is to fail.
bool hit(const char *call, const std::string &path)
{
    Plan &p = plan();
    if (p.call != call || path.size() < p.suffix.size() ||
        path.compare(path.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0)
        return false;
    return ++p.seen == p.n;
}

bool hit_fd(const char *call, int fd)
{
    return plan().call == call && hit(call, path_of(fd));
}

template <typename F>
F next_fn(const char *name)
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
    if (hit("open", path)) {
        errno = EIO;
        return -1;
    }
    return next_fn<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

int close(int fd)
{
    bool fail = hit_fd("close", fd);
    int rc = next_fn<int (*)(int)>("close")(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return rc;
}

int fsync(int fd)
{
    if (hit_fd("fsync", fd)) {
        errno = EIO;
        return -1;
    }
    return next_fn<int (*)(int)>("fsync")(fd);
}

int rename(const char *from, const char *to)
{
    if (hit("rename", to)) {
        errno = EIO;
        return -1;
    }
    return next_fn<int (*)(const char *, const char *)>("rename")(from, to);
}

ssize_t read(int fd, void *buf, size_t n)
{
    if (hit_fd("read", fd)) {
        errno = EIO;
        return -1;
    }
    return next_fn<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, n);
}

} // extern "C"
