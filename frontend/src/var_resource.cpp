// The X resource database and the icon records.
#include "frontend/var_resource.h"

#include "frontend/button_parser.h"
#include "frontend/tevla.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <new>

// The database every lookup reads; it stays null until set_resource_database or the first
// put_x_resource, and in the second case XrmPutStringResource creates it.
XrmDatabase dbase = nullptr;
IconRecords icon_records;

void set_resource_database(XrmDatabase db)
{
    dbase = db;
}

const char *get_x_resource(const char *cls, const char *name)
{
    if (!dbase || !name)
        return nullptr;
    // A query names every component; the class list has the same length and
    // names the same components (entries are matched by name).
    XrmQuark names[64];
    // The same quark list serves as the class list, so cls has no effect, and a name of more than
    // 63 components is cut to its first 63. For "app*icon.help", n is 3.
    XrmStringToQuarkList(name, names);
    int n = 0;
    while (n < 63 && names[n] != NULLQUARK)
        n++;
    names[n] = NULLQUARK;
    XrmQuark classes[64];
    for (int i = 0; i <= n; i++)
        classes[i] = names[i];
    (void)cls;
    XrmRepresentation type;
    XrmValue value;
    const char *result = nullptr;
    // n is 0 for an empty name, which is then not queried.
    if (n > 0 && XrmQGetResource(dbase, names, classes, &type, &value) && value.addr)
        result = value.addr;
    if (tevla_state.debug > 2) {
        if (result)
            std::fprintf(stderr, " %s: %s\n", name, result);
        else
            std::fprintf(stderr, " %s:  null\n", name);
    }
    return result;
}

void put_x_resource(const char *name, const char *value)
{
    if (!name || !value)
        return;
    XrmInitialize();
    XrmPutStringResource(&dbase, name, value);
}

namespace {
bool is_no(const char *v)
{
    return v && (std::strcmp(v, "no") == 0 || std::strcmp(v, "No") == 0);
}
bool is_yes(const char *v)
{
    return v && (std::strcmp(v, "yes") == 0 || std::strcmp(v, "Yes") == 0);
}
} // namespace

const char *get_icon_resource(IconInfo *info, const char *path, const char *key)
{
    // Tries the full path first, then the icon's display name under any parent: for path
    // "top.run", key "show" and name "Run" it asks for "top.run.show", then for "*Run.show".
    std::string name = std::string(path ? path : "") + "." + key;
    const char *v = get_x_resource(path, name.c_str());
    if (!v && info && info->name) {
        std::string byname = std::string("*") + info->name + "." + key;
        v = get_x_resource(info->name, byname.c_str());
    }
    return v;
}

IconInfo *create_icon_info(IconNode *node, int kind)
{
    if (!node)
        return nullptr;
    IconInfo *info;
    try {
        // Pointers to both records are kept (info->draw, draw->info and later the command list),
        // so the containers must not move their elements as they grow.
        info = &icon_records.icons.emplace_back();
        info->draw = &icon_records.draws.emplace_back();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    info->draw->info = info;
    info->kind = kind;
    info->node = node;
    info->resPath = node->resPath;
    if (tevla_state.debug > 1)
        std::fprintf(stderr, " create_icon_info:%s \n", node->name.c_str());
    const char *P = info->resPath.c_str();

    const char *v = get_x_resource(P, (info->resPath + "*name").c_str());
    if (v) {
        info->nameText = v;
        // name points into nameText, so the two are always set together.
        info->name = info->nameText.c_str();
    }

    const char *help = get_x_resource(P, (info->resPath + ".help").c_str());
    if (!help)
        help = get_x_resource(P, (info->resPath + ".remark").c_str());
    if (help) {
        std::string text = help;
        for (char &c : text)
            if (c == '\t')
                c = ' ';
        // Each non-empty line of the help text is kept with its length. s runs to one past the end
        // so that the part after the last newline is included: "a\n\nb" gives "a" and "b".
        size_t s = 0;
        while (s <= text.size()) {
            size_t e = text.find('\n', s);
            if (e == std::string::npos)
                e = text.size();
            if (e > s)
                info->helpLines.push_back({text.substr(s, e - s), static_cast<int>(e - s)});
            s = e + 1;
        }
        if (tevla_state.debug > 1)
            std::fprintf(stderr, " help: %s => %s\n", node->name.c_str(), help);
    }

    // Only "no" or "No" hides an icon; any other value, or none, leaves show and usable as they
    // were.
    if (is_no(get_icon_resource(info, P, "show"))) {
        info->show = 0;
        info->usable = 0;
    }
    struct {
        const char *key;
        std::string IconInfo::*field;
        bool IconInfo::*has;
    } const attrs[] = {
        {"def", &IconInfo::def, &IconInfo::has_def},
        {"defoutput", &IconInfo::defoutput, &IconInfo::has_defoutput},
        {"call", &IconInfo::call, &IconInfo::has_call},
        {"action", &IconInfo::action, &IconInfo::has_action},
        {"exec", &IconInfo::exec, &IconInfo::has_exec},
        {"openAction", &IconInfo::openAction, &IconInfo::has_openAction},
        {"doAction", &IconInfo::doAction, &IconInfo::has_doAction},
        {"closeAction", &IconInfo::closeAction, &IconInfo::has_closeAction},
    };
    // A missing resource leaves both the string and its has_ flag untouched; a found one, even an
    // empty one, sets the flag.
    for (const auto &a : attrs) {
        v = get_icon_resource(info, P, a.key);
        if (v) {
            info->*a.field = v;
            info->*a.has = true;
        }
    }
    if (is_yes(get_icon_resource(info, P, "updown")))
        info->strip = 1;
    if (is_no(get_icon_resource(info, P, "copyDef")))
        info->copyDef = 0;
    return info;
}

void link_com_list(IconInfo *info)
{
    // Only icons with an action join the command list, and each only once: the scan makes a second
    // call for the same icon do nothing, and the tail pointer keeps the list in the order of the
    // calls.
    if (!info || !info->has_action)
        return;
    for (IconInfo *i = icon_records.comList; i; i = i->comNext)
        if (i == info)
            return;
    if (icon_records.comTail)
        icon_records.comTail->comNext = info;
    else
        icon_records.comList = info;
    icon_records.comTail = info;
}

IconInfo *get_icon_by_name(const char *name)
{
    // Looks only at the command list. It matches first by display name, then, if the name holds
    // '*' or '.', by full resource path, otherwise by node name; the first match in list order
    // wins.
    if (!name || !*name)
        return nullptr;
    for (IconInfo *i = icon_records.comList; i; i = i->comNext)
        if (i->name && std::strcmp(i->name, name) == 0)
            return i;
    bool path = std::strchr(name, '*') || std::strchr(name, '.');
    for (IconInfo *i = icon_records.comList; i; i = i->comNext) {
        if (!i->node)
            continue;
        if (path ? i->node->resPath == name : i->node->name == name)
            return i;
    }
    return nullptr;
}
