/*
 * Points a descriptor at a file in a scratch directory while one call runs, then restores the
 * descriptor from a saved duplicate and reads the file back whole.
 */
#include "support/capture.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace zwtest {

std::string capture_fd(int fd, const std::function<void()> &f, bool *ok)
{
    if (ok)
        *ok = false;
    TempDir dir("zw-capture-");
    const std::string path = dir / "out";
    int to = dir.ok() ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (to < 0)
        return {};
    // Flushing first keeps output that stdio buffered earlier from landing in the capture.
    std::fflush(nullptr);
    int saved = ::dup(fd);
    if (saved < 0 || ::dup2(to, fd) < 0) {
        if (saved >= 0)
            ::close(saved);
        ::close(to);
        return {};
    }
    f();
    // This second flush runs while fd still points at the file, so stdio output that f left
    // buffered becomes part of the result.
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
    ::close(to);
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    if (ok)
        *ok = true;
    return got;
}

} // namespace zwtest
