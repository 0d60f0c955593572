// The button resource reader and the command-string parser.
#include "frontend/button_parser.h"

#include "frontend/tevla.h"
#include "frontend/var_resource.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// Reads a resource file of "component*component.key: value" lines into button classes and an icon
// tree, and splits command strings into command codes. read_button_resource empties the reused
// stores (text pools, button and class slots, class list) and hands each logical line to
// parse_resource. That function splits the line into components and sends "icon" lines to add_icon
// and "...button.name.key" lines to add_button_line. All text lives in chained fixed-size text
// pools, so a new read overwrites the text of the previous one. build_icon_button_class then
// numbers the tree levels, get_button_list finds a class or builds a default Do/Reset/Close set,
// and CmdCursor walks a command string word by word.
ButtonResources button_resources;

namespace {

// ---------------------------------------------------------- text pools

const char *pool_string(const char *text)
{
    // The copy is cut to TEXT_VALUE_MAX characters plus its NUL. A pool that cannot take it is
    // left behind and the next pool of the chain is used, reusing one kept from an earlier read or
    // appending a new one.
    size_t n = std::strlen(text);
    if (n > TEXT_VALUE_MAX)
        n = TEXT_VALUE_MAX;  // longer values are cut, never overflow a pool
    // The first pool is made lazily on the first string. Without a pool, pools_empty also leaves
    // cur_pool null, so the same path runs after it.
    if (!button_resources.cur_pool) {
        if (!button_resources.first_pool) {
            button_resources.first_pool = &button_resources.pools.emplace_back();
        }
        button_resources.cur_pool = button_resources.first_pool;
    }
    // The test keeps the copy and its NUL within TEXT_POOL_SIZE - 1 bytes, so the last byte of
    // each pool stays unused.
    if (button_resources.cur_pool->used + static_cast<int>(n) + 1 > TEXT_POOL_SIZE - 1) {
        if (!button_resources.cur_pool->next)
            button_resources.cur_pool->next = &button_resources.pools.emplace_back();
        button_resources.cur_pool = button_resources.cur_pool->next;
        // A pool reached through next may hold text from an earlier read, so its count restarts
        // here before the copy.
        button_resources.cur_pool->used = 0;
    }
    char *s = button_resources.cur_pool->buf + button_resources.cur_pool->used;
    std::memcpy(s, text, n);
    s[n] = '\0';
    button_resources.cur_pool->used += static_cast<int>(n) + 1;
    return s;
}

// Nothing is freed: every pool is marked empty and writing restarts at the first one. Each string
// handed out before this call is overwritten by later pool_string calls.
void pools_empty()
{
    for (TextPool *p = button_resources.first_pool; p; p = p->next)
        p->used = 0;
    button_resources.cur_pool = button_resources.first_pool;
}

// Button entries and classes: kept and reused on a new read.

PanelButton *new_button()
{
    // Slots from an earlier read are reused up to buttons_used, and the store grows only when all
    // slots are taken. Each slot is reset so that no field of an earlier button survives.
    if (button_resources.buttons_used == button_resources.buttons.size())
        button_resources.buttons.emplace_back();
    PanelButton *b = &button_resources.buttons[button_resources.buttons_used++];
    *b = PanelButton{};
    return b;
}

// The class name is copied into the text pools. The class is linked at the tail of
// global_but_list, which is found by walking the whole list each time.
ButtonClass *new_class(const char *name)
{
    if (button_resources.classes_used == button_resources.classes.size())
        button_resources.classes.emplace_back();
    ButtonClass *c = &button_resources.classes[button_resources.classes_used++];
    *c = ButtonClass{};
    c->className = pool_string(name);
    ButtonClass *last = button_resources.global_but_list;
    while (last && last->next)
        last = last->next;
    if (last) {
        last->next = c;
        c->prev = last;
    } else {
        button_resources.global_but_list = c;
    }
    return c;
}

// The icon tree (tevlaRoot and its nodes) is not touched here, so the icon lines of a new read
// merge into the existing tree and overwrite the icon files of matching paths.
void lists_empty()
{
    pools_empty();
    button_resources.buttons_used = 0;
    button_resources.classes_used = 0;
    button_resources.global_but_list = nullptr;
}

IconNode *new_node(const std::string &name, const std::string &path)
{
    IconNode *n = &button_resources.nodes.emplace_back();
    n->name = name;
    n->resPath = path;
    return n;
}

struct Component {
    char sep;          // '*', '.', or 0 when the line began with the component
    std::string text;
};

// The tree is matched one level per component, and a sibling with the same name is followed
// downwards. For example, with Zelt->Box already present, a line "Zelt.Box.Small.icon" matches
// Zelt, then its child Box, finds no child there and builds Small below it. Every node this call
// makes stores the whole line's path, not a prefix of it.
void add_icon(const std::vector<Component> &comps, const std::string &path, const std::string &value)
{
    // comps: all components but the key. Leading "Tevla" components are
    // skipped; when all are "Tevla", the last of them is used.
    size_t start = 0;
    while (start + 1 < comps.size() && comps[start].text == "Tevla")
        start++;
    if (comps[start].text == "Tevla" && start + 1 < comps.size())
        start++;
    size_t k = start;
    IconNode *node;
    bool made = false;
    // The very first icon line creates the TOP_NODE root with the node for comps[k] as its only
    // child. It then skips the matching walk and goes straight to building the chain.
    if (!button_resources.tevlaRoot) {
        button_resources.tevlaRoot = new_node("TOP_NODE", "TOP_NODE");
        button_resources.tevlaRoot->iconFile = "TOP_NODE";
        button_resources.tevlaRoot->hasIconFile = true;
        button_resources.tevlaRoot->child = new_node(comps[k].text, path);
        made = true;
    }
    node = button_resources.tevlaRoot->child;
    if (!node) {
        button_resources.tevlaRoot->child = node = new_node(comps[k].text, path);
        made = true;
    }
    // The loop runs until a node is made. A name that matches no sibling gets a new sibling at the
    // end of the row. A match on the last component sets that node's icon and returns, so a later
    // line for the same path replaces the file named by an earlier one.
    while (!made) {
        if (node->name != comps[k].text) {
            if (!node->next) {
                node->next = new_node(comps[k].text, path);
                made = true;
            }
            node = node->next;
            continue;
        }
        if (k + 1 == comps.size()) {
            node->iconFile = value;
            node->hasIconFile = true;
            return;
        }
        k++;
        if (!node->child) {
            node->child = new_node(comps[k].text, path);
            made = true;
        }
        node = node->child;
    }
    // node was just made for comps[k]: the rest become a chain of first children.
    while (k + 1 < comps.size()) {
        k++;
        node->child = new_node(comps[k].text, path);
        node = node->child;
    }
    node->iconFile = value;
    node->hasIconFile = true;
}

// The class name is the components before "button", joined with their own separators. For example,
// "*Zelt*Box*button*ok.label: OK" gives class "*Zelt*Box" and button "ok". The class and the
// button are found by exact name, or appended when absent, and then the field named by the key is
// set.
void add_button_line(const std::vector<Component> &comps, const std::string &key, const std::string &value)
{
    // comps: all but the key; comps[size-2] is "button", comps[size-1] the name.
    size_t nb = comps.size() - 2;
    std::string cls;
    for (size_t i = 0; i < nb; i++) {
        if (comps[i].sep)
            cls.push_back(comps[i].sep);
        cls += comps[i].text;
    }
    ButtonClass *c = button_resources.global_but_list;
    while (c && cls != c->className)
        c = c->next;
    if (!c)
        c = new_class(cls.c_str());
    const std::string &bname = comps.back().text;
    PanelButton *b = c->buttons, *last = nullptr;
    while (b && !(b->name && bname == b->name)) {
        last = b;
        b = b->next;
    }
    if (!b) {
        b = new_button();
        b->name = pool_string(bname.c_str());
        if (last)
            last->next = b;
        else
            c->buttons = b;
    }
    if (key == "label") {
        b->label = pool_string(value.c_str());
    } else if (key == "exec") {
        b->exec = pool_string(value.c_str());
    } else if (key == "help" || key == "remark") {
        b->help = pool_string(value.c_str());
    } else if (key == "type") {
        // A type word outside this table leaves the button's type as it was. The comparison is
        // case-sensitive.
        static const struct { const char *word; int type; } types[] = {
            {"DO", PB_DO}, {"RESET", PB_RESET}, {"CLOSE", PB_CLOSE}, {"ZELTEXEC", PB_ZELTEXEC}};
        for (const auto &t : types)
            if (value == t.word)
                b->type = t.type;
    } else {
        // Only the debug trace is skipped for an unknown key. The class and the button found or
        // made above stay in the lists.
        return;
    }
    if (tevla_state.debug > 2) {
        for (const auto &comp : comps)
            std::fprintf(stderr, "*%s", comp.text.c_str());
        std::fprintf(stderr, "*%s", key.c_str());
        std::fprintf(stderr, ": %s\n", value.c_str());
    }
}

// Walks depth-first, printing each node indented two spaces per level, followed by its children.
void trace_tree(const IconNode *n, int indent)
{
    for (; n; n = n->next) {
        for (int i = 0; i < indent; i++)
            std::fputs("  ", stderr);
        std::fprintf(stderr, "%s ", n->name.c_str());
        if (n->hasIconFile)
            std::fprintf(stderr, "icon: %s ", n->iconFile.c_str());
        std::fputc('\n', stderr);
        trace_tree(n->child, indent + 1);
    }
}

// Siblings share a level, and each child row is one level deeper.
void set_levels(IconNode *n, int level)
{
    for (; n; n = n->next) {
        n->level = level;
        set_levels(n->child, level + 1);
    }
}

} // namespace

// Returns 1 when the line was stored and 0 otherwise. Text before the first colon is cut at each
// '*' or '.'; the separator is kept with the component that follows it. When several separators
// come in a row, only the last one counts. Trailing blanks are trimmed from a component, but
// leading ones are not. The value may contain colons.
int parse_resource(int level, const char *text)
{
    const char *colon = std::strchr(text, ':');
    if (!colon)
        return 0;
    std::vector<Component> comps;
    char sep = (text[0] == '*' || text[0] == '.') ? text[0] : 0;
    const char *p = text;
    while (p < colon) {
        if (*p == '*' || *p == '.') {
            sep = *p++;
            continue;
        }
        const char *start = p;
        while (p < colon && *p != '*' && *p != '.')
            p++;
        std::string t(start, p);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.pop_back();
        // A line with more than RES_MAX_COMPONENTS components is dropped whole.
        if (comps.size() == RES_MAX_COMPONENTS)
            return 0;
        comps.push_back({sep, t});
        sep = 0;
    }
    // At least two components are needed: the key and one component before it.
    if (comps.size() < 2)
        return 0;
    const char *v = colon + 1;
    while (*v == ' ' || *v == '\t')
        v++;
    std::string value = v;
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n'
                              || value.back() == '\r'))
        value.pop_back();
    // Values shorter than two characters after trimming, such as "x" or an empty value, are
    // dropped.
    if (value.size() < 2)
        return 0;
    std::string key = comps.back().text;
    comps.pop_back();

    // Icon lines are taken only at level 1. The path gets '*' in front of each component that has
    // no separator, so "Tevla.Zelt.icon" gives "*Tevla.Zelt".
    if (key == "icon") {
        if (level != 1)
            return 0;
        std::string path;
        for (size_t i = 0; i < comps.size(); i++) {
            path.push_back(i == 0 && !comps[i].sep ? '*' : comps[i].sep ? comps[i].sep : '*');
            path += comps[i].text;
        }
        add_icon(comps, path, value);
        return 1;
    }
    // A button line needs a class component, "button" or "Button", and a button name before the
    // key, for example "Zelt*button*ok.label".
    if (comps.size() >= 3) {
        const std::string &b = comps[comps.size() - 2].text;
        if (b == "button" || b == "Button") {
            add_button_line(comps, key, value);
            return 1;
        }
    }
    return 0;
}

// The stores are emptied before the file is opened, so a missing file leaves them empty and
// returns -1. Once the file is open the result is 0, whatever the lines contain.
int read_button_resource(int level, const char *path)
{
    lists_empty();
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f)
        return -1;
    char buf[RES_LINE_MAX];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line = buf;
        // A line longer than the buffer: the rest is dropped, not read as a line.
        if (!line.empty() && line.back() != '\n' && !std::feof(f)) {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            // The pushed newline makes the cut line look like a complete line to the checks that
            // follow.
            line.push_back('\n');
        }
        size_t s = line.find_first_not_of(" \t");
        if (s == std::string::npos)
            continue;
        line.erase(0, s);
        // Lines starting with '#' or '!' (after leading blanks) are comments.
        if (line[0] == '#' || line[0] == '!')
            continue;
        // A backslash just before the newline joins the next physical line in place of both
        // characters. Joining stops at end of file.
        while (line.size() >= 2 && line[line.size() - 2] == '\\' && line.back() == '\n') {
            line.resize(line.size() - 2);
            char piece[512];
            bool got = false;
            // The next line, in pieces of up to 512 characters.
            while (std::fgets(piece, sizeof piece, f)) {
                got = true;
                line += piece;  // a NUL byte ends a piece early
                if (!line.empty() && line.back() == '\n')
                    break;
            }
            if (!got)
                break;
            if (line.size() > 64 * RES_LINE_MAX)
                break;  // a runaway continuation: stop joining
        }
        // Lines of at most five characters, newline included, are skipped without parsing.
        if (line.size() <= 5)
            continue;
        parse_resource(level, line.c_str());
    }
    std::fclose(f);
    if (tevla_state.debug >= 2) {
        std::fprintf(stderr, " Global:\n");
        for (ButtonClass *c = button_resources.global_but_list; c; c = c->next) {
            std::fprintf(stderr, " %s: \n", c->className);
            for (PanelButton *b = c->buttons; b; b = b->next) {
                if (b->name)
                    std::fprintf(stderr, "  name: %s", b->name);
                if (b->label)
                    std::fprintf(stderr, " label: %s ", b->label);
                if (b->exec)
                    std::fprintf(stderr, " exec: %s ", b->exec);
                if (b->help)
                    std::fprintf(stderr, " help: %s ", b->help);
                std::fputc('\n', stderr);
            }
        }
    }
    return 0;
}

// Does nothing before any icon line has been read. The root and its direct children both get level
// 0.
void build_icon_button_class()
{
    if (!button_resources.tevlaRoot)
        return;
    button_resources.tevlaRoot->level = 0;
    set_levels(button_resources.tevlaRoot->child, 0);
    if (tevla_state.debug > 0) {
        std::fprintf(stderr, "Icon:\n");
        trace_tree(button_resources.tevlaRoot->child, 0);
    }
}

// Only level 1 is searched. Leading '*' are ignored on both sides, so "*Zelt" and "Zelt" match. An
// unknown name gets a new class holding Do, Reset and Close, indexed 1 to 3. That class joins
// global_but_list, so the next call with the same name finds it.
PanelButton *get_button_list(int level, const char *className)
{
    if (!className)
        return nullptr;
    if (tevla_state.debug > 0)
        std::fprintf(stderr, " get button(%d) of %s \n", level, className);
    if (level != 1)
        return nullptr;  // per-experiment button files: nothing fills them
    auto strip = [](const char *s) {
        while (*s == '*')
            s++;
        return s;
    };
    for (ButtonClass *c = button_resources.global_but_list; c; c = c->next) {
        if (std::strcmp(strip(c->className), strip(className)) == 0) {
            if (tevla_state.debug > 0)
                std::fprintf(stderr, "  buttons of %s are available\n", className);
            return c->buttons;
        }
    }
    if (tevla_state.debug > 0)
        std::fprintf(stderr, "  no button found, use defaults\n");
    static const struct {
        const char *label, *exec, *help;
        int type;
    } defaults[] = {
        {"Do", "DO", "Zelt will execute the output from this window", PB_DO},
        {"Reset", "RESET", "Reset to defaults ", PB_RESET},
        {"Close", "CLOSE", "Close this window", PB_CLOSE},
    };
    ButtonClass *c = new_class(className);
    PanelButton *last = nullptr;
    int index = 1;
    for (const auto &d : defaults) {
        PanelButton *b = new_button();
        b->index = index++;
        b->type = d.type;
        // The resource names use the default label, for example "*Zelt*Do.label", even when the
        // label itself is overridden.
        std::string base = std::string("*") + className + "*" + d.label;
        const char *label = get_x_resource(className, (base + ".label").c_str());
        const char *exec = get_x_resource(className, (base + ".exec").c_str());
        const char *help = get_x_resource(className, (base + ".help").c_str());
        b->label = pool_string(label ? label : d.label);
        // A default button is named by its label, which is the resource value when one is set.
        b->name = b->label;
        b->exec = pool_string(exec ? exec : d.exec);
        b->help = pool_string(help ? help : d.help);
        if (last)
            last->next = b;
        else
            c->buttons = b;
        last = b;
    }
    return c->buttons;
}

// ------------------------------------------------------- command strings

namespace {
const struct {
    const char *word;
    int code;
} cmd_words[] = {
    {"CLOSE", CMD_CLOSE},   {"CALL", CMD_CALL},         {"DEF", CMD_DEF},       {"DO", CMD_DO},
    {"EXIT", CMD_EXIT},     {"MASK", CMD_MASK},         {"MENU", CMD_MENU},     {"OPEN", CMD_OPEN},
    {"RESET", CMD_RESET},   {"SHOW", CMD_SHOW},         {"UNMASK", CMD_UNMASK}, {"ZELTEXEC", CMD_ZELTEXEC},
    {"SETVAL", CMD_SETVAL}, {"OPENDEF", CMD_OPENDEF},   {"SAVE", CMD_SAVE},     {"PREVIEW", CMD_PREVIEW},
};
} // namespace

// Leading blanks are skipped, and the word must then match exactly and case-sensitively. Trailing
// blanks make the match fail. An unknown or null word gives -1.
int get_cmd_code(const char *word)
{
    if (!word)
        return -1;
    while (*word == ' ' || *word == '\t')
        word++;
    for (const auto &w : cmd_words)
        if (std::strcmp(word, w.word) == 0)
            return w.code;
    return -1;
}

CmdCursor::CmdCursor(const char *t)
{
    if (t) {
        // At most CMD_STRING_MAX characters are kept. A null text does not set active here.
        text.assign(t, strnlen(t, CMD_STRING_MAX));
        active = true;
    }
}

// Skips blanks, commas, newlines and double quotes, and reads a word up to a blank or '('. Double
// quotes inside the word are dropped. A '(' after optional blanks starts a nested argument that is
// taken up to its matching ')'. For example, "OPEN(win(a)), DO" gives CMD_OPEN with argument
// "win(a)", then CMD_DO with an empty argument, then 0 once the text is used up.
int CmdCursor::next(std::string &argument)
{
    argument.clear();
    if (!active)
        return 0;
    const std::string &t = text;
    size_t p = pos;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n'; };
    while (p < t.size() && (blank(t[p]) || t[p] == '"'))
        p++;
    if (p >= t.size()) {
        active = false;
        return 0;
    }
    std::string word;
    while (p < t.size() && !blank(t[p]) && t[p] != '(') {
        if (t[p] != '"')
            word.push_back(t[p]);
        p++;
    }
    size_t q = p;
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t'))
        q++;
    if (q < t.size() && t[q] == '(') {
        int depth = 1;
        q++;
        size_t start = q;
        while (q < t.size() && depth > 0) {
            if (t[q] == '(')
                depth++;
            else if (t[q] == ')')
                depth--;
            q++;
        }
        // The word read before the open parenthesis is lost, and every later call returns 0.
        if (depth > 0) {
            active = false;  // a parenthesis left open ends the string
            return 0;
        }
        argument = t.substr(start, q - 1 - start);
        p = q;
    }
    pos = p;
    return get_cmd_code(word.c_str());
}
