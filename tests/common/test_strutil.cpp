/*
 * Tests the string helpers. bounded_copy and bounded_append cut the text at the destination size
 * but return the length they tried to make. is_c_space and is_blank classify characters as the C
 * locale does. skip_blanks is tested too, and trim, trim_end and trim_end_in_place are tested with
 * the blank set and the blank-and-line-end set.
 */
#include "common/strutil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

TEST(BoundedCopy, CutsAtTheDestinationAndReportsTheFullLength)
{
    struct Case {
        const char *src;
        size_t size;
        const char *want;
    } cases[] = {
        {"hello", 16, "hello"},
        {"hello", 6, "hello"},
        {"hello", 5, "hell"},
        {"hello", 1, ""},
        {"", 4, ""},
    };
    for (const auto &c : cases) {
        char buf[16];
        // Filling with 'x' makes any write at buf[c.size] visible, and EXPECT_STREQ shows that the
        // copy was terminated inside the limit.
        std::memset(buf, 'x', sizeof buf);
        size_t n = bounded_copy(buf, c.size, c.src);
        // The return is the source length, not the amount that fit: "hello" into 5 bytes stores
        // "hell" but still returns 5.
        EXPECT_EQ(n, std::strlen(c.src));
        EXPECT_STREQ(buf, c.want) << c.src << " into " << c.size;
        if (c.size < sizeof buf) {
            EXPECT_EQ(buf[c.size], 'x') << "wrote past the destination";
        }
    }
}

TEST(BoundedCopy, AppendStopsAtTheEnd)
{
    char buf[8] = "abc";
    // "abc" plus "defgh" is 8 characters, but only 7 fit with the terminator, so the buffer holds
    // "abcdefg" and the result is 8. Appending "z" to the full buffer adds nothing and returns 7 +
    // 1 = 8.
    EXPECT_EQ(bounded_append(buf, sizeof buf, "defgh"), 8u);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(bounded_append(buf, sizeof buf, "z"), 8u);
    EXPECT_STREQ(buf, "abcdefg");
}

TEST(WhiteSpace, TheSixCharactersOfTheCLocale)
{
    // Every char value against the C library's own classification in the
    // "C" locale, which the program's locale cannot change here.
    for (int c = -128; c < 128; c++) {
        // isspace is only given non-negative values, because a negative char other than EOF is
        // outside its domain. Those negative values are expected not to count as space.
        bool want = c >= 0 && std::isspace(c) != 0;
        EXPECT_EQ(is_c_space(static_cast<char>(c)), want) << c;
        EXPECT_EQ(is_blank(static_cast<char>(c)), c == ' ' || c == '\t') << c;
    }
}

TEST(SkipBlanks, StopsAtTheFirstOtherCharacter)
{
    struct Case {
        const char *text;
        size_t skipped;
    } cases[] = {
        {"", 0}, {"x", 0}, {" \t x", 3}, {"\t\t", 2}, {"\n x", 0}, {" \r", 1}, {"  \v", 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(skip_blanks(c.text), c.text + c.skipped) << c.text;
        // The same text is checked again in a writable std::string, so both a const literal and a
        // mutable buffer give a pointer into the text that was passed.
        std::string copy = c.text;
        EXPECT_EQ(skip_blanks(copy.data()), copy.data() + c.skipped) << c.text;
    }
}

TEST(Trim, BothEndsOrTheEndByTheGivenSet)
{
    struct Case {
        const char *text;
        std::string_view set;
        const char *both, *end;
    } cases[] = {
        {"", blank_chars, "", ""},
        {" \t ", blank_chars, "", ""},
        {"  a b\t", blank_chars, "a b", "  a b"},
        {"a", blank_chars, "a", "a"},
        {"\ta \n", blank_chars, "a \n", "\ta \n"},        // a line end is not a blank
        {"\ta \n", blank_and_eol_chars, "a", "\ta"},
        {"\r\nname\r\n", blank_and_eol_chars, "name", "\r\nname"},
        {" x\v ", blank_chars, "x\v", " x\v"},            // nor is a vertical tab
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trim(c.text, c.set), c.both) << '"' << c.text << '"';
        EXPECT_EQ(trim_end(c.text, c.set), c.end) << '"' << c.text << '"';
    }
    EXPECT_EQ(trim("  a  "), "a");  // blanks by default
    EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(Trim, InPlaceCutsTrailingBlanksOnly)
{
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"", ""}, {"name", "name"}, {"name \t ", "name"}, {" \t", ""}, {" a b ", " a b"}, {"a\n", "a\n"},
    };
    for (const auto &c : cases) {
        char buf[32];
        // snprintf copies the literal into a writable buffer, because trim_end_in_place shortens
        // its argument where it lies.
        std::snprintf(buf, sizeof buf, "%s", c.text);
        trim_end_in_place(buf);
        EXPECT_STREQ(buf, c.want) << '"' << c.text << '"';
    }
}
