/*
 * Wraps POSIX calls into whole-file operations that return 0 or a count, or -1 with errno set.
 * read_full and write_all absorb interruptions and partial transfers, and the other operations are
 * built from them: file_copy on copy_fd, file_move and file_backup_link on file_copy, and
 * replace_file_atomic on write_all and fsync_dir. commit_swaps runs three phases in a fixed order:
 * backups, then renames, then directory flushes. commit_swaps_or_undo wraps it, noting before the
 * commit which backups already existed, so that afterwards it can tell which ones this run made.
 */
#include "common/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

ssize_t read_full(int fd, void *buf, size_t n)
{
    auto *p = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < n) {
        // Only the bytes still missing are asked for, so a partial read just continues the loop;
        // EINTR retries, and any other error drops the count already read.
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of file: the count so far is returned, which may be less than n or 0.
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

int read_whole(int fd, std::string &out, size_t max)
{
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t r = read_full(fd, buf, sizeof buf);
        if (r < 0)
            return -1;
        out.append(buf, static_cast<size_t>(r));
        // The limit is checked after each 64 KiB chunk, so out may briefly hold up to one chunk
        // more than max before it is emptied.
        if (max > 0 && out.size() > max) {
            out.clear();
            errno = EFBIG;
            return -1;
        }
        // read_full returns less than the buffer only at end of file; a file whose size is an
        // exact multiple of the buffer ends one pass later, with a read of 0.
        if (static_cast<size_t>(r) < sizeof buf)
            return 0;
    }
}

int write_all(int fd, const void *buf, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A write of nothing would loop forever, so it is turned into an EIO failure.
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return 0;
}

void start_writeback(int fd, off_t offset, off_t len)
{
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(fd, offset, len, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)len;
#endif
}

int close_checked(int fd)
{
    // An interrupted close counts as success, so the caller does not try to close the descriptor
    // again.
    if (::close(fd) < 0 && errno != EINTR)
        return -1;
    return 0;
}

std::string dir_of(const std::string &path)
{
    // Examples: "a/b/c" gives "a/b", "/c" gives "/", "c" gives ".".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

int fsync_dir(const std::string &dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = ::fsync(fd);
    // errno is saved before close, which could overwrite it.
    int saved = errno;
    ::close(fd);
    // Some file systems do not flush directories; that is not a failure.
    if (rc < 0 && saved != EINVAL && saved != EROFS) {
        errno = saved;
        return -1;
    }
    return 0;
}

namespace {

// Copies in 1 MiB chunks and stops at the first short chunk, which read_full returns only at end
// of file, without another read.
int copy_fd(int in, int out)
{
    static constexpr size_t chunk = 1 << 20;
    std::vector<unsigned char> buf(chunk);
    for (;;) {
        ssize_t r = read_full(in, buf.data(), chunk);
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        if (write_all(out, buf.data(), static_cast<size_t>(r)) < 0)
            return -1;
        if (static_cast<size_t>(r) < chunk)
            return 0;
    }
}

} // namespace

int file_copy(const std::string &from, const std::string &to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    struct stat st;
    if (::fstat(in, &st) < 0) {
        int saved = errno;
        ::close(in);
        errno = saved;
        return -1;
    }
    // The permission bits, setuid, setgid and sticky included, come from the source; open applies
    // them only when it creates to, and an existing to is truncated and keeps its own mode.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int saved = errno;
        ::close(in);
        errno = saved;
        return -1;
    }
    // The copy is flushed only if it succeeded; rc holds the first failure, and saved keeps its
    // errno across the closes.
    int rc = copy_fd(in, out);
    if (rc == 0)
        rc = ::fsync(out);
    int saved = errno;
    ::close(in);
    // A failed close of to counts only when nothing earlier failed, so the first error's errno is
    // the one returned.
    if (close_checked(out) < 0 && rc == 0) {
        saved = errno;
        rc = -1;
    }
    errno = saved;
    return rc < 0 ? -1 : 0;
}

int file_move(const std::string &from, const std::string &to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    // Only a cross-device rename falls back to copying; if the copy fails, from is left in place.
    if (errno != EXDEV)
        return -1;
    if (file_copy(from, to) < 0)
        return -1;
    return ::unlink(from.c_str());
}

int file_remove(const std::string &path, bool force)
{
    if (::unlink(path.c_str()) == 0)
        return 0;
    if (force && errno == ENOENT)
        return 0;
    return -1;
}

int file_backup_link(const std::string &path, const std::string &backup)
{
    // An existing backup is removed first, because link does not replace an existing name.
    if (::unlink(backup.c_str()) < 0 && errno != ENOENT)
        return -1;
    if (::link(path.c_str(), backup.c_str()) == 0)
        return 0;
    // Only these errors mean that the file system refuses the link; any other failure, including
    // ENOENT for a missing path, is returned as is.
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP)
        return -1;
    return file_copy(path, backup);
}

int replace_file_atomic(const std::string &path, std::string_view content, mode_t mode)
{
    std::string tmpl = path + ".XXXXXX";
    // The temporary lies in path's directory, so the rename below stays on one file system;
    // mkstemp creates it with owner-only permissions, hence the fchmod to mode. Example: "d/f"
    // gives a temporary such as "d/f.ab12Cd".
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return -1;
    int rc = ::fchmod(fd, mode);
    if (rc == 0)
        rc = write_all(fd, content.data(), content.size());
    if (rc == 0)
        rc = ::fsync(fd);
    int saved = errno;
    if (close_checked(fd) < 0 && rc == 0) {
        saved = errno;
        rc = -1;
    }
    if (rc == 0 && ::rename(tmpl.c_str(), path.c_str()) < 0) {
        saved = errno;
        rc = -1;
    }
    // Any failure before the rename leaves path untouched and removes the temporary.
    if (rc < 0) {
        ::unlink(tmpl.c_str());
        errno = saved;
        return -1;
    }
    // When only this flush fails, path already holds the new contents, yet -1 is returned.
    return fsync_dir(dir_of(path));
}

int commit_swaps(const std::vector<file_swap> &swaps, std::string *failed)
{
    auto fail = [&](const std::string &what) {
        if (failed)
            *failed = what;
        return -1;
    };

    for (const auto &s : swaps) {
        if (s.backup.empty())
            continue;
        // A target that does not exist yet has nothing to keep, so ENOENT is not a failure here.
        if (file_backup_link(s.target, s.backup) < 0 && errno != ENOENT)
            return fail(s.backup);
    }

    for (size_t i = 0; i < swaps.size(); i++) {
        if (::rename(swaps[i].staged.c_str(), swaps[i].target.c_str()) < 0) {
            int saved = errno;
            // Undo the renames already done: their backups hold the old files.
            for (size_t j = 0; j < i; j++) {
                if (swaps[j].backup.empty())
                    continue;
                // The backup is linked under a side name and then renamed over the target, so the
                // target is replaced in one step and the backup stays; if that rename fails, the
                // side name is removed.
                std::string restore = swaps[j].target + ".restore";
                ::unlink(restore.c_str());
                if (::link(swaps[j].backup.c_str(), restore.c_str()) == 0 &&
                    ::rename(restore.c_str(), swaps[j].target.c_str()) < 0)
                    ::unlink(restore.c_str());
            }
            errno = saved;
            return fail(swaps[i].target);
        }
    }

    // Each directory once: a second flush of the same one costs a journal
    // commit and makes nothing more durable.
    std::vector<std::string> dirs;
    for (const auto &s : swaps) {
        std::string d = dir_of(s.target);
        if (std::find(dirs.begin(), dirs.end(), d) != dirs.end())
            continue;
        dirs.push_back(d);
        if (fsync_dir(d) < 0)
            return fail(d);
    }
    return 0;
}

swap_result commit_swaps_or_undo(const std::vector<file_swap> &swaps, std::string *failed)
{
    struct stat st;
    std::vector<bool> had_backup;
    // Recorded before the commit, so that afterwards a backup that exists now but not here is
    // known to be this run's.
    for (const auto &s : swaps)
        had_backup.push_back(::lstat(s.backup.c_str(), &st) == 0);
    std::string what;
    if (commit_swaps(swaps, &what) == 0)
        return swap_result::done;
    const int err = errno;
    if (failed)
        *failed = what;
    // A failure that names no backup and no target came from a directory flush, which happens only
    // after every rename is done.
    bool in_place = true;
    for (const auto &s : swaps)
        if (what == s.backup || what == s.target)
            in_place = false;
    if (!in_place) {
        for (size_t i = 0; i < swaps.size(); i++) {
            struct stat a, b;
            const file_swap &s = swaps[i];
            // A backup made by this run is removed only while it is still the same inode as the
            // target, that is, a hard link to an original that was restored or never replaced; a
            // backup made by copying has its own inode and stays.
            if (!had_backup[i] && ::stat(s.target.c_str(), &a) == 0 && ::stat(s.backup.c_str(), &b) == 0 &&
                a.st_dev == b.st_dev && a.st_ino == b.st_ino)
                ::unlink(s.backup.c_str());
        }
    }
    errno = err;
    return in_place ? swap_result::not_flushed : swap_result::undone;
}
