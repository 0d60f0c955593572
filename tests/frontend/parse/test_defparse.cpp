// The definition-file language: keywords, ids, arguments, logical lines,
// rows, parameter references, list statements, pools and limits.
#include "defparse_fixture.h"

#include <cstring>

namespace {

// ------------------------------------------------------------ keywords
struct KeywordCase {
    const char *word;
    // The number get_token_type must return for word; 0 means the word is not a keyword at all.
    int code;
};
// Codes run from 1 to 29 with 15 unused, and "help" and "remark" share code 7. The last six rows
// show that matching is exact and case-sensitive: an extra suffix ("labelx", "menus"), capitals or
// a misspelling all give 0, and so do the empty string and a two-letter word.
const KeywordCase keyword_cases[] = {
    {"label", 1},           {"input", 2},           {"menu", 3},
    {"choice", 4},          {"choice_value", 5},    {"output", 6},
    {"help", 7},            {"remark", 7},          {"rtoutput", 8},
    {"menu_value", 9},      {"show", 10},           {"rows", 11},
    {"cols", 12},           {"max", 13},            {"min", 14},
    {"text", 16},           {"button", 17},         {"check_button", 18},
    {"abbreviate_menu", 19}, {"exec", 20},          {"value", 21},
    {"check_set_rtoutput", 22}, {"check_unset_rtoutput", 23}, {"check_set_exec", 24},
    {"check_unset_exec", 25}, {"check_set_value", 26}, {"check_unset_value", 27},
    {"choice_exec", 28},    {"parfile", 29},
    // Not keywords: too short, unknown, wrong case, a keyword with a suffix.
    {"", 0}, {"ab", 0}, {"labelx", 0}, {"LABEL", 0}, {"menus", 0}, {"chcek_set_value", 0},
};

TEST(DefKeywords, TableOfCodes)
{
    // The word is streamed into each failure message, so a broken row of the table names itself.
    for (const KeywordCase &c : keyword_cases)
        EXPECT_EQ(get_token_type(c.word), c.code) << c.word;
}

TEST(DefKeywords, NameByCode)
{
    // Code 7 has two spellings, and the reverse lookup answers "help", so for a shared code it
    // returns one fixed name rather than the last one in the table.
    EXPECT_STREQ(get_name_by_type(7), "help");
    EXPECT_STREQ(get_name_by_type(19), "abbreviate_menu");
    EXPECT_STREQ(get_name_by_type(29), "parfile");
    // Code 15 has no keyword and 0 means "not a keyword", so both must give nullptr rather than
    // some neighbouring name.
    EXPECT_EQ(get_name_by_type(15), nullptr);
    EXPECT_EQ(get_name_by_type(0), nullptr);
    // Every code but 15 from 1 to 29 has a keyword that maps back to it.
    for (int code = 1; code <= 29; code++) {
        // Skipped because it has no keyword; every other code must survive the round trip code,
        // then name, then code.
        if (code == 15)
            continue;
        const char *w = get_name_by_type(code);
        ASSERT_NE(w, nullptr) << code;
        // Checks that the returned name is a real keyword string and not just non-null: for code
        // 7, "help" must map back to 7.
        EXPECT_EQ(get_token_type(w), code);
    }
}

TEST(DefKeywords, WordMarks)
{
    // Word-read keywords; "abbreviate_menu" is a list keyword without the mark.
    for (const char *w : {"menu", "rows", "cols", "value", "choice", "min", "max", "menu_value", "choice_value",
                          "choice_exec"})
        EXPECT_EQ(get_token_one(w), 1) << w;
    // These keywords take their argument as one piece of line text, for example "text(3): some
    // text, here" keeps its comma later on, so they must carry the 0 mark.
    for (const char *w : {"label", "input", "output", "help", "abbreviate_menu", "exec", "parfile", "text"})
        EXPECT_EQ(get_token_one(w), 0) << w;
}

// ------------------------------------------------------------ keyword and id
struct TokenCase {
    const char *text;
    // With 0, a comma also ends the header the way a colon does ("choice(3), 2" gives rest " 2");
    // with 1, a comma before the colon makes the whole header fail ("choice, 2: x").
    int comma_ends;
    bool ok;
    const char *keyword;
    // -1 when there are no parentheses or they are empty; otherwise the leading integer inside
    // them.
    int id;
    // The text right after the closing colon or comma, blank included; nullptr for cases that must
    // fail.
    const char *rest;
};
// Blanks inside the keyword are dropped ("la bel" becomes "label"), and text after ")" is appended
// ("label(2)x" becomes "labelx"). The id is read as a leading integer: "3x" gives 3, " 4 " gives
// 4, "abc" gives 0. A colon inside the parentheses does not end the header ("menu(2:x)y" gives
// "menuy" and 2). A missing colon, an unclosed parenthesis or a newline before the colon all fail.
// The keyword limit lies between 22 characters (accepted) and 23 (rejected), and an empty keyword
// is accepted.
const TokenCase token_cases[] = {
    {"label(2) : x", 1, true, "label", 2, " x"},
    {"la bel(2): x", 1, true, "label", 2, " x"},
    {"label(2)x: y", 1, true, "labelx", 2, " y"},
    {"  \tinput: abc", 1, true, "input", -1, " abc"},
    {"input(): abc", 1, true, "input", -1, " abc"},
    {"menu(3x): a", 1, true, "menu", 3, " a"},
    {"menu( 4 ): a", 1, true, "menu", 4, " a"},
    {"menu(-4): a", 1, true, "menu", -4, " a"},
    {"menu(abc): a", 1, true, "menu", 0, " a"},
    {"menu(2:x)y: a", 1, true, "menuy", 2, " a"},
    {"menu(2)", 1, false, "", -1, nullptr},
    {"menu(2", 1, false, "", -1, nullptr},
    {"label\n: x", 1, false, "", -1, nullptr},
    {"choice, 2: x", 1, false, "", -1, nullptr},
    {"choice(3), 2", 0, true, "choice", 3, " 2"},
    {"input(1): a, b", 0, true, "input", 1, " a, b"},
    {"check_unset_rtoutput(1): z", 1, true, "check_unset_rtoutput", 1, " z"},
    {"abcdefghijklmnopqrstuv: z", 1, true, "abcdefghijklmnopqrstuv", -1, " z"},  // 22 characters
    {"abcdefghijklmnopqrstuvw: z", 1, false, "", -1, nullptr},                   // 23 characters
    {": z", 1, true, "", -1, " z"},
};

TEST(DefTokens, KeywordAndId)
{
    for (const TokenCase &c : token_cases) {
        char kw[DEF_KEYWORD_MAX + 1];
        // Preset to 77 so that a case expecting -1 or 0 proves the function wrote the id instead
        // of leaving it untouched.
        int id = 77;
        const char *rest = get_token_and_id(c.text, kw, &id, c.comma_ends);
        if (!c.ok) {
            EXPECT_EQ(rest, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(rest, nullptr) << c.text;
        EXPECT_STREQ(kw, c.keyword) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
    }
}

TEST(DefTokens, HugeIdClamps)
{
    char kw[DEF_KEYWORD_MAX + 1];
    int id = 0;
    // Twenty digits overflow any int, so the parsed id must saturate rather than wrap to a
    // negative or arbitrary value.
    ASSERT_NE(get_token_and_id("menu(99999999999999999999): a", kw, &id, 1), nullptr);
    // INT_MAX for a 32-bit int.
    EXPECT_EQ(id, 2147483647);
}

// ------------------------------------------------------------ arguments
struct ArgCase {
    const char *text;
    // 1 reads one word per call; 0 reads the rest of the line as a single argument.
    int one;
    // The expected list stops at the first call that returns nullptr.
    std::vector<std::string> args; // "<none>" never appears: the list ends at the first none
};
// Worked rules: in line mode an empty quoted line gives no argument, while word mode gives one
// empty word. An unclosed quote keeps what follows it. Double quotes are dropped but single quotes
// stay. "!" and "#" outside quotes end the text, inside quotes they are kept. A lone "&" followed
// by a blank is literal. Line mode trims trailing blanks even inside quotes ("abc  " becomes
// "abc"), while word mode keeps them. Tabs and commas separate words, a doubled comma adds
// nothing, a newline ends reading, and adjacent quoted parts join ("one" "two" gives "onetwo").
const ArgCase arg_cases[] = {
    {" A, \"B C\" D", 1, {"A", "B C", "D"}},
    {" \"\"", 1, {""}},
    {" \"\" x", 1, {"", "x"}},
    {" \"\"", 0, {}},
    {" \"", 0, {""}},
    {" \"abc", 0, {"abc"}},
    {" say 'x', \"y\" ! note", 0, {"say 'x', y"}},
    {" say \\\"hi\\\" now", 0, {"say \\\"hi\\\" now"}},
    {" \"a \\\" b\" c", 1, {"a \\\" b", "c"}},
    {" & x", 0, {"& x"}},
    {" & x", 1, {"&", "x"}},
    {" abc   \t", 0, {"abc"}},
    {" \"abc  \"", 1, {"abc  "}},
    {" \"abc  \"", 0, {"abc"}},
    {" \"a # b\" # c", 0, {"a # b"}},
    {" a#b", 1, {"a"}},
    {" a!b c", 1, {"a"}},
    {"\ta\tb,,c", 1, {"a", "b", "c"}},
    {" 8 9", 1, {"8", "9"}},
    {"", 1, {}},
    {"   ", 0, {}},
    {" x\ny", 1, {"x"}},
    {" \"one\"\"two\"", 0, {"onetwo"}},
};

TEST(DefArguments, Table)
{
    for (const ArgCase &c : arg_cases) {
        std::vector<std::string> got;
        ArgCursor args(c.text);
        for (char *a = args.next(c.one); a; a = args.next(c.one)) {
            got.emplace_back(a);
            // Line mode yields at most one argument, and the cap of 11 stops a cursor that never
            // returned nullptr from looping forever.
            if (!c.one || got.size() > 10)
                break;
        }
        EXPECT_EQ(got, c.args) << "text [" << c.text << "] one " << c.one;
    }
}

TEST(DefArguments, CutAtTheLimit)
{
    // A 300-character word followed by a second word checks both the cut and that reading resumes
    // at the next word.
    std::string text = " " + std::string(300, 'x') + " next";
    ArgCursor words(text.c_str());
    char *a = words.next(1);
    ASSERT_NE(a, nullptr);
    // Only 255 characters are kept, and the other 45 are skipped, not returned as an extra word.
    EXPECT_EQ(std::string(a), std::string(255, 'x'));
    a = words.next(1);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "next");
    // A line argument likewise.
    text = " " + std::string(600, 'y');
    ArgCursor line(text.c_str());
    a = line.next(0);
    ASSERT_NE(a, nullptr);
    // Line mode cuts at the same 255 characters: 600 in, 255 out.
    EXPECT_EQ(std::strlen(a), 255u);
}

// ------------------------------------------------------------ parameter references
class DefParams : public DefTest {
protected:
    void SetUp() override
    {
        DefTest::SetUp();
        // Each parameter is a header line whose first word is its name, followed by a value line;
        // the value is taken from the second word of that line. "empty" has a header but no value
        // line, which the reference tests rely on.
        write_file("std1h.fid/procpar",
                   "nt 7 1 9999999 1 1 1 1 1 64\n1 16\n"
                   "sw 1 1 1e6 0 0 2 1 0 1 64\n1 4000.5\n"
                   "pslabel 2 2 0 0 0 2 1 0 1 64\n1 \"s2pul\"\n0\n"
                   "comment 2 2 0 0 0 2 1 0 1 64\n1 \"two words\"\n0\n"
                   "empty 1 1 0 0 0 2 1 0 1 64\n");
    }
};

TEST_F(DefParams, FileSearch)
{
    // The search accepts the file itself, its directory, or a bare name.
    std::string exp = (dir / "std1h.fid").string();
    std::string file = exp + "/procpar";
    write_file("other.par/procpar", "nt 7\n1 4\n");
    make_dir("notafile");
    struct Case {
        std::string name;
        std::string found;
    } cases[] = {
        {file, file},
        {exp, file},
        {(dir / "std1h").string(), file},                     // name.fid/procpar
        {(dir / "other").string(), (dir / "other.par/procpar").string()},
        {(dir / "notafile").string(), ""},
        {(dir / "missing").string(), ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(find_par_file(c.name.c_str()), c.found) << c.name;
        // open_par_file returns 1 exactly when find_par_file found a path, and 0 otherwise.
        EXPECT_EQ(open_par_file(c.name.c_str()), c.found.empty() ? 0 : 1) << c.name;
    }
    // Closes the file the last successful open left behind, so the next test starts without one.
    close_par_file();
}

TEST_F(DefParams, ReferencesInArguments)
{
    ASSERT_EQ(open_par_file((dir / "std1h.fid").string().c_str()), 1);
    struct Case {
        const char *text;
        int one;
        const char *want;
    } cases[] = {
        {" &nt", 0, "16"},
        {" nt=&nt+1", 0, "nt=16+1"},
        {" &nt/2", 0, "16/2"},
        {" &nt:&sw", 0, "16:4000.5"},
        {" '&pslabel'", 0, "'s2pul'"},
        {" \"&nt\"", 1, "16"},
        {" &comment", 0, "two"},
        {" x&missing.", 0, "x"},
        {" a&", 0, "a&"},
        {" & nt", 0, "& nt"},
        {" &empty:x", 0, ":x"},
    };
    for (const auto &c : cases) {
        ArgCursor args(c.text);
        char *a = args.next(c.one);
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_STREQ(a, c.want) << c.text;
    }
    close_par_file();
}

const char *host_values(const char *name)
{
    // The leading blanks in this answer let the test check that the substituted value comes
    // through without them.
    if (std::strcmp(name, "sfrq") == 0)
        return "  399.9";
    return nullptr;
}

TEST_F(DefParams, HostFallBack)
{
    // Installs host_values, which is asked for names that the open parameter file does not answer.
    parse_set_zelt_value_source(host_values);
    ASSERT_EQ(open_par_file((dir / "std1h.fid").string().c_str()), 1);
    ArgCursor first(" &sfrq MHz, &nt scans, &none/x");
    char *a = first.next(0);
    ASSERT_NE(a, nullptr);
    // sfrq is not in the file, so the host answers with its blanks removed. nt comes from the
    // file, and none is unknown to both and is replaced by nothing.
    EXPECT_STREQ(a, "399.9 MHz, 16 scans, /x");
    close_par_file();
    // Without a parameter file the host answers everything.
    ArgCursor second(" &sfrq &nt");
    a = second.next(0);
    ASSERT_NE(a, nullptr);
    // With the file closed, nt gets nullptr from the host and becomes empty, so the trailing blank
    // is trimmed and only "399.9" remains.
    EXPECT_STREQ(a, "399.9");
}

TEST_F(DefParams, ParfileStatementOpensForLaterRows)
{
    // The file is opened inside row A, but row B's first input still resolves &sw from it, so the
    // file stays open across rows until an empty parfile statement closes it.
    std::string text = "A {\n parfile: " + (dir / "std1h.fid").string() +
                       "\n input(1): &nt\n}\nB {\n input(3): &sw\n parfile: \n input(4): &nt\n}\n";
    DefNode *d = parse_text(text);
    ASSERT_EQ(count_rows(d), 2);
    EXPECT_EQ(text_of(find_item(row_at(d, 0), DEF_INPUT, 1)), "16");
    EXPECT_EQ(text_of(find_item(row_at(d, 1), DEF_INPUT, 3)), "4000.5");
    // An empty "parfile" closes the file: the reference finds nothing.
    EXPECT_EQ(text_of(find_item(row_at(d, 1), DEF_INPUT, 4)), "<none>");
}

TEST(DefParamText, LookupRules)
{
    // The first entry has blanks before its name, and nt appears twice with different values.
    std::string text = "  nt 7 1\n1 16\nnt 7\n1 99\nstr 2\n1 \"a\"\nshort 1\n1\n";
    std::string v;
    EXPECT_TRUE(par_lookup_in_text(text, "nt", v));
    EXPECT_EQ(v, "16"); // the first line whose first word is the name
    EXPECT_TRUE(par_lookup_in_text(text, "str", v));
    EXPECT_EQ(v, "a");
    // The value line of short holds only "1", so there is no second word to return.
    EXPECT_FALSE(par_lookup_in_text(text, "short", v)); // fewer than two words behind it
    // A name that is only a prefix of an entry ("n" against "nt") is not a match.
    EXPECT_FALSE(par_lookup_in_text(text, "n", v));
}

// ------------------------------------------------------------ logical lines and rows
TEST_F(DefTest, ContinuationLines)
{
    // A backslash at the end of a physical line joins the next line, dropping the backslash and
    // the newline. For label(1), "abc " plus "   def" gives four blanks between the words. An even
    // run of backslashes is text, an odd run continues, and a line holding only a backslash joins
    // the line after it.
    DefNode *d = parse_text("R {\n"
                            " label(1): abc \\\n"
                            "   def\n"
                            " label(2): two\\\\\n"
                            " label(3): \"a \\\n"
                            "#b\"\n"
                            " label(4): x\\\\\\\n"
                            "y\n"
                            " label(5): p\\\n"
                            "\\\n"
                            "q\n"
                            "}\n");
    RowNode *r = row_at(d, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_of(find_item(r, DEF_LABEL, 1)), "abc    def");  // leading blanks of the continuation stay
    EXPECT_EQ(text_of(find_item(r, DEF_LABEL, 2)), "two\\\\");     // two backslashes: no continuation
    // Lines are joined before comments are looked for, so the "#" at the start of the continued
    // line is kept as text inside the quotes.
    EXPECT_EQ(text_of(find_item(r, DEF_LABEL, 3)), "a #b");        // a continuation is never a comment
    EXPECT_EQ(text_of(find_item(r, DEF_LABEL, 4)), "x\\\\y");      // three: the last one continues
    EXPECT_EQ(text_of(find_item(r, DEF_LABEL, 5)), "pq");          // a line of just a backslash continues
}

TEST_F(DefTest, CommentLinesAreNotContinued)
{
    // The comment line ends in a backslash, but it must not swallow the label line after it. An
    // indented "!" line is also a comment.
    DefNode *d = parse_text("R {\n"
                            " # a comment \\\n"
                            " label(1): kept\n"
                            "   ! another\n"
                            "}\n");
    EXPECT_EQ(text_of(find_item(row_at(d, 0), DEF_LABEL, 1)), "kept");
}

TEST_F(DefTest, RowsAndNames)
{
    // A row header's name is the text before "{" with trailing blanks and tabs cut, and a
    // statement may follow the brace on the same line. A lone "{" gives a row with no name. Text
    // after "}" is ignored, a line with no brace outside a row is skipped, and a "{" after "#" is
    // only comment.
    DefNode *d = parse_text("! heading\n"
                            "First Row  \t{ label: one\n"
                            "}\n"
                            "{\n"
                            " label: two\n"
                            "} trailing text is not read\n"
                            "no brace here\n"
                            "  Third{\n"
                            "}\n"
                            "Fourth # comment { not a row\n"
                            "Fifth { # note\n"
                            " label: five\n"
                            "}\n");
    ASSERT_EQ(count_rows(d), 4);
    EXPECT_STREQ(row_at(d, 0)->name, "First Row");
    EXPECT_STREQ(row_at(d, 0)->label, "one");
    EXPECT_EQ(row_at(d, 1)->name, nullptr);
    EXPECT_STREQ(row_at(d, 1)->label, "two");
    EXPECT_STREQ(row_at(d, 2)->name, "Third");
    EXPECT_EQ(row_at(d, 2)->first_item, nullptr);
    EXPECT_STREQ(row_at(d, 3)->name, "Fifth");
    EXPECT_STREQ(row_at(d, 3)->label, "five");
    // Every row must point back to the definition that owns it.
    for (RowNode *r = d->first_row; r; r = r->next)
        EXPECT_EQ(r->owner, d);
    EXPECT_EQ(d->row_count, 4);
    // None of the odd lines above counts as a problem.
    EXPECT_TRUE(parse_problems().empty());
}

TEST_F(DefTest, NameOnTheLineBeforeTheBrace)
{
    // A lone "{" takes its name from the nearest earlier non-blank line, and comment lines in
    // between are passed over. Only that one line is used, never a statement line, and not the "}"
    // left after a broken row.
    DefNode *d = parse_text("Saved Row\n"
                            "{\n label: a\n}\n"
                            "\n"
                            "Commented\n"
                            "! between\n"
                            "  {\n}\n"
                            "output: not a name\n"
                            "{\n}\n"
                            "Own {\n}\n"
                            "Ignored\n"
                            "Second\n"
                            "{\n}\n"
                            "X {\n label: x\n broken\n}\n"
                            "{\n}\n");
    ASSERT_EQ(count_rows(d), 7);
    EXPECT_STREQ(row_at(d, 0)->name, "Saved Row");
    EXPECT_STREQ(row_at(d, 1)->name, "Commented");
    EXPECT_EQ(row_at(d, 2)->name, nullptr); // a statement is not a name
    EXPECT_STREQ(row_at(d, 3)->name, "Own");
    EXPECT_STREQ(row_at(d, 4)->name, "Second"); // the line right before
    EXPECT_STREQ(row_at(d, 5)->name, "X");
    EXPECT_EQ(row_at(d, 6)->name, nullptr); // "}" of a broken row is not a name
}

TEST_F(DefTest, CommentAfterTheBraceDoesNotBreakTheRow)
{
    DefNode *d = parse_text("A { ! about A\n label: a\n}\n");
    ASSERT_EQ(count_rows(d), 1);
    EXPECT_STREQ(row_at(d, 0)->label, "a");
    EXPECT_TRUE(parse_problems().empty());
}

// "menu(2)" has no colon, so the statement is broken and row A ends there. label(3) and A's
// closing brace are skipped, yet row B is still read.
TEST_F(DefTest, BrokenStatementEndsTheRow)
{
    DefNode *d = parse_text("A {\n"
                            " label(1): a\n"
                            " menu(2)\n"
                            " label(3): skipped\n"
                            "}\n"
                            "B {\n"
                            " label(1): b\n"
                            "}\n");
    ASSERT_EQ(count_rows(d), 2);
    RowNode *a = row_at(d, 0);
    EXPECT_STREQ(a->name, "A");
    ASSERT_NE(a->first_item, nullptr);
    // Row A keeps only label(1).
    EXPECT_EQ(a->first_item->next, nullptr);
    EXPECT_STREQ(row_at(d, 1)->name, "B");
    // Exactly one problem, so the stray "}" after the broken row reports nothing.
    ASSERT_EQ(parse_problems().size(), 1u);
    EXPECT_EQ(parse_problems()[0].kind, DEFP_BROKEN);
    EXPECT_EQ(parse_problems()[0].line, 3);
}

TEST_F(DefTest, MissingBraceRecoversAtTheNextRow)
{
    // The next row's header has no colon: it breaks the open row, and the
    // file level finds the "{" on that very line.
    DefNode *d = parse_text("A {\n label: a\nB {\n label: b\n}\n");
    ASSERT_EQ(count_rows(d), 2);
    EXPECT_STREQ(row_at(d, 1)->name, "B");
    EXPECT_STREQ(row_at(d, 1)->label, "b");
}

TEST_F(DefTest, CommaBeforeColonBreaksTheRow)
{
    // At row level a comma before the colon makes the statement broken, so the row keeps no items.
    DefNode *d = parse_text("A {\n label, x: a\n}\n");
    ASSERT_EQ(count_rows(d), 1);
    EXPECT_EQ(row_at(d, 0)->first_item, nullptr);
    ASSERT_FALSE(parse_problems().empty());
    EXPECT_EQ(parse_problems()[0].kind, DEFP_BROKEN);
}

TEST_F(DefTest, UnknownKeywordIsSkipped)
{
    // "labelx(2)" and "label(2)x" both give the keyword "labelx". Unlike a broken statement, an
    // unknown keyword is only skipped, and label(1) after it is still read.
    DefNode *d = parse_text("A {\n labelx(2): a\n label(2)x: b\n label(1): c\n}\n");
    RowNode *r = row_at(d, 0);
    ASSERT_NE(r->first_item, nullptr);
    EXPECT_EQ(r->first_item->type, DEF_LABEL);
    EXPECT_EQ(r->first_item->next, nullptr);
    ASSERT_EQ(parse_problems().size(), 2u);
    EXPECT_EQ(parse_problems()[0].kind, DEFP_UNKNOWN);
    EXPECT_EQ(parse_problems()[1].line, 3);
}

TEST_F(DefTest, CarriageReturnLineEnds)
{
    // The CR in front of each newline is part of the line end. A backslash before CR-LF still
    // continues the line, so "a \" plus " b" gives "a  b". The CR inside the quotes of row B is
    // kept as text.
    DefNode *d = parse_text("A {\r\n label: a \\\r\n b\r\n}\r\nB {\n label: \"x\r\"\n}\n");
    // Carriage returns before a newline belong to the line end; elsewhere they are text.
    ASSERT_EQ(count_rows(d), 2);
    EXPECT_STREQ(row_at(d, 0)->label, "a  b");
    EXPECT_STREQ(row_at(d, 1)->label, "x\r");
    // Only one CR problem is reported, pointing at the first line that has one, though several
    // lines end in CR-LF.
    ASSERT_EQ(parse_problems().size(), 1u);
    EXPECT_EQ(parse_problems()[0].kind, DEFP_CR);
    EXPECT_EQ(parse_problems()[0].line, 1);
}

TEST_F(DefTest, UnclosedRowAtTheEnd)
{
    // The row never closes but is still kept with its label.
    DefNode *d = parse_text("A {\n label: a\n");
    ASSERT_EQ(count_rows(d), 1);
    EXPECT_STREQ(row_at(d, 0)->label, "a");
    ASSERT_EQ(parse_problems().size(), 1u);
    EXPECT_EQ(parse_problems()[0].kind, DEFP_UNCLOSED);
    // The unclosed problem points at the row's header line.
    EXPECT_EQ(parse_problems()[0].line, 1);
}

TEST_F(DefTest, ListStatements)
{
    // A repeated menu(2) or menu_value(2) adds to the item already made instead of making a new
    // one: labels a b c, values x y z. A statement with no id, like "value:", gets id -1.
    DefNode *d = parse_text("R {\n"
                            " menu(1): A, \"B C\" D\n"
                            " menu(2): a b\n"
                            " menu(2): c\n"
                            " menu_value(2): x\n"
                            " menu_value(2): y z\n"
                            " choice(3): \"\"\n"
                            " menu(4):\n"
                            " abbreviate_menu(5): p, q\n"
                            " value: v1 v2\n"
                            "}\n");
    RowNode *r = row_at(d, 0);
    EXPECT_EQ(choice_labels(find_item(r, DEF_MENU, 1)), (std::vector<std::string>{"A", "B C", "D"}));
    EXPECT_EQ(choice_labels(find_item(r, DEF_MENU, 2)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(value_texts(find_item(r, DEF_MENU_VALUE, 2)), (std::vector<std::string>{"x", "y", "z"}));
    // The values are matched to the menu's labels in order: a takes x, b takes y, c takes z.
    EXPECT_EQ(choice_values(find_item(r, DEF_MENU, 2)), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(choice_labels(find_item(r, DEF_CHOICE, 3)), (std::vector<std::string>{""}));
    EXPECT_EQ(find_item(r, DEF_MENU, 4), nullptr); // a list statement without argument makes nothing
    EXPECT_EQ(choice_labels(find_item(r, DEF_ABMENU, 5)), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(value_texts(find_item(r, DEF_VALUE, -1)), (std::vector<std::string>{"v1", "v2"}));
    // One item per code and id, in statement order.
    int n = 0;
    for (ItemNode *i = r->first_item; i; i = i->next)
        n++;
    // Six items: menu 1, menu 2, menu_value 2, choice 3, abbreviate_menu 5 and the value with no
    // id. The repeated statements were merged, and menu(4) made nothing.
    EXPECT_EQ(n, 6);
    // Choices start numbered 1, without value or exec, and know their head.
    const ChoiceHead *h = item_choices(find_item(r, DEF_MENU, 1));
    for (const ChoiceNode *c = h->first; c; c = c->next) {
        EXPECT_EQ(c->number, 1);
        EXPECT_EQ(c->head, h);
        EXPECT_EQ(c->exec, nullptr);
    }
}

TEST_F(DefTest, SingleArgumentItems)
{
    // Word-read keywords take only the first word ("rows(2): 3 4" gives 3, "max(2): 10 ignored"
    // gives 10) and drop the quotes around "12". Line-read ones keep the whole line, commas
    // included.
    DefNode *d = parse_text("R {\n"
                            " input(1):\n"
                            " input(2): \"a b\" c\n"
                            " rows(2): 3 4\n"
                            " cols(2): \"12\"\n"
                            " text(3): some text, here\n"
                            " button(4): Press\n"
                            " check_button(5): Check\n"
                            " max(2): 10 ignored\n"
                            " min: 1\n"
                            "}\n");
    RowNode *r = row_at(d, 0);
    const InputData *in1 = item_input(find_item(r, DEF_INPUT, 1));
    ASSERT_NE(in1, nullptr);
    // With no argument the input has no text and gets the default size, 1 row by 6 columns.
    EXPECT_EQ(in1->text, nullptr);
    EXPECT_EQ(in1->rows, 1);
    EXPECT_EQ(in1->cols, 6);
    const InputData *in2 = item_input(find_item(r, DEF_INPUT, 2));
    // The quotes are dropped and the rest is kept as one text: "a b" plus c gives "a b c".
    EXPECT_STREQ(in2->text, "a b c");
    EXPECT_EQ(in2->rows, 3);
    EXPECT_EQ(in2->cols, 12);
    EXPECT_EQ(text_of(find_item(r, DEF_TEXT, 3)), "some text, here");
    EXPECT_EQ(text_of(find_item(r, DEF_BUTTON, 4)), "Press");
    const CheckData *cd = item_check(find_item(r, DEF_CHECK_BUTTON, 5));
    ASSERT_NE(cd, nullptr);
    EXPECT_STREQ(cd->label, "Check");
    // A new check button starts unset.
    EXPECT_EQ(cd->state, 0);
    EXPECT_EQ(text_of(find_item(r, DEF_MAX, 2)), "10");
    EXPECT_EQ(text_of(find_item(r, DEF_MIN, -1)), "1");
    const ItemNode *i = find_item(r, DEF_INPUT, 2);
    EXPECT_EQ(i->shown, 1);
    // Each item points back to its row.
    EXPECT_EQ(i->row, r);
}

// ------------------------------------------------------------ limits
TEST_F(DefTest, LimitsCutText)
{
    std::string longname(400, 'n');
    // A 400-character row name and a 1500-character label, followed by a short label, check the
    // cut and that reading goes on afterwards.
    std::string longline = " label(1): " + std::string(1500, 'L') + "\n";
    std::string text = longname + " {\n" + longline + " label(2): ok\n}\n";
    DefNode *d = parse_text(text);
    ASSERT_EQ(count_rows(d), 1);
    RowNode *r = row_at(d, 0);
    // Both texts are cut to their first 255 characters.
    EXPECT_EQ(std::string(r->name), std::string(255, 'n'));
    EXPECT_EQ(text_of(find_item(r, DEF_LABEL, 1)), std::string(255, 'L'));
    EXPECT_EQ(text_of(find_item(r, DEF_LABEL, 2)), "ok");
    bool saw_cut = false;
    for (const parse_problem &p : parse_problems())
        saw_cut |= p.kind == DEFP_CUT;
    // At least one cut problem is recorded; the exact count is not checked.
    EXPECT_TRUE(saw_cut);
}

TEST_F(DefTest, LongContinuedLineIsCutAt1023)
{
    // 1000 characters, continued by 600 more: the logical line keeps 1023.
    std::string text = "R {\n output: \"" + std::string(988, 'a') + "\\\n" + std::string(600, 'b') + "\"\n}\n";
    // The row still parses and closes, even though its only statement lost its closing quote.
    DefNode *d = parse_text(text);
    ASSERT_EQ(count_rows(d), 1);
    // The closing quote was cut off: the line argument is the first 255 characters.
    EXPECT_EQ(text_of(find_item(row_at(d, 0), DEF_OUTPUT, -1)), std::string(255, 'a'));
}

TEST_F(DefTest, MissingFile)
{
    DefNode *d = new_def();
    // Gives d rows first, so the next call can show that a failed open clears them.
    ASSERT_NE(parse_text("A {\n label: a\n}\n", d), nullptr);
    ASSERT_NE(d->first_row, nullptr);
    EXPECT_EQ(parse_new_def(d, (dir / "nope.def").string().c_str()), nullptr);
    // The failed parse leaves d empty instead of keeping the rows from the earlier parse.
    EXPECT_EQ(d->first_row, nullptr);
    // A null definition returns nullptr instead of being parsed into.
    EXPECT_EQ(parse_new_def(nullptr, "x"), nullptr);
}

TEST_F(DefTest, ParseFromFile)
{
    std::string p = write_file("a.def", "A {\n label: from file\n}\n");
    DefNode *d = new_def();
    ASSERT_EQ(parse_new_def(d, p.c_str()), d);
    EXPECT_STREQ(row_at(d, 0)->label, "from file");
}

// ------------------------------------------------------------ pools
TEST_F(DefTest, EntryNumbersAndReparseWithoutGrowth)
{
    std::string text;
    // 200 rows of five statements each, enough to need many pool chunks.
    for (int i = 0; i < 200; i++)
        text += "Row" + std::to_string(i) + " {\n label(1): \"row " + std::to_string(i) +
                "\"\n menu(2): a b c d\n menu_value(2): 1 2 3 4\n input(3): default\n output: \"x=$input(3)\"\n}\n";
    DefNode *a = new_def();
    DefNode *b = new_def();
    parse_text(text, a);
    // The pool number is assigned on the first parse, and the checks below show it is kept for
    // later parses.
    int entry = a->entry_num;
    EXPECT_GE(entry, DEF_FIRST_ENTRY);
    size_t after_first = pool_bytes(entry);
    // At least 100 bytes per row must have been taken from the pool.
    EXPECT_GT(after_first, 200u * 100u);
    for (int i = 0; i < 20; i++) {
        parse_text(text, a);
        EXPECT_EQ(a->entry_num, entry);
        // Parsing the same text again must reuse the chunks from the first parse, so the pool's
        // size never changes.
        EXPECT_EQ(pool_bytes(entry), after_first) << "parse " << i + 2;
    }
    parse_text("B {\n label: b\n}\n", b);
    // A second definition gets the next pool number, and its parse leaves the first pool alone.
    EXPECT_EQ(b->entry_num, entry + 1);
    EXPECT_EQ(pool_bytes(entry), after_first);
    // A smaller definition in the same pool reuses the chunks it has.
    parse_text("C {\n label: c\n}\n", a);
    // A smaller text parsed into the same definition reuses what is there, so the pool does not
    // shrink or grow.
    EXPECT_EQ(pool_bytes(entry), after_first);
    EXPECT_STREQ(row_at(a, 0)->label, "c");
}

TEST_F(DefTest, LargeAllocationGetsALargerChunk)
{
    DefNode *d = new_def();
    parse_text("A {\n label: a\n}\n", d);
    int entry = d->entry_num;
    size_t before = pool_bytes(entry);
    // Each run resets the pool and makes the same four requests. 100 then 1000 bytes do not fit in
    // one chunk, and 5000 is larger than any chunk.
    auto run = [&] {
        pool_reset(entry);
        auto *small = static_cast<char *>(mem_allocate(0, 100));
        std::memset(small, 's', 100);
        auto *big = static_cast<char *>(mem_allocate(0, 1000)); // does not fit behind 100 bytes
        std::memset(big, 'b', 1000);
        auto *huge = static_cast<char *>(mem_allocate(1, 5000)); // larger than a chunk
        std::memset(huge, 'h', 5000);
        auto *after = static_cast<char *>(mem_allocate(1, 64));
        std::memset(after, 'a', 64);
        // Blocks, including the oversized one, come back aligned for any fundamental type.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(huge) % alignof(std::max_align_t), 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(after) % alignof(std::max_align_t), 0u);
        // Nothing overlaps: each block still holds its own fill.
        EXPECT_EQ(small[99], 's');
        EXPECT_EQ(big[0], 'b');
        EXPECT_EQ(big[999], 'b');
        EXPECT_EQ(huge[0], 'h');
        EXPECT_EQ(huge[4999], 'h');
    };
    run();
    size_t grown = pool_bytes(entry);
    // The first run must have added at least the 5000-byte block to the pool.
    EXPECT_GE(grown, before + 5000);
    run();
    run();
    // Later resets reuse the chunks from the first run, oversized one included, so the pool stays
    // the size it reached.
    EXPECT_EQ(pool_bytes(entry), grown);
    // Storage handed out after a reset is zero-filled.
    pool_reset(entry);
    // The 900 bytes land where earlier runs wrote 's' and 'b', so the zero check shows a reset
    // clears storage before handing it out again.
    auto *z = static_cast<unsigned char *>(mem_allocate(0, 900));
    for (int i = 0; i < 900; i++)
        ASSERT_EQ(z[i], 0) << i;
}

} // namespace
