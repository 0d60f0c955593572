// Sizes of notices and placement of help tips.
#include <gtest/gtest.h>  // before the X headers, whose macros it would trip over

#include "frontend/notices.h"

TEST(NoticeSize, TwoLinesAndMinimumWidth)
{
    // Font of ascent 10 and descent 3: a line is 19 high with the 6 spare.
    int ch = 10 + 3 + 6;
    notice_size s = warning_size({120, 80}, ch, 200);
    EXPECT_EQ(s.msgHeight, 2 * (10 + 3) + 12);
    EXPECT_EQ(s.msgWidth, 128);
    EXPECT_EQ(s.winWidth, 212);  // never narrower than the buttons need
    s = warning_size({400}, ch, 200);
    EXPECT_EQ(s.msgHeight, ch);
    EXPECT_EQ(s.winWidth, 412);
}

TEST(HelpTip, Placement)
{
    struct Case {
        int px, py, w, h;
        int x, y;
    } cases[] = {
        {100, 100, 50, 20, 102, 116},   // plain: right of and below the pointer
        {990, 100, 50, 20, 970, 116},   // right edge: left of the pointer
        {990, 750, 50, 20, 970, 726},   // right and bottom: above the pointer
        {100, 750, 50, 20, 102, 744},   // bottom only: pushed up from the edge
    };
    for (const auto &c : cases) {
        int x, y;
        help_position(c.px, c.py, c.w, c.h, 1024, 768, &x, &y);
        EXPECT_EQ(x, c.x) << c.px << "," << c.py;
        EXPECT_EQ(y, c.y) << c.px << "," << c.py;
    }
}
