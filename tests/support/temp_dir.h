// A scratch directory for a test: made fresh under /tmp, removed with all it
// holds when the object goes, even where a test took the write permission
// away from a directory inside it, and when the process ends with exit()
// while the object lives (the child of a death test). A forked child never
// removes its parent's directory.
#pragma once

#include <filesystem>
#include <string>

namespace zwtest {

class TempDir {
public:
    // Makes /tmp/<prefix>XXXXXX (mkdtemp); by default the prefix is
    // "zw-<test program>-", so that a directory left behind names its
    // test. path stays empty when no directory could be made; tests that
    // need it check ok().
    TempDir();
    explicit TempDir(const std::string &prefix);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool ok() const { return !path.empty(); }
    // The name of an entry in the directory.
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    std::filesystem::path fspath() const { return path; }

    const std::string path;
};

// Removes a tree, giving its owner every permission on each directory first
// so that what a test made unwritable goes too. Errors are ignored.
void remove_tree(const std::filesystem::path &root);

} // namespace zwtest
