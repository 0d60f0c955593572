// The word reader, truth values, the group and environment files and the
// experiment and solvent lists.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over

#include "frontend/tevla.h"
#include "frontend/tevla_env.h"
#include "frontend/textfield.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Collects every token of one line: the first call takes the line, each call with nullptr
// continues it, and null marks the end.
std::vector<std::string> tokens(const std::string &line)
{
    std::vector<std::string> out;
    const char *t = get_text_field(line.c_str());
    while (t) {
        out.emplace_back(t);
        t = get_text_field(nullptr);
    }
    return out;
}

// Adds write, which puts text into a file under the temporary directory, creating its parent
// directories, and returns the full path.
struct TempDir : zwtest::TempDir {
    std::string write(const std::string &rel, const std::string &text) const
    {
        fs::path p = fspath() / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p.string();
    }
};

} // namespace

// Separators are spaces, tabs, commas and line ends; a quoted token keeps them, # or ! starts a
// comment, and an empty quoted token also ends the line, so "after" is not returned.
TEST(TextField, Table)
{
    struct Case {
        const char *line;
        std::vector<std::string> want;
    } cases[] = {
        {"a b\tc,d\n", {"a", "b", "c", "d"}},
        {"  ,, word  ", {"word"}},
        {"\"two words, here\" next", {"two words, here", "next"}},
        {"\"with \\\" quote\" x", {"with \\\" quote", "x"}},  // backslash stays in the token
        {"key # comment here", {"key"}},
        {"key ! comment", {"key"}},
        {"# whole line", {}},
        {"a\"b", {"a", "b"}},                                  // a quote ends a plain token
        {"\"\" after", {}},                                    // an empty token yields none
        {"", {}},
        {"last\n", {"last"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens(c.line), c.want) << "line: " << c.line;
}

TEST(TextField, LongTokenIsCut)
{
    // 3000 characters with no separator form one token, cut to TEXT_FIELD_MAX characters.
    std::string line(3000, 'x');
    const char *t = get_text_field(line.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t).size(), static_cast<size_t>(TEXT_FIELD_MAX));
}

TEST(TruthValues, Table)
{
    struct Case {
        const char *text;
        bool want;
    } cases[] = {{"Yes", true}, {"ON", true}, {"yes", true}, {"on", true}, {"1", false},
                 {"true", false}, {"no", false}, {"", false}, {"yes ", false}};
    // Only yes and on count, in any case; "1", "true" and a trailing space do not.
    for (const auto &c : cases) {
        std::string s = c.text;
        // is_true writes into its argument, so each case is copied into a modifiable string.
        EXPECT_EQ(is_true(s.data()), c.want) << c.text;
    }
    std::string s = "YeS";
    is_true(s.data());
    EXPECT_EQ(s, "yes");  // lowered in place
}

TEST(GroupFile, ColonAttachedOrAlone)
{
    TempDir d;
    // A line holds a group, a colon and its members.
    std::string with = d.write("g1", "phys: carl\nchem: ann bob\n");
    EXPECT_EQ(get_group_name(with, "bob"), "chem");
    EXPECT_EQ(get_group_name(with, "ann"), "chem");
    EXPECT_EQ(get_group_name(with, "carl"), "phys");
    EXPECT_EQ(get_group_name(with, "dora"), "");
    // Without the colon the word after the group stands for it and is skipped.
    std::string without = d.write("g2", "chem ann bob\n");
    EXPECT_EQ(get_group_name(without, "bob"), "chem");
    // Trace: in "chem ann bob" the word ann is taken for the colon, so only bob is a member.
    EXPECT_EQ(get_group_name(without, "ann"), "");
    std::string spaced = d.write("g3", "chem : ann bob\n");
    // A colon standing alone works like an attached one.
    EXPECT_EQ(get_group_name(spaced, "ann"), "chem");
    // A missing file gives the empty string, as an unknown user does.
    EXPECT_EQ(get_group_name(d.path + "/missing", "ann"), "");
}

// Each test starts from a cleared environment with the user in the chem group; the group's own env
// file is written by the tests that need it.
class EnvTest : public ::testing::Test {
protected:
    TempDir d;
    void SetUp() override
    {
        tevla_state = TevlaState{};
        // clear_system_env empties the lists and file names that init_system_env fills, which
        // would otherwise live on between tests.
        clear_system_env();
        std::snprintf(tevla_state.systemdir, sizeof tevla_state.systemdir, "%s/sys", d.path.c_str());
        std::snprintf(tevla_state.userdir, sizeof tevla_state.userdir, "%s/usr", d.path.c_str());
        std::snprintf(tevla_state.UserName, sizeof tevla_state.UserName, "bob");
        d.write("sys/tevla/adm/group", "chem: ann bob\n");
        // site.list holds a single entry; user.list has keywords with and without colons.
        d.write("sys/tevla/adm/site.list", "macro: s2pul\nlabel: \"Site one\"\n");
        d.write("usr/tevla/adm/user.list", "macro u1\nlabel : Mine\ndirectory /d1\nlabel Second\n");
        // The user's own tevla.env, which counts only once the group's file turns custom on.
        d.write("usr/tevla/adm/tevla.env", "experiment_list: user.list\narchive_def: mine.def\ncustom: yes\n");
    }
    void TearDown() override { clear_system_env(); }
};

TEST_F(EnvTest, UserListsOnlyWhenSiteAllowsCustomisation)
{
    d.write("sys/tevla/adm/chem.env", "experiment_list: site.list\narchive_def: site.def\n");
    init_system_env();
    // chem.env has no custom keyword, so the user's tevla.env and user.list are ignored.
    EXPECT_EQ(tevla_state.custom_flag, 0);
    ASSERT_EQ(cexpList.count, 1);
    EXPECT_EQ(cexpList.first->macro, "s2pul");
    // The quotes around a value are removed.
    EXPECT_EQ(cexpList.first->label, "Site one");
    EXPECT_EQ(tevla_state.archive_def, "site.def");
    // With no disk_archive keyword archive_flag stays 0.
    EXPECT_EQ(tevla_state.archive_flag, 0);
}

TEST_F(EnvTest, CustomOnTakesTheUserFile)
{
    d.write("sys/tevla/adm/chem.env",
            "experiment_list: site.list\ncustom : ON\ndisk_archive: Yes\narchive_def: site.def\n");
    init_system_env();
    EXPECT_EQ(tevla_state.custom_flag, 1);
    EXPECT_EQ(tevla_state.archive_flag, 1);
    // With custom on, the user's archive_def replaces the group's.
    EXPECT_EQ(tevla_state.archive_def, "mine.def");
    ASSERT_EQ(cexpList.count, 1);
    EXPECT_EQ(cexpList.first->macro, "u1");
    EXPECT_EQ(cexpList.first->label, "Mine");  // the first label wins
    // The second label in user.list is dropped, and "directory /d1" works in a list file without a
    // colon.
    EXPECT_EQ(cexpList.first->directory, "/d1");
    // "custom" in the user's own file does not count.
    EXPECT_EQ(exp2_file_list, std::vector<std::string>{"user.list"});
}

TEST_F(EnvTest, PublicFileWithoutGroupAndTruthValues)
{
    // A user name absent from the group file makes init_system_env read public.env.
    std::snprintf(tevla_state.UserName, sizeof tevla_state.UserName, "zed");
    d.write("sys/tevla/adm/public.env", "custom: 1\ndisk_archive: true\nsolvent_list: site.list site.list\n");
    init_system_env();
    // "1" and "true" are not truth values, as TruthValues shows, so both flags stay 0.
    EXPECT_EQ(tevla_state.custom_flag, 0);
    EXPECT_EQ(tevla_state.archive_flag, 0);
    // site.list holds one entry, so reading it twice gives two.
    EXPECT_EQ(csolventList.count, 2);  // the same file twice: two entries
}

TEST_F(EnvTest, ListValueBeforeMacroIsIgnoredAndMissingFileSkipped)
{
    std::string p = d.write("x.list", "label: lost\nmacro: m1\nmacro: m2\ndirectory: d2\n");
    ExpSolvList l;
    // Returns 0 when the file was read; each macro starts an entry, and the other values go to the
    // latest one.
    EXPECT_EQ(build_exp_solv_list(p, l), 0);
    ASSERT_EQ(l.count, 2);
    // The label before the first macro had no entry to go to and is lost.
    EXPECT_EQ(l.first->label, "");
    EXPECT_EQ(l.first->next->directory, "d2");
    EXPECT_EQ(l.first->next->prev, l.first);
    // A missing file gives -1 and leaves the list as it was.
    EXPECT_EQ(build_exp_solv_list(d.path + "/none", l), -1);
    EXPECT_EQ(l.count, 2);
    // The test frees each entry with delete, following next.
    for (ExpSolvEntry *e = l.first; e;) {
        ExpSolvEntry *n = e->next;
        delete e;
        e = n;
    }
}

TEST_F(EnvTest, KeywordsByLeadingCharacters)
{
    // A keyword matches a word that starts with it: "experiment_listing" and "customize" count,
    // while "experiment_lis" is too short.
    d.write("sys/tevla/adm/chem.env", "experiment_listing: a.list\ncustomize: on\nexperiment_lis: b.list\n");
    init_system_env();
    EXPECT_EQ(exp_file_list, std::vector<std::string>{"a.list"});
    EXPECT_EQ(tevla_state.custom_flag, 1);
}

TEST_F(EnvTest, KeywordWithoutColonSkipsTheNextWord)
{
    // The word after a keyword without ':' stands for the colon.
    d.write("sys/tevla/adm/chem.env", "custom yes\nexperiment_list : site.list\n");
    init_system_env();
    // Trace: "custom yes" takes yes for the colon, leaving no value, so custom_flag stays 0.
    EXPECT_EQ(tevla_state.custom_flag, 0);
    EXPECT_EQ(exp_file_list, std::vector<std::string>{"site.list"});
}
