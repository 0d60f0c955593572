// The button resource reader, the icon class tree, the panel button lists,
// icon records from resources and command strings.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over

#include "frontend/button_parser.h"
#include "frontend/tevla.h"
#include "frontend/var_resource.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Fixture that resets the global tevla_state, button_resources and icon_records for each test,
// then feeds resource text through a temporary file, so every test starts from an empty icon tree
// and empty button lists.
class Resources : public ::testing::Test {
protected:
    std::string file;
    void SetUp() override
    {
        tevla_state = TevlaState{};
        button_resources = ButtonResources{};
        icon_records = IconRecords{};
        XrmInitialize();
        // mkstemp replaces the XXXXXX with a unique suffix and creates the file; the descriptor is
        // closed at once because load reopens the path with fopen for every write.
        char tmpl[] = "/tmp/tevla_res.XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        file = tmpl;
    }
    void TearDown() override
    {
        unlink(file.c_str());
        // A test that never calls load leaves no database behind, hence the null check before
        // destroying it.
        if (dbase)
            XrmDestroyDatabase(dbase);
        set_resource_database(nullptr);
        button_resources = ButtonResources{};
        icon_records = IconRecords{};
    }
    // Writes text as the resource file, reads it both ways.
    void load(const std::string &text)
    {
        FILE *f = std::fopen(file.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        // An earlier database is destroyed before the new one replaces it, so a test that calls
        // load twice, as ReadingAgainReusesThePools does, does not keep two.
        if (dbase)
            XrmDestroyDatabase(dbase);
        set_resource_database(XrmGetFileDatabase(file.c_str()));
        // The same file is read a second time by the button reader, which builds the icon tree
        // under tevlaRoot and the panel button lists; build_icon_button_class runs on that result.
        read_button_resource(1, file.c_str());
        build_icon_button_class();
    }
    // Walks next from n->child i times; a null node, or an index past the last sibling, gives
    // nullptr, e.g. child(root, 3) with three children.
    static IconNode *child(IconNode *n, int i)
    {
        IconNode *c = n ? n->child : nullptr;
        while (c && i-- > 0)
            c = c->next;
        return c;
    }
};

} // namespace

TEST_F(Resources, ParentThenChild)
{
    // A child line after its parent's line nests under that parent's node; the root is a
    // placeholder holding TOP_NODE in name, path and icon, and levels count from 0 for the root's
    // children.
    load("Tevla*acquire.icon: a.xpm\nTevla*acquire*proton.icon: p.xpm\n");
    ASSERT_NE(button_resources.tevlaRoot, nullptr);
    EXPECT_EQ(button_resources.tevlaRoot->name, "TOP_NODE");
    EXPECT_EQ(button_resources.tevlaRoot->resPath, "TOP_NODE");
    EXPECT_EQ(button_resources.tevlaRoot->iconFile, "TOP_NODE");
    IconNode *acq = child(button_resources.tevlaRoot, 0);
    ASSERT_NE(acq, nullptr);
    EXPECT_EQ(acq->name, "acquire");
    EXPECT_EQ(acq->iconFile, "a.xpm");
    EXPECT_EQ(acq->resPath, "*Tevla*acquire");
    EXPECT_EQ(acq->next, nullptr);
    IconNode *pro = child(acq, 0);
    ASSERT_NE(pro, nullptr);
    EXPECT_EQ(pro->name, "proton");
    EXPECT_EQ(pro->iconFile, "p.xpm");
    EXPECT_EQ(pro->resPath, "*Tevla*acquire*proton");
    EXPECT_EQ(acq->level, 0);
    EXPECT_EQ(pro->level, 1);
}

TEST_F(Resources, TreeTrace)
{
    tevla_state.debug = 1;
    // With debug at 1 the reader prints the icon tree; a node with no icon line, such as x, prints
    // without "icon:", and each level indents two more spaces. Debug is reset so later tests stay
    // quiet.
    testing::internal::CaptureStderr();
    load("Tevla*acquire.icon: a.xpm\nTevla*acquire*proton.icon: p.xpm\nTevla*x*y.icon: y.xpm\n");
    std::string err = testing::internal::GetCapturedStderr();
    tevla_state.debug = 0;
    EXPECT_EQ(err, "Icon:\n"
                   "acquire icon: a.xpm \n"
                   "  proton icon: p.xpm \n"
                   "x \n"
                   "  y icon: y.xpm \n");
}

TEST_F(Resources, ButtonListTrace)
{
    // Debug 2 prints the panel lists instead: a Global header, each class name, then one line per
    // button with only the fields that were set.
    tevla_state.debug = 2;
    testing::internal::CaptureStderr();
    load("Acq*button*go.label: Go\nAcq*button*go.exec: DO\nAcq*button*st.help: Stop it\n");
    std::string err = testing::internal::GetCapturedStderr();
    tevla_state.debug = 0;
    EXPECT_EQ(err, " Global:\n"
                   " Acq: \n"
                   "  name: go label: Go  exec: DO \n"
                   "  name: st help: Stop it \n");
}

TEST_F(Resources, SecondValueWinsAndSiblingsKeepFileOrder)
{
    // "*Tevla*b" and "Tevla*b" reach the same node, so two.xpm overwrites one.xpm while b keeps
    // its first position; a comes second and c third, with no fourth child.
    load("*Tevla*b.icon: one.xpm\n.a.icon: x.xpm\nTevla*b.icon: two.xpm\nTevla*c.icon: c.xpm\n");
    IconNode *b = child(button_resources.tevlaRoot, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "b");
    EXPECT_EQ(b->iconFile, "two.xpm");
    EXPECT_EQ(b->resPath, "*Tevla*b");
    IconNode *a = child(button_resources.tevlaRoot, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "a");
    EXPECT_EQ(a->resPath, ".a");  // the line's own first separator
    EXPECT_EQ(child(button_resources.tevlaRoot, 2)->name, "c");
    EXPECT_EQ(child(button_resources.tevlaRoot, 3), nullptr);
}

TEST_F(Resources, DeeperLineMakesTheChainWithItsPath)
{
    // Only z gets an icon file; x and y are created on the way, and x takes the full path of the
    // line that made it, not its own prefix.
    load("Tevla*x*y*z.icon: z.xpm\n");
    IconNode *x = child(button_resources.tevlaRoot, 0);
    ASSERT_NE(x, nullptr);
    IconNode *y = child(x, 0);
    IconNode *z = child(y, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_FALSE(x->hasIconFile);
    EXPECT_EQ(z->iconFile, "z.xpm");
    EXPECT_EQ(x->resPath, "*Tevla*x*y*z");
    EXPECT_EQ(z->level, 2);
}

TEST_F(Resources, OnlyTevlaComponents)
{
    // Only the leading Tevla is dropped; a second Tevla component becomes a node name.
    load("Tevla*Tevla.icon: t.xpm\n");
    IconNode *t = child(button_resources.tevlaRoot, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "Tevla");
    EXPECT_EQ(t->iconFile, "t.xpm");
}

TEST_F(Resources, ContinuationCommentsAndInvalidLines)
{
    // Both comment styles are skipped, even with an icon line after the '#'; the backslash joins
    // the next line and its leading spaces are dropped, giving cont.xpm, while every other line is
    // rejected for the reason beside it, leaving cont as the only child.
    load("! comment\n   # comment Tevla*no.icon: n.xpm\n"
         "Tevla*cont.icon: \\\n   cont.xpm\n"
         "Tevla*short.icon: s\n"      // one-character value
         ": v.xpm\n"                  // colon before any component
         "icon: lone.xpm\n"           // no component of its own besides the key
         "Tevla*noval.icon\n"
         "x:y\n");                    // 5 characters or fewer
    IconNode *c = child(button_resources.tevlaRoot, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, "cont");
    EXPECT_EQ(c->iconFile, "cont.xpm");
    EXPECT_EQ(c->next, nullptr);
}

TEST_F(Resources, NulBytesInContinuationLines)
{
    // A continuation whose next line starts with a NUL byte: read safely.
    const char bytes[] = "Tevla*a.icon: \\\n\0x\nTevla*b.icon: b.xpm\n";
    // Binary fwrite is used so the embedded NUL reaches the file, which fputs would stop at;
    // sizeof bytes - 1 drops only the literal's final terminator.
    FILE *f = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes, 1, sizeof bytes - 1, f);
    std::fclose(f);
    EXPECT_EQ(read_button_resource(1, file.c_str()), 0);
    ASSERT_NE(button_resources.tevlaRoot, nullptr);
    // The piece after the NUL byte is empty, so the continuation takes the
    // next line.
    EXPECT_EQ(child(button_resources.tevlaRoot, 0)->name, "a");
    EXPECT_EQ(child(button_resources.tevlaRoot, 0)->iconFile, "Tevla*b.icon: b.xpm");
}

TEST_F(Resources, TooManyComponents)
{
    // Tevla plus 31 more components makes 32; that whole line is dropped while the next line still
    // makes ok the first child.
    std::string line = "Tevla";
    for (int i = 0; i < 31; i++)
        line += "*n" + std::to_string(i);
    load(line + ".icon: deep.xpm\nTevla*ok.icon: ok.xpm\n");
    ASSERT_NE(button_resources.tevlaRoot, nullptr);
    EXPECT_EQ(child(button_resources.tevlaRoot, 0)->name, "ok");
}

TEST_F(Resources, ButtonLines)
{
    // Lines with a button component, in either case as stop's Button shows, fill lists keyed by
    // the text before it; an unknown type name gives -1, and the one-character label for x creates
    // no button.
    load("Acquire*button*go.label: Go\n"
         "Acquire*button*go.exec: DO CLOSE\n"
         "Acquire*button*go.type: DO\n"
         "Acquire*Button*stop.remark: Stop it\n"
         "Acquire*button*stop.type: FOO\n"
         "Acquire*button*x.label: y\n"      // one-character value: ignored
         "*Plot*button*p.help: Plot help\n");
    ASSERT_NE(button_resources.global_but_list, nullptr);
    EXPECT_STREQ(button_resources.global_but_list->className, "Acquire");
    PanelButton *go = button_resources.global_but_list->buttons;
    ASSERT_NE(go, nullptr);
    EXPECT_STREQ(go->name, "go");
    EXPECT_STREQ(go->label, "Go");
    EXPECT_STREQ(go->exec, "DO CLOSE");
    EXPECT_EQ(go->type, PB_DO);
    PanelButton *stop = go->next;
    ASSERT_NE(stop, nullptr);
    EXPECT_STREQ(stop->help, "Stop it");
    EXPECT_EQ(stop->type, -1);
    EXPECT_EQ(stop->next, nullptr);
    ASSERT_NE(button_resources.global_but_list->next, nullptr);
    EXPECT_STREQ(button_resources.global_but_list->next->className, "*Plot");
    // Found without the leading '*' on either side.
    EXPECT_EQ(get_button_list(1, "Plot"), button_resources.global_but_list->next->buttons);
    // Only list set 1 was loaded, so the same class under 2 finds nothing.
    EXPECT_EQ(get_button_list(2, "Acquire"), nullptr);
}

TEST_F(Resources, DefaultButtonsAndOverrides)
{
    // Shim has no Do, Reset or Close lines, yet the lookup supplies three defaults indexed 1 to 3;
    // the file's Reset label and Close help override the defaults, and name follows the label.
    load("Tevla*a.icon: a.xpm\n*Shim*Reset.label: Again\n*Shim*Close.help: Shut\n");
    PanelButton *b = get_button_list(1, "Shim");
    ASSERT_NE(b, nullptr);
    struct Want {
        int index;
        const char *label, *exec, *help;
        int type;
    } want[] = {
        {1, "Do", "DO", "Zelt will execute the output from this window", PB_DO},
        {2, "Again", "RESET", "Reset to defaults ", PB_RESET},
        {3, "Close", "CLOSE", "Shut", PB_CLOSE},
    };
    PanelButton *p = b;
    for (const auto &w : want) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->index, w.index);
        EXPECT_STREQ(p->label, w.label);
        EXPECT_STREQ(p->name, w.label);
        EXPECT_STREQ(p->exec, w.exec);
        EXPECT_STREQ(p->help, w.help);
        EXPECT_EQ(p->type, w.type);
        p = p->next;
    }
    EXPECT_EQ(p, nullptr);
    // A second lookup returns the same head rather than adding the defaults again.
    EXPECT_EQ(get_button_list(1, "Shim"), b);  // the same three entries again
}

TEST_F(Resources, ReadingAgainReusesThePools)
{
    std::string text;
    // Forty buttons with 100-character help each; after a second load the first entry and its help
    // pointer are unchanged, so storage from the first read is reused, and all 40 values must
    // still be intact.
    for (int i = 0; i < 40; i++)
        text += "C*button*b" + std::to_string(i) + ".help: " + std::string(100, 'h') + "\n";
    load(text);
    PanelButton *first = button_resources.global_but_list->buttons;
    const char *help0 = first->help;
    load(text);
    EXPECT_EQ(button_resources.global_but_list->buttons, first);  // entries reused
    EXPECT_EQ(button_resources.global_but_list->buttons->help, help0);
    int n = 0;
    for (PanelButton *b = button_resources.global_but_list->buttons; b; b = b->next, n++)
        EXPECT_EQ(std::string(b->help), std::string(100, 'h'));
    EXPECT_EQ(n, 40);
}

TEST_F(Resources, LongValueIsCut)
{
    // A 700-character value is stored cut to exactly TEXT_VALUE_MAX characters.
    load("C*button*b.help: " + std::string(700, 'v') + "\n");
    EXPECT_EQ(std::string(button_resources.global_but_list->buttons->help).size(), static_cast<size_t>(TEXT_VALUE_MAX));
}

TEST_F(Resources, IconInfoFromResources)
{
    // The \011 in the help comes out as one space, length 10, and \n\n gives two lines with no
    // empty one between; Yes sets strip, No clears copyDef, the def is found by the icon name acq,
    // and show no also clears usable.
    load("Tevla*acquire.icon: a.xpm\n"
         "Tevla*acquire*name: acq\n"
         "Tevla*acquire.help: First\\011line\\n\\nSecond\n"
         "Tevla*acquire.action: MENU\n"
         "Tevla*acquire.updown: Yes\n"
         "Tevla*acquire.copyDef: No\n"
         "*acq.def: by_name.def\n"
         "Tevla*acquire.show: no\n"
         "Tevla*proton.icon: p.xpm\n"
         "Tevla*proton.remark: remark text\n");
    IconInfo *a = create_icon_info(child(button_resources.tevlaRoot, 0), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->name, nullptr);
    EXPECT_STREQ(a->name, "acq");
    ASSERT_EQ(a->helpLines.size(), 2u);
    EXPECT_EQ(a->helpLines[0].text, "First line");
    EXPECT_EQ(a->helpLines[0].length, 10);
    EXPECT_EQ(a->helpLines[1].text, "Second");
    EXPECT_EQ(a->action, "MENU");
    EXPECT_EQ(a->strip, 1);
    EXPECT_EQ(a->copyDef, 0);
    EXPECT_EQ(a->def, "by_name.def");  // by the icon's name
    EXPECT_EQ(a->show, 0);
    EXPECT_EQ(a->usable, 0);
    EXPECT_EQ(a->draw->info, a);
    // With no help line the remark becomes the single help line; with no name resource name stays
    // null, and show, selected and width keep their defaults 1, 1 and 16.
    IconInfo *p = create_icon_info(child(button_resources.tevlaRoot, 1), 0);
    ASSERT_EQ(p->helpLines.size(), 1u);
    EXPECT_EQ(p->helpLines[0].text, "remark text");
    EXPECT_EQ(p->name, nullptr);
    EXPECT_EQ(p->show, 1);
    EXPECT_EQ(p->selected, 1);
    EXPECT_EQ(p->width, 16);
    EXPECT_FALSE(p->has_action);
}

TEST_F(Resources, IconByName)
{
    load("Tevla*acquire.icon: a.xpm\nTevla*acquire.action: MENU\n"
         "Tevla*proton.icon: p.xpm\nTevla*proton.action: ACQUIRE\n"
         "Tevla*carbon.icon: c.xpm\nTevla*carbon*name: proton\n"
         "Tevla*quiet.icon: q.xpm\n");
    IconInfo *a = create_icon_info(child(button_resources.tevlaRoot, 0), 0);
    IconInfo *p = create_icon_info(child(button_resources.tevlaRoot, 1), 0);
    IconInfo *c = create_icon_info(child(button_resources.tevlaRoot, 2), 0);
    IconInfo *q = create_icon_info(child(button_resources.tevlaRoot, 3), 0);
    // All four are linked, yet comList holds only a then p: c and q have no action and are left
    // out.
    for (IconInfo *i : {a, p, c, q})
        link_com_list(i);
    // carbon has no action: it is not in the list, so "proton" finds the
    // icon by its node name.
    EXPECT_EQ(get_icon_by_name("proton"), p);
    // An icon is found by its full resource path or by its node name; quiet has an icon but no
    // action, so it is not found.
    EXPECT_EQ(get_icon_by_name("*Tevla*acquire"), a);
    EXPECT_EQ(get_icon_by_name("acquire"), a);
    EXPECT_EQ(get_icon_by_name("quiet"), nullptr);
    EXPECT_EQ(get_icon_by_name("none"), nullptr);
    EXPECT_EQ(icon_records.comList, a);
    EXPECT_EQ(a->comNext, p);
    EXPECT_EQ(p->comNext, nullptr);
}

// Arguments stay raw, commas, quotes and nested parentheses included; a comma separates commands,
// a quoted name is accepted, an unknown name gives -1 and parsing goes on, an unclosed parenthesis
// drops that command and everything after it, and an empty string gives nothing.
TEST(CommandStrings, Table)
{
    struct Case {
        const char *text;
        std::vector<std::pair<int, std::string>> want;
    } cases[] = {
        {"OPEN(proton) SHOW(carbon)", {{CMD_OPEN, "proton"}, {CMD_SHOW, "carbon"}}},
        {"OPEN(a,b)", {{CMD_OPEN, "a,b"}}},
        {"ZELTEXEC(echo('x, (y)') \"q\")", {{CMD_ZELTEXEC, "echo('x, (y)') \"q\""}}},
        {"CLOSE,EXIT", {{CMD_CLOSE, ""}, {CMD_EXIT, ""}}},
        {"\"MASK\"(m)", {{CMD_MASK, "m"}}},
        {"OPEN(a) BOGUS(b) SHOW(c)", {{CMD_OPEN, "a"}, {-1, "b"}, {CMD_SHOW, "c"}}},
        {"OPEN(a) SHOW(b CLOSE(c)", {{CMD_OPEN, "a"}}},
        {"", {}},
    };
    for (const auto &c : cases) {
        std::vector<std::pair<int, std::string>> got;
        std::string arg;
        CmdCursor cursor(c.text);
        for (int code = cursor.next(arg); code != 0; code = cursor.next(arg))
            got.emplace_back(code, arg);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(CommandStrings, Codes)
{
    // Leading blanks and tabs are skipped, names are case-sensitive, and the codes of SETVAL and
    // OPENDEF are pinned to 54 and 55.
    EXPECT_EQ(get_cmd_code("  \tPREVIEW"), CMD_PREVIEW);
    EXPECT_EQ(get_cmd_code("open"), -1);
    EXPECT_EQ(get_cmd_code("SETVAL"), 54);
    EXPECT_EQ(get_cmd_code("OPENDEF"), 55);
}
