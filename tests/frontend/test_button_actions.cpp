// Button actions without a display: the action table with its kinds,
// default definitions and initial states, the run-time slots, the show
// check of a window, and commands on masked icons.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over

#include "frontend/button_parser.h"
#include "frontend/tevla.h"
#include "frontend/tevla_buttons.h"
#include "frontend/var_resource.h"

#include <deque>
#include <utility>
#include <vector>
#include <string>

namespace {

class Actions : public ::testing::Test {
protected:
    std::deque<IconNode> nodes;
    void SetUp() override
    {
        tevla_state = TevlaState{};
        icon_records = IconRecords{};
        button_windows = ButtonWindowState{};
    }
    void TearDown() override
    {
        icon_records = IconRecords{};
        button_windows = ButtonWindowState{};
    }
    IconInfo *icon(const char *name, const char *action, bool image = true)
    {
        IconNode &n = nodes.emplace_back();
        n.name = name;
        n.resPath = std::string("*Tevla*") + name;
        n.hasIconFile = image;
        n.iconFile = image ? std::string(name) + ".xpm" : "";
        IconInfo *info = create_icon_info(&n, KIND_PLAIN);
        if (action) {
            info->action = action;
            info->has_action = true;
        }
        setup_button_proc(info);
        return info;
    }
};

TEST_F(Actions, TableOfActions)
{
    struct {
        const char *action;
        int kind, defKind;
        const char *def;  // default definition, or "" for none
        bool press;
    } cases[] = {
        {"ACQUIRE", KIND_DEF, DEFKIND_ACQUIRE, "acquire.def", true},
        {"PROCESS", KIND_DEF, DEFKIND_PROCESS, "process.def", true},
        {"PLOT", KIND_DEF, DEFKIND_PLOT, "plot.def", true},
        {"RT", KIND_DEF, DEFKIND_RT, "recall.def", true},
        {"DEF", KIND_DEF, 0, "", true},
        {"MENU", KIND_MENU, 0, "", true},
        {"ZELTEXEC", KIND_PLAIN, 0, "", true},
        {"HELP", KIND_PLAIN, 0, "", true},
        {"EXIT", KIND_PLAIN, 0, "", true},
        {"menu", KIND_PLAIN, 0, "", false},  // exact spelling only
        {"BOGUS", KIND_PLAIN, 0, "", false},
    };
    for (const auto &c : cases) {
        IconInfo *i = icon(c.action, c.action);
        EXPECT_EQ(i->kind, c.kind) << c.action;
        EXPECT_EQ(i->defKind, c.defKind) << c.action;
        EXPECT_EQ(i->def, c.def) << c.action;
        EXPECT_EQ(i->callback != nullptr, c.press) << c.action;
        // A definition icon without definition is hidden.
        EXPECT_EQ(i->show, c.kind == KIND_DEF && !*c.def ? 0 : 1) << c.action;
        EXPECT_EQ(get_icon_by_name(c.action), i) << c.action;
    }
}

TEST_F(Actions, HiddenAndMaskedAtStart)
{
    IconInfo *noimg = icon("noimg", "ZELTEXEC", false);
    EXPECT_EQ(noimg->show, 0);
    EXPECT_EQ(noimg->usable, 0);
    IconInfo *arch = icon("arch", "ARCHIVE");
    EXPECT_EQ(arch->show, 0);
    EXPECT_EQ(arch->enabled, 0);
    tevla_state.archive_flag = 1;
    tevla_state.archive_def = "arch.def";
    IconInfo *arch2 = icon("arch2", "ARCHIVE");
    EXPECT_EQ(arch2->show, 1);
    EXPECT_EQ(arch2->def, "arch.def");
    IconInfo *c1 = icon("c1", "CUSTOM"), *c2 = icon("c2", "CUSTOM");
    IconInfo *g1 = icon("g1", "GO"), *g2 = icon("g2", "GO");
    EXPECT_EQ(icon_records.custList, c1);
    EXPECT_EQ(icon_records.goList, g1);
    EXPECT_EQ(c1->enabled, 0);
    EXPECT_EQ(g1->enabled, 0);
    EXPECT_EQ(c2->show, 0);
    EXPECT_EQ(g2->show, 0);
    // Without an action: not set up, not in the list of names.
    IconInfo *none = icon("none", nullptr);
    EXPECT_EQ(none->show, 1);
    EXPECT_EQ(get_icon_by_name("none"), nullptr);
}

TEST_F(Actions, UnmaskOfGoWaitsForAnExperiment)
{
    IconInfo *go = icon("go", "GO");
    IconInfo *proc = icon("proc", "ZELTEXEC");
    button_exec_proc(nullptr, "UNMASK(go) MASK(proc)");
    EXPECT_EQ(go->enabled, 0);
    EXPECT_EQ(proc->enabled, 0);
    std::snprintf(tevla_state.defDir, sizeof tevla_state.defDir, "/data/exp1");
    button_exec_proc(nullptr, "UNMASK(go) UNMASK(proc)");
    EXPECT_EQ(go->enabled, 1);
    EXPECT_EQ(proc->enabled, 1);
    // The calling icon is the target when the argument is empty.
    execute_exec_cmd(proc, CMD_MASK, "  ");
    EXPECT_EQ(proc->enabled, 0);
}

TEST_F(Actions, RunTimeSlots)
{
    for (int i = 0; i < RT_FILE_SLOTS; i++)
        EXPECT_EQ(take_rt_slot(), i);
    // All 12 in use: slots 1 to 11 are freed, slot 0 is used.
    EXPECT_EQ(take_rt_slot(), 0);
    EXPECT_EQ(take_rt_slot(), 1);
    tevla_state.rt_file[0] = 0;
    EXPECT_EQ(take_rt_slot(), 0);
}

TEST_F(Actions, WindowShowCheck)
{
    IconInfo *a = icon("a", "ACQUIRE"), *b = icon("b", "ZELTEXEC"), *c = icon("c", "PROCESS");
    a->next = b;
    b->next = c;
    for (IconInfo *i = a; i; i = i->next)
        i->built = i->show;
    EXPECT_EQ(check_button_status(a), 0);
    b->show = 0;  // not a definition icon: no rebuild
    EXPECT_EQ(check_button_status(a), 0);
    c->show = 0;
    EXPECT_EQ(check_button_status(a), 1);
    EXPECT_EQ(check_button_status(a), 0);  // the new values were taken
}

} // namespace

namespace {

std::vector<std::pair<int, std::string>> walk(const std::string &text)
{
    std::vector<std::pair<int, std::string>> got;
    std::string arg;
    CmdCursor cursor(text.c_str());
    for (int code = cursor.next(arg); code != 0; code = cursor.next(arg))
        got.emplace_back(code, arg);
    return got;
}

// A command string holds at most 255 characters: a command whose
// parenthesis closes only after that is left open, and does not run.
TEST(CommandStringLimit, CutAt255)
{
    std::string a(240, 'x');
    std::string fits = "OPEN(" + a + ") CLOSE";      // 5 + 240 + 1 + 6 = 252
    auto got = walk(fits);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, a);
    EXPECT_EQ(got[1].first, CMD_CLOSE);
    std::string beyond = "OPEN(" + std::string(260, 'y') + ") CLOSE";
    EXPECT_TRUE(walk(beyond).empty());
    std::string tail = std::string(250, ' ') + "EXIT CLOSE";  // "CLOSE" starts at 255
    got = walk(tail);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, CMD_EXIT);
}

} // namespace
