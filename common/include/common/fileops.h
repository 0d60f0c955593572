// File operations done with library calls: the tools' "cp", "mv -f", "mv",
// "rm" and "rm -f", full reads and writes, and the safe replacement of files.
// Every function returns 0 (or a count) on success and -1 with errno set on
// failure, so that the caller reports it perror-style with its own word.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reads up to n bytes, retrying on interruption and partial reads.
// Returns the bytes read (less than n only at end of file), or -1.
ssize_t read_full(int fd, void *buf, size_t n);

// Reads fd to its end into out (replacing what it held). With max > 0, a
// file of more than max bytes is refused with EFBIG. Returns 0 or -1.
int read_whole(int fd, std::string &out, size_t max = 0);

// Writes all n bytes, retrying on interruption and partial writes.
int write_all(int fd, const void *buf, size_t n);

// Asks the system to start writing len bytes of fd from offset to disk
// without waiting, so that a later fsync has less left to wait for while the
// caller goes on computing. Advisory: it never fails the caller.
void start_writeback(int fd, off_t offset, off_t len);

// Closes fd and reports a failed close (a full disk may show up only here).
int close_checked(int fd);

// The directory part of a path ("." for a bare name).
std::string dir_of(const std::string &path);

// Flushes a directory, so that renames and new names in it are durable.
int fsync_dir(const std::string &dir);

// "cp from to": the contents of from into to (created with from's
// permission bits, or truncated), flushed to disk.
int file_copy(const std::string &from, const std::string &to);

// "mv from to" and "mv -f from to": a rename; across file systems a copy
// followed by the removal of from.
int file_move(const std::string &from, const std::string &to);

// "rm path" (force false) and "rm -f path" (force true: a missing file is
// not an error).
int file_remove(const std::string &path, bool force);

// Keeps the current contents of path under the name backup as well (an
// existing backup is replaced): a hard link, or a copy where the file system
// refuses links. Nothing has to be freed, so it is quick for large files.
int file_backup_link(const std::string &path, const std::string &backup);

// Writes content to a temporary in the directory of path, flushes it, and
// renames it over path. A failure leaves path as it was.
int replace_file_atomic(const std::string &path, std::string_view content, mode_t mode = 0644);

// One file of a set that is replaced together: staged becomes target;
// where backup is not empty, the old target stays as backup.
struct file_swap {
    std::string staged;
    std::string target;
    std::string backup;
};

// Replaces a set of files together (fid and procpar). The staged files must
// already be written and flushed. First the backups are linked, then the
// renames follow in quick succession, then the directories are flushed. If a
// rename fails, those already done are undone from their backups where
// possible. On failure *failed (if given) names the path that failed.
int commit_swaps(const std::vector<file_swap> &swaps, std::string *failed = nullptr);

// commit_swaps for the files of an experiment. done: every file replaced;
// not_flushed: every file in place, but a directory flush failed;
// undone: a rename failed and nothing is replaced, and the backups this run
// made are removed again where the original is intact (one that was there
// before stays). *failed names the path that failed; errno is kept.
enum class swap_result { done, not_flushed, undone };
swap_result commit_swaps_or_undo(const std::vector<file_swap> &swaps, std::string *failed);
