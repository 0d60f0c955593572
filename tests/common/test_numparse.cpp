/*
 * Tests scan_leading_int in three ways: against a table of expected end offsets, values and range
 * flags, against std::strtol with its result clamped to int, and with a caller-given set of
 * characters to skip. Each loop passes the input text to SCOPED_TRACE, so a failure names the
 * input that caused it.
 */
#include "common/numparse.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

// One expected outcome. end is the offset just past the digits read, or 0 when no number was read.
// value is clamped to INT_MIN or INT_MAX. in_range is false when nothing was read or when the
// number had to be clamped.
struct scan_case {
    const char *text;
    size_t end;
    int value;
    bool in_range;
};

TEST(ScanLeadingInt, Table)
{
    // A sign with no digit after it ("-", "+-3") gives end 0, so whitespace skipped before a
    // failed read is not counted. Overflow still consumes every digit: "-2149483649 " ends at 11
    // with INT_MIN, and the 26-digit text ends at 26 with INT_MAX.
    const scan_case cases[] = {
        {"42", 2, 42, true},
        {"  \t\n-17xyz", 7, -17, true},
        {"+8_4", 2, 8, true},
        {"", 0, 0, false},
        {"   ", 0, 0, false},
        {"-", 0, 0, false},
        {"+-3", 0, 0, false},
        {"x12", 0, 0, false},
        {"2147483647", 10, INT_MAX, true},
        {"2147483648", 10, INT_MAX, false},
        {"-2147483648", 11, INT_MIN, true},
        {"-2147483649 ", 11, INT_MIN, false},
        {"99999999999999999999999999 7", 26, INT_MAX, false},
        {"007", 3, 7, true},
        {"\v\f\r5", 4, 5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        scanned_int r = scan_leading_int(c.text);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.in_range, c.in_range);
    }
}

// A second method: strtol, whose result within the int range and whose
// end are what the scanner must give.
TEST(ScanLeadingInt, AgreesWithStrtol)
{
    const char *texts[] = {"12 34", " -0", "\t+99x", "1e5", "0x10", "- 4", "3.7", "-2147483648", "2147483647",
                           "123456789012", "-123456789012"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        char *end;
        // strtol only sets errno on overflow, so it is cleared first to keep an earlier value from
        // being read as ERANGE.
        errno = 0;
        long v = std::strtol(t, &end, 10);
        // Clamps strtol's long to int, so "123456789012" gives INT_MAX. Where long is wider than
        // int, v != held is what marks such a text as out of range, because strtol sets no ERANGE
        // for it.
        long held = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
        scanned_int r = scan_leading_int(t);
        EXPECT_EQ(r.end, static_cast<size_t>(end - t));
        EXPECT_EQ(r.value, held);
        // In range means both that a number was read (end moved past t) and that neither strtol
        // nor the clamp changed its value.
        EXPECT_EQ(r.in_range, end != t && v == held && errno != ERANGE);
    }
}

TEST(ScanLeadingInt, SkipsOnlyTheGivenCharacters)
{
    // The second argument replaces the default skip set: with " \t" a newline is not skipped, and
    // with an empty set even a space stops the read at offset 0.
    EXPECT_EQ(scan_leading_int(" \t5", " \t").value, 5);
    EXPECT_EQ(scan_leading_int("\n5", " \t").end, 0u);
    EXPECT_EQ(scan_leading_int(" 5", "").end, 0u);
}

} // namespace
