// Environment files of the front end.
#include "frontend/tevla_env.h"

#include "frontend/textfield.h"
#include "frontend/tevla.h"

#include <cstdio>
#include <cstring>
#include <fstream>

// Experiment and solvent list files named by the site environment file (level 1) and, in the first
// pair, by the user environment file (level 2, second pair); cexpList and csolventList are the
// entry chains that init_system_env builds from them.
std::vector<std::string> exp_file_list, solv_file_list;
std::vector<std::string> exp2_file_list, solv2_file_list;
ExpSolvList cexpList, csolventList;

namespace {

// Reads lines of at most max characters; the rest of a longer line is
// dropped rather than read as a line of its own.
bool read_line(std::ifstream &in, std::string &line, size_t max)
{
    // get_text_field is then run over the result, so each line handed back ends in '\n', even when
    // it was cut or the file's last line had none; the result is at most max+1 characters.
    if (!std::getline(in, line))
        return false;
    if (line.size() > max)
        line.resize(max);
    line.push_back('\n');
    return true;
}

// A keyword either ends in ':' or is followed by a token that stands for
// the colon; skips that token.
void skip_colon_token(const char *keyword)
{
    // Only the keyword's own last character is checked: for "custom:" nothing is read, while for
    // "custom" the next token on the current line is consumed, whatever it is.
    size_t n = std::strlen(keyword);
    if (n == 0 || keyword[n - 1] != ':')
        get_text_field(nullptr);
}

// Walks the next pointers from first, deleting each entry, then resets first, last and count
// together, so the list can be filled again at once.
void free_list(ExpSolvList &list)
{
    ExpSolvEntry *e = list.first;
    while (e) {
        ExpSolvEntry *next = e->next;
        delete e;
        e = next;
    }
    list = ExpSolvList{};
}

} // namespace

// Each line of the group file is read as a group name, with a trailing ':' or a lone ':' token,
// followed by user names. The first group whose line lists user is returned. An empty string comes
// back when the file can't be opened, user is null or empty, or no line lists the user.
std::string get_group_name(const std::string &group_file, const char *user)
{
    std::ifstream in(group_file);
    if (!in || !user || !*user)
        return "";
    std::string line;
    while (read_line(in, line, ENV_LINE_MAX)) {
        const char *tok = get_text_field(line.c_str());
        if (!tok)
            continue;
        std::string group = tok;
        // "staff: a b" yields "staff" here; "staff : a b" keeps "staff" and drops the ':' token on
        // the next line.
        if (!group.empty() && group.back() == ':')
            group.pop_back();
        else
            get_text_field(nullptr);  // the colon, standing alone
        while ((tok = get_text_field(nullptr)) != nullptr) {
            if (std::strcmp(tok, user) == 0)
                return group;
        }
    }
    return "";
}

// Applies one environment file. At level 1 (site) it fills exp_file_list and solv_file_list; at
// any other level, the second pair. Only level 1 may set custom_flag or archive_flag. archive_def
// is taken at level 1, or at level 2 once custom_flag is 1. Returns -1 if the file can't be
// opened, else 0, even when no key matched.
int set_tevla_env(const std::string &path, int level)
{
    std::ifstream in(path);
    if (!in)
        return -1;
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " read env file %s\n", path.c_str());
    auto &exps = level == 1 ? exp_file_list : exp2_file_list;
    auto &solvs = level == 1 ? solv_file_list : solv2_file_list;
    std::string line;
    while (read_line(in, line, ENV_LINE_MAX)) {
        const char *tok = get_text_field(line.c_str());
        if (!tok)
            continue;
        // key keeps its trailing ':', so the prefix tests below match "experiment_list:" as well
        // as "experiment_list" and any longer word that starts with it.
        std::string key = tok;
        skip_colon_token(key.c_str());
        if (key.compare(0, 15, "experiment_list") == 0 && key.size() >= 15) {
            // Every remaining token on the line is appended, and repeated lines keep appending.
            while ((tok = get_text_field(nullptr)) != nullptr)
                exps.emplace_back(tok);
        } else if (key.compare(0, 12, "solvent_list") == 0 && key.size() >= 12) {
            while ((tok = get_text_field(nullptr)) != nullptr)
                solvs.emplace_back(tok);
        } else if (key.compare(0, 11, "archive_def") == 0 && key.size() >= 11) {
            tok = get_text_field(nullptr);
            if (tok && (level == 1 || tevla_state.custom_flag == 1))
                tevla_state.archive_def = tok;
        } else if (key.compare(0, 6, "custom") == 0 && key.size() >= 6) {
            // Only the first value token counts, and only a value that is_true accepts sets the
            // flag; a false value never clears a flag already set.
            tok = get_text_field(nullptr);
            if (tok && level == 1) {
                std::string v = tok;
                if (is_true(v.data()))
                    tevla_state.custom_flag = 1;
            }
        } else if (key.compare(0, 12, "disk_archive") == 0 && key.size() >= 12) {
            tok = get_text_field(nullptr);
            if (tok && level == 1) {
                std::string v = tok;
                if (is_true(v.data()))
                    tevla_state.archive_flag = 1;
            }
        }
    }
    return 0;
}

// Appends to list the entries of one list file, whose lines are "key: value" or "key : value". A
// "macro" line starts a new entry at the tail. "label" and "directory" lines fill the entry most
// recently started, and only the first of each per entry counts. Lines before the first macro,
// lines without a value and unknown keys are ignored. Returns -1 if the file can't be opened, else
// 0.
int build_exp_solv_list(const std::string &path, ExpSolvList &list)
{
    std::ifstream in(path);
    if (!in)
        return -1;
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " read list file %s\n", path.c_str());
    ExpSolvEntry *cur = nullptr;
    std::string line;
    while (read_line(in, line, LIST_LINE_MAX)) {
        const char *tok = get_text_field(line.c_str());
        if (!tok)
            continue;
        std::string key = tok;
        const char *value;
        if (!key.empty() && key.back() == ':') {
            key.pop_back();
            value = get_text_field(nullptr);
        } else {
            value = get_text_field(nullptr);
            // Here the key had no colon of its own, so a lone ":" token is passed over to reach
            // the value.
            if (value && std::strcmp(value, ":") == 0)
                value = get_text_field(nullptr);
        }
        if (!value)
            continue;
        if (key == "macro") {
            // Entries are owned by list and released by free_list through clear_system_env.
            auto *e = new ExpSolvEntry;
            e->macro = value;
            e->prev = list.last;
            if (list.last)
                list.last->next = e;
            else
                list.first = e;
            list.last = e;
            list.count++;
            cur = e;
        } else if (key == "label") {
            // "label: A" then "label: B" under one macro leaves label "A".
            if (cur && cur->label.empty())
                cur->label = value;
        } else if (key == "directory") {
            if (cur && cur->directory.empty())
                cur->directory = value;
        }
    }
    return 0;
}

// Empties all four name lists and both entry chains, and blanks archive_def and defDir.
// custom_flag and archive_flag are not reset here.
void clear_system_env()
{
    exp_file_list.clear();
    solv_file_list.clear();
    exp2_file_list.clear();
    solv2_file_list.clear();
    free_list(cexpList);
    free_list(csolventList);
    tevla_state.archive_def.clear();
    tevla_state.defDir[0] = '\0';
}

// The user's group picks the site file "<systemdir>/tevla/adm/<group>.env", or "public.env" when
// no group lists the user. The user file "<userdir>/tevla/adm/tevla.env" is read only when
// custom_flag is 1 after that.
void init_system_env()
{
    clear_system_env();
    std::string sys = tevla_state.systemdir;
    std::string usr = tevla_state.userdir;
    std::string group = get_group_name(sys + "/tevla/adm/group", tevla_state.UserName);
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " user '%s' group '%s'\n", tevla_state.UserName, group.c_str());
    std::string site = sys + "/tevla/adm/" + (group.empty() ? std::string("public") : group) + ".env";
    set_tevla_env(site, 1);
    if (tevla_state.custom_flag == 1)
        set_tevla_env(usr + "/tevla/adm/tevla.env", 2);

    // The user's list names replace the site's only when custom_flag is 1 and the user file named
    // at least one. Names not starting with '/' are joined to the adm directory of the side they
    // came from: a site name "exp.list" becomes "<systemdir>/tevla/adm/exp.list".
    auto build = [&](const std::vector<std::string> &site_files, const std::vector<std::string> &user_files,
                     ExpSolvList &list) {
        bool from_user = tevla_state.custom_flag == 1 && !user_files.empty();
        const auto &files = from_user ? user_files : site_files;
        const std::string base = (from_user ? usr : sys) + "/tevla/adm/";
        for (const auto &f : files)
            build_exp_solv_list(!f.empty() && f[0] == '/' ? f : base + f, list);
    };
    build(exp_file_list, exp2_file_list, cexpList);
    build(solv_file_list, solv2_file_list, csolventList);
}
