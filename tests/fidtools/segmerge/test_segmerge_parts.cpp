// The steps of segmerge on small hand-made cases.
#include "segmerge/segmerge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>

namespace {

using cd = std::complex<double>;
constexpr double PI = 3.14159265358979323846;

// The centred transform written out as a sum (a second method, independent
// of the library's FFT): X[k] = sum_j x[j] exp(sign 2 pi i (j - n/2)(k - n/2) / n).
std::vector<cd> dft(const std::vector<cd> &x, int sign)
{
    const int n = static_cast<int>(x.size());
    std::vector<cd> y(x.size());
    for (int k = 0; k < n; k++) {
        cd s = 0;
        for (int j = 0; j < n; j++) {
            double a = sign * 2 * PI * (j - n / 2) * (k - n / 2) / n;
            s += x[static_cast<size_t>(j)] * cd(std::cos(a), std::sin(a));
        }
        y[static_cast<size_t>(k)] = s;
    }
    return y;
}

std::vector<cd> points(const int32_t *t, int np)
{
    std::vector<cd> v;
    for (int k = 0; k < np / 2; k++)
        v.emplace_back(t[2 * k], t[2 * k + 1]);
    return v;
}

seg_data make_data(int nblocks, int ns, int nv, int nseg, int np)
{
    seg_data d;
    d.nblocks = nblocks;
    d.ns = ns;
    d.nv = nv;
    d.nseg = nseg;
    d.np = np;
    d.v.assign(static_cast<size_t>(nblocks) * ns * nv * np, 0);
    return d;
}

} // namespace

TEST(SegmergeExits, OneRowPerConditionWithTheDocumentedStatus)
{
    const auto &t = seg_exit_table();
    ASSERT_EQ(t.size(), static_cast<size_t>(seg_exit::procpar_replace) + 1);
    for (size_t i = 0; i < t.size(); i++)
        EXPECT_EQ(static_cast<size_t>(t[i].what), i) << "row " << i;
    const struct {
        seg_exit what;
        int status;
    } documented[] = {
        {seg_exit::ok, 0},                  {seg_exit::usage, 1},           {seg_exit::processed, 1},
        {seg_exit::not_compressed, 1},      {seg_exit::fid_open, 2},        {seg_exit::header_short, 4},
        {seg_exit::petable_short, 6},       {seg_exit::procpar_open, 8},    {seg_exit::petable_open, 8},
        {seg_exit::no_memory, 8},           {seg_exit::rewrite_in_open, 8}, {seg_exit::rewrite_out_open, 8},
        {seg_exit::block_header_short, 10}, {seg_exit::block_write, 10},    {seg_exit::input_close, 13},
        {seg_exit::temp_open, 14},          {seg_exit::header_write, 15},   {seg_exit::output_close, 18},
        {seg_exit::rename_fid, 19},         {seg_exit::rename_new, 20},
    };
    std::set<int> used;
    for (const auto &d : documented) {
        EXPECT_EQ(seg_status(d.what), d.status);
        used.insert(d.status);
    }
    // The conditions the original tool did not know get statuses of their own.
    for (seg_exit e : {seg_exit::bad_argument, seg_exit::bad_header, seg_exit::petable_bad, seg_exit::procpar_values,
                       seg_exit::block_data_short, seg_exit::listing_write, seg_exit::procpar_replace}) {
        EXPECT_EQ(used.count(seg_status(e)), 0u) << seg_status(e);
        EXPECT_NE(seg_status(e), 0);
    }
}

TEST(SegmergePetable, SegmentCountFromTheName)
{
    const struct {
        const char *name;
        int nseg;
    } cases[] = {
        {"epi64_4k", 4}, {"a9k", 9}, {"epi64", 1}, {"", 1}, {"epi4K", 1}, {"k", -1}, {"epi_0k", -1}, {"epixk", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(seg_nseg_from_name(c.name), c.nseg) << c.name;
}

TEST(SegmergePetable, ReadLikeAnIntegerConversionAfterTheFirstLine)
{
    const std::string long_title(120, 'x');
    const struct {
        std::string text;
        int want;
        std::vector<int> got;
    } cases[] = {
        {"t1 =\n 1 2 3\n", 3, {1, 2, 3}},
        {"t1 =\n 1 2 3\n", 5, {1, 2, 3}},
        {"t1 = 7\n8\t9\n", 2, {8, 9}},           // numbers on the title line are not read
        {"t1\n+4 -5 6", 3, {4, -5, 6}},
        {"t1\n1 2 a 3", 4, {1, 2}},              // the conversion stops at a word
        {"t1\n1 99999999999 3", 3, {1}},         // out of range
        {"t1\n-", 1, {}},
        {"abc", 1, {}},
        {long_title + "\n5 6", 2, {}},           // the rest of a long title is read as data
        {std::string(98, 'y') + "\n5 6", 2, {5, 6}},
    };
    for (const auto &c : cases) {
        std::vector<int> out;
        EXPECT_EQ(seg_parse_petable(c.text, c.want, out), static_cast<int>(c.got.size())) << c.text;
        EXPECT_EQ(out, c.got) << c.text;
    }
}

TEST(SegmergePetable, MinimumLeavesOutTheNavigators)
{
    EXPECT_EQ(seg_petable_min({3, -2, 5}, 3, 1, 0), -2);
    EXPECT_EQ(seg_petable_min({3, 2, 5}, 3, 1, 0), 0);
    // Two segments of three lines; entries 0 and 3 are navigators.
    EXPECT_EQ(seg_petable_min({-9, -1, 0, -7, 2, -3}, 6, 2, 1), -3);
    EXPECT_EQ(seg_petable_min({-9, -1, 0, -7, 2, -3}, 6, 2, 0), -9);
}

TEST(SegmergePetable, ImagingLinesMustFillTheOutputOnce)
{
    EXPECT_EQ(seg_check_petable({9, 2, 0, 9, 3, 1}, 6, 2, 1), "");
    EXPECT_EQ(seg_check_petable({1, 0, 3, 2}, 4, 2, 0), "");
    EXPECT_NE(seg_check_petable({9, 2, 0, 9, 2, 1}, 6, 2, 1), "");  // line 2 twice, 3 missing
    EXPECT_NE(seg_check_petable({9, 2, 0, 9, 4, 1}, 6, 2, 1), "");  // beyond the 4 lines
    EXPECT_NE(seg_check_petable({0, 1, 2, 3, 4}, 5, 2, 0), "");     // 5 lines in 2 segments
    EXPECT_NE(seg_check_petable({0, 1}, 2, 2, 1), "");              // only navigators
}

TEST(SegmergeProcpar, RewriteTable)
{
    const std::string in =
        "array 2 2 8 0 0 2 1 0 1 64\n1 \"nt\"\n0\n"
        "arraydim 1 1 32768 1 1 2 1 0 1 64\n1 3\n0\n"
        "arrayelem 7 1 32768 1 1 2 1 0 1 64\n1 1\n0\n"
        "celem 7 1 32768 0 1 2 1 0 1 64\n1 3\n0\n"
        "gain 1 1 60 0 1 2 1 0 1 64\n1 30\n0\n"
        "nf 7 1 32768 1 1 2 1 0 1 64\n1 136\n0\n"
        "ni 7 1 32768 1 1 2 1 0 1 64\n1 1\n0\n"
        "ns 7 1 32768 1 1 2 1 0 1 64\n1 2\n0\n"
        "nseg 7 1 32768 1 1 2 1 0 1 64\n1 4\n0\n"
        "nv 7 1 32768 1 1 2 1 0 1 64\n1 68\n0\n"
        "pss 1 1 1e+30 -1e+30 0 1 1 0 1 64\n2 -0.5 0.5\n0\n"
        "seqcon 2 2 8 0 0 2 1 0 1 64\n1 \"nccnn\"\n0\n";
    // nv 68 in 4 segments with navigators: 64 lines out.
    seg_rewrite_values v;
    v.nv = 68;
    v.ns = 2;
    v.nseg = 4;
    v.nav = 1;
    const std::string want =
        "array 2 2 8 0 0 2 1 0 1 64\n1 \"nt,pss\" \n0\n"
        "arraydim 1 1 32768 1 1 2 1 0 1 64\n1 384 \n0\n"
        "arrayelem 7 1 32768 1 1 2 1 0 1 64\n1 2 \n0\n"
        "celem 7 1 32768 0 1 2 1 0 1 64\n1 408 \n0\n"   // 3 x ns 2 x nv 68, navigators counted
        "gain 1 1 60 0 1 2 1 0 1 64\n1 30\n0\n"
        "nf 7 1 32768 1 1 2 1 0 1 64\n1 1 \n0\n"
        "ni 7 1 32768 1 1 2 1 0 1 64\n1 64 \n0\n"
        "ns 7 1 32768 1 1 2 1 0 1 64\n1 1 \n0\n"
        "nseg 7 1 32768 1 1 2 1 0 1 64\n1 1 \n0\n"   // "ns" names every parameter that begins so
        "nv 7 1 32768 1 1 2 1 0 1 64\n1 68\n0\n"
        "pss 1 1 1e+30 -1e+30 0 2 1 0 1 64\n2 -0.5 0.5\n0\n"
        "seqcon 2 2 8 0 0 2 1 0 1 64\n1 \"nscnn\" \n0\n";
    auto keys = seg_rewrite_keys(v);
    EXPECT_EQ(procpar_rewrite(procpar_parse(in), keys), want);

    // An empty array stays empty.
    const std::string empty = "array 2 2 8 0 0 2 1 0 1 64\n1 \"\"\n0\n";
    EXPECT_EQ(procpar_rewrite(procpar_parse(empty), keys), "array 2 2 8 0 0 2 1 0 1 64\n1 \"\"\n0\n");
    // Without navigators nothing is taken off.
    v.nv = 64;
    v.nav = 0;
    keys = seg_rewrite_keys(v);
    EXPECT_EQ(procpar_rewrite(procpar_parse("ni 7\n1 1\n"), keys), "ni 7\n1 64 \n");
    EXPECT_EQ(procpar_rewrite(procpar_parse("arraydim 7\n1 2\n"), keys), "arraydim 7\n1 256 \n");
}

TEST(SegmergeData, ReverseTrace)
{
    std::vector<int32_t> t = {1, 2, 3, 4, 5, 6};
    seg_reverse_trace(t.data(), 6);
    EXPECT_EQ(t, (std::vector<int32_t>{5, 6, 3, 4, 1, 2}));
    std::vector<int32_t> u = {1, 2, 3, 4, 5, 6, 7, 8};
    seg_reverse_trace(u.data(), 8);
    EXPECT_EQ(u, (std::vector<int32_t>{7, 8, 5, 6, 3, 4, 1, 2}));
}

TEST(SegmergeData, UncompressBothSliceOrders)
{
    // 2 slices, 4 lines in 2 segments, 2 complex points. Source trace t
    // holds t*10 + 0 ... t*10 + 3.
    std::vector<int32_t> src(8 * 4);
    for (int t = 0; t < 8; t++)
        for (int i = 0; i < 4; i++)
            src[static_cast<size_t>(t * 4 + i)] = t * 10 + i;
    const struct {
        bool interleaved;
        int s, g, l;
        std::vector<int32_t> want;
    } cases[] = {
        // slices one after the other: source l + 2g + 4s
        {false, 0, 0, 0, {0, 1, 2, 3}},
        {false, 0, 0, 1, {12, 13, 10, 11}}, // odd line reversed
        {false, 0, 1, 0, {20, 21, 22, 23}},
        {false, 1, 0, 1, {52, 53, 50, 51}},
        {false, 1, 1, 1, {72, 73, 70, 71}},
        // segments outermost: source l + 4g + 2s
        {true, 0, 0, 0, {0, 1, 2, 3}},
        {true, 1, 0, 0, {20, 21, 22, 23}},
        {true, 0, 1, 1, {52, 53, 50, 51}},
        {true, 1, 1, 0, {60, 61, 62, 63}},
        {true, 1, 1, 1, {72, 73, 70, 71}},
    };
    for (const auto &c : cases) {
        seg_data d = make_data(2, 2, 4, 2, 4);
        seg_uncompress_block(d, 1, src.data(), c.interleaved);
        const int32_t *t = d.trace(d.trace_index(1, c.s, c.g, c.l));
        EXPECT_EQ(std::vector<int32_t>(t, t + 4), c.want)
            << "intlv " << c.interleaved << " s " << c.s << " g " << c.g << " l " << c.l;
        // Block 0 is untouched.
        const int32_t *z = d.trace(d.trace_index(0, c.s, c.g, c.l));
        EXPECT_EQ(std::vector<int32_t>(z, z + 4), (std::vector<int32_t>{0, 0, 0, 0}));
    }
}

TEST(SegmergeData, ToInt)
{
    EXPECT_EQ(seg_to_int(2.9), 2);
    EXPECT_EQ(seg_to_int(-2.9), -2);
    EXPECT_EQ(seg_to_int(3e9), INT32_MAX);
    EXPECT_EQ(seg_to_int(-3e9), INT32_MIN);
    EXPECT_EQ(seg_to_int(std::nan("")), 0);
}

TEST(SegmergeCorrection, PhaseOfVolumeZeroRemoved)
{
    // One line, 8 points, 3 volumes with unrelated data.
    seg_data d = make_data(3, 1, 1, 1, 16);
    const int32_t vals[3][16] = {
        {120, -40, 300, 25, -80, 90, 410, -230, 55, 15, -300, 70, 20, 5, -60, 100},
        {-50, 200, 33, 41, 90, -120, 250, 300, -10, 77, 66, -31, 150, 12, 7, -99},
        {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    };
    for (int b = 0; b < 3; b++)
        std::copy(vals[b], vals[b] + 16, d.trace(d.trace_index(b, 0, 0, 0)));
    auto ref = dft(points(vals[0], 16), +1);
    seg_epi_phase_cor(d, 0);
    for (int b = 0; b < 3; b++) {
        auto x = dft(points(vals[b], 16), +1);
        std::vector<cd> y(x.size());
        for (size_t k = 0; k < x.size(); k++)
            y[k] = std::abs(ref[k]) > 0 ? x[k] * std::conj(ref[k]) / std::abs(ref[k]) : 0.0;
        auto want = dft(y, -1);
        const int32_t *got = d.trace(d.trace_index(b, 0, 0, 0));
        for (size_t k = 0; k < want.size(); k++) {
            // A round trip keeps the scale; values are truncated.
            EXPECT_NEAR(got[2 * k], std::trunc(want[k].real() / 8), 1.0) << "block " << b << " point " << k;
            EXPECT_NEAR(got[2 * k + 1], std::trunc(want[k].imag() / 8), 1.0) << "block " << b << " point " << k;
        }
    }
    // Volume 0 itself keeps only the magnitude of its spectrum.
    auto out0 = dft(points(d.trace(d.trace_index(0, 0, 0, 0)), 16), +1);
    for (size_t k = 0; k < out0.size(); k++) {
        EXPECT_NEAR(out0[k].real(), std::abs(ref[k]), 8.0 * 8);
        EXPECT_NEAR(out0[k].imag(), 0.0, 8.0 * 8);
    }
}

TEST(SegmergeCorrection, DcOfTheTraceEdgesRemoved)
{
    // 16 points: the first and last four of both traces carry 10 - 4i, the
    // middle anything; the means are 10 and -4.
    seg_data d = make_data(1, 1, 2, 1, 32);
    for (int t = 0; t < 2; t++) {
        int32_t *x = d.trace(static_cast<size_t>(t));
        for (int k = 0; k < 16; k++) {
            bool edge = k < 4 || k >= 12;
            x[2 * k] = edge ? 10 : 100 * t + k;
            x[2 * k + 1] = edge ? -4 : -7 * k;
        }
    }
    double re, im;
    seg_dc_cor(d, re, im);
    EXPECT_DOUBLE_EQ(re, 10.0);
    EXPECT_DOUBLE_EQ(im, -4.0);
    for (int t = 0; t < 2; t++) {
        const int32_t *x = d.trace(static_cast<size_t>(t));
        for (int k = 0; k < 16; k++) {
            bool edge = k < 4 || k >= 12;
            EXPECT_EQ(x[2 * k], edge ? 0 : 100 * t + k - 10);
            EXPECT_EQ(x[2 * k + 1], edge ? 0 : -7 * k + 4);
        }
    }
}

TEST(SegmergeCorrection, NavigatorMagnitudeEqualisedWithConstantRatio)
{
    // Two segments of a navigator and one line. The navigator of segment 1
    // is twice that of segment 0, so the average is 1.5 times segment 0's:
    // segment 0 is scaled by 1.5, segment 1 by 0.75, at every point.
    seg_data d = make_data(1, 1, 4, 2, 16);
    const int32_t nav[16] = {100, 20, -300, 50, 60, 90, 400, -200, 80, 10, -150, 70, 20, 0, -60, 110};
    const int32_t line0[16] = {10, 20, 30, 40, 50, 60, 70, 80, -10, -20, -30, -40, -50, -60, -70, -80};
    const int32_t line1[16] = {-16, 32, 48, -64, 80, 96, -112, 128, 16, 8, 4, 2, 400, 200, 100, 52};
    int32_t nav1[16];
    for (int i = 0; i < 16; i++)
        nav1[i] = 2 * nav[i];
    std::copy(nav, nav + 16, d.trace(d.trace_index(0, 0, 0, 0)));
    std::copy(line0, line0 + 16, d.trace(d.trace_index(0, 0, 0, 1)));
    std::copy(nav1, nav1 + 16, d.trace(d.trace_index(0, 0, 1, 0)));
    std::copy(line1, line1 + 16, d.trace(d.trace_index(0, 0, 1, 1)));
    std::vector<seg_listing_row> listing;
    seg_nav_cor(d, 0, 0, false, &listing);
    const int32_t *o0 = d.trace(d.trace_index(0, 0, 0, 1));
    const int32_t *o1 = d.trace(d.trace_index(0, 0, 1, 1));
    const int32_t *n0 = d.trace(d.trace_index(0, 0, 0, 0));
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(o0[i], 1.5 * line0[i], 1.01) << i;
        EXPECT_NEAR(o1[i], 0.75 * line1[i], 1.01) << i;
        EXPECT_NEAR(n0[i], 1.5 * nav[i], 1.01) << i;
    }
    // The listing: the navigator spectrum at its centre point, per segment.
    ASSERT_EQ(listing.size(), 2u);
    auto x = dft(points(nav, 16), +1);
    for (int g = 0; g < 2; g++) {
        EXPECT_EQ(listing[static_cast<size_t>(g)].volume, 0);
        EXPECT_EQ(listing[static_cast<size_t>(g)].segment, g + 1);
        EXPECT_NEAR(listing[static_cast<size_t>(g)].re, (g + 1) * x[4].real(), 1e-3);
        EXPECT_NEAR(listing[static_cast<size_t>(g)].im, (g + 1) * x[4].imag(), 1e-3);
        EXPECT_NEAR(listing[static_cast<size_t>(g)].mag, (g + 1) * std::abs(x[4]), 1e-3);
        EXPECT_NEAR(listing[static_cast<size_t>(g)].phase, std::arg(x[4]), 1e-6);
    }
}

TEST(SegmergeCorrection, NavigatorWeightsPointByPointAndPhase)
{
    // 8 points. Navigator 0 is an impulse at the centre: a flat spectrum of
    // 100. Navigator 1 holds two neighbouring impulses: magnitude
    // 200 |cos(pi (k - 4) / 8)|, phase pi (k - 4) / 8. Points of navigator 1
    // below its mean / 1.1 take the overall ratio.
    seg_data d = make_data(1, 1, 4, 2, 16);
    int32_t *n0 = d.trace(d.trace_index(0, 0, 0, 0));
    int32_t *n1 = d.trace(d.trace_index(0, 0, 1, 0));
    n0[8] = 10000;
    n1[8] = 10000;
    n1[10] = 10000;
    // Imaging lines: impulses of 5000 at the centre (flat spectrum 5000).
    d.trace(d.trace_index(0, 0, 0, 1))[8] = 5000;
    d.trace(d.trace_index(0, 0, 1, 1))[8] = 5000;

    double m1[8], a[8], mean1 = 0, mall = 0;
    for (int k = 0; k < 8; k++) {
        m1[k] = 20000 * std::fabs(std::cos(PI * (k - 4) / 8));
        a[k] = (10000 + m1[k]) / 2;
        mean1 += m1[k] / 8;
        mall += a[k] / 8;
    }
    seg_nav_cor(d, 0, 0, true, nullptr);
    auto y0 = dft(points(d.trace(d.trace_index(0, 0, 0, 1)), 16), +1);
    auto y1 = dft(points(d.trace(d.trace_index(0, 0, 1, 1)), 16), +1);
    int below = 0;
    for (int k = 0; k < 8; k++) {
        // Segment 0: flat navigator, weight a/10000, no phase.
        double want0 = 5000 * a[k] / 10000;
        EXPECT_NEAR(std::abs(y0[static_cast<size_t>(k)]), want0, 8 + 0.002 * want0) << k;
        EXPECT_NEAR(y0[static_cast<size_t>(k)].imag(), 0.0, 8) << k;
        // Segment 1: its own weight where its navigator is strong enough,
        // else the overall ratio; the navigator's phase taken off.
        bool strong = m1[k] >= mean1 / 1.1;
        below += !strong;
        double w = strong ? a[k] / m1[k] : mall / mean1;
        EXPECT_NEAR(std::abs(y1[static_cast<size_t>(k)]), 5000 * w, 8 + 0.002 * 5000 * w) << k;
        if (m1[k] > 1) {
            EXPECT_NEAR(std::arg(y1[static_cast<size_t>(k)]), -PI * (k - 4) / 8, 0.01) << k;
        }
    }
    EXPECT_EQ(below, 3); // k - 4 = -4, -3 and 3
}

TEST(SegmergeData, OutputOrderFollowsThePetable)
{
    // 2 blocks, 1 slice, 6 lines in 2 segments with navigators (lines 0 and 3).
    seg_data d = make_data(2, 1, 6, 2, 2);
    std::vector<int> tab = {9, 2, 0, 9, 3, 1};
    auto order = seg_output_order(d, tab, 1);
    ASSERT_EQ(order.size(), 8u);
    // output (p*2 + b): line p from segment g, line l
    const struct {
        int p, b, g, l;
    } want[] = {{0, 0, 0, 2}, {0, 1, 0, 2}, {1, 0, 1, 2}, {1, 1, 1, 2},
                {2, 0, 0, 1}, {2, 1, 0, 1}, {3, 0, 1, 1}, {3, 1, 1, 1}};
    for (const auto &w : want)
        EXPECT_EQ(order[static_cast<size_t>(w.p * 2 + w.b)], d.trace_index(w.b, 0, w.g, w.l)) << w.p << " " << w.b;
}

TEST(SegmergeListing, LineFormatAndReader)
{
    seg_listing_row r;
    r.volume = 1;
    r.segment = 2;
    r.mag = 3.5;
    r.phase = -0.25;
    r.re = 1;
    r.im = 2;
    EXPECT_EQ(seg_listing_line(r), "1 \t 2 \t 3.500000 \t -0.250000 \t 1.000000 \t 2.000000\n");
    std::vector<seg_listing_row> rows;
    EXPECT_EQ(seg_parse_listing(seg_listing_line(r) + "0 \t 4 \t 1 \t 0 \t 1 \t 0\n", rows), 2);
    EXPECT_EQ(rows[0].segment, 2);
    EXPECT_DOUBLE_EQ(rows[0].phase, -0.25);
    EXPECT_EQ(rows[1].segment, 4);
    std::string bad;
    EXPECT_EQ(seg_parse_listing("1 2 3\n", rows, &bad), -1);
    EXPECT_NE(bad.find("line 1"), std::string::npos);
    EXPECT_EQ(seg_parse_listing("1 2 3 4 5 6 7\n", rows), -1);
    EXPECT_EQ(seg_parse_listing("", rows), 0);
}
