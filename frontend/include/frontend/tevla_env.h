// Site and user environment of the front end: the group file, the
// environment files and the experiment and solvent lists.
#pragma once

#include <string>
#include <vector>

// One entry of an experiment or solvent list. Each text is set at most once;
// the first value read wins (an empty text is "not set").
struct ExpSolvEntry {
    std::string macro;
    std::string label;
    std::string directory;
    ExpSolvEntry *prev = nullptr;
    ExpSolvEntry *next = nullptr;
};

// A list that panels offer. The entries are kept for the life of the process.
struct ExpSolvList {
    int count = 0;
    ExpSolvEntry *first = nullptr;
    ExpSolvEntry *last = nullptr;
};

// File names from "experiment_list" and "solvent_list" lines (EnvFileNode
// lists): site file, then user file.
extern std::vector<std::string> exp_file_list, solv_file_list;
extern std::vector<std::string> exp2_file_list, solv2_file_list;
extern ExpSolvList cexpList, csolventList;

inline constexpr int ENV_LINE_MAX = 510;
inline constexpr int LIST_LINE_MAX = 256;

// The group of user in the group file, or "" when none (or no file).
std::string get_group_name(const std::string &group_file, const char *user);

// Reads one environment file at level 1 (site) or 2 (user). A missing file
// is skipped. Returns 0, or -1 when the file could not be opened.
int set_tevla_env(const std::string &path, int level);

// Reads a list file into list; a missing file is skipped.
int build_exp_solv_list(const std::string &path, ExpSolvList &list);

// The whole environment: group, site file, user file (when customisation
// is on), then both lists. Uses systemdir, userdir and UserName.
void init_system_env();

// Empties the lists and the environment settings (start-up and tests).
void clear_system_env();
