// The main window's icon row, command strings and the dialog panel frame.
#include "frontend/tevla_buttons.h"

#include "common/fileops.h"
#include "common/strutil.h"
#include "frontend/button_parser.h"
#include "frontend/notices.h"
#include "frontend/parse.h"
#include "frontend/tevla.h"
#include "frontend/tevla_ui.h"
#include "frontend/var_resource.h"
#include "frontend/zelt_channel.h"
#include "ol/ol.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

IconInfo *rootButton = nullptr;
IconInfo *noIconList = nullptr;

namespace {

IconInfo *defTail = nullptr;

Widget icon_widget(IconInfo *info)
{
    return info && info->draw ? static_cast<Widget>(info->draw->widget) : nullptr;
}

void redraw(IconInfo *info)
{
    if (Widget w = icon_widget(info))
        ol_set_sensitive(w, info->enabled != 0);
}

// The press action of an icon.
void press_action(IconInfo *info)
{
    if (!info || !info->enabled || info->busy)
        return;
    info->busy = 1;
    const std::string &a = info->action;
    if (a == "EXIT")
        confirm_exit();
    else if (a == "HELP")
        help_cb();
    else if (a == "ZELTEXEC" && info->has_exec)
        zeltexec_text(info->exec.c_str());
    // Panels, sub-windows, GO and MENU come with the button window.
    info->busy = 0;
}

void icon_pressed(Widget, XtPointer client)
{
    cancel_help();
    press_action(static_cast<IconInfo *>(client));
}

void icon_pointer(Widget, XtPointer client, XEvent *ev, Boolean *)
{
    auto *info = static_cast<IconInfo *>(client);
    switch (ev->type) {
    case EnterNotify:
        start_help_timer(info);
        break;
    case LeaveNotify:
    case ButtonPress:
    case ButtonRelease:
        cancel_help();
        break;
    default:
        break;
    }
}

const struct {
    const char *action;
    int kind;
    int defKind;
    const char *defaultDef;
} actions[] = {
    {"ACQUIRE", KIND_DEF, DEFKIND_ACQUIRE, "acquire.def"},
    {"ARCHIVE", KIND_DEF, DEFKIND_ARCHIVE, nullptr},
    {"CUSTOM", KIND_CUSTOM, 0, nullptr},
    {"DEF", KIND_DEF, 0, nullptr},
    {"EXIT", KIND_PLAIN, 0, nullptr},
    {"GO", KIND_GO, 0, nullptr},
    {"HELP", KIND_PLAIN, 0, nullptr},
    {"MENU", KIND_MENU, 0, nullptr},
    {"PLOT", KIND_DEF, DEFKIND_PLOT, "plot.def"},
    {"PROCESS", KIND_DEF, DEFKIND_PROCESS, "process.def"},
    {"RT", KIND_DEF, DEFKIND_RT, "recall.def"},
    {"ZELTEXEC", KIND_PLAIN, 0, nullptr},
};

void dialog_button(Widget, XtPointer client)
{
    auto *b = static_cast<PanelButton *>(client);
    if (b && b->exec)
        button_exec_proc(nullptr, b->exec);
}

} // namespace

int setup_button_proc(IconInfo *info)
{
    if (!info || !info->has_action)
        return 0;
    info->kind = KIND_PLAIN;
    int known = 0;
    for (const auto &a : actions) {
        if (info->action != a.action)
            continue;
        known = 1;
        info->kind = a.kind;
        info->defKind = a.defKind;
        if (!info->has_def) {
            if (a.defaultDef) {
                info->def = a.defaultDef;
                info->has_def = true;
            } else if (a.defKind == DEFKIND_ARCHIVE && !archive_def.empty()) {
                info->def = archive_def;
                info->has_def = true;
            }
        }
        break;
    }
    if (!info->node || !info->node->hasIconFile) {
        info->show = info->usable = 0;
    }
    if (info->kind == KIND_DEF && !info->has_def)
        info->show = info->usable = 0;
    if (info->action == "ARCHIVE" && !archive_flag) {
        info->show = info->usable = 0;
        info->enabled = 0;
    }
    if (info->kind == KIND_CUSTOM) {
        if (custList) {
            info->show = info->usable = 0;
        } else {
            custList = info;
            info->enabled = 0;
        }
    }
    if (info->kind == KIND_GO) {
        if (goList) {
            info->show = info->usable = 0;
        } else {
            goList = info;
            info->enabled = 0;
        }
    }
    link_com_list(info);
    if (info->kind == KIND_DEF) {
        if (defTail)
            defTail->defNext = info;
        else
            defList = info;
        defTail = info;
    }
    return known;
}

IconInfo *create_main_buttons(Widget parent)
{
    rootButton = create_icon_info(tevlaRoot, KIND_ROOT);
    if (!rootButton)
        return nullptr;
    Widget row = ol_control_area(parent, "icons", OL_FIXED_ROWS, 1, 6, true);
    IconInfo *prev = nullptr;
    for (IconNode *n = tevlaRoot->child; n; n = n->next) {
        IconInfo *info = create_icon_info(n, KIND_PLAIN);
        if (!info)
            return nullptr;
        setup_button_proc(info);
        info->parent = rootButton;
        info->parentKind = KIND_ROOT;
        info->prev = prev;
        if (prev)
            prev->next = info;
        prev = info;
        if (!info->show)
            continue;
        Widget b = ol_oblong_button(row, n->name.c_str(), n->name.c_str(), icon_pressed, info);
        info->draw->widget = b;
        info->draw->shell = mainShell;
        XtAddEventHandler(b, EnterWindowMask | LeaveWindowMask | ButtonPressMask | ButtonReleaseMask, False,
                          icon_pointer, info);
        redraw(info);
        info->built = info->show;
    }
    return rootButton;
}

void execute_exec_cmd(IconInfo *info, int code, const char *argument)
{
    std::string arg(trim(argument ? argument : ""));
    IconInfo *target = arg.empty() ? info : get_icon_by_name(arg.c_str());
    if (debug > 0) {
        std::fprintf(stderr, " button cmd: %d ", code);
        std::fprintf(stderr, "  -%s-", arg.c_str());
        std::fputc('\n', stderr);
        if (!target)
            std::fprintf(stderr, "  button info is NULL\n");
    }
    switch (code) {
    case CMD_CLOSE:
        if (isDialog)
            exit_cb();  // the panel is the program
        else if (target)
            close_chain_button(target);
        break;
    case CMD_EXIT:
        exit_cb();
        break;
    case CMD_MASK:
    case CMD_UNMASK:
        if (target)
            mask_icon(target, code == CMD_UNMASK);
        break;
    case CMD_ZELTEXEC:
        if (!arg.empty())
            zeltexec_text(arg.c_str());
        break;
    default:
        // OPEN, SHOW, DO, RESET, SAVE, PREVIEW and SETVAL act on panels and
        // sub-windows; CALL, DEF, MENU and OPENDEF have no effect here.
        break;
    }
}

void button_exec_proc(IconInfo *info, const char *cmd)
{
    if (!cmd)
        return;
    if (debug > 0)
        std::fprintf(stderr, " exec: %s\n", cmd);
    // Collect first: a command may run a nested event loop that parses
    // another string.
    std::vector<std::pair<int, std::string>> cmds;
    std::string arg;
    int code = parse_cmd(cmd, arg);
    while (code != 0) {
        if (code > 0)
            cmds.emplace_back(code, arg);
        code = parse_cmd(nullptr, arg);
    }
    for (auto &c : cmds)
        execute_exec_cmd(info, c.first, c.second.c_str());
}

void mask_icon(IconInfo *info, int enable)
{
    if (!info)
        return;
    if (!enable) {
        info->enabled = 0;
        close_chain_button(info);
    } else {
        if ((info->kind == KIND_CUSTOM || info->kind == KIND_GO) && !defDir[0])
            return;
        info->enabled = 1;
    }
    redraw(info);
}

void select_icon(IconInfo *info)
{
    if (!info)
        return;
    info->show = 1;
    info->selected = 1;
    press_action(info);
}

void close_chain_button(IconInfo *info)
{
    if (!info)
        return;
    info->fullOpen = 0;
    info->compactOpen = 0;
}

void setup_new_exp()
{
    if (debug > 0)
        std::fprintf(stderr, " setup_new_exp :  %s\n", defDir);
    size_t n = std::strlen(defDir);
    while (n > 0 && (defDir[n - 1] == ' ' || defDir[n - 1] == '\t'))
        defDir[--n] = '\0';
    if (!n || !custList)
        return;
    exp_ready = 1;
}

int zeltexec_text(const char *text)
{
    sync_read_zelt(REQ_EXPDIR);
    if (!zeltMess || !*zeltMess)
        return -1;
    bounded_copy(expdir, sizeof expdir, zeltMess);
    std::string path = std::string(expdir) + "/eou_rt";
    if (replace_file_atomic(path, std::string(text) + "\n") < 0)
        return -1;  // a macro file that cannot be made stops the command
    macro_to_zelt(expdir, "eou_rt");
    return 0;
}

std::string find_dialog_def_file(const char *def)
{
    if (!def || !*def)
        return "";
    std::string candidates[2];
    if (def[0] == '/') {
        candidates[0] = def;
    } else {
        candidates[0] = std::string(userdir) + "/templates/" + def;
        candidates[1] = std::string(systemdir) + "/user_templates/" + def;
    }
    for (const auto &c : candidates) {
        if (!c.empty() && access(c.c_str(), R_OK) == 0)
            return c;
        if (!c.empty() && debug > 0)
            std::fprintf(stderr, "  file %s does not exist.\n", c.c_str());
    }
    return "";
}

int open_dialog_panel(Widget shell, IconInfo *info)
{
    std::string path = find_dialog_def_file(info->def.c_str());
    if (path.empty())
        return -1;
    // The records of the definition live for the whole program.
    static std::string defPath;
    defPath = path;
    DefNode *def = new_def_node(defName.c_str(), defPath.c_str());
    if (!def)
        return -1;
    def->owner = info;
    int rows = 0;
    if (parse_new_def(def, defPath.c_str()))
        for (RowNode *r = def->first_row; r; r = r->next)
            rows += r != exit_row;
    if (rows == 0) {
        if (debug > 0)
            std::fprintf(stderr, "  no rows in %s\n", defPath.c_str());
        return -1;
    }
    Widget form = ol_control_area(shell, "panel", OL_FIXED_COLS, 1, 6, false);
    for (RowNode *r = def->first_row; r; r = r->next) {
        if (r == exit_row)
            continue;
        const char *label = r->label && *r->label ? r->label : r->name;
        if (label && *label)
            ol_static_text(form, "row", label, false);
    }
    Widget area = ol_control_area(form, "buttons", OL_FIXED_ROWS, 1, 20, true);
    for (PanelButton *b = get_button_list(1, defName.c_str()); b; b = b->next)
        ol_oblong_button(area, b->name ? b->name : "button", b->label, dialog_button, b);
    return 0;
}
