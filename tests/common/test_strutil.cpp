#include "common/strutil.h"

#include <gtest/gtest.h>

#include <cstring>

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
        std::memset(buf, 'x', sizeof buf);
        size_t n = bounded_copy(buf, c.size, c.src);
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
    EXPECT_EQ(bounded_append(buf, sizeof buf, "defgh"), 8u);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(bounded_append(buf, sizeof buf, "z"), 8u);
    EXPECT_STREQ(buf, "abcdefg");
}
