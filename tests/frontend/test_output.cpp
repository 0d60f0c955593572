// Macro output of the panels: substitution, fetching, the output file and
// its definition copy, run-time slots and files, commands and SETVAL. The
// widgets are stand-ins: a widget handle points at a string (text fields and
// editors) or an int (check buttons and choices).
#include <gtest/gtest.h>

// After gtest: the X headers define names that gtest uses.
#include "frontend/output.h"
#include "frontend/tevla.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds, for each choice head, the last node that select_choice was asked to show; the SETVAL test
// checks it and expects it to stay empty after rejected values.
std::map<ChoiceHead *, ChoiceNode *> chosen; // select_choice calls
// Each row_exec call appends the row name, or "" when the row or its name is null, then the text,
// in call order.
std::vector<std::pair<std::string, std::string>> ran; // row_exec calls: row name, text

// A text widget handle points at a std::string, so the text is read by dereferencing the handle.
std::string fake_text_of(DefWidget w)
{
    return *static_cast<std::string *>(w);
}
void fake_set_text(DefWidget w, const char *t)
{
    *static_cast<std::string *>(w) = t;
}
void fake_select(ChoiceHead *h, ChoiceNode *c)
{
    chosen[h] = c;
}
// A check button widget handle points at an int holding 0 or 1.
void fake_set_check(DefWidget w, int state)
{
    *static_cast<int *>(w) = state;
}
void fake_row_exec(IconInfo *, RowNode *row, const char *text)
{
    ran.emplace_back(row && row->name ? row->name : "", text);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test gets a fresh tevla_state, a new temporary directory as expdir and the fake widget
// operations; TearDown frees the panels and icons and restores empty operations.
class OutputTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    // Panels and icons are created by panel() and deleted in TearDown, so tests never free them.
    std::vector<TevlaPanel *> panels;
    std::vector<IconInfo *> icons;
    // Widget stand-ins, kept at stable addresses.
    std::vector<std::unique_ptr<std::string>> texts;
    // unique_ptr keeps each string and int at a fixed address while the vectors grow, because
    // items store raw pointers to them.
    std::vector<std::unique_ptr<int>> checks;

    void SetUp() override
    {
        // Resets global settings such as isDialog and the run-time slot counter left by an earlier
        // test.
        tevla_state = TevlaState{};
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/tevla_output_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        panel_widget_ops ops;
        ops.text_of = fake_text_of;
        ops.set_text = fake_set_text;
        ops.select_choice = fake_select;
        ops.set_check = fake_set_check;
        // The fake operations must be installed before any panel is parsed or output, since
        // substitution reads widgets through them.
        output_set_widget_ops(ops);
        output_set_row_exec(fake_row_exec);
        chosen.clear();
        ran.clear();
        // Output files named from expdir then land in the temporary directory; snprintf cuts the
        // path to the buffer size.
        std::snprintf(tevla_state.expdir, sizeof tevla_state.expdir, "%s", dir.c_str());
    }
    void TearDown() override
    {
        for (TevlaPanel *p : panels) {
            // Sub-experiment nodes are freed only when the panel has them.
            if (p->has_subexp)
                free_subexp_nodes(p);
            delete p;
        }
        for (IconInfo *i : icons)
            delete i;
        output_set_widget_ops(panel_widget_ops{});
        output_set_row_exec(nullptr);
        tevla_state = TevlaState{};
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing in TearDown.
        std::filesystem::remove_all(dir, ec);
    }

    // A panel parsed from text, owned by a new icon named "panel".
    DefNode *panel(const std::string &text, const char *def = "panel.def")
    {
        // The panel and its icon point at each other; def sets the file name of the definition
        // copy, as the scans.def test shows.
        auto *p = new TevlaPanel{};
        panels.push_back(p);
        auto *icon = new IconInfo{};
        icons.push_back(icon);
        icon->def = def;
        icon->has_def = true;
        icon->panel = p;
        p->owner = icon;
        p->name = "panel";
        p->file = def;
        // Parsing must succeed; choices are numbered afterwards, and SETVAL selection depends on
        // that numbering.
        EXPECT_NE(parse_def_text(p, text.data(), text.size(), "test.def"), nullptr);
        number_def_choices(p);
        return p;
    }
    // Gives an input item a field holding text.
    std::string *field(RowNode *r, int id, const std::string &text)
    {
        // Only the first input item with this id gets the widget; a second call for the same id
        // replaces the earlier widget.
        for (ItemNode *i = r->first_item; i; i = i->next)
            if (i->type == DEF_INPUT && i->id == id) {
                texts.push_back(std::make_unique<std::string>(text));
                item_input(i)->widget = texts.back().get();
                return texts.back().get();
            }
        // ADD_FAILURE does not stop the test; callers get nullptr.
        ADD_FAILURE() << "no input " << id;
        return nullptr;
    }
    int *check_widget(RowNode *r, int id)
    {
        for (ItemNode *i = r->first_item; i; i = i->next)
            if (i->type == DEF_CHECK_BUTTON && i->id == id) {
                // A new check widget starts unset.
                checks.push_back(std::make_unique<int>(0));
                item_check(i)->widget = checks.back().get();
                return checks.back().get();
            }
        ADD_FAILURE() << "no check button " << id;
        return nullptr;
    }
    static std::string subst(const RowNode *r, const char *in)
    {
        // Substitution output is cut at OUT_STR_MAX - 1 characters, as the buffer test shows.
        char out[OUT_STR_MAX];
        retrieve_row_data(r->first_item, in, out);
        return out;
    }
};

// Returns the first item matching both type and id, or nullptr.
ItemNode *find_item(const RowNode *r, int type, int id)
{
    for (ItemNode *i = r->first_item; i; i = i->next)
        if (i->type == type && i->id == id)
            return i;
    return nullptr;
}

// ------------------------------------------------------------ substitution

TEST_F(OutputTest, SubstitutionTable)
{
    // One row with an item of each kind, so every substitution keyword is checked against the same
    // panel.
    DefNode *d = panel("R {\n"
                       " input(2): 8\n"
                       " input(3): x\n"
                       " rows(3): 3\n"
                       " cols(3): 5\n"
                       " choice(4): a b c\n"
                       " choice_value(4): VA VB VC\n"
                       " menu(5): m n\n"
                       " menu_value(5): VM VN\n"
                       " check_button(6): \"Lock\"\n"
                       " check_set_value(6): \"on\"\n"
                       " check_set_value(6): \"+more\"\n"
                       " check_unset_value(6): \"off\"\n"
                       " input(7): \"  \"\n"
                       "}\n");
    RowNode *r = d->first_row;
    // The blanks around 16 are cut during substitution.
    field(r, 2, " 16 ");
    // Eight characters in a 5-column editor, which forces a line break.
    field(r, 3, "abcdefgh");
    // An empty field whose default is only blanks yields nothing.
    field(r, 7, "");
    int *check = check_widget(r, 6);
    (void)check;
    // Selection counts from 1: 2 picks b, so every keyword gives VB.
    item_choices(find_item(r, DEF_CHOICE, 4))->selected = 2;
    // Selecting 1 picks m, whose value is VM.
    item_choices(find_item(r, DEF_MENU, 5))->selected = 1;
    const struct {
        const char *in;
        const char *want;
    } cases[] = {
        {"nt=$input(2)", "nt=16"},                  // field cut of blanks at both ends
        {"nt=$value(2)", "nt=16"},                  // $value takes an input too
        {"x=$input (2)", "x=16"},                   // blank before the parenthesis
        {"x=$input\t(\t2)", "x=16"},                // tabs too
        {"x=$input( 2 )", "x=( 2 )"},               // blank before ")": no id; no item with id -1
        {"x=$input(12345678901)", "x=(12345678901)"}, // more than 10 digits: no id
        {"x=$input()", "x=()"},
        {"e='$input(3)'", "e='abcdef\\ngh'"},       // 5 columns: the sixth character, then the break
        {"v=$value(0);w=$value", "v=;w="},          // $value without an id of 1 or more: nothing
        {"$price and $5", "$price and $5"},         // other $ words stay
        {"c=$choice(4) $choice_value(4) $menu(4) $menu_value(4) $value(4)", "c=VB VB VB VB VB"},
        {"m=$menu(5),$value(5)", "m=VM,VM"},
        {"i=$input(4)", "i="},                      // $input does not take a choice
        {"k=$value(6)", "k=off"},                   // unset check button
        {"s=$chcek_set_value(6) u=$check_unset_value(6)", "s=on+more u=off"},
        {"t=$check_set_value(6)", "t=$check_set_value(6)"}, // only the historic spelling is a word
        {"n=$input(99)", "n="},                     // no such item: nothing
        {"d=$input(7)", "d="},                      // empty field, blank default: nothing
        {"$$input(2)$", "$16$"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(subst(r, c.in), c.want) << c.in;
    // Substitution reads the item's state, not the widget's int; the set value joins both
    // check_set_value texts, "on" and "+more".
    item_check(find_item(r, DEF_CHECK_BUTTON, 6))->state = 1;
    EXPECT_EQ(subst(r, "k=$value(6)"), "k=on+more");
}

TEST_F(OutputTest, SingleQuotesOfAFieldAreEscapedOnce)
{
    // The default text dflt is used when the field is only blanks.
    DefNode *d = panel("R {\n input(1): dflt\n}\n");
    RowNode *r = d->first_row;
    std::string *f = field(r, 1, "");
    const struct {
        const char *field;
        const char *want;
    } cases[] = {
        {"it's", "it\\'s"},
        {"it\\'s", "it\\'s"},          // already escaped: unchanged
        {"a\\\\'b", "a\\\\\\'b"},     // two backslashes escape each other: the quote gets one
        {"''", "\\'\\'"},
        {"end\\", "end\\"},
        {"  ", "dflt"},                // empty field: the default text
    };
    for (const auto &c : cases) {
        *f = c.field;
        EXPECT_EQ(subst(r, "$input(1)"), c.want) << c.field;
    }
}

TEST_F(OutputTest, EditorBreaksLinesAndEscapesQuotes)
{
    // An editor with 3 columns, so breaks come after every few characters.
    DefNode *d = panel("R {\n input(1): \"dflt text\"\n rows(1): 4\n cols(1): 3\n}\n");
    RowNode *r = d->first_row;
    std::string *f = field(r, 1, "");
    // Counted by hand with 3 columns: a character that comes when the count
    // has reached 3 is written, then the break; a quote counts two.
    const struct {
        const char *field;
        const char *want;
    } cases[] = {
        {"ab\ncd", "ab\\ncd"},
        {"abcdef", "abcd\\nef"},
        {"a'b", "a\\'b\\n"},
        {"ab'cd", "ab\\'c\\nd"},
        {"", "dflt\\n tex\\nt"}, // empty editor: the default text
    };
    for (const auto &c : cases) {
        *f = c.field;
        EXPECT_EQ(subst(r, "$input(1)"), c.want) << c.field;
    }
}

TEST_F(OutputTest, WithoutWidgetTheDefaultTextIsTakenUnchanged)
{
    // No widget is attached, so the parsed default text is used directly.
    DefNode *d = panel("R {\n input(1): \" it's \"\n}\n");
    // (The parser cut the trailing blank of the line argument; the leading
    // one and the quote stay as they are.)
    EXPECT_EQ(subst(d->first_row, "[$input(1)]"), "[ it's]");
}

TEST_F(OutputTest, SubstitutedTextIsCutAtTheBuffer)
{
    DefNode *d = panel("R {\n input(1): x\n}\n");
    RowNode *r = d->first_row;
    // 400 literal characters plus two 200-character fields overflow the buffer; the expected text
    // shows the cut comes inside the first field.
    field(r, 1, std::string(200, 'q'));
    std::string in = std::string(400, 'a') + "$input(1)$input(1)";
    std::string out = subst(r, in.c_str());
    EXPECT_EQ(out.size(), static_cast<size_t>(OUT_STR_MAX - 1));
    EXPECT_EQ(out, (std::string(400, 'a') + std::string(200, 'q')).substr(0, OUT_STR_MAX - 1));
    // A field longer than its scratch is read up to 255 characters.
    field(r, 1, std::string(300, 'z'));
    EXPECT_EQ(subst(r, "$input(1)"), std::string(255, 'z'));
}

TEST_F(OutputTest, GetValueIdForms)
{
    const struct {
        const char *text;
        int id;
        int advance; // -1: unchanged
    } cases[] = {
        {"(2)x", 2, 3},   {" (2)x", 2, 4},  {"( 2)x", 2, 4}, {"(\t7)", 7, 4},
        {"( 2 )", -1, -1}, {"(x)", -1, -1}, {"()", -1, -1}, {"2)", -1, -1},
        {"(0012)", 12, 6}, {"(1234567890)", 1234567890, 12}, {"(12345678901)", -1, -1},
    };
    // get_value_id returns the position after ")" and sets the id; for a malformed form it returns
    // the text unchanged and sets -1. For example, "( 2)x" allows a blank after "(" and consumes 4
    // characters, and "(0012)" gives 12 after 6.
    for (const auto &c : cases) {
        // Preset to 99, so a case that left id untouched would fail.
        int id = 99;
        const char *end = get_value_id(c.text, &id);
        EXPECT_EQ(id, c.id) << c.text;
        EXPECT_EQ(end - c.text, c.advance < 0 ? 0 : c.advance) << c.text;
    }
}

TEST_F(OutputTest, MassageString)
{
    char a[] = " \t x y \t ";
    // Blanks and tabs are cut at both ends; the inner blank stays.
    EXPECT_STREQ(massage_string(a), "x y");
    char b[] = "";
    EXPECT_STREQ(massage_string(b), "");
}

// ------------------------------------------------------------ fetching

TEST_F(OutputTest, FetchTwoPassesAndSkipsValuesWithoutText)
{
    // The value of choice a is the text "$input(2)", itself a substitution keyword.
    DefNode *d = panel("R {\n"
                       " input(2): 8\n"
                       " choice(1): a b\n"
                       " value(1): \"$input(2)\" \"y\"\n"
                       " output: \"first=$value(1)\"\n"
                       " output(3): \"with id\"\n"
                       " output: \"second\"\n"
                       "}\n");
    RowNode *r = d->first_row;
    field(r, 2, "42");
    std::vector<std::string> got;
    // Passing the first item starts the walk; nullptr continues it. Only id-less output lines come
    // back: output(3) is skipped, and the two passes turn first=$value(1) into first=$input(2) and
    // then into first=42.
    for (const char *t = fetch_row_data(r->first_item, DEF_OUTPUT, -1); t; t = fetch_row_data(nullptr, DEF_OUTPUT, -1))
        got.emplace_back(t);
    // The value of choice a names $input(2), which the second pass replaces.
    EXPECT_EQ(got, (std::vector<std::string>{"first=42", "second"}));
}

TEST_F(OutputTest, NestedFetchesKeepTheirOwnState)
{
    DefNode *d = panel("A {\n output: \"a1\"\n output: \"a2\"\n output: \"a3\"\n}\n"
                       "B {\n output: \"b1\"\n output: \"b2\"\n}\n");
    RowNode *a = d->first_row, *b = a->next;
    // The walk's position is held in outer, so output_def_text run inside the loop cannot move it.
    FetchState outer;
    std::vector<std::string> got;
    for (const char *t = fetch_row_data(outer, a->first_item, DEF_OUTPUT, -1); t;
         t = fetch_row_data(outer, nullptr, DEF_OUTPUT, -1)) {
        got.emplace_back(t);
        // What a DO run from an exec text would do meanwhile.
        std::string inner = output_def_text(d, 1);
        // The whole panel's text is produced in the middle of the outer walk, which still ends
        // with a3.
        EXPECT_EQ(inner, "a1\na2\na3\nb1\nb2\n");
        (void)b;
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a1", "a2", "a3"}));
}

// ------------------------------------------------------------ output file

TEST_F(OutputTest, OutputFileHoldsShownRowsAndTheCallText)
{
    DefNode *d = panel("Scans {\n label(1): \"Number of scans\"\n input(2): 1\n output: \"nt=$input(2)\"\n}\n"
                       "Hidden {\n label: x\n output: \"never\"\n}\n"
                       "Gain {\n input(1): 30\n output: \"gain=$input(1)\"\n output(1): \"not written\"\n}\n");
    field(d->first_row, 2, " 16 ");
    // A hidden row contributes no lines.
    d->first_row->next->shown = 0;
    // The call text becomes the last line unless no_extra is set.
    d->owner->call = "au";
    d->owner->has_call = true;
    // The arguments are icon, no_extra, go and file name; with no name the file is eou_ plus the
    // panel name under expdir.
    ASSERT_EQ(output_def_file(d->owner, 0, 0, nullptr), 0);
    EXPECT_EQ(output_def_path(d->owner, 0, nullptr), dir.string() + "/eou_panel");
    EXPECT_EQ(slurp(dir.string() + "/eou_panel"), "nt=16\ngain=30\nau\n");
    // no_extra leaves the call text out; go names the _go file.
    ASSERT_EQ(output_def_file(d->owner, 1, 1, nullptr), 0);
    EXPECT_EQ(slurp(dir.string() + "/eou_panel_go"), "nt=16\ngain=30\n");
    // A relative file is taken under expdir, an absolute one as it is.
    ASSERT_EQ(output_def_file(d->owner, 1, 0, "mine"), 0);
    EXPECT_EQ(slurp(dir.string() + "/mine"), "nt=16\ngain=30\n");
    std::string abs = dir.string() + "/sub_abs_out";
    ASSERT_EQ(output_def_file(d->owner, 1, 0, abs.c_str()), 0);
    EXPECT_EQ(slurp(abs), "nt=16\ngain=30\n");
}

TEST_F(OutputTest, PanelWithoutOutputWritesTheFiller)
{
    DefNode *d = panel("R {\n label: x\n input(1): 3\n}\n");
    // With copyDef 0 the copy path is empty, so only the output file is written.
    d->owner->copyDef = 0;
    ASSERT_EQ(output_def_file(d->owner, 0, 0, nullptr), 0);
    // A panel without output lines still gets this one line.
    EXPECT_EQ(slurp(dir.string() + "/eou_panel"), "write('alpha',' ')\n");
}

TEST_F(OutputTest, OutputFileDoesNotFollowASymbolicLink)
{
    DefNode *d = panel("R {\n output: \"x=1\"\n}\n");
    d->owner->copyDef = 0;
    std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "precious\n";
    // A link planted at the output file's name makes the write fail with -1, and the linked file
    // keeps its contents.
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "eou_panel").c_str()), 0);
    EXPECT_EQ(output_def_file(d->owner, 0, 0, nullptr), -1);
    EXPECT_EQ(slurp(victim), "precious\n");
}

TEST_F(OutputTest, NoRowsOrNoPanelWritesNothing)
{
    IconInfo bare;
    // An icon without a panel, and a null icon, both give -1 and create no file.
    EXPECT_EQ(output_def_file(&bare, 0, 0, nullptr), -1);
    EXPECT_EQ(output_def_file(nullptr, 0, 0, nullptr), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "eou_"));
}

TEST_F(OutputTest, DefinitionCopyKeepsTheCurrentSettings)
{
    DefNode *d = panel("Scans {\n label(1): \"Number of scans\"\n input(2): 1\n output: \"nt=$input(2)\"\n}\n"
                       "Notes {\n input(1): x\n rows(1): 3\n}\n"
                       "Off {\n label: off\n}\n",
                       "scans.def");
    field(d->first_row, 2, "64");
    field(d->first_row->next, 1, "line one\nline two");
    d->first_row->next->next->shown = 0;
    // copyDef is left set, so scans.def is also written under expdir.
    ASSERT_EQ(output_def_file(d->owner, 0, 0, nullptr), 0);
    std::string copy = slurp(dir.string() + "/scans.def");
    // The hidden row Off is left out, the field's current text replaces the default, a multi-line
    // field is continued with a backslash and newline, and rows is quoted.
    EXPECT_EQ(copy, "Scans\n{\n label(1): \"Number of scans\" \n input(2): 64\n output: \"nt=$input(2)\" \n}\n\n"
                    "Notes\n{\n input(1): line one \\\nline two\n rows(1): \"3\" \n}\n\n");
    // Read back, the copy gives the same settings as defaults.
    DefNode *again = panel(copy);
    EXPECT_STREQ(item_input(find_item(again->first_row, DEF_INPUT, 2))->text, "64");
    EXPECT_STREQ(item_input(find_item(again->first_row->next, DEF_INPUT, 1))->text, "line one line two");
    // go and dialog mode put it elsewhere.
    EXPECT_EQ(def_copy_path(d->owner, 1), dir.string() + "/go_scans.def");
    // In dialog mode the copy goes under userdir/templates.
    tevla_state.isDialog = 1;
    std::snprintf(tevla_state.userdir, sizeof tevla_state.userdir, "%s/u", dir.c_str());
    EXPECT_EQ(def_copy_path(d->owner, 0), dir.string() + "/u/templates/scans.def");
    d->owner->copyDef = 0;
    EXPECT_EQ(def_copy_path(d->owner, 0), "");
}

// ------------------------------------------------------------ run-time output

TEST_F(OutputTest, RunTimeSlotsRotate)
{
    std::vector<int> got;
    // Slots run from 0 to 11 and then wrap, so the 13th call gives 0.
    for (int i = 0; i < 14; i++)
        got.push_back(take_rt_slot());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1}));
    std::snprintf(tevla_state.UserName, sizeof tevla_state.UserName, "ann");
    tevla_state.defName = "scan";
    // The path is /tmp followed by the user name, the definition name, rt and the slot number.
    EXPECT_EQ(rt_file_path(3), "/tmp/annscanrt3");
}

TEST_F(OutputTest, RunTimeTextOfRowItemAndCheckButton)
{
    DefNode *d = panel("R {\n"
                       " rtoutput: \"row $value(1)\"\n"
                       " menu(1): a b\n"
                       " menu_value(1): A B\n"
                       " rtoutput(1): \"menu $menu(1)\"\n"
                       " check_button(2): lock\n"
                       " check_set_rtoutput(2): \"locked\"\n"
                       " check_unset_rtoutput(2): \"free\"\n"
                       "}\n");
    RowNode *r = d->first_row;
    ItemNode *menu = find_item(r, DEF_MENU, 1), *chk = find_item(r, DEF_CHECK_BUTTON, 2);
    item_choices(menu)->selected = 2;
    // The row's rtoutput comes first, then the item's; the row's $value(1) reads the menu, which
    // gives B.
    EXPECT_EQ(rtput_text(r, menu), "row B\nmenu B\n");
    item_check(chk)->state = 1;
    EXPECT_EQ(rtput_text(r, chk), "row B\nlocked\n");
    item_check(chk)->state = 0;
    EXPECT_EQ(rtput_text(r, chk), "row B\nfree\n");
    // A masked row gives no text.
    r->masked = 1;
    EXPECT_EQ(rtput_text(r, chk), "");
}

TEST_F(OutputTest, DialogRunTimeFileInTmp)
{
    tevla_state.isDialog = 1;
    // The process id in the user name keeps the /tmp file name apart from other runs.
    std::snprintf(tevla_state.UserName, sizeof tevla_state.UserName, "u%d", static_cast<int>(::getpid()));
    tevla_state.defName = "outtest";
    DefNode *d = panel("R {\n menu(1): a b\n menu_value(1): A B\n rtoutput(1): \"m=$menu(1)\"\n}\n");
    RowNode *r = d->first_row;
    item_choices(r->first_item)->selected = 2;
    // The first write uses slot 0, as the read back from rt_file_path(0) shows.
    rtput_row_item(r, r->first_item);
    std::string path = rt_file_path(0);
    EXPECT_EQ(slurp(path), "m=B\n");
    ::unlink(path.c_str());
    // A link planted at the next slot's name is not followed.
    std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "precious\n";
    // The next write takes slot 1, where the link is placed.
    std::string next = rt_file_path(1);
    ASSERT_EQ(::symlink(victim.c_str(), next.c_str()), 0);
    rtput_row_item(r, r->first_item);
    EXPECT_EQ(slurp(victim), "precious\n");
    ::unlink(next.c_str());
}

// ------------------------------------------------------------ commands

TEST_F(OutputTest, ExecTextsInOrder)
{
    DefNode *d = panel("Row {\n"
                       " exec: \"ROW\"\n"
                       " button(1): go\n"
                       " exec(1): \"ITEM $value(3)\"\n"
                       " check_button(2): c\n"
                       " check_set_exec(2): \"SET\"\n"
                       " check_unset_exec(2): \"UNSET\"\n"
                       " input(3): 7\n"
                       "}\n");
    RowNode *r = d->first_row;
    ItemNode *button = find_item(r, DEF_BUTTON, 1), *chk = find_item(r, DEF_CHECK_BUTTON, 2);
    // Each call runs the row's exec text and then the item's; a check button picks its set or
    // unset text by state.
    exec_row_item(r, button);
    item_check(chk)->state = 1;
    exec_row_item(r, chk);
    item_check(chk)->state = 0;
    exec_row_item(r, chk);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(ran, (std::vector<P>{{"Row", "ROW"}, {"Row", "ITEM 7"}, {"Row", "ROW"}, {"Row", "SET"},
                                   {"Row", "ROW"}, {"Row", "UNSET"}}));
    ran.clear();
    // A masked row runs nothing.
    r->masked = 1;
    exec_row_item(r, button);
    EXPECT_TRUE(ran.empty());
}

// ------------------------------------------------------------ SETVAL

TEST_F(OutputTest, SetvalChoiceInputAndCheckButton)
{
    DefNode *d = panel("R {\n"
                       " choice(3): SUBEXP one two three\n"
                       " choice_value(3): v1 v2 v3\n"
                       " input(1): x\n"
                       " check_button(2): c\n"
                       " output: \"c=$choice(3) i=$input(1) k=$value(2)\"\n"
                       " check_set_value(2): on\n"
                       " check_unset_value(2): off\n"
                       "}\n");
    RowNode *r = d->first_row;
    std::string *f = field(r, 1, "");
    int *chk = check_widget(r, 2);
    // SUBEXP marks the sub-experiment placeholder, which has no label here.
    ChoiceHead *h = item_choices(find_item(r, DEF_CHOICE, 3));
    // The placeholder has no label (no sub-experiments): "two" is the second labelled choice.
    set_item_value(r, "choice(3): 2");
    EXPECT_EQ(h->selected, 2);
    ASSERT_NE(chosen[h], nullptr);
    EXPECT_STREQ(chosen[h]->label, "two");
    // The value is substituted before it is stored, so $value(3) becomes v2.
    set_item_value(r, "input(1), $value(3)!"); // comma ends the keyword; value substituted
    EXPECT_EQ(*f, "v2!");
    // A nonzero value such as 5 sets the check button to 1.
    set_item_value(r, "check_button(2): 5");
    EXPECT_EQ(*chk, 1);
    EXPECT_EQ(output_def_text(d, 1), "c=v2 i=v2! k=on\n");
    set_item_value(r, "check_button(2): 0");
    EXPECT_EQ(*chk, 0);
    // Nothing changes for an empty value, an unknown choice or keyword.
    chosen.clear();
    *f = "kept";
    *chk = 1;
    // Each form has an empty or unknown value, a wrong keyword for the item, no colon or no such
    // item; none may change the state that was set above.
    for (const char *text : {"choice(3): ", "choice(3): 9", "menu(3): 1", "no colon", "input(1)",
                             "check_button(2):", "input(9): x"})
        set_item_value(r, text);
    EXPECT_EQ(h->selected, 2);
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(*f, "kept");
    EXPECT_EQ(*chk, 1);
}

// ------------------------------------------------------------ saved input

TEST_F(OutputTest, SavedInputText)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = ::open_memstream(&buf, &len);
    // One-row text is written as it is, backslash included; in multi-row text each newline becomes
    // a blank, a backslash and a newline.
    copy_one_row_text(f, "a \\ b");
    std::fputc('|', f);
    copy_multi_row_text(f, "one\ntwo\n");
    std::fclose(f);
    EXPECT_EQ(std::string(buf, len), "a \\ b|one \\\ntwo \\\n");
    std::free(buf);
}

} // namespace

namespace {

// ------------------------------------------------------------ preview texts

TEST_F(OutputTest, PreviewShowsTheOutputLinesOnly)
{
    DefNode *d = panel("A {\n input(1): 5\n output: \"a=$input(1)\"\n}\nB {\n label: b\n}\n");
    d->owner->call = "au";
    d->owner->has_call = true;
    // The preview holds only the output lines, without the call text.
    EXPECT_EQ(preview_output_text(d), "a=5\n");
    DefNode *none = panel("A {\n label: x\n}\n");
    // The preview has no filler line, unlike the output file.
    EXPECT_EQ(preview_output_text(none), ""); // no filler
}

TEST_F(OutputTest, ItemInformationOfACheckButton)
{
    DefNode *d = panel("Lock {\n"
                       " label: \"Lock the field\"\n"
                       " check_button(2): lock\n"
                       " check_set_exec(2): \"A\"\n"
                       " check_unset_exec(2): \"B\"\n"
                       " menu(3): x y\n"
                       " exec(3): \"M1\"\n"
                       " exec(3): \"M2\"\n"
                       " rtoutput(3): \"rt\"\n"
                       " exec: \"ROWEXEC\"\n"
                       " output: \"o=1\"\n"
                       "}\n");
    // The row label comes first, then the row's exec and output texts, then each item with its
    // texts; further lines of the same kind are indented under the first.
    EXPECT_EQ(item_info_text(d->first_row), "Lock the field\n"
                                            " exec:     ROWEXEC\n"
                                            " output:   o=1\n"
                                            "Check Button (2):\n"
                                            " set ecec: A\n"
                                            " unset exec: B\n"
                                            "Menu (3):\n"
                                            " rtoutput: rt\n"
                                            " exec:     M1\n"
                                            "           M2\n");
}

TEST_F(OutputTest, ItemNameLines)
{
    // The input item gives an empty line, and items without an id, or with id 0, show no number.
    DefNode *d = panel("R {\n menu(1): a\n choice: b\n button(0): c\n abbreviate_menu(4): d\n input(5): e\n}\n");
    std::vector<std::string> got;
    for (const ItemNode *i = d->first_row->first_item; i; i = i->next)
        got.push_back(prnt_item_name(i));
    EXPECT_EQ(got, (std::vector<std::string>{"Menu (1):\n", "Choice:\n", "Button:\n", "Abbreviate Menu (4):\n", ""}));
}

} // namespace
