// The leading-number reading: what atoi gives for texts within int's range,
// clamped beyond it.
#include "common/numparse.h"

#include <gtest/gtest.h>

#include <climits>

TEST(LeadingIntClamped, ReadsTheNumberATextStartsWith)
{
    struct Case {
        const char *text;
        int want;
    };
    const Case cases[] = {
        {"42", 42},         {"-17", -17},          {"+8", 8},           {"  \t12", 12},
        {"12abc", 12},      {"3.9", 3},            {"7 8", 7},          {"0x1f", 0},
        {"abc", 0},         {"", 0},               {"-", 0},            {"+ 5", 0},
        {"007", 7},         {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        // beyond int: clamped (atoi would wrap 2^32 + 5 to 5)
        {"2147483648", INT_MAX}, {"4294967301", INT_MAX}, {"-2147483649", INT_MIN},
        {"99999999999999999999999", INT_MAX}, {"-99999999999999999999999x", INT_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(leading_int_clamped(c.text), c.want) << '"' << c.text << '"';
    EXPECT_EQ(leading_int_clamped(nullptr), 0);
}
