// The panel data model: value rules, attributes, exit rows, dialog-mode
// buttons, sub-experiments and the write-back of rows.
#include "defparse_fixture.h"

#include <map>
#include <sstream>

namespace {

// ------------------------------------------------------------ value rules
TEST_F(DefTest, ChoiceValuesMapToLabelledChoicesInOrder)
{
    // Values go to choices that have a label, in order. In row R, choice(1) has three labels but
    // only two values, so c gets none. In menu(2) the SUBEXP placeholder has no label when there
    // are no sub-experiments, so it takes no value: a takes 1, b takes 2, and 3 is unused. In
    // menu(3) the SUBEXP value has no text, so a and b take 1 and 2.
    DefNode *d = parse_text("R {\n"
                            " choice(1): a b c\n"
                            " choice_value(1): x y\n"
                            " menu(2): SUBEXP a b\n"     // placeholder without sub-experiments: no label
                            " menu_value(2): 1 2 3\n"
                            " menu(3): a b\n"
                            " menu_value(3): SUBEXP 1 2\n" // a value without text is passed over
                            " choice(4): p q\n"
                            " choice_exec(4): EP EQ\n"
                            " value(4): vp\n"
                            " menu(5): m\n"
                            " choice_value(5): never\n"  // a menu does not take choice values
                            " choice(6): c\n"
                            " menu_value(6): never\n"    // a choice does not take menu values
                            " abbreviate_menu(7): u v\n"
                            " value(7): U V W\n"
                            "}\n");
    RowNode *r = row_at(d, 0);
    EXPECT_EQ(choice_values(find_item(r, DEF_CHOICE, 1)), (std::vector<std::string>{"x", "y", "<none>"}));
    EXPECT_EQ(choice_labels(find_item(r, DEF_MENU, 2)), (std::vector<std::string>{"<none>", "a", "b"}));
    EXPECT_EQ(choice_values(find_item(r, DEF_MENU, 2)), (std::vector<std::string>{"<none>", "1", "2"}));
    EXPECT_EQ(choice_values(find_item(r, DEF_MENU, 3)), (std::vector<std::string>{"1", "2"}));
    const ChoiceHead *h4 = item_choices(find_item(r, DEF_CHOICE, 4));
    ASSERT_NE(h4, nullptr);
    // choice_exec gives one exec to each choice in turn.
    EXPECT_STREQ(h4->first->exec, "EP");
    EXPECT_STREQ(h4->first->next->exec, "EQ");
    // value(4) has a single word, so only the first choice gets a value.
    EXPECT_STREQ(h4->first->value, "vp");
    EXPECT_EQ(h4->first->next->value, nullptr);
    EXPECT_EQ(choice_values(find_item(r, DEF_MENU, 5)), (std::vector<std::string>{"<none>"}));
    EXPECT_EQ(choice_values(find_item(r, DEF_CHOICE, 6)), (std::vector<std::string>{"<none>"}));
    // abbreviate_menu takes value statements like a menu does: two labels take U and V, and W is
    // unused.
    EXPECT_EQ(choice_values(find_item(r, DEF_ABMENU, 7)), (std::vector<std::string>{"U", "V"}));
}

TEST_F(DefTest, InputTextFromValueOnlyForIdsFromOne)
{
    // Pairs an input, text or button with a value statement of the same id: ids -1, 0, 2, 3 and 4.
    DefNode *d = parse_text("R {\n"
                            " input: d1\n"
                            " value: v1\n"
                            " input(0): d0\n"
                            " value(0): v0\n"
                            " input(2): d2\n"
                            " value(2): v2 w2\n"
                            " text(3): t3\n"
                            " value(3): v3\n"
                            " button(4): b4\n"
                            " value(4): v4\n"
                            "}\n");
    RowNode *r = row_at(d, 0);
    EXPECT_EQ(text_of(find_item(r, DEF_INPUT, -1)), "d1");
    // Ids -1 and 0 keep the input's own text, even though a value follows.
    EXPECT_EQ(text_of(find_item(r, DEF_INPUT, 0)), "d0");
    // Only the first word of "v2 w2" replaces the input's text.
    EXPECT_EQ(text_of(find_item(r, DEF_INPUT, 2)), "v2");
    EXPECT_EQ(text_of(find_item(r, DEF_TEXT, 3)), "v3");
    // A button keeps its own label: value does not replace it.
    EXPECT_EQ(text_of(find_item(r, DEF_BUTTON, 4)), "b4");
}

TEST_F(DefTest, RowAttributes)
{
    // In R, the empty "label:" does not clear the label before it, and rtoutput and exec with no
    // argument set no row flag. A help or remark with an id goes to that item, and cols(3) has no
    // item to apply to. In S, rtoutput, exec and show with no id set row flags, with an id they
    // set item flags, and the check_ statements set both the check data and the item's flags.
    DefNode *d = parse_text("R {\n"
                            " label: first\n"
                            " label: second\n"
                            " label:\n"
                            " help: row help\n"
                            " input(2): x\n"
                            " remark(2): item help\n"
                            " rows(2): 4\n"
                            " cols(2): 30\n"
                            " cols(3): 99\n"
                            " show(2): no\n"
                            " rtoutput:\n"
                            " exec:\n"
                            " output(5): not written\n"
                            "}\n"
                            "S {\n"
                            " rtoutput: rt\n"
                            " exec: ex\n"
                            " show: yes\n"
                            " menu(1): a\n"
                            " rtoutput(1): r\n"
                            " exec(1): e\n"
                            " help(1): h\n"
                            " check_button(2): c\n"
                            " check_set_rtoutput(2): a\n"
                            " check_unset_exec(2): b\n"
                            " check_button(3): d\n"
                            " check_unset_rtoutput(3): a\n"
                            " check_set_exec(3): b\n"
                            " text(4): t\n"
                            " exec(4): not for texts\n"
                            "}\n");
    RowNode *r = row_at(d, 0);
    EXPECT_STREQ(r->label, "second"); // the last label with text
    EXPECT_STREQ(r->help, "row help");
    EXPECT_EQ(r->has_rtoutput, 0);
    EXPECT_EQ(r->has_exec, 0);
    EXPECT_EQ(r->has_show, 0);
    // output(5) carries an id but still sets the row's flag.
    EXPECT_EQ(r->has_output, 1); // any output statement
    EXPECT_EQ(r->has_item_show, 1);
    ItemNode *in = find_item(r, DEF_INPUT, 2);
    EXPECT_STREQ(in->help, "item help");
    // show(2) has the argument "no", but any show statement for an item sets its flag to 1.
    EXPECT_EQ(in->show, 1);
    EXPECT_EQ(item_input(in)->rows, 4);
    EXPECT_EQ(item_input(in)->cols, 30);

    RowNode *s = row_at(d, 1);
    EXPECT_EQ(s->has_rtoutput, 1);
    EXPECT_EQ(s->has_exec, 1);
    EXPECT_EQ(s->has_show, 1);
    EXPECT_EQ(s->has_item_show, 0);
    ItemNode *m = find_item(s, DEF_MENU, 1);
    EXPECT_EQ(m->rtoutput, 1);
    EXPECT_EQ(m->exec, 1);
    EXPECT_STREQ(m->help, "h");
    ItemNode *c2 = find_item(s, DEF_CHECK_BUTTON, 2);
    const CheckData *cd2 = item_check(c2);
    EXPECT_EQ(cd2->set_rtoutput, 1);
    EXPECT_EQ(cd2->unset_exec, 1);
    EXPECT_EQ(cd2->unset_rtoutput, 0);
    EXPECT_EQ(cd2->set_exec, 0);
    // check_set_rtoutput and check_unset_exec also mark the item itself as having rtoutput and
    // exec.
    EXPECT_EQ(c2->rtoutput, 1);
    EXPECT_EQ(c2->exec, 1);
    const CheckData *cd3 = item_check(find_item(s, DEF_CHECK_BUTTON, 3));
    EXPECT_EQ(cd3->unset_rtoutput, 1);
    EXPECT_EQ(cd3->set_exec, 1);
    // exec is not recorded on a text item.
    EXPECT_EQ(find_item(s, DEF_TEXT, 4)->exec, 0);
}

// ------------------------------------------------------------ exit rows
struct ExitCase {
    // The statements of row X, the second row; exit tells whether the parse must choose X as
    // exit_row.
    const char *body;
    bool exit;
};
// X is the exit row only when a button's exec carries CLOSE or EXIT in capitals (a word anywhere
// in the text counts, and a later exec for the same id adds to it) and the row has nothing else
// but a menu or an empty label. Any labelled statement, output, show, input or check button rules
// it out, and so do an exec with no button, "DO" alone and lowercase "close". The exec may come
// before its button.
const ExitCase exit_cases[] = {
    {" button(1): \"Done\"\n exec(1): \"CLOSE\"\n", true},
    {" button(1): \"Done\"\n exec(1): \"CLOSE\"\n label(2): \"x\"\n", false},
    {" label(2): \"x\"\n button(1): \"Done\"\n exec(1): \"CLOSE\"\n", false},
    {" menu(1): a b\n button(2): B\n exec(2): EXIT\n", true},
    {" button(1): B\n exec(1): DO\n", false},
    {" exec(1): CLOSE\n button(1): B\n", true},
    {" button(1): B\n exec(1): CLOSE\n output: x\n", false},
    {" exec: \"EXIT\"\n", false},
    {" label:\n button(1): B\n exec(1): CLOSE\n", true},
    {" button(1): B\n show(1): yes\n exec(1): CLOSE\n", false},
    {" button(1): B\n exec(1): DO\n exec(1): CLOSE\n", true},
    {" button(1): B\n exec(1): CLOSE DO\n", true},
    {" button(1): B\n exec(1): close\n", false},
    {" button(1): B\n input(2): i\n exec(1): CLOSE\n", false},
    {" check_button(1): B\n exec(1): CLOSE\n", false},
};

TEST_F(DefTest, ExitRowRule)
{
    for (const ExitCase &c : exit_cases) {
        DefNode *d = parse_text(std::string("A {\n label: a\n}\nX {\n") + c.body + "}\n");
        ASSERT_EQ(count_rows(d), 2) << c.body;
        EXPECT_EQ(exit_row == row_at(d, 1), c.exit) << c.body;
        // Outside dialog mode no row is added, whether or not an exit row was found.
        EXPECT_EQ(d->row_count, 2) << c.body; // button mode adds nothing
    }
}

TEST_F(DefTest, DialogModeAddsExitButtons)
{
    // In dialog mode a definition without an exit row gets one appended as a fourth row. It is
    // counted in row_count and owned, shown and set as exit_row like a parsed row.
    dialog = 1;
    DefNode *d = parse_text("A {\n label: a\n}\nB {\n label: b\n}\nC {\n label: c\n}\n");
    ASSERT_EQ(count_rows(d), 4);
    EXPECT_EQ(d->row_count, 4);
    RowNode *x = row_at(d, 3);
    EXPECT_EQ(exit_row, x);
    EXPECT_EQ(x->owner, d);
    EXPECT_EQ(x->shown, 1);
    const char *labels[] = {"Ok", "Reset", "Exit"};
    const char *execs[] = {"DO", "RESET", "EXIT"};
    ItemNode *i = x->first_item;
    // The new row pairs each button with an exec item of the same id: Ok with DO (1), Reset with
    // RESET (2), Exit with EXIT (3).
    for (int k = 0; k < 3; k++) {
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->type, DEF_BUTTON);
        EXPECT_EQ(i->id, k + 1);
        // Each added button is flagged as having an exec.
        EXPECT_EQ(i->exec, 1);
        EXPECT_EQ(i->shown, 1);
        EXPECT_EQ(text_of(i), labels[k]);
        i = i->next;
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->type, DEF_EXEC);
        EXPECT_EQ(i->id, k + 1);
        EXPECT_EQ(text_of(i), execs[k]);
        i = i->next;
    }
    EXPECT_EQ(i, nullptr);
}

TEST_F(DefTest, DialogModePreviewButton)
{
    dialog = 1;
    preview = 1;
    struct Case {
        const char *def;
        int want_id;
    } cases[] = {
        {"A {\n label: a\n}\n", 4},                                          // Ok, Reset, Exit: ids 1-3
        {"X {\n button(1): Close\n exec(1): CLOSE\n}\n", 2},                 // next id of 1
        {"X {\n button: Close\n exec: CLOSE\n}\n", 2},                       // at least 2
        {"X {\n button(6): Close\n exec(6): EXIT\n menu(2): a\n}\n", 7},
    };
    for (const auto &c : cases) {
        DefNode *d = parse_text(c.def);
        ASSERT_NE(exit_row, nullptr) << c.def;
        ItemNode *b = nullptr, *e = nullptr;
        for (ItemNode *i = exit_row->first_item; i; i = i->next) {
            if (i->type == DEF_BUTTON && text_of(i) == "Preview")
                b = i;
            if (i->type == DEF_EXEC && text_of(i) == "PREVIEW")
                e = i;
        }
        ASSERT_NE(b, nullptr) << c.def;
        ASSERT_NE(e, nullptr) << c.def;
        EXPECT_EQ(b->id, c.want_id) << c.def;
        EXPECT_EQ(e->id, c.want_id) << c.def;
        EXPECT_EQ(b->exec, 1);
        // The PREVIEW exec is the row's last item, so it is appended after every parsed statement.
        EXPECT_EQ(e->next, nullptr); // appended at the end
        (void)d;
    }
}

TEST_F(DefTest, DialogModeMovesTheExitRowLast)
{
    dialog = 1;
    const std::string exit_rowdef = "X {\n button(1): Close\n exec(1): CLOSE\n}\n";
    // The file starts with the exit row X. With four rows, dialog mode moves X to the end, and no
    // extra row is added because the file already has one.
    DefNode *d4 = parse_text(exit_rowdef + "A {\n label: a\n}\nB {\n label: b\n}\nC {\n label: c\n}\n");
    ASSERT_EQ(count_rows(d4), 4);
    EXPECT_STREQ(row_at(d4, 0)->name, "A");
    EXPECT_STREQ(row_at(d4, 3)->name, "X");
    EXPECT_EQ(exit_row, row_at(d4, 3));
    EXPECT_EQ(d4->row_count, 4);

    // With three rows the same exit row stays first, so the move depends on the row count.
    DefNode *d3 = parse_text(exit_rowdef + "A {\n label: a\n}\nB {\n label: b\n}\n");
    ASSERT_EQ(count_rows(d3), 3);
    EXPECT_STREQ(row_at(d3, 0)->name, "X");
    EXPECT_EQ(exit_row, row_at(d3, 0));
    EXPECT_EQ(d3->row_count, 3);
}

TEST_F(DefTest, DialogReparseDoesNotGrow)
{
    dialog = 1;
    preview = 1;
    DefNode *d = new_def();
    const std::string text = "A {\n label: a\n}\n";
    // The first parse already makes the exit row and its Preview button; fifty more must reuse
    // that pool space exactly.
    parse_text(text, d);
    size_t first = pool_bytes(d->entry_num);
    for (int i = 0; i < 50; i++)
        parse_text(text, d);
    EXPECT_EQ(pool_bytes(d->entry_num), first);
    // Row A plus the generated exit row.
    EXPECT_EQ(count_rows(d), 2);
}

// ------------------------------------------------------------ sub-experiments
class DefSubexp : public DefTest {
protected:
    void set_subexps(std::initializer_list<const char *> names)
    {
        // remove_all fails quietly through ec when the directory is not there yet.
        std::error_code ec;
        std::filesystem::remove_all(dir / "exp/subexp", ec);
        make_dir("exp/subexp");
        for (const char *n : names)
            make_dir(std::string("exp/subexp/") + n);
        // A plain file next to the directories, which the listing must leave out.
        write_file("exp/subexp/plainfile", "not a directory");
    }
    void SetUp() override
    {
        DefTest::SetUp();
        // The experiment directory is kept in expdir_buf, and the binding takes a pointer into
        // that buffer.
        expdir_buf = (dir / "exp").string();
        parse_bind_expdir(expdir_buf.c_str());
    }
};

// Row Sub puts SUBEXP in every place a list can take it: a whole menu, its values, the middle of a
// choice list, the choice execs and an input's value. Row Plain has none, to check that the flags
// stay off there.
const char *const subexp_def = "Sub {\n"
                               " menu(1): SUBEXP\n"
                               " menu_value(1): SUBEXP\n"
                               " choice(2): first SUBEXP last\n"
                               " choice_value(2): a b c d\n"
                               " choice_exec(2): SUBEXP\n"
                               " input(3): default\n"
                               " value(3): SUBEXP\n"
                               "}\n"
                               "Plain {\n"
                               " menu(1): p q\n"
                               "}\n";

TEST_F(DefSubexp, ListOfDirectories)
{
    set_subexps({"s2", "s1", "s10"});
    create_subexp_link();
    std::vector<std::string> names;
    for (SubexpName *s = subexp_list; s; s = s->next)
        names.emplace_back(s->name);
    // Names come back sorted as plain strings, so "s10" comes before "s2", and the plain file is
    // left out.
    EXPECT_EQ(names, (std::vector<std::string>{"s1", "s10", "s2"}));
    expdir_buf = (dir / "missing").string();
    parse_bind_expdir(expdir_buf.c_str());
    create_subexp_link();
    // An experiment directory that does not exist gives an empty list rather than keeping the old
    // one.
    EXPECT_EQ(subexp_list, nullptr);
}

TEST_F(DefSubexp, PlaceholdersFilledAndRefilled)
{
    set_subexps({"s1", "s2"});
    DefNode *d = parse_text(subexp_def);
    EXPECT_EQ(d->has_subexp, 1);
    RowNode *r = row_at(d, 0);
    EXPECT_EQ(r->has_subexp, 1);
    EXPECT_EQ(row_at(d, 1)->has_subexp, 0);
    ItemNode *menu = find_item(r, DEF_MENU, 1);
    ItemNode *choice = find_item(r, DEF_CHOICE, 2);
    EXPECT_EQ(menu->has_subexp, 1);
    EXPECT_EQ(item_choices(menu)->has_subexp, 1);
    EXPECT_EQ(choice_labels(menu), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(choice_values(menu), (std::vector<std::string>{"s1", "s2"}));
    // The SUBEXP choice itself takes the first name and keeps the placeholder mark; the choices
    // added for the other names are marked generated.
    EXPECT_EQ(item_choices(menu)->first->mark, SUB_PLACEHOLDER);
    EXPECT_EQ(item_choices(menu)->first->next->mark, SUB_GENERATED);
    EXPECT_EQ(choice_labels(choice), (std::vector<std::string>{"first", "s1", "s2", "last"}));
    // Values pair with the four labels in order. The SUBEXP in choice_exec gives execs from the
    // first choice on: "first" gets s1 and the expanded s1 gets s2.
    EXPECT_EQ(choice_values(choice), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_STREQ(item_choices(choice)->first->exec, "s1");
    EXPECT_STREQ(item_choices(choice)->first->next->exec, "s2");
    EXPECT_EQ(item_choices(choice)->first->next->next->exec, nullptr);
    // The input's value becomes the first sub-experiment name.
    EXPECT_EQ(text_of(find_item(r, DEF_INPUT, 3)), "s1");

    set_subexps({"t1"});
    check_update_subexp(d);
    EXPECT_EQ(choice_labels(menu), (std::vector<std::string>{"t1"}));
    EXPECT_EQ(choice_values(menu), (std::vector<std::string>{"t1"}));
    EXPECT_EQ(choice_labels(choice), (std::vector<std::string>{"first", "t1", "last"}));
    // After the refill only three choices have labels, so value d goes unused.
    EXPECT_EQ(choice_values(choice), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_STREQ(item_choices(choice)->first->exec, "t1");
    EXPECT_EQ(item_choices(choice)->first->next->exec, nullptr);
    EXPECT_EQ(text_of(find_item(r, DEF_INPUT, 3)), "t1");

    set_subexps({});
    check_update_subexp(d);
    EXPECT_EQ(choice_labels(menu), (std::vector<std::string>{"<none>"}));
    EXPECT_EQ(choice_values(menu), (std::vector<std::string>{"<none>"}));
    EXPECT_EQ(choice_labels(choice), (std::vector<std::string>{"first", "<none>", "last"}));
    // With no sub-experiments the placeholder has no label, so it takes no value: "first" takes a
    // and "last" takes b, as with menu(2) above.
    EXPECT_EQ(choice_values(choice), (std::vector<std::string>{"a", "<none>", "b"}));
    EXPECT_EQ(text_of(find_item(r, DEF_INPUT, 3)), "<none>");

    // Refilled again, then parsed again: the heap names are released (the
    // sanitizer build checks that nothing leaks or dangles).
    set_subexps({"u1", "u2", "u3"});
    check_update_subexp(d);
    EXPECT_EQ(choice_labels(menu), (std::vector<std::string>{"u1", "u2", "u3"}));
    parse_text(subexp_def, d);
    // Parsing the same text again into d expands to the current list, u1 to u3.
    EXPECT_EQ(choice_labels(find_item(row_at(d, 0), DEF_MENU, 1)), (std::vector<std::string>{"u1", "u2", "u3"}));
}

// ------------------------------------------------------------ solvent and experiment lists
struct Entry {
    const char *label, *macro;
};
// The entry with no label checks how a list choice without a label takes its values.
const Entry solvents[] = {{"CDCl3", "cdcl3"}, {"D2O", "d2o"}, {nullptr, "nolabel"}};
const Entry experiments[] = {{"Proton", "s2pul"}};

void lists(int which, parse_list_take take, void *ctx)
{
    // which picks the solvent list; anything else gets the experiment list. take is called once
    // per entry with its label and macro.
    if (which == PARSE_SOLVENT_LIST)
        for (const Entry &e : solvents)
            take(ctx, e.label, e.macro);
    else
        for (const Entry &e : experiments)
            take(ctx, e.label, e.macro);
}

TEST_F(DefTest, SolventAndExperimentLists)
{
    parse_set_list_source(lists);
    DefNode *d = parse_text("R {\n"
                            " menu(1): SOLVENTLIST, \"other\"\n"
                            " menu_value(1): SOLVENTMACRO \"other\"\n"
                            " choice(2): EXPLIST\n"
                            " choice_value(2): EXPMACRO\n"
                            "}\n");
    RowNode *r = row_at(d, 0);
    ItemNode *m = find_item(r, DEF_MENU, 1);
    EXPECT_EQ(choice_labels(m), (std::vector<std::string>{"CDCl3", "D2O", "<none>", "other"}));
    // The choice without label is passed over by the values.
    EXPECT_EQ(choice_values(m), (std::vector<std::string>{"cdcl3", "d2o", "<none>", "nolabel"}));
    // The texts are shared with the list, not copied.
    EXPECT_EQ(item_choices(m)->first->label, solvents[0].label);
    EXPECT_EQ(choice_labels(find_item(r, DEF_CHOICE, 2)), (std::vector<std::string>{"Proton"}));
    EXPECT_EQ(choice_values(find_item(r, DEF_CHOICE, 2)), (std::vector<std::string>{"s2pul"}));
}

// ------------------------------------------------------------ write-back
std::string write_back(const DefNode *d)
{
    char *buf = nullptr;
    size_t len = 0;
    // open_memstream collects everything written into one growing buffer.
    FILE *f = ::open_memstream(&buf, &len);
    for (const RowNode *r = d->first_row; r; r = r->next)
        EXPECT_EQ(write_def_row(f, r), 0);
    // buf and len are only final once the stream is closed, so the string is built after fclose.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// Every field of the records that a parse sets, one line per record.
std::string records_of(const DefNode *d)
{
    std::ostringstream o;
    // A null text prints "-" and any other text prints in brackets, so null and empty ("[]") never
    // look alike.
    auto s = [](const char *t) { return t ? "[" + std::string(t) + "]" : std::string("-"); };
    for (const RowNode *r = d->first_row; r; r = r->next) {
        o << "row " << s(r->name) << s(r->label) << s(r->help) << r->shown << r->has_rtoutput << r->has_output
          << r->has_exec << r->has_subexp << r->has_show << r->has_item_show << "\n";
        for (const ItemNode *i = r->first_item; i; i = i->next) {
            o << " item " << i->type << "/" << i->id << " " << i->has_subexp << i->shown << i->show << i->rtoutput
              << i->exec << s(i->help);
            if (const InputData *in = item_input(i))
                o << " input " << s(in->text) << in->rows << "x" << in->cols;
            if (const TextData *td = item_textdata(i))
                o << " text " << s(td->text);
            if (const CheckData *cd = item_check(i))
                o << " check " << s(cd->label) << cd->set_exec << cd->unset_exec << cd->set_rtoutput
                  << cd->unset_rtoutput;
            if (const ChoiceHead *h = item_choices(i)) {
                o << " choices " << h->selected << h->has_subexp;
                for (const ChoiceNode *c = h->first; c; c = c->next)
                    o << " {" << c->mark << s(c->label) << s(c->value) << s(c->exec) << "}";
            }
            for (const ValueNode *v = item_values(i); v; v = v->next)
                o << " <" << v->mark << s(v->text) << ">";
            o << "\n";
        }
    }
    return o.str();
}

std::map<int, std::string> field_texts;
// Gives the edit field's text for an input by item id: 1 with the text for ids in field_texts, 0
// for any other id.
int field_text(const ItemNode *item, std::string &text)
{
    auto it = field_texts.find(item->id);
    if (it == field_texts.end())
        return 0;
    text = it->second;
    return 1;
}

TEST_F(DefSubexp, WriteBackRoundTrip)
{
    set_subexps({"s1", "s2"});
    std::string par = write_file("p.fid/procpar", "nt 7\n1 16\n");
    // Covers every statement kind, with quotes, commas, "#" in quotes, escaped quotes, a parfile
    // reference and SUBEXP. input(2)'s reference gives 16, the same as its field text, and
    // input(4)'s field text has two lines.
    std::string text = "Scans\n{\n"
                       " parfile: " + par + "\n"
                       " label(1): \"Number of scans\"\n"
                       " input(2): &nt\n"
                       " cols(2): 8\n"
                       " rows(4): 3\n"
                       " input(4): edit me\n"
                       " help(2): \"Transients, to average\"\n"
                       " remark: row help\n"
                       " output: \"nt=$input(2)\"\n"
                       " output: say \\\"hi\\\"\n"
                       " rtoutput(5): \"rt # 5\"\n"
                       " show(5): yes\n"
                       " max(2): 100\n"
                       " min(2): 1\n"
                       "}\n"
                       "{\n"
                       " menu(1): A, \"B C\" \"\" SUBEXP\n"
                       " menu_value(1): a b c SUBEXP\n"
                       " choice(2): x y\n"
                       " choice_value(2): 1 2\n"
                       " choice_exec(2): E1 E2\n"
                       " abbreviate_menu(3): p q\n"
                       " value(3): P Q\n"
                       " text(4): \"static, text\"\n"
                       " button(5): Press\n"
                       " exec(5): \"CLOSE\"\n"
                       " check_button(6): Check\n"
                       " check_set_rtoutput(6): sr\n"
                       " check_unset_rtoutput(6): ur\n"
                       " check_set_exec(6): se\n"
                       " check_unset_exec(6): ue\n"
                       " check_set_value(6): sv\n"
                       " check_unset_value(6): uv\n"
                       " exec: row exec\n"
                       "}\n";
    field_texts = {{2, "16"}, {4, "line one\nline two"}};
    parse_set_field_text_source(field_text);
    DefNode *a = parse_text(text);
    std::string written = write_back(a);
    DefNode *b = parse_text(written);
    // Both parses are compared field by field, not by their written text.
    std::string ra = records_of(a), rb = records_of(b);
    // The editor's two lines come back as one text joined by a blank.
    std::string::size_type at = ra.find("[edit me]");
    ASSERT_NE(at, std::string::npos);
    // 9 is the length of "[edit me]": a's record still has the parsed default, while b was parsed
    // from the written field text.
    ra.replace(at, 9, "[line one line two]");
    EXPECT_EQ(ra, rb) << written;
    // Written again from the second parse: the same text, but for the editor.
    field_texts[4] = "line one line two";
    // Writing, reparsing and writing again gives the same text, so a second write-back adds no
    // more changes.
    EXPECT_EQ(write_back(b), write_back(parse_text(write_back(b))));
    field_texts.clear();
}

TEST_F(DefTest, WriteBackFormat)
{
    DefNode *d = parse_text("R\n{\n"
                            " label: \"a b\"\n"
                            " input(2): x\n"
                            " text(3): t\n"
                            " help: h\n"
                            " menu(1): SUBEXP m\n"
                            "}\n");
    // Without a field the input writes no text.
    std::string w = write_back(d);
    // The name and "{" are on their own lines, and each statement is indented by one blank. Line
    // texts are quoted; label, help and menu lines end in a blank, and text lines do not. The
    // SUBEXP placeholder is written bare before the quoted labels. Each row ends with "}" and an
    // empty line.
    EXPECT_EQ(w, "R\n{\n"
                 " label: \"a b\" \n"
                 " input(2): \n"
                 " text(3): \"t\"\n"
                 " help: \"h\" \n"
                 " menu(1): SUBEXP \"m\" \n"
                 "}\n\n");
}

} // namespace
