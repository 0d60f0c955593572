// The arithmetic of icon drawing: image area, pixmap reuse, scaling,
// shades, conversion modes and the places of strips and marks.
#include <gtest/gtest.h>

#include "frontend/icon_geom.h"

#include <set>

TEST(IconGeom, ImageAreaIsAMultipleOfEight)
{
    struct {
        int w, area;
    } cases[] = {{44, 40}, {47, 40}, {48, 40}, {51, 40}, {52, 48}, {12, 8}, {11, 0}, {4, 0}, {0, 0}};
    for (auto c : cases)
        EXPECT_EQ(image_area_width(c.w), c.area) << c.w;
}

TEST(IconGeom, PixmapReusedUpToTwentyPixelsLarger)
{
    // A pixmap made for 44 by 44 serves buttons that shrink by up to 20.
    EXPECT_TRUE(pixmap_reusable(44, 44, 44, 44));
    EXPECT_TRUE(pixmap_reusable(64, 64, 44, 44));
    EXPECT_FALSE(pixmap_reusable(65, 64, 44, 44));
    EXPECT_FALSE(pixmap_reusable(64, 65, 44, 44));
    // Growing the button by 1 to 20 pixels: the old pixmap is too small.
    EXPECT_FALSE(pixmap_reusable(44, 44, 45, 44));
    // A button grown by up to 20 pixels keeps a pixmap made that much
    // larger; 21 is beyond.
    for (int g = 0; g <= 20; g++)
        EXPECT_TRUE(pixmap_reusable(44 + 20, 44 + 20, 44 + g, 44 + g)) << g;
    EXPECT_FALSE(pixmap_reusable(44, 44, 44 + 21, 44));
}

// Scaling by hand: 40 points into 40 is the identity; 16 into 40 repeats
// each point 2 or 3 times (trunc(i * 2.5)); 47 - 4 = 43 wide button with
// area 40 from a 43-point image drops 3 points.
TEST(IconGeom, NearestNeighbourSpans)
{
    auto id = scale_spans(40, 40);
    for (int i = 0; i <= 40; i++)
        EXPECT_EQ(id[static_cast<size_t>(i)], i);
    auto up = scale_spans(16, 40);
    int want[] = {0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 30, 32, 35, 37, 40};
    for (int i = 0; i <= 16; i++)
        EXPECT_EQ(up[static_cast<size_t>(i)], want[i]) << i;
    // Every image point is repeated a whole number of times and the
    // repetitions add up to the area.
    for (int src : {1, 7, 16, 40, 43, 64, 100})
        for (int dst : {8, 40, 41, 120}) {
            auto s = scale_spans(src, dst);
            int total = 0;
            for (int i = 0; i < src; i++) {
                EXPECT_GE(s[static_cast<size_t>(i) + 1], s[static_cast<size_t>(i)]);
                total += s[static_cast<size_t>(i) + 1] - s[static_cast<size_t>(i)];
            }
            EXPECT_EQ(total, dst);
            auto back = scale_sources(src, dst);
            ASSERT_EQ(back.size(), static_cast<size_t>(dst));
            for (int d = 0; d < dst; d++) {
                int i = back[static_cast<size_t>(d)];
                EXPECT_LE(s[static_cast<size_t>(i)], d);
                EXPECT_LT(d, s[static_cast<size_t>(i) + 1]);
            }
        }
    // A 44-pixel image into the 40-pixel area of a 44 (or 47) wide button
    // loses four columns: 40 distinct sources.
    auto down = scale_sources(44, image_area_width(47));
    EXPECT_EQ(std::set<int>(down.begin(), down.end()).size(), 40u);
}

TEST(IconGeom, Shades)
{
    // LightGray 211: top shadow 131, bottom shadow 251.
    EXPECT_EQ(shade_component(211, TOP_SHADE), 131);
    EXPECT_EQ(shade_component(211, BOTTOM_SHADE), 251);
    EXPECT_EQ(shade_component(50, TOP_SHADE), 0);
    EXPECT_EQ(shade_component(230, BOTTOM_SHADE), 255);
    EXPECT_EQ(focus_step(120, 120, 120), 3);
    EXPECT_EQ(focus_step(121, 0, 0), -3);
    EXPECT_EQ(focus_step(0, 0, 121), -3);
}

TEST(IconGeom, ConversionModes)
{
    struct {
        bool z, msb, lsbBytes;
        int bpp, mode;
    } cases[] = {
        {true, true, false, 8, 1},    {true, true, false, 16, 2},  {true, true, false, 32, 4},
        {true, true, true, 16, 12},   {true, true, true, 32, 14},  {true, true, true, 8, 1},
        {true, false, true, 32, CONV_GENERAL}, {true, true, false, 24, CONV_GENERAL},
        {true, true, false, 4, CONV_GENERAL},  {false, true, false, 32, CONV_XY},
    };
    for (auto c : cases)
        EXPECT_EQ(conversion_mode(c.z, c.msb, c.lsbBytes, c.bpp), c.mode) << c.bpp << " " << c.lsbBytes;
    unsigned char b[4] = {0, 0, 0, 0};
    store_pixel_bytes(b, 4, 0x11223344ul);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(b[3], 0x44);
    store_pixel_bytes(b, 14, 0x11223344ul);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    store_pixel_bytes(b, 2, 0xABCDul);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(b[1], 0xCD);
    store_pixel_bytes(b, 12, 0xABCDul);
    EXPECT_EQ(b[0], 0xCD);
    store_pixel_bytes(b, 1, 0x1FFul);
    EXPECT_EQ(b[0], 0xFF);
}

TEST(IconGeom, StripControls)
{
    strip_rect r = arrow_rect(false, 44);
    EXPECT_EQ(r.width, 16);
    EXPECT_EQ(r.height, 8);
    EXPECT_EQ(r.x, 14);
    EXPECT_EQ(r.y + r.height, 12);
    r = arrow_rect(false, 10);
    EXPECT_EQ(r.width, 8);
    EXPECT_EQ(r.x, 1);
    r = arrow_rect(true, 44);
    EXPECT_EQ(r.width, 8);
    EXPECT_EQ(r.height, 16);
    EXPECT_EQ(r.x, 4);
    EXPECT_EQ(r.y + r.height, 30);
    int x, y;
    check_box_corner(false, 44, 44, &x, &y);
    EXPECT_EQ(x, 14);
    EXPECT_EQ(y, 20);
    check_box_corner(false, 10, 44, &x, &y);
    EXPECT_EQ(x, 0);
    check_box_corner(true, 44, 44, &x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 30);
    check_box_corner(false, 44, 18, &x, &y);
    EXPECT_EQ(y, 18);  // never below the button's height
    mark_line m[5];
    check_mark_lines(10, 30, m);
    EXPECT_EQ(m[0].x1, 11);
    EXPECT_EQ(m[0].y1, 24);
    EXPECT_EQ(m[4].x2, 26);
    EXPECT_EQ(m[4].y2, 14);
    // Arrows: down when closed, up when open (row window).
    int px[3], py[3];
    r = arrow_rect(false, 44);
    arrow_points(false, false, r, px, py);
    EXPECT_GT(py[2], py[0]);
    arrow_points(false, true, r, px, py);
    EXPECT_LT(py[2], py[0]);
    r = arrow_rect(true, 44);
    arrow_points(true, false, r, px, py);
    EXPECT_GT(px[2], px[0]);
    arrow_points(true, true, r, px, py);
    EXPECT_LT(px[2], px[0]);
}

TEST(IconGeom, MaskDotsAndName)
{
    // 44 by 44: dots at 5, 11, 17, 23, 29, 35 in each direction.
    auto d = mask_dots(44, 44);
    EXPECT_EQ(d.size(), 36u);
    EXPECT_EQ(d.front(), std::make_pair(5, 5));
    EXPECT_EQ(d.back(), std::make_pair(35, 35));
    EXPECT_TRUE(mask_dots(44, 10).empty());
    EXPECT_EQ(mask_dots(44, 11).size(), 6u);  // one row: 5 .. 35 step 6, x < 39
    int x, y;
    name_position(44, 20, 80, 10, &x, &y);
    EXPECT_EQ(x, 3);  // text wider than the button starts at 3
    EXPECT_EQ(y, 20 - 3);
    name_position(100, 40, 40, 10, &x, &y);
    EXPECT_EQ(x, 28);
    EXPECT_EQ(y, 40 - 13);
}
