#include "formats/procpar.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A small procpar with traps: nv2 after nv, nseg after ns, a string with a
// blank, a real with an exponent, an array line, a parameter whose value
// line does not parse with "1 %d", and no final newline.
const char *const fixture =
    "at 1 1 1e+30 -1e+30 0 1 1 0 1 64\n"
    "1 0.064\n"
    "0\n"
    "comment 2 2 8 0 0 1 1 0 1 64\n"
    "1 \"two words\"\n"
    "0\n"
    "esp 3 1 1e+30 -1e+30 0 1 1 0 1 64\n"
    "1 0.0125\n"
    "0\n"
    "ns 1 1 1e+30 -1e+30 0 1 1 0 1 64\n"
    "1 16\n"
    "0\n"
    "nv 1 1 1e+30 -1e+30 0 1 1 0 1 64\n"
    "1 128\n"
    "0\n"
    "nv2 1 1 1e+30 -1e+30 0 1 1 0 1 64\n"
    "1 32\n"
    "0\n"
    "nseg 1 1 1e+30 -1e+30 0 1 1 0 1 64\n"
    "1 4\n"
    "0\n"
    "petable 2 2 8 0 0 1 1 0 1 64\n"
    "1 \"fse128_8_4\"\n"
    "0\n"
    "pss 1 1 1e+30 -1e+30 0 1 1 0 1 64\n"
    "3 -1.5 0 1.5\n"
    "0\n"
    "seqcon 2 2 8 0 0 1 1 0 1 64\n"
    "1 \"nccnn\"\n"
    "0\n"
    "arraydim 1 1 1e+30 -1e+30 0 1 1 0 1 64\n"
    "2 6 7\n"
    "0\n"
    "array 2 2 8 0 0 1 1 0 1 64\n"
    "1 \"\"\n"
    "0";

ProcparText pp() { return procpar_parse(fixture); }

} // namespace

TEST(ProcparText, KeepsEveryByte)
{
    ProcparText t = pp();
    std::string joined;
    for (auto &l : t.lines)
        joined += l;
    EXPECT_EQ(joined, fixture);
    EXPECT_EQ(t.lines.back(), "0");
}

struct IntCase {
    const char *key;
    size_t cmp_len;
    bool found;
    int want;
};

TEST(ProcparLookup, IntegersByKey)
{
    const IntCase cases[] = {
        {"nv ", PP_WHOLE_KEY, true, 128},  // exact name, nv2 not taken
        {"nv2 ", PP_WHOLE_KEY, true, 32},
        {"nv", PP_WHOLE_KEY, true, 32},    // prefix: nv, then nv2; the last wins
        {"ns", PP_WHOLE_KEY, true, 4},     // prefix: ns, then nseg later in the file
        {"ns ", PP_WHOLE_KEY, true, 16},
        {"ns 1", PP_WHOLE_KEY, true, 16},  // the key may reach into the attributes
        {"nt ", PP_WHOLE_KEY, false, -7},  // missing: unchanged
        {"pss ", PP_WHOLE_KEY, false, -7}, // count 3 does not parse as "1 %d"
        {"arraydim ", PP_WHOLE_KEY, false, -7},
    };
    ProcparText t = pp();
    for (const auto &c : cases) {
        int v = -7;
        EXPECT_EQ(procpar_get_int(t, c.key, v, c.cmp_len), c.found) << c.key;
        EXPECT_EQ(v, c.want) << c.key;
    }
}

TEST(ProcparLookup, OtherValueFormats)
{
    ProcparText t = pp();
    double esp = 0;
    EXPECT_TRUE(procpar_get_real(t, "esp 3", esp));
    EXPECT_DOUBLE_EQ(esp, 0.0125);

    int n = 0;
    ASSERT_NE(procpar_value_line(t, "arraydim "), nullptr);
    EXPECT_TRUE(pp_scan_count_int(*procpar_value_line(t, "arraydim "), n));
    EXPECT_EQ(n, 6);
    float pss = 0;
    EXPECT_TRUE(pp_scan_count_float(*procpar_value_line(t, "pss "), pss));
    EXPECT_FLOAT_EQ(pss, -1.5f);

    std::string s;
    EXPECT_TRUE(procpar_get_string(t, "seqcon", s));
    EXPECT_EQ(s, "nccnn");
    EXPECT_TRUE(procpar_get_string(t, "petable", s, 5));
    EXPECT_EQ(s, "fse128_8_4");
    EXPECT_TRUE(procpar_get_string(t, "comment ", s));
    EXPECT_EQ(s, "two") << "a string with a blank is cut at the blank";
    EXPECT_TRUE(procpar_get_string(t, "array ", s));
    EXPECT_EQ(s, "");

    std::string tok;
    EXPECT_TRUE(pp_scan_count_token(*procpar_value_line(t, "array "), tok));
    EXPECT_EQ(tok, "\"\"");
    EXPECT_TRUE(pp_scan_token("1 \"nt\"\n", tok));
    EXPECT_EQ(tok, "\"nt\"");
    EXPECT_FALSE(pp_scan_token("2 \"a\" \"b\"\n", tok));
    EXPECT_FALSE(pp_scan_token("1 \n", tok));
}

TEST(ProcparLookup, ValueLineIsNotTakenForAName)
{
    // The line after a matching name line is its value line, even when it
    // begins like the key; it is not tested as a name line.
    ProcparText t = procpar_parse("nv 1 1\nnv 5 x\n1 3\n");
    const std::string *v = procpar_value_line(t, "nv ");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, "nv 5 x\n");
    int n = -1;
    EXPECT_FALSE(procpar_get_int(t, "nv ", n));
    EXPECT_EQ(n, -1);
    // A name line at the very end has no value.
    EXPECT_EQ(procpar_value_line(procpar_parse("x 1 1\nnv 5\n"), "nv "), nullptr);
}

TEST(ProcparLookup, UnquoteDropsOnlyQuotes)
{
    EXPECT_EQ(pp_unquote("\"abc\""), "abc");
    EXPECT_EQ(pp_unquote("\"abc"), "abc");
    EXPECT_EQ(pp_unquote("abc"), "abc");
    EXPECT_EQ(pp_unquote("\""), "");
    EXPECT_EQ(pp_unquote("\"\""), "");
}

namespace {

pp_rewrite_key fixed(const char *key, const char *value)
{
    std::string v = value;
    return {key, PP_WHOLE_KEY,
            [v](const std::string &, const std::string &, std::string &, std::string &nv) { nv = v; }};
}

} // namespace

TEST(ProcparRewrite, UnmatchedLinesAreByteIdentical)
{
    const pp_rewrite_key keys[] = {fixed("ns ", "1 1 \n"), fixed("nv ", "1 64 \n")};
    std::string out = procpar_rewrite(pp(), keys);
    std::string want = fixture;
    want.replace(want.find("1 16\n"), 5, "1 1 \n");
    want.replace(want.find("1 128\n"), 6, "1 64 \n");
    EXPECT_EQ(out, want);
}

TEST(ProcparRewrite, NextLineIsTestedOnlyAgainstLaterKeys)
{
    const char *text = "a 1\n1 1\nb 1\n1 2\nc 1\n1 3\n";
    // In file order: every parameter is rewritten.
    {
        const pp_rewrite_key keys[] = {fixed("a ", "A\n"), fixed("b ", "B\n"), fixed("c ", "C\n")};
        EXPECT_EQ(procpar_rewrite(procpar_parse(text), keys), "a 1\nA\nb 1\nB\nc 1\nC\n");
    }
    // b's key comes before a's: after a, the line "b 1" is tested only
    // against c, so b keeps its value.
    {
        const pp_rewrite_key keys[] = {fixed("b ", "B\n"), fixed("a ", "A\n"), fixed("c ", "C\n")};
        EXPECT_EQ(procpar_rewrite(procpar_parse(text), keys), "a 1\nA\nb 1\n1 2\nc 1\nC\n");
    }
    // A key matches again later in the file once the line goes back to the first key.
    {
        const pp_rewrite_key keys[] = {fixed("a", "A\n")};
        EXPECT_EQ(procpar_rewrite(procpar_parse("a1 x\n1 1\nq\na2 y\n1 2\n"), keys), "a1 x\nA\nq\na2 y\nA\n");
    }
}

TEST(ProcparRewrite, PrefixKeyMatchesEveryName)
{
    // "ns" rewrites ns and also nseg.
    const pp_rewrite_key keys[] = {fixed("ns", "1 1 \n")};
    std::string out = procpar_rewrite(pp(), keys);
    EXPECT_NE(out.find("ns 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 1 \n"), std::string::npos);
    EXPECT_NE(out.find("nseg 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 1 \n"), std::string::npos);
}

TEST(ProcparRewrite, NameAndOldValueReachTheRewrite)
{
    pp_rewrite_key keys[] = {
        {"pss ", PP_WHOLE_KEY,
         [](const std::string &name, const std::string &, std::string &nn, std::string &) {
             nn = pp_set_char_after_spaces(name, 6, '2');
         }},
        {"arraydim ", PP_WHOLE_KEY,
         [](const std::string &, const std::string &old, std::string &, std::string &nv) {
             int n = 0;
             pp_scan_count_int(old, n);
             nv = "1 " + std::to_string(n * 16) + " \n";
         }},
    };
    std::string out = procpar_rewrite(pp(), keys);
    EXPECT_NE(out.find("pss 1 1 1e+30 -1e+30 0 2 1 0 1 64\n3 -1.5 0 1.5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("arraydim 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 96 \n"), std::string::npos);
}

TEST(ProcparRewrite, EndOfFileInsideAParameter)
{
    const pp_rewrite_key keys[] = {fixed("a ", "A\n"), fixed("b ", "B\n")};
    // Name line without a value line: kept as it is.
    EXPECT_EQ(procpar_rewrite(procpar_parse("x\na 1"), keys), "x\na 1");
    // The value line is the last line: nothing is repeated.
    EXPECT_EQ(procpar_rewrite(procpar_parse("a 1\n1 5"), keys), "a 1\nA\n");
    EXPECT_EQ(procpar_rewrite(procpar_parse(""), keys), "");
}

TEST(ProcparRewrite, LongLinesStayWhole)
{
    std::string longval = "9000";
    for (int i = 0; i < 9000; i++)
        longval += " 1.5";
    std::string text = "pss 1 1\n" + longval + "\nnv 1 1\n1 4\n";
    const pp_rewrite_key keys[] = {fixed("nv ", "1 8\n")};
    EXPECT_EQ(procpar_rewrite(procpar_parse(text), keys), "pss 1 1\n" + longval + "\nnv 1 1\n1 8\n");
}

TEST(ProcparNameLine, CharAfterTheSixthSpace)
{
    EXPECT_EQ(pp_set_char_after_spaces("pss 1 1 1e+30 -1e+30 0 1 1 0 1 64\n", 6, '2'),
              "pss 1 1 1e+30 -1e+30 0 2 1 0 1 64\n");
    EXPECT_EQ(pp_set_char_after_spaces("pss 1 1\n", 6, '2'), "pss 1 1\n");
}

TEST(ProcparFile, WriteAndReadBack)
{
    zwtest::TempDir tmp("zw-pp-");
    ASSERT_TRUE(tmp.ok());
    std::string path = tmp / "procpar";
    ASSERT_EQ(procpar_write_file(path, fixture), 0);
    ProcparText t;
    ASSERT_EQ(procpar_read(path, t), 0);
    int v = 0;
    EXPECT_TRUE(procpar_get_int(t, "nv ", v));
    EXPECT_EQ(v, 128);
    EXPECT_EQ(procpar_read(tmp / "missing", t), -1);
    EXPECT_EQ(errno, ENOENT);
}
