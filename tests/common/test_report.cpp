/*
 * Checks that report writes the reporter's prefix and then the printf-style message to its stream.
 * It also checks that report_sys writes "context: strerror(errno)" to standard error before the
 * prefixed message, and that strprintf returns formatted text of any length, including an empty
 * one.
 */
#include "common/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

std::string read_all(FILE *f)
{
    // The writes leave the position at the end of the file, so it is rewound before reading back.
    std::rewind(f);
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        s += static_cast<char>(c);
    return s;
}

} // namespace

TEST(Report, PrefixesTheToolsMessages)
{
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    reporter r{"ECHOSORT: ", f};
    report(r, "DC offsets %f, %f\n", 1.5, -2.0);
    EXPECT_EQ(read_all(f), "ECHOSORT: DC offsets 1.500000, -2.000000\n");
    std::fclose(f);
}

TEST(Report, SystemErrorComesFirstOnStandardError)
{
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    reporter r{"SEGMERGE: ", f};
    testing::internal::CaptureStderr();
    report_sys(r, "Open", ENOENT, "Can't open %s\n", "x/fid");
    std::string err = testing::internal::GetCapturedStderr();
    // The message for the system error number goes to standard error without the prefix, while the
    // tool's own message goes to the reporter's stream with it.
    EXPECT_EQ(err, std::string("Open: ") + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(read_all(f), "SEGMERGE: Can't open x/fid\n");
    std::fclose(f);
}

TEST(Report, StrprintfFormatsLongText)
{
    // A 5000-character argument checks that the result is not cut at some fixed length.
    std::string big(5000, 'a');
    EXPECT_EQ(strprintf("<%s>%d", big.c_str(), 7), "<" + big + ">7");
    EXPECT_EQ(strprintf("%s", ""), "");
}
