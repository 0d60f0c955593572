// The trace dump, checked against texts written out by hand from the dump's
// format, and the worked example of a three-row definition.
#include "defparse_fixture.h"

#include <unistd.h>

namespace {

// A menu entry: the label shown, and the macro used as its value.
struct Entry {
    const char *label, *macro;
};
const Entry solvents[] = {{"CDCl3", "cdcl3"}, {"D2O", "d2o"}};

// Answers only the solvent list, passing each entry to take with ctx; any other list id gets no
// entries. SOLVENTLIST and SOLVENTMACRO in the example draw labels and values from here.
void solvent_list(int which, parse_list_take take, void *ctx)
{
    if (which == PARSE_SOLVENT_LIST)
        for (const Entry &e : solvents)
            take(ctx, e.label, e.macro);
}

// The worked example: three rows, one reading a parameter from a procpar, one filling a menu from
// a list source, and one holding the closing button.
class DefExample : public DefTest {
protected:
    std::string def_text;
    void SetUp() override
    {
        DefTest::SetUp();
        // The procpar sets nt to 16, so "input(2): &nt" under this parfile shows the text "16".
        write_file("data/std1h.fid/procpar", "sfrq 1 1 1e9 0 0 2 1 0 1 64\n1 399.9\n"
                                             "nt 7 1 9999999 1 1 1 1 1 64\n1 16\n");
        // Set after DefTest::SetUp, which resets the list source to null.
        parse_set_list_source(solvent_list);
        def_text = "! scans and solvent\n"
                   "Scans {\n"
                   "  parfile: " + (dir / "data/std1h.fid").string() + "\n"
                   "  label(1): \"Number of scans\"\n"
                   "  input(2): &nt\n"
                   "  cols(2): 8\n"
                   "  help(2): \"Transients to average\"\n"
                   "  output: \"nt=$input(2)\"\n"
                   "}\n"
                   "Solvent {\n"
                   "  menu(1): SOLVENTLIST, \"other\"\n"
                   "  menu_value(1): SOLVENTMACRO \"other\"\n"
                   "  output: \"solvent='$menu_value(1)'\"\n"
                   "}\n"
                   "Close {\n"
                   "  button(1): \"Close\"\n"
                   "  exec(1): \"CLOSE\"\n"
                   "}\n";
    }
};

TEST_F(DefExample, Records)
{
    DefNode *d = parse_text(def_text);
    ASSERT_EQ(count_rows(d), 3);
    // The bound only checks that an entry number was assigned above 100; no exact value is relied
    // on.
    EXPECT_EQ(d->entry_num > 100, true);
    RowNode *scans = row_at(d, 0), *solvent = row_at(d, 1), *close = row_at(d, 2);
    EXPECT_STREQ(scans->name, "Scans");
    EXPECT_STREQ(scans->label, "Number of scans");
    EXPECT_EQ(scans->has_output, 1);
    EXPECT_EQ(text_of(find_item(scans, DEF_PARFILE, -1)), (dir / "data/std1h.fid").string());
    ItemNode *in = find_item(scans, DEF_INPUT, 2);
    EXPECT_STREQ(item_input(in)->text, "16");
    EXPECT_EQ(item_input(in)->cols, 8);
    EXPECT_EQ(item_input(in)->rows, 1);
    EXPECT_STREQ(in->help, "Transients to average");
    EXPECT_EQ(text_of(find_item(scans, DEF_OUTPUT, -1)), "nt=$input(2)");

    EXPECT_STREQ(solvent->name, "Solvent");
    EXPECT_EQ(solvent->label, nullptr);
    ItemNode *m = find_item(solvent, DEF_MENU, 1);
    EXPECT_EQ(choice_labels(m), (std::vector<std::string>{"CDCl3", "D2O", "other"}));
    EXPECT_EQ(choice_values(m), (std::vector<std::string>{"cdcl3", "d2o", "other"}));
    EXPECT_EQ(text_of(find_item(solvent, DEF_OUTPUT, -1)), "solvent='$menu_value(1)'");

    EXPECT_STREQ(close->name, "Close");
    // The row holding the CLOSE exec becomes the global exit_row.
    EXPECT_EQ(exit_row, close);
    EXPECT_EQ(find_item(close, DEF_BUTTON, 1)->exec, 1);
    EXPECT_EQ(d->row_count, 3);
    EXPECT_TRUE(parse_problems().empty());
}

// The expected text follows the dump's layout: a name line, a label line ("none" when absent),
// row-level outputs each ending with a comma, then each item indented with its remark, data and
// size or choice lists.
TEST_F(DefExample, Dump)
{
    DefNode *d = parse_text(def_text);
    EXPECT_EQ(dump_of(d), "name: Scans\n"
                          "label: Number of scans\n"
                          "output:  nt=$input(2),\n"
                          "  input (2)\n"
                          "   remark: Transients to average\n"
                          "    data: 16\n"
                          "    row, col: 1, 8\n"
                          "name: Solvent\n"
                          "label: none\n"
                          "output:  solvent='$menu_value(1)',\n"
                          "  menu (1)\n"
                          "    label: CDCl3, D2O, other, \n"
                          "    value: cdcl3, d2o, other, \n"
                          "name: Close\n"
                          "label: none\n"
                          "  button (1)\n"
                          "   exec:  CLOSE,\n"
                          "    label: Close\n");
}

TEST_F(DefExample, DumpAtTraceLevelFour)
{
    // The dump goes to standard error after the parse.
    debug = 4;
    // Anything already buffered for stderr is flushed first so it does not land in the capture
    // file; dup keeps the real descriptor 2 so it can be put back afterwards.
    std::fflush(stderr);
    int saved = ::dup(2);
    std::string path = (dir / "stderr.txt").string();
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ::dup2(::fileno(f), 2);
    DefNode *d = parse_text(def_text);
    // The parse's trace is flushed while descriptor 2 still points at the file, and only then is
    // the descriptor restored.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(f);
    debug = 0;
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string dump = dump_of(d);
    // At level four the dump is the last thing written, so it must be the exact tail of the
    // captured text.
    ASSERT_GE(all.size(), dump.size());
    EXPECT_EQ(all.substr(all.size() - dump.size()), dump);
    // The lower levels trace as they go: the parse line and the keywords.
    EXPECT_NE(all.find("  parse: " + std::to_string(d->entry_num) + " test.def\n"), std::string::npos);
    // Lower trace levels add lines while parsing; these two come from the keyword reader.
    EXPECT_NE(all.find(" get token: label   id data: '1'\n"), std::string::npos);
    EXPECT_NE(all.find(" type: 2 \n"), std::string::npos);
}

struct DumpCase {
    const char *def;
    const char *dump;
};
// Each case pairs a definition text with its full expected dump. The comment above each case
// states the dump rule it covers.
const DumpCase dump_cases[] = {
    // Several row-level statements of a code: ordinals from the second one on;
    // an output with an id sets the flag but is not a row-level text.
    {"R {\n output: a\n output: \"b\" \"c\"\n output(3): d\n rtoutput: r\n exec: e\n show: s\n remark: why\n}\n",
     "name: R\n"
     "label: none\n"
     "remark: why\n"
     "output:  a,\n"
     "      (2): b c,\n"
     "rtoutput:  r,\n"
     "exec:  e,\n"
     "show:  s,\n"},
    {"{\n output(2): only\n}\n",
     "label: none\n"
     "output: \n"},
    // A check button with its flags; the item-level rtoutput and exec lines
    // come from the flags, with the texts of codes 8 and 20.
    {"R {\n check_button(2): Auto\n check_set_exec(2): \"A\"\n check_unset_exec(2): \"B\"\n"
     " check_set_rtoutput(2): r1\n}\n",
     "name: R\n"
     "label: none\n"
     "  check button (2)\n"
     "   rtoutput: \n"
     "   exec: \n"
     "    label: Auto\n"
     "    set_exec:  A,\n"
     "    unset_exec:  B,\n"
     "    set_rtout:  r1,\n"},
    // Items with and without ids, missing texts, choices without value.
    {"R {\n label: L\n input:\n rows: 2\n text(0): T\n button(1):\n abbreviate_menu(4): x y\n"
     " value(4): X\n choice(5): c\n show(5): no\n help(5): hc\n exec(5): go\n rtoutput(5): rt\n}\n",
     "name: R\n"
     "label: L\n"
     "  input \n"
     "    data: NULL\n"
     "    row, col: 2, 6\n"
     "  text \n"
     "    data: T\n"
     "  button (1)\n"
     "    label: NULL\n"
     "  ab menu (4)\n"
     "    label: x, y, \n"
     "    value: X, ??, \n"
     "  choice (5)\n"
     "   remark: hc\n"
     "   rtoutput:  rt,\n"
     "   exec:  go,\n"
     "   show:  no,\n"
     "    label: c, \n"
     "    value: ??, \n"},
    // Placeholders without sub-experiments: the row, item and list marks.
    {"S {\n menu(1): SUBEXP\n}\n",
     "name: S\n"
     "label: none\n"
     "SUBEXP...\n"
     "  menu (1)\n"
     "   SUBEXP...\n"
     "    SUBEXP...\n"
     "    label: ??, \n"
     "    value: ??, \n"},
};

// Every parse here makes a new owned node, which TearDown frees.
TEST_F(DefTest, DumpFormats)
{
    for (const DumpCase &c : dump_cases)
        EXPECT_EQ(dump_of(parse_text(c.def)), c.dump) << c.def;
}

} // namespace
