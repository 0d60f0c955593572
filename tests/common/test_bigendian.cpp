/*
 * Checks the be helpers: single stores and loads put the most significant byte first and
 * sign-extend signed values, and the array forms convert element by element, with int16 arrays
 * widening to int32 on load and keeping only the low 16 bits on store.
 */
#include "common/bigendian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

TEST(BigEndian, StoresMostSignificantByteFirst)
{
    unsigned char b[4] = {};
    be::store_i32(b, 0x01020304);
    EXPECT_EQ((std::array<int, 4>{b[0], b[1], b[2], b[3]}), (std::array<int, 4>{1, 2, 3, 4}));
    be::store_i16(b, -2);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFE);
    be::store_f32(b, 1.0f); // IEEE single 1.0 = 0x3F800000
    EXPECT_EQ((std::array<int, 4>{b[0], b[1], b[2], b[3]}), (std::array<int, 4>{0x3F, 0x80, 0, 0}));
}

TEST(BigEndian, LoadsSignedValues)
{
    const unsigned char m1[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(be::load_i32(m1), -1);
    EXPECT_EQ(be::load_i16(m1), -1);
    const unsigned char v[4] = {0x80, 0x00, 0x00, 0x01};
    EXPECT_EQ(be::load_i16(v), -32768);
    // 80 00 00 01 read whole is 0x80000001 = INT32_MIN + 1; its first two bytes alone are 0x8000 =
    // -32768.
    EXPECT_EQ(be::load_i32(v), INT32_MIN + 1);
    const unsigned char f[4] = {0xC0, 0x20, 0, 0}; // -2.5
    EXPECT_EQ(be::load_f32(f), -2.5f);
}

TEST(BigEndian, Int16ArrayWidensWithSignExtension)
{
    const unsigned char raw[] = {0x7F, 0xFF, 0x80, 0x00, 0xFF, 0xFF, 0x00, 0x05};
    std::vector<int32_t> out(4);
    be::load_i16_array(raw, out.data(), 4);
    // The raw pairs are 7FFF, 8000, FFFF and 0005.
    EXPECT_EQ(out, (std::vector<int32_t>{32767, -32768, -1, 5}));
}

TEST(BigEndian, Int16ArrayKeepsLowSixteenBits)
{
    // 70000 = 0x11170 -> 0x1170; -70000 = 2 * 65536 - 70000 = 61072 = 0xEE90; 32768 -> 0x8000.
    const int32_t in[] = {70000, -70000, 32768, -1};
    unsigned char raw[8];
    be::store_i16_array(raw, in, 4);
    const unsigned char want[] = {0x11, 0x70, 0xEE, 0x90, 0x80, 0x00, 0xFF, 0xFF};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(raw[i], want[i]) << "byte " << i;
}

TEST(BigEndian, ArraysRoundTrip)
{
    std::vector<int32_t> in = {0, 1, -1, INT32_MAX, INT32_MIN, 123456789};
    std::vector<unsigned char> raw(in.size() * 4);
    be::store_i32_array(raw.data(), in.data(), in.size());
    // Element 3 is INT32_MAX = 0x7FFFFFFF, so byte 12, its first, is 0x7F.
    EXPECT_EQ(raw[4 * 3], 0x7F);
    std::vector<int32_t> back(in.size());
    be::load_i32_array(raw.data(), back.data(), in.size());
    EXPECT_EQ(back, in);

    std::vector<float> fin = {0.f, -0.5f, 3.25e10f, 1e-20f};
    // raw's 24 bytes hold the four floats' 16; exact equality needs each bit pattern kept.
    be::store_f32_array(raw.data(), fin.data(), fin.size());
    std::vector<float> fback(fin.size());
    be::load_f32_array(raw.data(), fback.data(), fin.size());
    EXPECT_EQ(fback, fin);
}
