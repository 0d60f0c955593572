#include "support/temp_dir.h"

#include <errno.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace zwtest {

namespace fs = std::filesystem;

namespace {

std::string make_dir(const std::string &prefix)
{
    std::string t = "/tmp/" + prefix + "XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    return ::mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// The directories this process made and has not removed yet. A process that
// ends with exit() while a test still holds one (the child of a death test)
// removes them then; a forked child leaves its parent's alone.
struct Live {
    std::mutex m;
    std::vector<std::pair<pid_t, std::string>> dirs;
};

Live &live()
{
    static Live *l = [] {
        auto *made = new Live;  // never destroyed: exit handlers still use it
        std::atexit([] {
            Live &all = live();
            std::lock_guard<std::mutex> g(all.m);
            for (const auto &[pid, dir] : all.dirs)
                if (pid == ::getpid())
                    remove_tree(dir);
            all.dirs.clear();
        });
        return made;
    }();
    return *l;
}

std::string track(std::string dir)
{
    if (!dir.empty()) {
        Live &all = live();
        std::lock_guard<std::mutex> g(all.m);
        all.dirs.emplace_back(::getpid(), dir);
    }
    return dir;
}

} // namespace

TempDir::TempDir() : path(track(make_dir(std::string("zw-") + program_invocation_short_name + "-"))) {}

TempDir::TempDir(const std::string &prefix) : path(track(make_dir(prefix))) {}

TempDir::~TempDir()
{
    if (path.empty())
        return;
    {
        Live &all = live();
        std::lock_guard<std::mutex> g(all.m);
        auto it = std::find(all.dirs.begin(), all.dirs.end(), std::make_pair(::getpid(), path));
        if (it == all.dirs.end())
            return;  // made by the parent of this forked process: not ours to remove
        all.dirs.erase(it);
    }
    remove_tree(path);
}

void remove_tree(const fs::path &root)
{
    std::error_code ec;
    if (fs::symlink_status(root, ec).type() != fs::file_type::directory) {
        fs::remove(root, ec);
        return;
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code e2;
        if (it->symlink_status(e2).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e2);
    }
    fs::remove_all(root, ec);
}

} // namespace zwtest
