// slabft's pieces: derived values, windows, ramp, transform, scaling and the
// procpar rewrite of both builds, against values worked out by hand.
#include "slabft/slabft.h"

#include "common/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace {

// Parses the text afresh on each call, so a test can read the same procpar string once per build
// and compare the two results.
ProcparText pp_of(const std::string &t)
{
    return procpar_parse(t);
}

// A procpar entry as the host writes it: name line, value line, enum line.
std::string entry(const std::string &name, const std::string &value)
{
    // For example, entry("nv", "1 128") gives "nv 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 128\n0\n". The
    // caller writes the whole value line, count first, so an expected result can carry the
    // trailing blank that many rewritten values end with.
    return name + " 1 1 1e+30 -1e+30 0 1 1 0 1 64\n" + value + "\n0\n";
}

} // namespace

// Column a is the padding mode (true) and column b the strict one. With true, 17 to 256 round up
// to the next power of two, with 16 as the least, while 257 and 300 give 0. With false, only the
// powers of two tried (1, 8, 16, 32, 256, 512, 1024) pass unchanged, and 24 or 100 give 0. Zero
// and negative nv2 give 0 in both modes.
TEST(SlabNv2out, ZeroFillingTable)
{
    struct {
        int nv2, a, b;
    } cases[] = {
        {1, 16, 1},    {8, 16, 8},      {16, 16, 16},   {17, 32, 0},     {24, 32, 0},   {32, 32, 32},
        {33, 64, 0},   {100, 128, 0},   {200, 256, 0},  {256, 256, 256}, {257, 0, 0},   {300, 0, 0},
        {512, 512, 512}, {1024, 1024, 1024}, {0, 0, 0}, {-4, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(slab_nv2out(c.nv2, true), c.a) << "nv2 " << c.nv2;
        EXPECT_EQ(slab_nv2out(c.nv2, false), c.b) << "nv2 " << c.nv2;
    }
}

// pss 1.2 and lpe2 6.4 put the slab from 1.2 - 3.2 = -2.0 to 1.2 + 3.2 = 4.4, so each of the 32
// sub-slabs is 6.4 / 32 = 0.2 cm wide.
TEST(SlabPositions, AscendingCentresAndDescendingB)
{
    slab_params p;
    p.pss = 1.2f;
    p.lpe2 = 6.4f;
    auto a = slab_positions(p, 32, false);
    ASSERT_EQ(a.size(), 32u);
    // Centres of 32 sub-slabs of 0.2 cm from -2.0 to 4.4.
    for (int i = 0; i < 32; i++)
        EXPECT_NEAR(a[static_cast<size_t>(i)], -2.0 + 0.1 + 0.2 * i, 1e-5) << i;
    // With the flag set, the order runs downward and each value is 4.4 - 0.2 (i + 1): 4.2 first
    // and -2.0 last, which is the lower edge of each sub-slab rather than its centre.
    auto b = slab_positions(p, 32, true);
    for (int i = 0; i < 32; i++)
        EXPECT_NEAR(b[static_cast<size_t>(i)], 4.4 - 0.2 * (i + 1), 1e-5) << i;
}

// The Fermi curve 1/(1 + exp((r - 0.45) 3)) is taken at r = 0.5 for the two middle points and at r
// = 1.0 for the two ends. The window is therefore symmetric and smallest at its edges.
TEST(SlabWindow, FermiValuesBySize4)
{
    auto w = slab_window(4);
    double f1 = 1 / (1 + std::exp((0.5 - 0.45) * 3)), f2 = 1 / (1 + std::exp((1.0 - 0.45) * 3));
    ASSERT_EQ(w.size(), 4u);
    EXPECT_DOUBLE_EQ(w[0], f2);
    EXPECT_DOUBLE_EQ(w[1], f1);
    EXPECT_DOUBLE_EQ(w[2], f1);
    EXPECT_DOUBLE_EQ(w[3], f2);
}

// The window holds one weight per row of nv and per complex column of np/2, stored row by row.
// Each weight is 1/(1 + exp((a^2 + c^2 - 0.9) 5)), where a is i/300 and c is j/320: the distance
// from the centre over half of each size.
TEST(SlabWindow, InPlaneSizedToTheDataBeyond512)
{
    // nv 600 and np/2 = 640 do not fit a 512 x 512 table.
    const int nv = 600, np = 1280, cols = 640;
    auto w = slab_inplane_window(nv, np);
    ASSERT_EQ(w.size(), static_cast<size_t>(nv * cols));
    auto at = [&](int r, int c) { return w[static_cast<size_t>(r * cols + c)]; };
    // i = 1, j = 1 sit next to the centre: rows 299 and 300, columns 320 and 319.
    double a = 1.0 / 300, c = 1.0 / 320;
    double f = 1 / (1 + std::exp((a * a + c * c - 0.9) * 5));
    EXPECT_DOUBLE_EQ(at(299, 320), f);
    EXPECT_DOUBLE_EQ(at(300, 319), f);
    // The corner: i = 300, j = 320.
    double g = 1 / (1 + std::exp((1.0 + 1.0 - 0.9) * 5));
    // Row 0, column 639 and row 599, column 0 both land on the corner weight, whose exponent is (1
    // + 1 - 0.9) * 5 = 5.5.
    EXPECT_DOUBLE_EQ(at(0, 639), g);
    EXPECT_DOUBLE_EQ(at(599, 0), g);
    // Symmetric in both directions.
    for (int r = 0; r < nv; r += 37)
        for (int col = 0; col < cols; col += 41)
            EXPECT_DOUBLE_EQ(at(r, col), at(nv - 1 - r, cols - 1 - col));
}

// In the layout, each row y holds nelem blocks of n steps of np floats, with re and im
// interleaved. The centred transform puts the zero frequency at z = n/2, so the constant 3 - i
// summed over 16 steps gives 48 - 16i there and cancels everywhere else.
TEST(SlabTransform, ConstantAlongTheSlabGivesTheCentreSlice)
{
    // Windows of 1 and no ramp: k-space constant along z is an object at
    // the slab centre only, n times the value.
    const int n = 16, np = 4, nv = 2, nelem = 1;
    std::vector<float> d(static_cast<size_t>(nv * nelem * n * np));
    for (size_t i = 0; i < d.size(); i += 2) {
        d[i] = 3;
        d[i + 1] = -1;
    }
    // Window weights of 1 and a ramp of sin 0, cos 1 leave the data unscaled and unrotated, so
    // only the transform acts.
    std::vector<double> sw(n, 1.0), iw(static_cast<size_t>(nv * np / 2), 1.0);
    std::vector<float> s(n, 0.0f), c(n, 1.0f);
    slab_transform(d.data(), nv, nelem, n, np, sw, iw, s, c);
    for (int y = 0; y < nv; y++)
        for (int z = 0; z < n; z++)
            for (int x = 0; x < np / 2; x++) {
                size_t i = static_cast<size_t>(((y * nelem) * n + z) * np + 2 * x);
                EXPECT_NEAR(d[i], z == n / 2 ? 3.0 * n : 0.0, 1e-4);
                EXPECT_NEAR(d[i + 1], z == n / 2 ? -1.0 * n : 0.0, 1e-4);
            }
}

TEST(SlabTransform, RampTakesTheSlabOffsetAway)
{
    // An object at the slab centre, acquired with the slab at pss: step m
    // carries exp(-2 pi i m pss / lpe2). Build A's ramp removes it.
    const int n = 32, np = 2, nv = 1;
    const float pss = 1.3f, lpe2 = 5.0f;
    std::vector<float> d(static_cast<size_t>(n * np));
    for (int z = 0; z < n; z++) {
        double ph = -2 * M_PI * (z - n / 2) * pss / lpe2;
        d[static_cast<size_t>(2 * z)] = static_cast<float>(std::cos(ph));
        d[static_cast<size_t>(2 * z + 1)] = static_cast<float>(std::sin(ph));
    }
    std::vector<double> sw(n, 1.0), iw(1, 1.0);
    std::vector<float> s, c;
    // slab_ramp fills s and c, which start empty. The transform then undoes each step's phase, so
    // every step adds in phase at z = n/2, giving magnitude n = 32 there and about zero elsewhere.
    slab_ramp(pss, lpe2, n, 1.0f, s, c);
    slab_transform(d.data(), nv, 1, n, np, sw, iw, s, c);
    for (int z = 0; z < n; z++) {
        double mag = std::hypot(d[static_cast<size_t>(2 * z)], d[static_cast<size_t>(2 * z + 1)]);
        EXPECT_NEAR(mag, z == n / 2 ? n : 0.0, 1e-3) << z;
    }
}

// Each value is v / largest * full, truncated toward zero. So 3.75 / 7.5 * 32767 = 16383.5 gives
// 16383, 1 / 3 * 2147483647 = 715827882.33 gives 715827882, and NaN gives 0.
TEST(SlabScale, LargestMapsToFullRange)
{
    struct {
        float v, largest;
        double full;
        int32_t want;
    } cases[] = {
        {7.5f, 7.5f, 32767.0, 32767},
        {-7.5f, 7.5f, 32767.0, -32767},
        {3.75f, 7.5f, 32767.0, 16383},   // 16383.5 truncated
        {-3.75f, 7.5f, 32767.0, -16383}, // toward zero
        {0.0f, 7.5f, 32767.0, 0},
        {123456.7f, 123456.7f, 2147483647.0, 2147483647},
        {-123456.7f, 123456.7f, 2147483647.0, -2147483647},
        {1.0f, 3.0f, 2147483647.0, 715827882},
        {std::nanf(""), 3.0f, 32767.0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(slab_scale_value(c.v, c.largest, c.full), c.want) << c.v << " of " << c.largest;
    std::vector<float> d = {1, -9.5f, 3, 9.25f};
    // slab_max_abs compares magnitudes, so -9.5 wins over 9.25.
    EXPECT_FLOAT_EQ(slab_max_abs(d), 9.5f);
}

TEST(SlabParams, KeysOfBothBuilds)
{
    std::string t = entry("lpe", "1 25.6") + entry("lpe2", "1 5") + entry("ni", "1 0") + entry("nt", "1 3") +
                    entry("nv", "1 128") + entry("nv2", "1 24") + entry("nv2x", "1 99") + entry("pss", "2 1.25 7") +
                    entry("thk", "1 50");
    // Build A reads nt, takes the first of the two pss values, and sets ni from nv when ni is 0.
    slab_params a = slab_read_params(pp_of(t), slabft_build_a);
    EXPECT_EQ(a.nt, 3);
    EXPECT_EQ(a.nv2, 24);
    EXPECT_EQ(a.nv, 128);
    EXPECT_EQ(a.ni, 128);  // ni 0 takes nv
    EXPECT_FLOAT_EQ(a.lpe, 25.6f);
    EXPECT_FLOAT_EQ(a.lpe2, 5.0f);
    EXPECT_FLOAT_EQ(a.pss, 1.25f);
    EXPECT_FLOAT_EQ(a.thk, 50.0f);
    // Build B: no nt; "nv2" without its blank also takes nv2x, which comes later.
    slab_params b = slab_read_params(pp_of(t), slabft_build_b);
    EXPECT_EQ(b.nt, 0);
    EXPECT_EQ(b.nv2, 99);
}

TEST(SlabProcpar, BuildATable)
{
    std::string t = "first 1 1\n1 7\n" + entry("array", "1 \"\"") + entry("arraydim", "1 48") +
                    entry("arrayelem", "1 1") + entry("celem", "1 0") + entry("nD", "1 3") + entry("nf", "1 128") +
                    entry("ni", "1 0") + entry("ns", "1 1") + entry("nv", "1 128") + entry("nv2", "1 24") +
                    entry("pss", "1 1.2") + "seqcon 2 2 8 0 0 1 1 0 1 64\n1 \"nscsn\"\n0\n" + entry("t_ns", "1 1") +
                    entry("t_thk", "1 50") + entry("thk", "1 50") + "zz 1 1\n1 2\n";
    slab_params p;
    p.nv2 = 24;
    p.nv = 128;
    p.lpe2 = 5.0f;
    p.pss = 1.2f;
    std::vector<float> pos = slab_positions(p, 32, false);
    // The call uses 32 sub-slabs, the count slab_nv2out gives for nv2 24 in padding mode. thk 50 /
    // 32 = 1.5625 goes into thk and t_thk, while t_ns and celem become 32. ni 0 becomes nv, nf
    // becomes 1, nv2 becomes 0 and nD goes from 3 to 2. first, ns, nv and zz pass through as read.
    std::string got = slab_rewrite_procpar(pp_of(t), slabft_build_a, p, 32, 1, pos);
    std::string pss = "32";
    for (int i = 0; i < 32; i++) {
        char b[32];
        // The pss value is the count followed by each ascending centre printed as %5.3f. The slab
        // starts at 1.2 - 2.5 = -1.3, each sub-slab is 5/32 wide, and the first centre sits 5/64
        // above the start.
        std::snprintf(b, sizeof b, " %5.3f", -1.3 + 5.0 / 64 + 5.0 / 32 * i);
        pss += b;
    }
    pss += " ";
    // Rewritten values such as array, arraydim and celem end with a blank, but nD is rewritten
    // without one, and untouched entries keep their original text.
    std::string want = "first 1 1\n1 7\n" + entry("array", "1 \"pss\" ") + entry("arraydim", "1 8192 ") +
                       entry("arrayelem", "1 1 ") + entry("celem", "1 32 ") + entry("nD", "1 2") +
                       entry("nf", "1 1") + entry("ni", "1 128") + entry("ns", "1 1") + entry("nv", "1 128") +
                       entry("nv2", "1 0") + entry("pss", pss) + "seqcon 2 2 8 0 0 1 1 0 1 64\n1 \"ncsnn\"\n0\n" +
                       entry("t_ns", "1 32") + entry("t_thk", "1 1.5625") + entry("thk", "1 1.5625") +
                       "zz 1 1\n1 2\n";
    EXPECT_EQ(got, want);
}

// The comma before pss depends on the element count, not on the old value. With nelem 1, pss is
// appended directly, even to "nt". With nelem 2 or 3, a comma comes first, even after an empty
// string.
TEST(SlabProcpar, ArrayValueByElementCount)
{
    struct {
        std::string old;
        int nelem;
        std::string want;
    } cases[] = {
        {"\"\"", 1, "1 \"pss\" "},
        {"\"\"", 2, "1 \",pss\" "},
        {"\"nt\"", 1, "1 \"ntpss\" "},
        {"\"nt\"", 3, "1 \"nt,pss\" "},
    };
    slab_params p;
    p.nv2 = 16;
    p.nv = 8;
    p.lpe2 = 4;
    for (const auto &c : cases) {
        // An empty position list is enough here, because only the array entry is present,
        // rewritten and compared.
        std::string got = slab_rewrite_procpar(pp_of(entry("array", "1 " + c.old)), slabft_build_a, p, 16, c.nelem, {});
        EXPECT_EQ(got, entry("array", c.want)) << c.old << " " << c.nelem;
    }
}

TEST(SlabProcpar, BuildBReduced)
{
    std::string t = entry("arraydim", "1 32") + entry("celem", "1 0") + entry("nD", "1 3") + entry("ni", "1 0") +
                    entry("ns", "1 1") + entry("nv", "1 64") + entry("nv2", "1 16") + entry("pss", "1 0") +
                    "seqcon 2 2 8 0 0 1 1 0 1 64\n1 \"nscsn\"\n0\n" + entry("thk", "1 50");
    slab_params p;
    p.nv2 = 16;
    p.nv = 64;
    p.ni = 64;
    p.lpe2 = 3.2f;
    p.pss = 0;
    std::vector<float> pos = slab_positions(p, 16, true);
    // Build B takes 16 descending positions, 1.6 - 0.2 (i + 1), for a slab 3.2 wide around pss 0.
    // ns becomes 16 and ni takes p.ni = 64. nD, nv2, seqcon and thk stay as read, while arraydim
    // and celem keep their values and only gain a trailing blank.
    std::string got = slab_rewrite_procpar(pp_of(t), slabft_build_b, p, 16, 2, pos);
    std::string pss = "16";
    for (int i = 0; i < 16; i++) {
        char b[32];
        std::snprintf(b, sizeof b, " %5.3f", 1.6 - 0.2 * (i + 1));
        pss += b;
    }
    pss += " ";
    std::string want = entry("arraydim", "1 32 ") + entry("celem", "1 0 ") + entry("nD", "1 3") +
                       entry("ni", "1 64") + entry("ns", "1 16") + entry("nv", "1 64") + entry("nv2", "1 16") +
                       entry("pss", pss) + "seqcon 2 2 8 0 0 1 1 0 1 64\n1 \"nscsn\"\n0\n" + entry("thk", "1 50");
    EXPECT_EQ(got, want);
}

TEST(SlabExitTable, InOrderAndDistinct)
{
    for (int i = 0; i < SLAB_REASON_COUNT; i++) {
        // Row i must carry reason i, so looking a reason up by its index finds its own row. The
        // inner loop checks every earlier row to show that no two statuses repeat.
        EXPECT_EQ(slab_exit_table[i].reason, i);
        for (int j = 0; j < i; j++)
            EXPECT_NE(slab_exit_table[i].status, slab_exit_table[j].status);
    }
    EXPECT_EQ(slab_status(SLAB_USAGE), 1);
    EXPECT_EQ(slab_status(SLAB_ACCESS), 2);
    EXPECT_EQ(slab_status(SLAB_OPEN_FID), 4);
    EXPECT_EQ(slab_status(SLAB_READ), 5);
}
