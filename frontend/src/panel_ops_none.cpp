// The panel operations of a front end without panel windows: everything up
// to the panel is done (the host is asked for the experiment directory, the
// definition file is looked for, the CUSTOM icons take what an experiment
// provides and its selections file), and no window is opened. The panel
// windows replace this file.
#include "frontend/panel_ops.h"

#include "common/strutil.h"
#include "frontend/button_parser.h"
#include "frontend/parse.h"
#include "frontend/tevla.h"
#include "frontend/tevla_buttons.h"
#include "frontend/var_resource.h"
#include "frontend/zelt_channel.h"
#include "ol/ol.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// An empty path counts as unreadable, so unused candidate slots can be passed through the same
// check.
bool readable(const std::string &p)
{
    return !p.empty() && access(p.c_str(), R_OK) == 0;
}

// Where a definition is looked for: 1 system, 2 user experiment, 3 user,
// 4 system experiment. add_fid appends ".fid" to the experiment directory.
std::string find_def_file(const IconInfo *record, int where, bool add_fid)
{
    // Returns the first readable candidate, or an empty string. An absolute name is tried as is
    // for every where. For where 3 and a name like "foo", it tries userdir/tevla/def/foo, then
    // userdir/tevla/exp/foo.
    if (!record || !record->has_def || record->def.empty())
        return "";
    const std::string &N = record->def;
    if (debug > 0)
        std::fprintf(stderr, " def_file(%d):  %s\n", where, N.c_str());
    std::string S = systemdir, U = userdir;
    std::string path, second;
    if (N[0] == '/') {
        path = N;
    } else if (where == 3) {
        path = U + "/tevla/def/" + N;
        second = U + "/tevla/exp/" + N;
    } else if (where == 1) {
        path = S + "/tevla/def/" + N;
        second = S + "/tevla/exp/" + N;
    } else {
        // The experiment locations need defDir. For where 2 it is used under the user tree only
        // when custom_flag is set, and an absolute defDir is used as given for both.
        if (!defDir[0])
            return "";
        std::string dir;
        if (defDir[0] == '/')
            dir = defDir;
        else if (where == 2)
            dir = custom_flag ? U + "/tevla/exp/" + defDir : "";
        else
            dir = S + "/tevla/exp/" + defDir;
        if (dir.empty())
            return "";
        if (add_fid)
            dir += ".fid";
        path = dir + "/" + N;
    }
    if (readable(path))
        return path;
    if (debug > 0)
        std::fprintf(stderr, "  file %s does not exist.\n", path.c_str());
    if (readable(second))
        return second;
    return "";
}

bool ends_with_fid(const char *s)
{
    // Requires at least one character before ".fid", so ".fid" alone does not count.
    size_t n = std::strlen(s);
    return n >= 5 && std::strcmp(s + n - 4, ".fid") == 0;
}

// The selections file: "name no" unchecks the icon whose definition or
// node is named so.
void change_custom_selection(IconInfo *first, const std::string &file_dir)
{
    // Every icon starts selected, so with no readable selections file nothing is unchecked.
    for (IconInfo *i = first; i; i = i->next)
        i->selected = 1;
    std::string cands[3] = {file_dir.empty() ? "" : file_dir + "/selections",
                            std::string(userdir) + "/tevla/exp/selections",
                            std::string(systemdir) + "/tevla/exp/selections"};
    // Only the first readable candidate is read: the experiment's own file, then the user's, then
    // the system's.
    for (const auto &c : cands) {
        if (!readable(c))
            continue;
        std::ifstream in(c);
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() > 127)
                line.resize(127);
            char a[128] = "", b[128] = "";
            // Lines with fewer than two words are ignored; words after the second are not read.
            if (std::sscanf(line.c_str(), "%127s %127s", a, b) != 2)
                continue;
            if (std::strcmp(b, "no") != 0 && std::strcmp(b, "No") != 0)
                continue;
            for (IconInfo *i = first; i; i = i->next)
                if (i->def == a || (i->node && i->node->name == a))
                    i->selected = 0;
        }
        return;
    }
}

// Refreshes expdir from the host, then succeeds only if some usable non-archive definition icon
// has a file at this location. On failure, no icon's show flag is changed.
bool create_custom_def(IconInfo *first, int where, bool add_fid)
{
    sync_read_zelt(REQ_EXPDIR);
    bounded_copy(expdir, sizeof expdir, zeltMess ? zeltMess : "");
    IconInfo *archive = nullptr;
    bool any = false;
    for (IconInfo *i = first; i; i = i->next) {
        if (i->kind != KIND_DEF || !i->usable)
            continue;
        if (i->defKind == DEFKIND_ARCHIVE)
            archive = i;
        else if (!find_def_file(i, where, add_fid).empty())
            any = true;
    }
    if (!any)
        return false;
    std::string file_dir;
    // Every usable definition icon, the archive included, is shown only when its file exists here.
    // The first relative definition found gives the directory searched for the selections file.
    for (IconInfo *i = first; i; i = i->next) {
        if (i->kind != KIND_DEF || !i->usable)
            continue;
        std::string f = find_def_file(i, where, add_fid);
        i->show = f.empty() ? 0 : 1;
        if (!f.empty() && file_dir.empty() && i->def[0] != '/')
            file_dir = f.substr(0, f.rfind('/'));
    }
    // A hidden archive falls back to the plain user location for where 2, and to the plain system
    // location otherwise.
    if (archive && !archive->show)
        archive->show = find_def_file(archive, where == 2 ? 3 : 1, false).empty() ? 0 : 1;
    change_custom_selection(first, file_dir);
    return true;
}

// Runs the button's exec text as a button command; a button without one does nothing.
void dialog_button(Widget, XtPointer client)
{
    auto *b = static_cast<PanelButton *>(client);
    if (b && b->exec)
        button_exec_proc(nullptr, b->exec);
}

} // namespace

int panel_def_found(IconInfo *record)
{
    // The user location is tried before the system one.
    return !find_def_file(record, 3, false).empty() || !find_def_file(record, 1, false).empty();
}

int panel_def_ready(IconInfo *record)
{
    // Without panel windows the rows are not read: a file found counts.
    return panel_def_found(record);
}

void setup_new_exp_def(IconInfo *first)
{
    // Tries the user experiment, then the system experiment, each first as named and then with
    // ".fid" appended, and stops at the first that succeeds. The ".fid" tries are skipped when
    // defDir already ends in ".fid".
    bool fid = ends_with_fid(defDir);
    for (int where : {2, 4}) {
        if (create_custom_def(first, where, false))
            return;
        if (!fid && create_custom_def(first, where, true))
            return;
    }
}

// A non-null icon_button takes the place of record. Nothing is opened: the call refreshes expdir
// outside dialog mode, looks for the file, and always returns 0.
int open_def_win(Widget, IconInfo *icon_button, IconInfo *record)
{
    if (icon_button)
        record = icon_button;
    if (!record || !record->show)
        return 0;
    if (!isDialog) {
        sync_read_zelt(REQ_EXPDIR);
        bounded_copy(expdir, sizeof expdir, zeltMess ? zeltMess : "");
    }
    std::string f = find_def_file(record, 3, false);
    if (f.empty())
        f = find_def_file(record, 1, false);
    if (debug > 0) {
        if (f.empty())
            std::fprintf(stderr, "  no definition for %s\n", record->def.c_str());
        else
            std::fprintf(stderr, "  file %s is available\n  no panel windows: nothing opened\n", f.c_str());
    }
    return 0;
}

void popup_def_win(IconInfo *, int, int, int) {}
void popdown_def_win(IconInfo *) {}
int def_win_mapped(IconInfo *)
{
    return 0;
}
// Only the show flag is cleared, so the icon no longer counts as shown.
void destroy_def_window(IconInfo *record)
{
    if (record)
        record->show = 0;
}
void reset_def_list(IconInfo *) {}
void mask_def_rows(IconInfo *, const char *, int) {}
// Always fails, since there is no panel from which to build the macro.
int create_go_def_macro(IconInfo *, int)
{
    return -1;
}
void defWin_preview_proc(IconInfo *) {}
void disp_macro_info(const char *) {}

// Dialog mode: the rows' labels and the panel's buttons, no items.
int open_dialog_panel(Widget shell, IconInfo *info)
{
    // An absolute definition has one candidate. A relative one is looked for in the user's
    // templates and then in the system's user_templates.
    std::string cands[2];
    const std::string &def = info->def;
    if (def.empty())
        return -1;
    if (def[0] == '/') {
        cands[0] = def;
    } else {
        cands[0] = std::string(userdir) + "/templates/" + def;
        cands[1] = std::string(systemdir) + "/user_templates/" + def;
    }
    std::string path;
    for (const auto &c : cands) {
        if (readable(c)) {
            path = c;
            break;
        }
        if (!c.empty() && debug > 0)
            std::fprintf(stderr, "  file %s does not exist.\n", c.c_str());
    }
    if (path.empty())
        return -1;
    // The records of the definition live for the whole program.
    static std::string defPath;
    defPath = path;
    DefNode *d = new_def_node(defName.c_str(), defPath.c_str());
    if (!d)
        return -1;
    d->owner = info;
    int rows = 0;
    // Rows are counted only when parsing succeeds, and the exit row does not count, so a
    // definition holding only an exit row is rejected.
    if (parse_new_def(d, defPath.c_str()))
        for (RowNode *r = d->first_row; r; r = r->next)
            rows += r != exit_row;
    if (rows == 0) {
        if (debug > 0)
            std::fprintf(stderr, "  no rows in %s\n", defPath.c_str());
        return -1;
    }
    Widget form = ol_control_area(shell, "panel", OL_FIXED_COLS, 1, 6, false);
    for (RowNode *r = d->first_row; r; r = r->next) {
        if (r == exit_row)
            continue;
        // A row with an empty label falls back to its name, and a row with neither gets no text.
        const char *label = r->label && *r->label ? r->label : r->name;
        if (label && *label)
            ol_static_text(form, "row", label, false);
    }
    Widget area = ol_control_area(form, "buttons", OL_FIXED_ROWS, 1, 20, true);
    // Each button receives its own PanelButton as client data, which dialog_button uses to find
    // the exec text.
    for (PanelButton *b = get_button_list(1, defName.c_str()); b; b = b->next)
        ol_oblong_button(area, b->name ? b->name : "button", b->label, dialog_button, b);
    return 0;
}
