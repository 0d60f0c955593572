// defcheck: parses a definition file as the front end does and prints what
// the parser made of it (the trace dump), with the line of every statement
// that broke a row off, and warnings for skipped statements and cut text.
#include "frontend/defcheck.h"
#include "frontend/parse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Printed to stdout for -h or --help, and to stderr after any argument error.
const char *const defcheck_usage =
    "usage: defcheck [-d LEVEL] [-D] [-P] [-x EXPDIR] [-s FILE] [-e FILE] DEFFILE [PROCPAR]\n"
    "  DEFFILE   the definition file to check; the dump goes to standard output\n"
    "  PROCPAR   parameter file (or experiment directory) that answers &name\n"
    "            references, in place of the host\n"
    "  -d LEVEL  parser traces on standard error (1 to 3)\n"
    "  -D        dialog mode: the Ok/Reset/Exit row is added when there is no exit row\n"
    "  -P        preview switch: with -D, the exit row gets a Preview button\n"
    "  -x EXPDIR experiment directory whose subexp/ directories fill SUBEXP\n"
    "  -s FILE   solvent list file (SOLVENTLIST, SOLVENTMACRO)\n"
    "  -e FILE   experiment list file (EXPLIST, EXPMACRO)\n";

// Host stand-in: values of &name references from a parameter file.
std::string host_par_text;
// Holds only the most recent lookup, so each call to host_value_of invalidates the pointer
// returned by the previous call.
std::string host_value;
// Returns nullptr when name is absent from the parameter text. defcheck_main installs it only when
// PROCPAR is given.
const char *host_value_of(const char *name)
{
    if (!par_lookup_in_text(host_par_text, name, host_value))
        return nullptr;
    return host_value.c_str();
}

// The solvent and experiment lists. Texts live as long as the process.
struct ListEntry {
    // Both fields point into strings owned by list_texts; label stays null until a label line
    // follows the entry's macro line.
    const char *label = nullptr;
    const char *macro = nullptr;
};
// A deque never moves existing elements on push_back, so the c_str pointers held in ListEntry stay
// valid.
std::deque<std::string> list_texts;
// Indexed by PARSE_SOLVENT_LIST or PARSE_EXP_LIST; list_walk accepts only 0 and 1.
std::vector<ListEntry> lists[2];

// Hands each entry to take in file order; an out-of-range index walks nothing.
void list_walk(int which, parse_list_take take, void *ctx)
{
    if (which < 0 || which > 1)
        return;
    for (const ListEntry &e : lists[which])
        take(ctx, e.label, e.macro);
}

// Tokens of a list file line: blanks, tabs and commas separate; a double
// quote runs to the next unescaped one; "#" or "!" starts a comment.
std::vector<std::string> tokens_of(const std::string &line)
{
    // Example: `label: "Water, heavy" # note` yields "label:" and "Water, heavy"; the comma inside
    // the quotes is kept, and the comment is dropped.
    std::vector<std::string> out;
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == ','))
            i++;
        if (i >= n || line[i] == '#' || line[i] == '!' || line[i] == '\n')
            break;
        std::string tok;
        if (line[i] == '"') {
            i++;
            // i is at least 1 here because the opening quote was skipped. An escaped quote stays
            // in the token together with its backslash.
            while (i < n && !(line[i] == '"' && line[i - 1] != '\\'))
                tok += line[i++];
            // Steps past the closing quote; on an unterminated quote it moves past n and the outer
            // loop ends.
            i++;
        } else {
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != ',' && line[i] != '"' && line[i] != '\n')
                tok += line[i++];
        }
        // Empty quotes produce no token.
        if (!tok.empty())
            out.push_back(tok);
    }
    return out;
}

// Accepts "key: value", "key : value" and "key value". Each macro line starts a new entry, and a
// label fills only the latest entry and only if that entry has none yet. Labels that come before
// any macro are ignored. Returns -1 only when the file cannot be opened.
int read_list_file(const char *path, std::vector<ListEntry> &list)
{
    std::ifstream in(path);
    if (!in)
        return -1;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> t = tokens_of(line);
        if (t.empty())
            continue;
        std::string key = t[0];
        size_t v = 1;
        if (!key.empty() && key.back() == ':')
            key.pop_back();
        else if (t.size() > 1 && t[1] == ":")
            v = 2;
        // A key with no value is skipped.
        if (v >= t.size())
            continue;
        list_texts.push_back(t[v]);
        const char *text = list_texts.back().c_str();
        if (key == "macro") {
            list.push_back(ListEntry{nullptr, text});
        } else if (!list.empty() && key == "label") {
            if (!list.back().label)
                list.back().label = text;
        }
    }
    return 0;
}

// Only DEFP_BROKEN is reported as an error; every other kind is reported as a warning.
const char *problem_word(int kind)
{
    switch (kind) {
    case DEFP_BROKEN: return "error";
    default: return "warning";
    }
}

} // namespace

// Parses the options, binds the parser's globals, parses DEFFILE, prints the dump to stdout and
// the problems to stderr, then frees everything and unbinds. Possible results: DEFCHECK_OK,
// DEFCHECK_USAGE, DEFCHECK_UNREADABLE, DEFCHECK_BROKEN and DEFCHECK_WRITE.
int defcheck_main(int argc, char **argv)
{
    int debug = 0, dialog = 0, preview = 0;
    std::string expdir;
    const char *deffile = nullptr;
    const char *procpar = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Consumes the following argument by advancing i, so the outer loop does not see it again.
        auto value = [&](const char *opt) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "defcheck: option %s needs a value\n%s", opt, defcheck_usage);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(defcheck_usage, stdout);
            return DEFCHECK_OK;
        } else if (a == "-d") {
            const char *v = value("-d");
            if (!v)
                return DEFCHECK_USAGE;
            debug = std::atoi(v);
        } else if (a == "-D") {
            dialog = 1;
        } else if (a == "-P") {
            preview = 1;
        } else if (a == "-x") {
            const char *v = value("-x");
            if (!v)
                return DEFCHECK_USAGE;
            expdir = v;
        } else if (a == "-s" || a == "-e") {
            const char *v = value(a.c_str());
            if (!v)
                return DEFCHECK_USAGE;
            if (read_list_file(v, lists[a == "-s" ? PARSE_SOLVENT_LIST : PARSE_EXP_LIST]) != 0) {
                std::fprintf(stderr, "defcheck: %s: cannot read the list file: %s\n", v, std::strerror(errno));
                return DEFCHECK_UNREADABLE;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "defcheck: unknown option %s\n%s", a.c_str(), defcheck_usage);
            return DEFCHECK_USAGE;
        } else if (!deffile) {
            deffile = argv[i];
        } else if (!procpar) {
            procpar = argv[i];
        } else {
            std::fputs(defcheck_usage, stderr);
            return DEFCHECK_USAGE;
        }
    }
    if (!deffile) {
        std::fputs(defcheck_usage, stderr);
        return DEFCHECK_USAGE;
    }
    if (debug > 3)
        debug = 3; // level 4 would print the dump twice

    if (procpar) {
        // find_par_file resolves a file or an experiment directory. An empty result means no
        // parameter file was found and is an error.
        std::string path = find_par_file(procpar);
        std::ifstream in(path.empty() ? procpar : path.c_str(), std::ios::binary);
        if (path.empty() || !in) {
            std::fprintf(stderr, "defcheck: %s: no readable parameter file\n", procpar);
            return DEFCHECK_UNREADABLE;
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        host_par_text = ss.str();
        parse_set_zelt_value_source(host_value_of);
    }
    // The parser keeps pointers to these locals and to expdir's buffer. They are reset to null
    // before returning so that no pointer outlives this frame.
    parse_bind_flags(&debug, &dialog, &preview);
    parse_bind_expdir(expdir.c_str());
    parse_set_list_source(list_walk);

    DefNode *def = new_def_node("defcheck", deffile);
    int status = DEFCHECK_OK;
    if (!parse_new_def(def, deffile)) {
        std::fprintf(stderr, "defcheck: %s: cannot read the definition file: %s\n", deffile, std::strerror(errno));
        status = DEFCHECK_UNREADABLE;
    } else {
        print_entry_to(stdout, def);
        int broken = 0;
        // Every problem is printed with its line number, but only DEFP_BROKEN problems make the
        // status DEFCHECK_BROKEN.
        for (const parse_problem &p : parse_problems()) {
            std::fprintf(stderr, "defcheck: %s:%d: %s: %s\n", deffile, p.line, problem_word(p.kind), p.text.c_str());
            if (p.kind == DEFP_BROKEN)
                broken++;
        }
        if (broken)
            status = DEFCHECK_BROKEN;
        // Catches errors from earlier writes and from the final flush, for example a full disk,
        // and gives them precedence over DEFCHECK_BROKEN.
        if (std::ferror(stdout) || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "defcheck: standard output: %s\n", std::strerror(errno));
            status = DEFCHECK_WRITE;
        }
    }
    // Runs on both paths, including after a failed read, so the parser's pools and the subexp list
    // are released before unbinding.
    free_def_node(def);
    free_subexp_list();
    pool_release_all();
    parse_bind_flags(nullptr, nullptr, nullptr);
    parse_bind_expdir(nullptr);
    parse_set_list_source(nullptr);
    parse_set_zelt_value_source(nullptr);
    return status;
}
