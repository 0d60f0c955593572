// The panel windows' display-free parts: where definitions are found, parsing
// only when the file changed, show conditions, experiment definitions and the
// selections file. No window is built here.
#include <gtest/gtest.h>

// After gtest: the X headers define names that gtest uses.
#include "frontend/button_parser.h"
#include "frontend/tevla.h"
#include "frontend/tevla_subwins.h"
#include "frontend/zelt_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each test gets its own temporary tree with sys and usr as the system and user roots. nodes and
// icons own every IconNode and IconInfo that icon() hands out, and unique_ptr keeps their
// addresses fixed while the vectors grow.
class SubwinsTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::string S, U;
    std::vector<std::unique_ptr<IconNode>> nodes;
    std::vector<std::unique_ptr<IconInfo>> icons;

    void SetUp() override
    {
        // tevla_state and add_dot_fid are globals that other tests change; both are reset before
        // the roots are set.
        tevla_state = TevlaState{};
        char tmpl[] = "/tmp/tevla_subwins_XXXXXX";
        // mkdtemp replaces the X's in tmpl with a unique name and creates the directory, so dir
        // names a fresh, empty tree.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        S = (dir / "sys").string();
        U = (dir / "usr").string();
        std::snprintf(tevla_state.systemdir, sizeof tevla_state.systemdir, "%s", S.c_str());
        std::snprintf(tevla_state.userdir, sizeof tevla_state.userdir, "%s", U.c_str());
        add_dot_fid = 0;
    }
    void TearDown() override
    {
        // destroy_def_window drops the rows parsed for each open panel before the state is reset.
        for (auto &i : icons)
            if (i->panel)
                destroy_def_window(i.get());  // the panel itself is the program's for good
        tevla_state = TevlaState{};
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(dir, ec);
    }
    // Writes text to a path under dir, creating missing directories, and returns the full path.
    std::string put(const std::string &rel, const std::string &text)
    {
        std::filesystem::path p = dir / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p.string();
    }
    // Makes a definition icon whose node is named name, with resource path "Tevla*" plus the name
    // and def as its definition file.
    IconInfo *icon(const std::string &name, const std::string &def)
    {
        nodes.push_back(std::make_unique<IconNode>());
        nodes.back()->name = name;
        nodes.back()->resPath = "Tevla*" + name;
        icons.push_back(std::make_unique<IconInfo>());
        IconInfo *i = icons.back().get();
        i->node = nodes.back().get();
        i->kind = KIND_DEF;
        i->def = def;
        i->has_def = true;
        return i;
    }
    static std::string found(IconInfo *i, int where)
    {
        const char *f = find_def_file(i, where);
        return f ? f : "<none>";
    }
    static void set_mtime(const std::string &path, time_t t)
    {
        // Sets the access time and the modification time, the first and second entries, to t whole
        // seconds.
        timespec ts[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
    }
};

TEST_F(SubwinsTest, FindDefFileLocations)
{
    IconInfo *a = icon("a", "a.def");
    // Each copy of a.def is placed where exactly one kind of lookup should find it.
    put("usr/tevla/def/a.def", "R {\n label: x\n}\n");
    put("sys/tevla/exp/a.def", "R {\n label: x\n}\n");
    put("usr/tevla/exp/scan/a.def", "R {\n label: x\n}\n");
    put("usr/tevla/exp/scan2.fid/a.def", "R {\n label: x\n}\n");
    put("sys/tevla/exp/scan/a.def", "R {\n label: x\n}\n");
    std::string abs = put("elsewhere/b.def", "R {\n label: y\n}\n");
    EXPECT_EQ(found(a, WHERE_USER), U + "/tevla/def/a.def");
    // The system's def directory lacks it: its exp directory is tried.
    EXPECT_EQ(found(a, WHERE_SYSTEM), S + "/tevla/exp/a.def");
    // Experiment locations need the experiment; the user's only with customisation.
    EXPECT_EQ(found(a, WHERE_USER_EXP), "<none>");
    // defDir names the experiment, but custom_flag is still off, so the user's experiment
    // directory stays closed.
    std::snprintf(tevla_state.defDir, sizeof tevla_state.defDir, "scan");
    EXPECT_EQ(found(a, WHERE_USER_EXP), "<none>");
    tevla_state.custom_flag = 1;
    // A hit also leaves its directory in file_dir.
    EXPECT_EQ(found(a, WHERE_USER_EXP), U + "/tevla/exp/scan/a.def");
    EXPECT_EQ(std::string(file_dir), U + "/tevla/exp/scan");
    // The system's experiment directory needs no customisation.
    EXPECT_EQ(found(a, WHERE_SYSTEM_EXP), S + "/tevla/exp/scan/a.def");
    std::snprintf(tevla_state.defDir, sizeof tevla_state.defDir, "scan2");
    // Only scan2.fid exists, and without add_dot_fid the name is tried as it stands.
    EXPECT_EQ(found(a, WHERE_USER_EXP), "<none>");
    add_dot_fid = 1;
    // add_dot_fid makes the lookup append ".fid" to the experiment name.
    EXPECT_EQ(found(a, WHERE_USER_EXP), U + "/tevla/exp/scan2.fid/a.def");
    add_dot_fid = 0;
    // An absolute defDir is taken as it stands, even when it lies under the user's root.
    std::snprintf(tevla_state.defDir, sizeof tevla_state.defDir, "%s/usr/tevla/exp/scan", dir.c_str());
    EXPECT_EQ(found(a, WHERE_SYSTEM_EXP), U + "/tevla/exp/scan/a.def"); // an absolute experiment
    // An absolute definition is itself, wherever it is looked for.
    IconInfo *b = icon("b", abs);
    EXPECT_EQ(found(b, WHERE_SYSTEM), abs);
    // Dialog mode: the templates, and nothing else.
    tevla_state.isDialog = 1;
    // The user's def directory still holds a.def, but dialog mode does not look there.
    EXPECT_EQ(found(a, WHERE_USER), "<none>");
    put("usr/templates/a.def", "R {\n label: x\n}\n");
    put("sys/user_templates/a.def", "R {\n label: x\n}\n");
    // Dialog mode looks in templates under the user's root and in user_templates under the
    // system's.
    EXPECT_EQ(found(a, WHERE_USER), U + "/templates/a.def");
    EXPECT_EQ(found(a, WHERE_SYSTEM), S + "/user_templates/a.def");
    IconInfo *none = icon("n", "");
    // An empty definition name finds nothing.
    EXPECT_EQ(found(none, WHERE_USER), "<none>");
}

TEST_F(SubwinsTest, ParsedOnlyWhenTheFileChanged)
{
    IconInfo *a = icon("a", "a.def");
    std::string path = put("usr/tevla/def/a.def", "R {\n label: first\n}\n");
    // A fixed time lets the test rewrite the file without the time changing.
    set_mtime(path, 1000000);
    // The return value is the number of rows in the panel, here the one row R.
    ASSERT_EQ(create_def_node(a, WHERE_USER), 1);
    ASSERT_NE(a->panel, nullptr);
    EXPECT_STREQ(a->panel->first_row->label, "first");
    EXPECT_EQ(a->panel->needs_build, 1);
    // defTime keeps the modification time that was read; later calls compare the file's time
    // against it.
    EXPECT_EQ(a->defTime, 1000000);
    // New text, same modification time: not read again.
    std::ofstream(path) << "R {\n label: second\n}\nS {\n label: more\n}\n";
    // Same time as before, so the old panel with its single row is kept.
    set_mtime(path, 1000000);
    EXPECT_EQ(create_def_node(a, WHERE_USER), 1);
    EXPECT_STREQ(a->panel->first_row->label, "first");
    // Touched: read again.
    set_mtime(path, 1000001);
    // A new time makes it read the file again: two rows now.
    EXPECT_EQ(create_def_node(a, WHERE_USER), 2);
    EXPECT_STREQ(a->panel->first_row->label, "second");
    EXPECT_EQ(a->show, 1);
    // Destroyed: the next open reads it again.
    destroy_def_window(a);
    EXPECT_EQ(a->show, 0);
    EXPECT_EQ(a->panel->first_row, nullptr);
    // After destroy_def_window the rows are gone, so the file is read again although its time has
    // not changed.
    EXPECT_EQ(create_def_node(a, WHERE_USER), 2);
    // Records that are not usable get no panel.
    IconInfo *u = icon("u", "a.def");
    // The same file exists, yet usable 0 gives 0 rows and no panel.
    u->usable = 0;
    EXPECT_EQ(create_def_node(u, WHERE_USER), 0);
    EXPECT_EQ(u->panel, nullptr);
}

TEST_F(SubwinsTest, ShowConditions)
{
    IconInfo *a = icon("a", "a.def");
    put("usr/tevla/def/a.def", "Shown {\n label: a\n show: yes\n}\n"
                               "Hidden {\n label: b\n show: \"no\"\n}\n"
                               "Asked {\n label: c\n show: \"nt>1\"\n}\n"   // no host: no answer, fails
                               "Items {\n label: d\n input(1): x\n show(1): No\n input(2): y\n show(2): \"\"\n}\n");
    // Four rows: a statement of yes shows, "no" hides, a host question with no host to ask hides,
    // and the items row carries a statement for each input.
    ASSERT_EQ(create_def_node(a, WHERE_USER), 4);
    RowNode *r = a->panel->first_row;
    EXPECT_EQ(r->shown, 1);
    EXPECT_EQ(r->next->shown, 0);
    EXPECT_EQ(r->next->next->shown, 0);
    RowNode *items = r->next->next->next;
    EXPECT_EQ(items->shown, 1);
    EXPECT_EQ(items->first_item->next->shown, 0);                     // input 1
    EXPECT_EQ(items->first_item->next->next->next->shown, 1);         // input 2
    // Item number 7 has no show statement in the definition, so it is shown.
    EXPECT_EQ(query_show(items->first_item, 7), 1);                   // no statement: shown
}

TEST_F(SubwinsTest, SelectionsFileUnchecksIcons)
{
    IconInfo *p1 = icon("proc", "proc1");
    IconInfo *p2 = icon("proc2node", "other.def");
    IconInfo *p3 = icon("keep", "keep.def");
    // The icons form one list through next, and change_custom_selection walks it from p1.
    p1->next = p2;
    p2->next = p3;
    p1->selected = p2->selected = p3->selected = 0;
    // Each line names an icon, by its definition file or by its node name, followed by a truth
    // value; the one-word line changes none of the results.
    put("usr/tevla/exp/selections", "proc1 no\nproc2node No\nkeep yes\nbroken\n");
    // An empty file_dir leaves only the user's exp/selections file to read.
    file_dir[0] = '\0';
    change_custom_selection(p1);
    EXPECT_EQ(p1->selected, 0); // by definition file
    EXPECT_EQ(p2->selected, 0); // by node name
    // "keep yes" selects p3, which started unselected.
    EXPECT_EQ(p3->selected, 1);
    // The experiment's own file comes first.
    put("exp/selections", "keep no\n");
    // file_dir now names an experiment directory holding its own selections file.
    std::snprintf(file_dir, sizeof file_dir, "%s/exp", dir.c_str());
    change_custom_selection(p1);
    // p1 is not named in the experiment's file and comes back selected, so the user's file, which
    // unchecks it, is not read as well.
    EXPECT_EQ(p1->selected, 1);
    EXPECT_EQ(p3->selected, 0);
}

TEST_F(SubwinsTest, ExperimentDefinitionsTryDotFid)
{
    IconInfo *a = icon("a", "a.def");
    IconInfo *b = icon("b", "b.def");
    a->next = b;
    // custom_flag opens the experiment directories to the search; only carbon.fid exists, under
    // the system's root.
    tevla_state.custom_flag = 1;
    std::snprintf(tevla_state.defDir, sizeof tevla_state.defDir, "carbon");
    put("sys/tevla/exp/carbon.fid/a.def", "R {\n label: from the experiment\n}\n");
    // Opens a's panel from the experiment directory; b has no file there and stays unshown.
    setup_new_exp_def(a);
    EXPECT_EQ(a->show, 1);
    EXPECT_EQ(b->show, 0);
    ASSERT_NE(a->panel, nullptr);
    EXPECT_STREQ(a->panel->first_row->label, "from the experiment");
    EXPECT_EQ(add_dot_fid, 1); // later lookups of the experiment take the same directory
    EXPECT_EQ(std::string(file_dir), S + "/tevla/exp/carbon.fid");
}

TEST_F(SubwinsTest, GeometryLessDecoration)
{
    tevla_state.decorWidth = 5;
    tevla_state.decorHeight = 29;
    // Trace: 105 less the width 5 and 129 less the height 29 give +100+100.
    EXPECT_EQ(panel_geometry(105, 129), "+100+100");
    // 2 less 5 and 3 less 29 fall below zero and clamp to +0+0.
    EXPECT_EQ(panel_geometry(2, 3), "+0+0");
}

} // namespace
