// spirecon's building blocks: kernel tables, transforms, density, trajectory
// design, names and number formats of the images, the options and the header.
#include "spiral/spirecon.h"

#include "common/bigendian.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

using cd = std::complex<double>;
constexpr double pi = std::numbers::pi;

// Baseline parameter set for the kernel, trajectory and range tests. With isl2 set to nslc and
// nf2do to reps it passes check_params, as the last range test shows, so each refused case changes
// only its own field from a valid start.
spiral_params header_defaults()
{
    spiral_params p;
    p.nslc = 4;
    // necho and rhnecho are kept equal, as read_header_text sets both from one header value.
    p.necho = p.rhnecho = 1;
    // nsamp and rhfrsize are likewise kept equal, as the header reader sets them together.
    p.nsamp = p.rhfrsize = 300;
    p.nl = 16;
    p.reps = 2;
    p.rawimsize = 64;
    p.npix = 64;
    p.dts = 4;
    p.gfov = 24;
    p.N = 64;
    p.recotype = 1;
    p.gamp = 4;
    p.gslew = 150;
    return p;
}

TEST(SpiralKernel, GfTableHasThePublishedValues)
{
    spirecon_ctx c;
    c.p = header_defaults();
    kernel_tables(c);
    // Entry 0 must be 1 to within 1e-6; the next two are checked only to 5e-5, the precision of
    // the five-digit reference values.
    EXPECT_NEAR(c.gf[0], 1.0, 1e-6);
    EXPECT_NEAR(c.gf[1], 0.78875, 5e-5);
    EXPECT_NEAR(c.gf[2], 0.36897, 5e-5);
}

TEST(SpiralKernel, Bessi0FollowsTheModifiedBesselFunction)
{
    for (double x : {0.0, 0.5, 1.0, 2.5, 3.7, 3.8, 5.0, 6.9282, 7.746, 8.0, 12.0}) {
        // The reference takes x after a round trip through float, so rounding the argument to
        // float does not count against bessi0. Comparing the ratio keeps the tolerance relative,
        // from 1 at x = 0 up to the large values near x = 12.
        const double ref = std::cyl_bessel_i(0.0, static_cast<double>(static_cast<float>(x)));
        EXPECT_NEAR(bessi0(x) / ref, 1.0, 2e-6) << x;
        // Evenness is checked with exact equality, not a tolerance.
        EXPECT_EQ(bessi0(x), bessi0(-x)) << x;
    }
}

TEST(SpiralKernel, DeapodisationIsTheKernelTransformInItsSinhForm)
{
    spirecon_ctx c;
    c.p = header_defaults();
    c.p.npix = 128;
    kernel_tables(c);
    // b and dwin are the kernel shape and window width that this test expects kernel_tables to use
    // for npix 128.
    const double b = 8, dwin = 2;
    for (int i = 0; i < 128; i++) {
        // u is measured from the half-pixel centre. At i = 127, u = 3 pi * 63.5 / 128 ≈ 4.68,
        // which is below b = 8, so the square root stays real along the whole row.
        const double u = pi * 1.5 * dwin * (i - 64 + 0.5) / 128;
        const double s = std::sqrt(b * b - u * u);
        // Dividing by sinh(b) normalises the curve so that u = 0, where s = b, would give exactly
        // 1.
        EXPECT_NEAR(c.igf[i], b * std::sinh(s) / s / std::sinh(b), 2e-5) << i;
    }
    // Symmetric about the half-pixel point, largest in the centre.
    for (int i = 0; i < 64; i++)
        EXPECT_FLOAT_EQ(c.igf[i], c.igf[127 - i]);
    // Index 63 lies half a pixel from the centre, where u ≈ -0.037, so its value is within 0.01 of
    // the centre value 1.
    EXPECT_NEAR(c.igf[63], 1.0, 0.01);
}

// Centred DFT as the definition gives it: point k at position k - n/2.
std::vector<cd> centred_dft(const std::vector<cd> &x, int sign)
{
    const int n = static_cast<int>(x.size());
    std::vector<cd> X(n);
    for (int m = 0; m < n; m++)
        for (int k = 0; k < n; k++) {
            // Both the input index k and the output index m are shifted by n/2. For n = 4, index 0
            // sits at -2 and index 2 at 0; for n = 1 the shift is 0. sign chooses the sign of the
            // exponent, the same argument that fftc takes.
            const double a = sign * 2 * pi * (k - n / 2) * static_cast<double>(m - n / 2) / n;
            // The sum runs in O(n²) into X, which starts at zero.
            X[m] += x[k] * cd(std::cos(a), std::sin(a));
        }
    return X;
}

TEST(SpiralFft, FftcIsTheCentredTransformWithStride)
{
    for (int n : {1, 2, 4, 8, 64, 512}) {
        for (int sign : {1, -1}) {
            const int stride = 6;  // floats between points
            // Every float starts at -7, so any write that falls outside a point's real and
            // imaginary pair shows up in the gap checks below.
            std::vector<float> data(static_cast<size_t>(n) * stride + 2, -7.0f);
            std::vector<cd> x(n);
            for (int k = 0; k < n; k++) {
                x[k] = cd(std::sin(0.3 * k + 1), std::cos(0.17 * k * k));
                data[k * stride] = static_cast<float>(x[k].real());
                data[k * stride + 1] = static_cast<float>(x[k].imag());
            }
            // The work buffer is passed in empty, so fftc has to size it itself.
            std::vector<double> work;
            fftc(data.data(), n, stride, sign, work);
            // A one-point transform leaves its single point unchanged.
            const std::vector<cd> X = n == 1 ? x : centred_dft(x, sign);
            for (int m = 0; m < n; m++) {
                // The tolerance grows with sqrt(n), because each output is a float sum of n terms.
                EXPECT_NEAR(data[m * stride], X[m].real(), 2e-4 * std::sqrt(n)) << n << " " << m;
                EXPECT_NEAR(data[m * stride + 1], X[m].imag(), 2e-4 * std::sqrt(n)) << n << " " << m;
                for (int g = 2; g < stride; g++)
                    EXPECT_EQ(data[m * stride + g], -7.0f);  // the gaps stay untouched
            }
        }
    }
}

TEST(SpiralFft, Four1ImpulseAndRoundTrip)
{
    const int n = 16;
    std::vector<double> d(2 * n, 0.0);
    d[2 * 3] = 1;  // impulse at 3
    // four1 transforms n interleaved double pairs in place, without centring. With sign 1, an
    // impulse at 3 becomes exp(2 pi i 3 m / n).
    four1(d.data(), n, 1);
    for (int m = 0; m < n; m++) {
        EXPECT_NEAR(d[2 * m], std::cos(2 * pi * 3 * m / n), 1e-12);
        EXPECT_NEAR(d[2 * m + 1], std::sin(2 * pi * 3 * m / n), 1e-12);
    }
    four1(d.data(), n, -1);
    for (int m = 0; m < n; m++) {
        // The transform pair is unscaled. Going back with sign -1 gives n = 16 at index 3 and 0
        // everywhere else.
        EXPECT_NEAR(d[2 * m], m == 3 ? n : 0, 1e-12);
        EXPECT_NEAR(d[2 * m + 1], 0, 1e-12);
    }
}

TEST(SpiralDensity, StepAcrossTheRadiusNormalised)
{
    // Points on a circle of radius 10 (steps purely across the radius),
    // then a radial step, which has no density.
    std::vector<float> kx, ky;
    for (int i = 0; i < 5; i++) {
        kx.push_back(static_cast<float>(10 * std::cos(0.1 + 0.05 * i)));
        ky.push_back(static_cast<float>(10 * std::sin(0.1 + 0.05 * i)));
    }
    // Scaling the last point by 1.2 moves it straight outward, a purely radial step.
    kx.push_back(kx.back() * 1.2f);
    ky.push_back(ky.back() * 1.2f);
    std::vector<float> d(kx.size());
    // calcden writes one density per point. The values are scaled so that the largest becomes 1,
    // which is what the four equal chords show.
    calcden(static_cast<int>(kx.size()), kx.data(), ky.data(), d.data());
    // The first point has no step before it, so its density is 0.
    EXPECT_EQ(d[0], 0.0f);
    for (int i = 1; i < 5; i++)
        EXPECT_NEAR(d[i], 1.0, 1e-3) << i;   // equal chords, the largest
    EXPECT_NEAR(d[5], 0.0, 1e-4);            // radial step

    // A step whose predecessor lies on the kx axis, and one along kx only.
    const float ax[] = {1, 3, 3, 5};
    const float ay[] = {0.5f, 0, 1, 1};
    float ad[4];
    calcden(4, ax, ay, ad);
    EXPECT_NEAR(ad[1], 1.0, 1e-6);   // the only step with a density: the maximum
    EXPECT_EQ(ad[2], 0.0f);          // predecessor on the kx axis
    EXPECT_EQ(ad[3], 0.0f);          // no step in ky
}

TEST(SpiralTrajectory, DesignReachesTheMatrixEdgeWithinTheLimits)
{
    struct Case { int N, nl; float gamp, gslew, dts; };
    const Case cases[] = {{64, 16, 4, 150, 4}, {128, 16, 4, 150, 4}, {256, 16, 2.2f, 120, 4},
                          {64, 1, 4, 150, 4}, {128, 8, 1.0f, 200, 2}};
    for (const Case &k : cases) {
        spirecon_ctx c;
        c.p = header_defaults();
        c.p.N = k.N;
        c.p.nl = k.nl;
        c.p.gamp = k.gamp;
        c.p.gslew = k.gslew;
        c.p.dts = k.dts;
        // The gradient and k-space buffers are sized to the capacity constants plus 2 before
        // genspiral writes into them.
        c.gx.assign(SPIRAL_MAX_GRAD + 2, 0);
        c.gy.assign(SPIRAL_MAX_GRAD + 2, 0);
        c.Kx.assign(SPIRAL_MAX_NSAMP + 2, 0);
        c.Ky.assign(SPIRAL_MAX_NSAMP + 2, 0);
        // dts is in microseconds, so 4 becomes 4e-6 seconds. A return of 1 means success, and
        // c.designed then holds the number of designed points.
        ASSERT_EQ(genspiral(c, c.p.gfov, k.N, 1.0f, k.dts * 1e-6f), 1);
        const int n = c.designed;
        ASSERT_GT(n, 10);
        // k-space edge: N/2 cycles per field of view is N cells of the
        // two-fold grid.
        double rmax = 0;
        // For N = 64, the edge is at radius 64, so the accepted range below is 54.4 to 65.3.
        for (int i = 0; i < n; i++)
            rmax = std::max(rmax, std::hypot(double(c.Kx[i]), double(c.Ky[i])));
        // The design's regularised start lags a little on short spirals.
        EXPECT_GT(rmax / k.N, 0.85) << k.N << " " << k.nl;
        EXPECT_LT(rmax / k.N, 1.02) << k.N << " " << k.nl;
        // Gradient amplitude: within the limit, apart from the tangential
        // excess the design allows near the centre.
        for (int i = 1; i < n; i++)
            EXPECT_LE(std::hypot(c.gx[i], c.gy[i]), k.gamp * 1.06) << i;
        // Turns of one interleave are nl/FOV apart at the edge: 2*nl cells.
        // The number of turns is N/(2*nl); the angle swept is 2*pi times it.
        double swept = 0;
        for (int i = 1; i < n; i++) {
            // Each angle difference is wrapped into (-pi, pi], so crossing the atan2 cut at ±pi
            // does not add a spurious 2 pi.
            double d = std::atan2(c.Ky[i], c.Kx[i]) - std::atan2(c.Ky[i - 1], c.Kx[i - 1]);
            while (d > pi) d -= 2 * pi;
            while (d < -pi) d += 2 * pi;
            swept += d;
        }
        // Example: N = 64 with nl = 16 is 2 turns, an expected sweep of 4 pi. With nl = 1 it is 32
        // turns. Either must come within 15%.
        EXPECT_NEAR(swept / (2 * pi) / (k.N / (2.0 * k.nl)), 1.0, 0.15) << k.N << " " << k.nl;
    }
}

TEST(SpiralTrajectory, TooLongDesignsFail)
{
    spirecon_ctx c;
    c.p = header_defaults();
    char *buf = nullptr;
    size_t len = 0;
    // open_memstream collects what genspiral writes to c.err, so the three failure messages can be
    // searched afterwards.
    c.err = open_memstream(&buf, &len);
    c.gx.assign(SPIRAL_MAX_GRAD + 2, 0);
    c.gy.assign(SPIRAL_MAX_GRAD + 2, 0);
    c.Kx.assign(SPIRAL_MAX_NSAMP + 2, 0);
    c.Ky.assign(SPIRAL_MAX_NSAMP + 2, 0);
    c.p.gslew = 0.0001f;
    // A near-zero slew rate makes the slew-limited part too long, and genspiral returns 0.
    EXPECT_EQ(genspiral(c, 24, 64, 1.0f, 4e-6f), 0);
    c.p.gslew = 150;
    c.p.gamp = 0.3f;   // one interleave at a low amplitude: over a second
    c.p.nl = 1;
    EXPECT_EQ(genspiral(c, 24, 256, 1.0f, 4e-6f), 0);
    c.p.nl = 16;
    c.p.gamp = 4;
    c.p.N = 256;  // a long design on a fine raster: more points than the table holds
    EXPECT_EQ(genspiral(c, 24, 256, 1.0f, 0.05e-6f), 0);
    std::fclose(c.err);
    const std::string text(buf, len);
    std::free(buf);
    // Each of the three refused designs leaves its own message in the captured text.
    EXPECT_NE(text.find("slew limited readout too long"), std::string::npos);
    EXPECT_NE(text.find("gmax limited readout too long"), std::string::npos);
    EXPECT_NE(text.find("gradient points"), std::string::npos);
}

TEST(SpiralOutput, NamesOfEveryTypeAndEchoCount)
{
    struct Case { int necho, mode3d, bit, imgtyp; const char *name; };
    // Worked against the call below (echo 2, slice 3, image 12): a single echo drops the echo
    // field, giving "img.03.0012". Phase then gets a "p" suffix, while with several echoes it gets
    // a "_p" prefix. Bits 4 and 8 add "_i" and "_q", but only when imgtyp is 4 or 8. mode3d pads
    // the slice to "003", and necho 0 names like necho 1.
    const Case cases[] = {
        {1, 0, 1, 1, "img.03.0012"},          {1, 0, 2, 2, "img.03.0012p"},
        {1, 0, 4, 4, "img_i.03.0012"},        {1, 0, 8, 8, "img_q.03.0012"},
        {1, 0, 4, 20, "img.03.0012"},         {2, 0, 1, 1, "img.02.03.0012"},
        {2, 0, 2, 2, "img_p.02.03.0012"},     {2, 0, 4, 4, "img_i.02.03.0012"},
        {2, 0, 8, 8, "img_q.02.03.0012"},     {3, 0, 4, 20, "img.02.03.0012"},
        {1, 1, 1, 1, "img.003.0012"},         {1, 1, 2, 2, "img.003.0012p"},
        {1, 1, 4, 4, "img_i.003.0012"},       {1, 1, 8, 8, "img_q.003.0012"},
        {1, 1, 4, 20, "img.003.0012"},        {0, 0, 1, 1, "img.03.0012"},
    };
    for (const Case &k : cases) {
        spiral_params p;
        p.necho = k.necho;
        p.mode3d = k.mode3d;
        // The arguments are the base name, the bit, imgtyp, the echo, the slice and the image
        // number.
        EXPECT_EQ(image_name(p, "img", k.bit, k.imgtyp, 2, 3, 12), k.name);
    }
}

TEST(SpiralOutput, IntegerValuesTruncateSaturateAndKeepTheLow16Bits)
{
    struct Case { double v; int16_t out; };
    // Values are truncated toward zero, saturated to the 32-bit range, and then cut to the low 16
    // bits. So 32768 becomes -32768, and 3e9 saturates to 2147483647 (0x7FFFFFFF), which gives -1.
    // -3e9 saturates to the 32-bit minimum, which gives 0. 2147418113.5 truncates to 0x7FFF0001,
    // which gives 1. NaN gives 0.
    const Case cases[] = {
        {0.0, 0},          {1.9, 1},           {-1.9, -1},          {32767.9, 32767},
        {32768.0, -32768}, {65537.0, 1},       {-32769.0, 32767},   {3.0e9, -1},
        {-3.0e9, 0},       {1e300, -1},        {-1e300, 0},         {std::nan(""), 0},
        {2147483647.0, -1}, {2147418113.5, 1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(image_int16(k.v), k.out) << k.v;
}

struct ParseCase {
    // args are the option words placed between the program name and the three trailing names.
    std::vector<std::string> args;
    // count is the value parsearg must return: the number of option words it consumed.
    int count;
    // check inspects the parsed parameters for the options in this case.
    void (*check)(const spiral_params &);
};

TEST(SpiralOptions, TableOfOptions)
{
    const ParseCase cases[] = {
        {{"-sl1", "2", "-sl2", "3"}, 4, [](const spiral_params &p) { EXPECT_EQ(p.isl1, 1); EXPECT_EQ(p.isl2, 3); }},
        {{"-zoomf", "2"}, 2, [](const spiral_params &p) { EXPECT_FLOAT_EQ(p.zoomf, 0.5f); }},
        {{"-printing", "0"}, 2, [](const spiral_params &p) { EXPECT_EQ(p.printflag, 0); }},
        {{"-float"}, 1, [](const spiral_params &p) { EXPECT_EQ(p.outfloat, 1); }},
        {{"-scale", "2.5", "-npix", "128"}, 4, [](const spiral_params &p) {
             EXPECT_FLOAT_EQ(p.outscale, 2.5f); EXPECT_EQ(p.npix, 128); }},
        {{"-reps", "3x", "-navc", "abc"}, 4, [](const spiral_params &p) { EXPECT_EQ(p.nf2do, 3); EXPECT_EQ(p.navc, 0); }},
        {{"-b0map", "3", "-foffset", "-12.5"}, 4, [](const spiral_params &p) {
             EXPECT_EQ(p.bmapflag, 3); EXPECT_FLOAT_EQ(p.foffin, -12.5f); }},
        {{"-imgtype", "15", "-maxwell", "1", "-subk", "2"}, 6, [](const spiral_params &p) {
             EXPECT_EQ(p.imgtyp, 15); EXPECT_EQ(p.domaxwell, 1); EXPECT_EQ(p.subkn, 2); }},
        {{"-npix", "99999999999"}, 2, [](const spiral_params &p) { EXPECT_EQ(p.npix, 2147483647); }},
        {{}, 0, [](const spiral_params &p) { EXPECT_EQ(p.printflag, 2); EXPECT_EQ(p.domaxwell, 0); }},
    };
    for (const ParseCase &k : cases) {
        std::vector<std::string> all = {"spirecon"};
        all.insert(all.end(), k.args.begin(), k.args.end());
        // raw, hdr and out are the three positional names that every command line must end with.
        for (const char *n : {"raw", "hdr", "out"})
            all.push_back(n);
        std::vector<char *> argv;
        for (std::string &s : all)
            argv.push_back(s.data());
        spiral_params p;
        // Both passes, with the third argument 0 and then 1, must return the same count. The check
        // then runs on p as the second pass left it.
        EXPECT_EQ(parsearg(argv.data(), static_cast<int>(argv.size()), 0, p, stdout), k.count);
        EXPECT_EQ(parsearg(argv.data(), static_cast<int>(argv.size()), 1, p, stdout), k.count);
        k.check(p);
    }
}

TEST(SpiralOptions, MissingValueOrNamesGiveTheUsage)
{
    // The cases are: a trailing option with no value, too few names, names after options that
    // still leave too few, and an empty command line.
    const std::vector<std::vector<std::string>> bad = {
        {"spirecon", "raw", "hdr", "out", "-print"},
        {"spirecon", "raw", "hdr"},
        {"spirecon", "-float", "raw", "hdr"},
        {"spirecon", "-npix", "64", "hdr", "out"},
        {"spirecon"},
    };
    for (std::vector<std::string> a : bad) {
        std::vector<char *> argv;
        for (std::string &s : a)
            argv.push_back(s.data());
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        spiral_params p;
        // A bad command line returns -1 and writes the usage text to the stream it is given.
        EXPECT_EQ(parsearg(argv.data(), static_cast<int>(argv.size()), 0, p, f), -1);
        std::fclose(f);
        const std::string text(buf, len);
        std::free(buf);
        // rfind with position 0 checks that the text begins with the usage banner, newline
        // included.
        EXPECT_EQ(text.rfind("\nGeneral reconstruction for spep spiral data.", 0), 0u) << text;
        EXPECT_NE(text.find("         -scale n [1.]     Output data scale factor for imgtype:mag,real,imag\n"),
                  std::string::npos);
        EXPECT_NE(text.find("This is source rev qk: 12/15/99\n"), std::string::npos);
    }
}

TEST(SpiralHeader, LinesNumbersAndRepeats)
{
    const std::string text =
        "2 slices\n3\n  400.9\n16\n5\n64\n3\n0\n1.5\n-2.5\n4\n3\n2500\n"
        "24.0\nnot a number\n1\n4\n150\n7\n0\n2\n6\n1\n15000\n";
    spiral_params p;
    // Each line supplies the next field in a fixed order, from its leading number. "2 slices"
    // reads as 2, and "400.9" reads as 400.
    read_header_text(text, p);
    EXPECT_EQ(p.nslc, 2);
    EXPECT_EQ(p.necho, 3);
    EXPECT_EQ(p.rhnecho, 3);
    EXPECT_EQ(p.nsamp, 400);     // truncated
    EXPECT_EQ(p.rhfrsize, 400);
    EXPECT_EQ(p.nl, 16);
    // nbpi is derived as nl * nsamp * 4 = 16 * 400 * 4 = 25600.
    EXPECT_EQ(p.nbpi, 16 * 400 * 4);
    EXPECT_EQ(p.reps, 5);
    EXPECT_EQ(p.imrot, 3);
    EXPECT_FLOAT_EQ(p.xoff, 1.5f);
    EXPECT_FLOAT_EQ(p.yoff, -2.5f);
    EXPECT_EQ(p.bmapflag, 0);    // above 2 reads as 0
    EXPECT_FLOAT_EQ(p.mapdt, 2500);
    EXPECT_FLOAT_EQ(p.gfov, 24);
    EXPECT_EQ(p.N, 24);          // not a number: the previous line's value
    EXPECT_EQ(p.recotype, 1);
    EXPECT_EQ(p.bline, 7);
    EXPECT_EQ(p.etl, 2);
    EXPECT_EQ(p.zres, 6);
    EXPECT_EQ(p.zpat, 1);
    // With no slice options, the selection covers every slice: isl1 is 0 and isl2 equals nslc,
    // which is 2.
    EXPECT_EQ(p.isl1, 0);
    EXPECT_EQ(p.isl2, 2);
    EXPECT_FLOAT_EQ(p.B0, 15000);

    // A short header repeats its last value; a line longer than the buffer
    // counts as several lines.
    spiral_params q;
    // After "4" and "2" the input runs out, so every later field, including nsamp and B0, repeats
    // 2.
    read_header_text("4\n2\n", q);
    EXPECT_EQ(q.nsamp, 2);
    EXPECT_EQ(q.B0, 2);
    spiral_params r;
    // The 600 blanks are read as two lines and give 0 to nslc and necho, so the 9 lands on the
    // third field, nsamp.
    read_header_text(std::string(600, ' ') + "\n9\n", r);
    EXPECT_EQ(r.nslc, 0);
    EXPECT_EQ(r.necho, 0);
    EXPECT_EQ(r.nsamp, 9);
}

TEST(SpiralHeader, CapacitiesAndRangesAreRefused)
{
    // set breaks one field of a valid baseline, and word must appear in the single error line that
    // results.
    struct Case { void (*set)(spiral_params &); const char *word; };
    const Case cases[] = {
        {[](spiral_params &p) { p.nl = 129; }, "129 interleaves"},
        {[](spiral_params &p) { p.nsamp = p.rhfrsize = 16391; }, "16391 samples"},
        {[](spiral_params &p) { p.npix = 512; }, "reconstruction size 512"},
        {[](spiral_params &p) { p.npix = 96; }, "power of 2"},
        {[](spiral_params &p) { p.nslc = 513; p.isl2 = 513; }, "513 slices"},
        {[](spiral_params &p) { p.reps = 0; }, "0 repetitions"},
        {[](spiral_params &p) { p.dts = 0; }, "dwell time"},
        {[](spiral_params &p) { p.gfov = -1; }, "field of view"},
        {[](spiral_params &p) { p.gslew = 0; }, "slew rate"},
        {[](spiral_params &p) { p.zoomf = 1.0f / 0.0f; }, "-zoomf"},
        {[](spiral_params &p) { p.nf2do = 3; }, "-reps 3"},
        {[](spiral_params &p) { p.subkn = 7; }, "-subk 7"},
        {[](spiral_params &p) { p.isl1 = -1; }, "-sl1 0"},
        {[](spiral_params &p) { p.isl2 = 5; }, "-sl2 5"},
        {[](spiral_params &p) { p.isl1 = 3; p.isl2 = 3; }, "no slice selected"},
        {[](spiral_params &p) { p.bmapflag = 1; p.mapdt = 0; }, "mapdt"},
        {[](spiral_params &p) { p.recotype = 2; p.etl = 0; }, "etl"},
        {[](spiral_params &p) { p.recotype = 2; p.etl = 1; p.zres = 5000; }, "5000 partitions"},
        {[](spiral_params &p) { p.xoff = std::nanf(""); }, "finite"},
    };
    for (const Case &k : cases) {
        spirecon_ctx c;
        c.p = header_defaults();
        c.p.isl2 = c.p.nslc;
        // isl2 and nf2do are given the values the option parser leaves when no options are passed.
        c.p.nf2do = c.p.reps;
        c.p.hfile = "the_header";
        k.set(c.p);
        char *buf = nullptr;
        size_t len = 0;
        c.err = open_memstream(&buf, &len);
        EXPECT_EQ(check_params(c), -1) << k.word;
        std::fclose(c.err);
        const std::string text(buf, len);
        std::free(buf);
        EXPECT_NE(text.find(k.word), std::string::npos) << text;
        // Exactly one newline: a refusal reports one message, not one per broken rule.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
    spirecon_ctx ok;
    ok.p = header_defaults();
    ok.p.isl2 = ok.p.nslc;
    ok.p.nf2do = ok.p.reps;
    // The unchanged baseline passes without hfile being set.
    EXPECT_EQ(check_params(ok), 0);
}

} // namespace

namespace {

std::vector<unsigned char> slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    // The whole file is read as raw bytes so that its big-endian contents can be decoded.
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An image whose every pixel tells where it came from: re = 100 p + q,
// im = -(p + 1).
void fill_img(spirecon_ctx &c, int n)
{
    // npixo2 is kept at half of npix alongside it.
    c.p.npix = n;
    c.p.npixo2 = n / 2;
    c.img.assign(static_cast<size_t>(n) * n, cfloat());
    for (int p = 0; p < n; p++)
        for (int q = 0; q < n; q++)
            c.img[static_cast<size_t>(p) * n + q] = cfloat(100.0f * p + q, -(p + 1.0f));
}

TEST(SpiralOutput, OrientationOfTheRowsAndColumns)
{
    for (int imrot : {0, 1, 3}) {
        zwtest::TempDir fx("spirecon_unit_");
        spirecon_ctx c;
        // With printflag 0 no progress is expected, but write_image still gets an output stream.
        c.out = std::tmpfile();
        c.p.necho = 1;
        c.p.imrot = imrot;
        c.p.printflag = 0;
        c.p.outfloat = 1;
        fill_img(c, 8);
        // Bits 4 and 8 together write the real and imaginary files in one call. A return of 1
        // means success.
        ASSERT_EQ(write_image(c, fx.path + "/o", 1, 1, 1, 4 | 8), 1);
        const auto re = slurp(fx.path + "/o_i.01.0001");
        const auto im = slurp(fx.path + "/o_q.01.0001");
        // 8 * 8 pixels at 4 bytes each, because outfloat selects float output.
        ASSERT_EQ(re.size(), 8u * 8 * 4);
        for (int r = 0; r < 8; r++)
            for (int k = 0; k < 8; k++) {
                float want_re, want_im;
                if (imrot == 3) {          // transposed: img[k][r]
                    want_re = 100.0f * k + r;
                    want_im = -(k + 1.0f);
                } else if (r == 0) {       // the row of zeros
                    want_re = want_im = 0;
                } else {                   // mirrored: img[8 - r][k]
                    want_re = 100.0f * (8 - r) + k;
                    want_im = -(8 - r + 1.0f);
                }
                // Both files hold big-endian floats.
                EXPECT_EQ(be::load_f32(&re[4 * (r * 8 + k)]), want_re) << imrot << " " << r << " " << k;
                EXPECT_EQ(be::load_f32(&im[4 * (r * 8 + k)]), want_im) << imrot << " " << r << " " << k;
            }
        std::fclose(c.out);
    }
}

TEST(SpiralOutput, PhaseInMilliradiansWithTheAxisCases)
{
    zwtest::TempDir fx("spirecon_unit_");
    spirecon_ctx c;
    c.out = std::tmpfile();
    c.p.necho = 1;
    c.p.imrot = 3;
    c.p.printflag = 0;
    c.p.outscale = 7;   // not applied to the phase
    fill_img(c, 2);
    c.img[0] = cfloat(0, -5);     // re = 0, im < 0
    c.img[1] = cfloat(0, 0);      // re = 0, im = 0
    c.img[2] = cfloat(-1, 1);     // 3 pi / 4
    c.img[3] = cfloat(2, -2);     // -pi / 4
    ASSERT_EQ(write_image(c, fx.path + "/o", 1, 1, 1, 2), 1);
    const auto ph = slurp(fx.path + "/o.01.0001p");
    // Without outfloat, the phase is written as 16-bit integers: 2 * 2 * 2 bytes.
    ASSERT_EQ(ph.size(), 8u);
    // Output (r, k) = img[k][r].
    EXPECT_EQ(be::load_i16(&ph[0]), -3142);
    // 1000 * 3 pi / 4 = 2356.19, truncated to 2356.
    EXPECT_EQ(be::load_i16(&ph[2]), 2356);    // img[1][0]: 3 pi / 4, truncated
    EXPECT_EQ(be::load_i16(&ph[4]), 3142);    // img[0][1]
    // 1000 * -pi / 4 = -785.40, truncated toward zero to -785.
    EXPECT_EQ(be::load_i16(&ph[6]), -785);    // img[1][1]: -pi / 4
    std::fclose(c.out);
}

TEST(SpiralOutput, ProgressAndMaximum)
{
    zwtest::TempDir fx("spirecon_unit_");
    for (int outfloat : {0, 1}) {
        spirecon_ctx c;
        char *buf = nullptr;
        size_t len = 0;
        c.out = open_memstream(&buf, &len);
        c.p.necho = 2;
        c.p.printflag = 2;
        c.p.outfloat = outfloat;
        // The progress line names the image after p.outfile, while the file itself goes under the
        // path given to write_image.
        c.p.outfile = "scan";
        fill_img(c, 4);
        // As float it is written as 40000. As 16 bits it wraps to 40000 - 65536 = -25536, so it no
        // longer counts toward the maximum.
        c.img[5] = cfloat(40000, 0);   // past 16 bits: wraps, and is not the maximum
        ASSERT_EQ(write_image(c, fx.path + "/o", 2, 3, 4, 1), 1);
        std::fclose(c.out);
        const std::string text(buf, len);
        std::free(buf);
        // Largest magnitude written: img[3][3] = |303 - 4i| (row 1, output row 3 ... ).
        const double big = std::hypot(303.0, 4.0);
        // With floats the maximum is 40000. With integers it is |303 - 4i| ≈ 303.03, written as
        // 303. So the reported maximum is taken from the values as written.
        if (outfloat)
            EXPECT_EQ(text, "Writing image scan.02.03.0004 .. max = 40000.0");
        else
            EXPECT_EQ(text, "Writing image scan.02.03.0004 .. max = " + std::to_string(static_cast<int>(big)));
        // Echo 2, slice 3 and image 4 give ".02.03.0004", under the path base "o".
        EXPECT_TRUE(std::filesystem::exists(fx.path + "/o.02.03.0004"));
    }
}

} // namespace
