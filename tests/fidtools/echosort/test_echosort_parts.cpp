// echosort's steps one by one: arguments, the exit table, the petable, the
// procpar rewrite, the DC correction, the Fermi filter and the navigator
// phase correction.
#include "echosort/echosort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>

namespace {

TEST(EchosortExitTable, OneLinePerReasonWithTheDocumentedStatuses)
{
    // Each table row sits at the index of its own reason and has a description, so
    // es_exit_table[r] can be indexed directly by reason.
    for (int i = 0; i < ES_REASON_COUNT; i++) {
        EXPECT_EQ(es_exit_table[i].reason, i);
        EXPECT_NE(std::string(es_exit_table[i].what), "");
    }
    // The statuses of the documented failures, listed here from the manual.
    const struct { es_reason r; int status; } documented[] = {
        {ES_OK, 0},           {ES_USAGE, 1},          {ES_OPEN_FID, 2},         {ES_READ_HEAD, 4},
        {ES_PROCESSED, 1},    {ES_OPEN_PROCPAR, 8},   {ES_OPEN_PETABLE, 8},     {ES_PETABLE_SHORT, 6},
        {ES_NOT_COMPRESSED, 1}, {ES_MALLOC, 8},       {ES_READ_BLOCKHEAD, 10},  {ES_OPEN_PROCPAR_RW, 8},
        {ES_OPEN_PROCPAR_NEW, 8}, {ES_OPEN_OUTPUT, 14}, {ES_WRITE_MAINHEAD, 15}, {ES_WRITE_BLOCKHEAD, 10},
        {ES_WRITE_DATA, 10},  {ES_CLOSE_INPUT, 13},   {ES_CLOSE_OUTPUT, 18},    {ES_RENAME_FID, 19},
        {ES_RENAME_NEW, 20},
    };
    // Several reasons share one status: ES_USAGE, ES_PROCESSED and ES_NOT_COMPRESSED all give 1,
    // and the open failures for procpar, petable and output files give 8.
    for (auto d : documented)
        EXPECT_EQ(es_status(d.r), d.status) << es_exit_table[d.r].what;
    // Given a second argument of 3, ES_NO_FID_FILE gives status 3.
    EXPECT_EQ(es_status(ES_NO_FID_FILE, 3), 3);
    // ES_READ_BLOCK only has to be a failure, with any non-zero status.
    EXPECT_NE(es_status(ES_READ_BLOCK), 0);
    // The reasons added for data that do not fit are told apart by status.
    EXPECT_NE(es_status(ES_BAD_HEAD), es_status(ES_BAD_PROCPAR));
    EXPECT_NE(es_status(ES_BAD_PROCPAR), es_status(ES_DATA_MISMATCH));
}

TEST(EchosortArgs, Table)
{
    // The arguments are the input name, then optional integer fermi and wiener flags, then alpha
    // (default 0.10). Values such as 2 and 7 are accepted as flags, but "1.5" is not an integer. A
    // negative alpha, NaN, or a fifth argument is refused, and with no input the result is
    // ES_USAGE.
    const struct {
        std::vector<const char *> argv;
        es_reason want;
        int fermi, wiener;
        double alpha;
    } cases[] = {
        {{"echosort"}, ES_USAGE, 0, 0, 0.10},
        {{"echosort", "d"}, ES_OK, 0, 0, 0.10},
        {{"echosort", "d", "1"}, ES_OK, 1, 0, 0.10},
        {{"echosort", "d", "1", "1"}, ES_OK, 1, 1, 0.10},
        {{"echosort", "d", "0", "1", "0.25"}, ES_OK, 0, 1, 0.25},
        {{"echosort", "d", "2", "7", "1e-3"}, ES_OK, 2, 7, 0.001},
        {{"echosort", "d", "x"}, ES_BAD_ARGUMENT, 0, 0, 0.10},
        {{"echosort", "d", "1", "1.5"}, ES_BAD_ARGUMENT, 1, 0, 0.10},
        {{"echosort", "d", "1", "1", "-0.1"}, ES_BAD_ARGUMENT, 1, 1, 0.10},
        {{"echosort", "d", "1", "1", "nan"}, ES_BAD_ARGUMENT, 1, 1, 0.10},
        {{"echosort", "d", "1", "1", "0.1", "x"}, ES_BAD_ARGUMENT, 0, 0, 0.10},
    };
    for (const auto &c : cases) {
        // argv is built as a writable, null-terminated array, the form main receives.
        std::vector<char *> argv;
        for (const char *a : c.argv)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        es_options o;
        std::string bad;
        es_reason r = es_parse_args(static_cast<int>(c.argv.size()), argv.data(), o, &bad);
        SCOPED_TRACE(c.argv.size());
        EXPECT_EQ(r, c.want) << bad;
        // Options are only checked on success. On ES_BAD_ARGUMENT the offending argument must be
        // reported in bad.
        if (r == ES_OK) {
            EXPECT_EQ(o.input, "d");
            EXPECT_EQ(o.fermi, c.fermi);
            EXPECT_EQ(o.wiener, c.wiener);
            EXPECT_DOUBLE_EQ(o.alpha, c.alpha);
        } else if (r == ES_BAD_ARGUMENT) {
            EXPECT_NE(bad, "");
        }
    }
}

TEST(EchosortPetable, NameGivesEtlAndEffectiveEcho)
{
    // The cases fix the naming rule: the number after the first underscore is the echo-train
    // length and the one after the last underscore is the effective echo. So "a_04_x_2" gives 4
    // and 2, and a single underscore ("fse_16") makes both 16. A non-number there ("fse_x_4") or
    // an empty field ("fse_8_") fails.
    const struct {
        const char *name;
        bool ok;
        int etl, eff;
    } cases[] = {
        {"fse64_8_4", true, 8, 4},  {"base_8_4", true, 8, 4},   {"fse_16", true, 16, 16},
        {"fse256_16_1", true, 16, 1}, {"a_04_x_2", true, 4, 2}, {"fse", false, 0, 0},
        {"fse_x_4", false, 0, 0},   {"fse_8_", false, 0, 0},    {"", false, 0, 0},
    };
    for (const auto &c : cases) {
        int etl = -1, eff = -1;
        EXPECT_EQ(es_petable_name(c.name, etl, eff), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(etl, c.etl) << c.name;
            EXPECT_EQ(eff, c.eff) << c.name;
        }
    }
}

TEST(EchosortPetable, Parse)
{
    const struct {
        const char *text;
        size_t want;
        std::vector<int> got;
    } cases[] = {
        {"t1 =\n 1 -2\n+3 4\n", 4, {1, -2, 3, 4}},
        {"t1 =\n 1 -2\n+3 4\n", 3, {1, -2, 3}},
        {"t1 =\n 1 -2\n+3 4\n", 6, {1, -2, 3, 4}},
        {"5 6 7\n8\t9\r\n10", 9, {8, 9, 10}},       // the first line is a title
        {"t\n1 2 x 3", 4, {1, 2}},                 // stops at what is not an integer
        {"t\n1 2 - 3", 4, {1, 2}},
        {"t\n-2147483648 2147483647 2147483648", 3, {-2147483648, 2147483647}},
        {"", 2, {}},
        {"only a title", 2, {}},
    };
    for (const auto &c : cases) {
        std::vector<int> t;
        // The first line is a title and is skipped. Up to want integers are then read, separated
        // by any whitespace including "\r", and the count read is returned. Reading stops early at
        // a token that is not an int, such as "x", a lone "-" or 2147483648.
        EXPECT_EQ(es_petable_parse(c.text, c.want, t), c.got.size()) << c.text;
        EXPECT_EQ(t, c.got) << c.text;
    }
}

TEST(EchosortPetable, PrepareFindsTheNavigatorAndMakesStepsZeroBased)
{
    // The minimum (-2) is subtracted from every step, so each entry gains 2. With etl 4 the first
    // four entries are all zero here, and the result 1 reports a navigator train.
    std::vector<int> t = {0, 0, 0, 0, -2, 1, 0, 3};
    EXPECT_EQ(es_petable_prepare(t, 4), 1);
    EXPECT_EQ(t, (std::vector<int>{2, 2, 2, 2, 0, 3, 2, 5}));

    // No entry is below 0, so nothing moves. The first train {1, 2} is not zeros, and no navigator
    // is reported.
    t = {1, 2, 3, 4};  // all positive: the minimum stays 0
    EXPECT_EQ(es_petable_prepare(t, 2), 0);
    EXPECT_EQ(t, (std::vector<int>{1, 2, 3, 4}));

    // The minimum -1 shifts every entry up by 1. The first train {0, 1} is not all zero, so the
    // result is 0.
    t = {0, 1, -1, 0};
    EXPECT_EQ(es_petable_prepare(t, 2), 0);
    EXPECT_EQ(t, (std::vector<int>{1, 2, 0, 1}));

    // With etl 1 and both int extremes, the minimum becomes 0, and the maximum is only required to
    // stay far above any usable step.
    t = {-2147483647 - 1, 2147483647};
    EXPECT_EQ(es_petable_prepare(t, 1), 0);
    EXPECT_EQ(t[0], 0);
    EXPECT_GT(t[1], 1 << 30);  // far outside any output; refused later
}

TEST(EchosortPetable, TablibFollowsZeltsystem)
{
    // The caller's zeltsystem is saved and restored at the end, so later tests see the environment
    // as it was. Both unset and empty values give /zelt/tablib, and a space inside the path is
    // kept.
    const char *old = std::getenv("zeltsystem");
    std::string saved = old ? old : "";
    ::setenv("zeltsystem", "/opt/sys one", 1);
    EXPECT_EQ(es_tablib_dir(), "/opt/sys one/tablib");
    ::unsetenv("zeltsystem");
    EXPECT_EQ(es_tablib_dir(), "/zelt/tablib");
    ::setenv("zeltsystem", "", 1);
    EXPECT_EQ(es_tablib_dir(), "/zelt/tablib");
    if (old)
        ::setenv("zeltsystem", saved.c_str(), 1);
    else
        ::unsetenv("zeltsystem");
}

TEST(EchosortProcpar, RewriteTable)
{
    const std::string in = "array 2 2 8 0 0 2 1 0 1 64\n1 \"nt\"\n0\n"
                           "arraydim 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 4\n0\n"
                           "arrayelem 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 5\n0\n"
                           "celem 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 2\n0\n"
                           "nf 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 60\n0\n"
                           "ni 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 1\n0\n"
                           "ns 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 3\n0\n"
                           "nsfoo 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 3\n0\n"
                           "pss 1 1 1e+30 -1e+30 0 1 1 0 1 64\n3 -1 0 1\n0\n"
                           "seqcon 2 2 8 0 0 1 1 0 1 64\n1 \"nccnn\"\n9 \"a\" \"b\"\n";
    // nv 20, ns 3, etl 4 with a navigator train: 16 lines.
    const std::string want = "array 2 2 8 0 0 2 1 0 1 64\n1 \"nt,pss\" \n0\n"
                             "arraydim 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 240 \n0\n"
                             "arrayelem 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 6 \n0\n"
                             "celem 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 120 \n0\n"
                             "nf 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 1 \n0\n"
                             "ni 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 16 \n0\n"
                             "ns 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 1 \n0\n"
                             "nsfoo 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 3\n0\n"
                             "pss 1 1 1e+30 -1e+30 0 2 1 0 1 64\n3 -1 0 1\n0\n"
                             "seqcon 2 2 8 0 0 1 1 0 1 64\n1 \"nscnn\" \n9 \"a\" \"b\"\n";
    // In the expected text, every rewritten value gains a trailing space, and celem and arraydim
    // are multiplied by nv × ns = 60 (2 → 120, 4 → 240). ni becomes nv minus the navigator train
    // (20 − 4 = 16), nf and ns become 1, "pss" is appended to array and arrayelem grows by 1. The
    // second seqcon character turns from 'c' to 's'. nsfoo is untouched because names must match
    // whole.
    EXPECT_EQ(es_rewrite_procpar(procpar_parse(in), 20, 3, 4, 1), want);
    // Without navigator ni is nv; an empty array stays empty.
    const std::string in2 = "array 2 2 8 0 0 2 1 0 1 64\n1 \"\"\n0\nni 1 1\n1 1\n";
    EXPECT_EQ(es_rewrite_procpar(procpar_parse(in2), 20, 3, 4, 0),
              "array 2 2 8 0 0 2 1 0 1 64\n1 \"\"\n0\nni 1 1\n1 20 \n");
    // Products beyond int are written whole.
    const std::string in3 = "celem 1\n1 100000\n";
    // 100000 × 100000 × 1000 = 1e13 does not fit an int but is written out in full.
    EXPECT_EQ(es_rewrite_procpar(procpar_parse(in3), 100000, 1000, 4, 0), "celem 1\n1 10000000000000 \n");
}

TEST(EchosortCorrections, DcCorrectionTable)
{
    // Each pair is written twice to check that every complex point is corrected. The expected
    // values equal each part plus twice its offset, truncated toward zero: 10 + 2 × 1.25 = 12.5 →
    // 12, and -10 + 2 × (-0.5) = -11. The 16777217 case shows the sum passing through float, whose
    // 24-bit significand rounds it to 16777216.
    const struct {
        int32_t re, im;
        double lvl, tlt;
        int32_t want_re, want_im;
    } cases[] = {
        {10, -10, 1.25, -0.5, 12, -11},          // 12.5 -> 12, -11 -> -11
        {-5, 3, 1.25, 0.75, -2, 4},              // -2.5 -> -2 (toward zero), 4.5 -> 4
        {0, 0, -0.2, 0.2, 0, 0},                 // -0.4 and 0.4 -> 0
        {16777217, -16777217, 0, 0, 16777216, -16777216},  // through single precision
        {2147483647, -2147483647 - 1, 1000, -1000, 2147483647, -2147483647 - 1},  // saturated
        {10, -10, NAN, INFINITY, 10, -10},       // offsets that are not numbers add nothing
    };
    for (const auto &c : cases) {
        std::vector<int32_t> t = {c.re, c.im, c.re, c.im};
        es_dc_correct(t, c.lvl, c.tlt);
        EXPECT_EQ(t, (std::vector<int32_t>{c.want_re, c.want_im, c.want_re, c.want_im})) << c.re << " " << c.im;
    }
}

TEST(EchosortCorrections, FermiTable)
{
    // nv 8, np 16: an 8 x 8 grid; values worked out from the definition.
    auto t = es_fermi_table(8, 16);
    // The table has nv rows of np/2 complex points, here 8 × 8.
    ASSERT_EQ(t.size(), 64u);
    auto at = [&](int r, int c) { return t[static_cast<size_t>(r * 8 + c)]; };
    EXPECT_NEAR(at(3, 4), 1.0, 1e-15);                       // x = y = 1/4
    EXPECT_NEAR(at(0, 4), 0.00029595711351307753, 1e-15);     // x = 1, y = 1/4
    EXPECT_NEAR(at(0, 0), 1.299581425007494e-24, 1e-35);      // x = y = 1
    EXPECT_NEAR(at(2, 1), 0.9875683491468141, 1e-13);         // x = 1/2, y = 3/4
    // Mirroring a row (r ↔ 7−r) or a column (c ↔ 7−c) gives exactly equal values, so the filter is
    // symmetric about the middle of both axes.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            EXPECT_EQ(at(r, c), at(7 - r, c));
            EXPECT_EQ(at(r, c), at(r, 7 - c));
        }
    // Odd sizes: the last line (nv 5) or point (np/2 5) stays 0.
    auto odd = es_fermi_table(5, 10);
    ASSERT_EQ(odd.size(), 25u);
    for (int c = 0; c < 5; c++)
        EXPECT_EQ(odd[static_cast<size_t>(4 * 5 + c)], 0.0);
    for (int r = 0; r < 5; r++)
        EXPECT_EQ(odd[static_cast<size_t>(r * 5 + 4)], 0.0);
    EXPECT_GT(odd[static_cast<size_t>(2 * 5 + 2)], 0.9);
    // Sized to the data: a large acquisition gets a table of its own size.
    EXPECT_EQ(es_fermi_table(1024, 4096).size(), 1024u * 2048u);
}

TEST(EchosortCorrections, FermiApplyTruncates)
{
    // There is one weight per complex point, and both of its parts are scaled and truncated toward
    // zero: -7 × 0.5 = -3.5 → -3, 100 × 0.999 = 99.9 → 99, and weight 0 clears the last point.
    std::vector<int32_t> t = {-7, 7, 100, -100, 5, 5};
    std::vector<double> row = {0.5, 0.999, 0.0};
    es_fermi_apply(t, row);
    EXPECT_EQ(t, (std::vector<int32_t>{-3, 3, 99, -99, 0, 0}));
}

// ---------------------------------------------------------- phase correction

const double TWO_PI = 2.0 * M_PI;

// Read-direction image of a trace (point j: k = j - n/2; image point m).
std::vector<std::complex<double>> to_image(const int32_t *t, int n)
{
    // A discrete Fourier transform with both indices centred on n/2 and a positive exponent.
    // from_image is its inverse.
    std::vector<std::complex<double>> h(static_cast<size_t>(n));
    for (int m = 0; m < n; m++)
        for (int j = 0; j < n; j++)
            h[static_cast<size_t>(m)] +=
                std::complex<double>(t[2 * j], t[2 * j + 1]) * std::polar(1.0, TWO_PI * (j - n / 2) * (m - n / 2) / n);
    return h;
}

void from_image(const std::vector<std::complex<double>> &h, int32_t *t, int n)
{
    for (int j = 0; j < n; j++) {
        std::complex<double> acc = 0;
        for (int m = 0; m < n; m++)
            acc += h[static_cast<size_t>(m)] * std::polar(1.0, -TWO_PI * (j - n / 2) * (m - n / 2) / n);
        // The division by n makes from_image undo to_image exactly, up to the rounding to the
        // nearest integer that follows.
        acc /= n;
        t[2 * j] = static_cast<int32_t>(std::lround(acc.real()));
        t[2 * j + 1] = static_cast<int32_t>(std::lround(acc.imag()));
    }
}

struct Slice {
    int n, etl, nseg;
    std::vector<int32_t> data;
    std::vector<std::vector<double>> truth;  // real image of each trace
};

// A navigator train and imaging trains whose read images are real, each
// echo turned by its own phase ramp; the navigator echo e decays by decay[e].
Slice make_slice(int n, int etl, int nseg, const std::vector<double> &decay)
{
    // data holds nseg trains of etl traces, each of n interleaved re/im int32 pairs. Trace (g, e)
    // starts at 2n(g·etl + e), and train 0 is the navigator.
    Slice s{n, etl, nseg, std::vector<int32_t>(static_cast<size_t>(2 * n * etl * nseg)), {}};
    for (int g = 0; g < nseg; g++)
        for (int e = 0; e < etl; e++) {
            std::vector<std::complex<double>> h(static_cast<size_t>(n));
            std::vector<double> real(static_cast<size_t>(n));
            for (int m = 0; m < n; m++) {
                double x = m - n / 2;
                // n / 3 is integer division: for n 32 the support is |x| < 10, which is 19 nonzero
                // points.
                double inside = std::abs(x) < n / 3 ? 1.0 : 0.0;
                double v = g == 0 ? 2000.0 * decay[static_cast<size_t>(e)] * inside
                                  : (300.0 * g + 50.0 * e) * inside * std::cos(x / n);
                // Even echoes get the ramp 0.8 + 0.03x and odd echoes -1.1 + 0.05x, so the
                // correction must remove a different offset and slope per echo parity. truth keeps
                // the unturned amplitude v.
                double phi = (e % 2 ? -1.1 : 0.8) + (e % 2 ? 0.05 : 0.03) * x;
                real[static_cast<size_t>(m)] = v;
                h[static_cast<size_t>(m)] = std::polar(v, phi);
            }
            from_image(h, s.data.data() + static_cast<size_t>(2 * n * (g * etl + e)), n);
            s.truth.push_back(real);
        }
    return s;
}

TEST(EchosortFseCor, RemovesTheNavigatorPhase)
{
    const int n = 32, etl = 2, nseg = 3;
    Slice s = make_slice(n, etl, nseg, {1.0, 1.0});
    std::vector<int32_t> before = s.data;
    es_fse_cor_params p;
    p.np = 2 * n;
    p.etl = etl;
    p.nseg = nseg;
    p.eff_echo = 1;
    p.esp = 0.01;
    reporter quiet{"", stdout};
    // Without the Wiener filter, es_fse_cor returns 0. p.np is 2n because it counts the re and im
    // values separately.
    EXPECT_EQ(es_fse_cor(s.data.data(), p, 1, quiet), 0.0);
    // The navigator train is left alone.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 2 * n * etl, s.data.begin()));
    double worst = 0, turned = 0;
    // Only the imaging traces, from index etl on, are compared with the truth.
    for (int t = etl; t < etl * nseg; t++) {
        auto h = to_image(s.data.data() + 2 * n * t, n);
        auto h0 = to_image(before.data() + 2 * n * t, n);
        for (int m = 0; m < n; m++) {
            worst = std::max(worst, std::abs(h[static_cast<size_t>(m)] - s.truth[static_cast<size_t>(t)][static_cast<size_t>(m)]));
            // turned records the largest imaginary part of the input image, which proves the input
            // needed correcting.
            turned = std::max(turned, std::abs(h0[static_cast<size_t>(m)].imag()));
        }
    }
    EXPECT_GT(turned, 200.0);   // the input was far from real
    EXPECT_LT(worst, 8.0);      // the output is the real image, rounding aside
}

TEST(EchosortFseCor, ThirtyTwoBitDataKeepTheRoundTripFactor)
{
    // For 32-bit data the way back is not divided by the point count: the
    // corrected image is the true one times n.
    const int n = 32, etl = 2, nseg = 2;
    Slice s = make_slice(n, etl, nseg, {1.0, 1.0});
    es_fse_cor_params p;
    p.np = 2 * n;
    p.etl = etl;
    p.nseg = nseg;
    p.eff_echo = 1;
    p.esp = 0.01;
    p.keep_factor = true;
    reporter quiet{"", stdout};
    es_fse_cor(s.data.data(), p, 1, quiet);
    double worst = 0, peak = 0;
    for (int t = etl; t < etl * nseg; t++) {
        auto h = to_image(s.data.data() + 2 * n * t, n);
        for (int m = 0; m < n; m++) {
            // With keep_factor, the reference for each point is n times the true value, because
            // the inverse transform skips its 1/n.
            double want = n * s.truth[static_cast<size_t>(t)][static_cast<size_t>(m)];
            worst = std::max(worst, std::abs(h[static_cast<size_t>(m)] - want));
            peak = std::max(peak, std::abs(want));
        }
    }
    EXPECT_GT(peak, 200.0 * n);
    EXPECT_LT(worst, 8.0 * n);
}

TEST(EchosortFseCor, WienerFilterFitsT2FromTheNavigatorDecay)
{
    const int n = 32, etl = 4, nseg = 2;
    const double esp = 0.01, t2 = 0.05;
    std::vector<double> decay;
    for (int e = 0; e < etl; e++)
        decay.push_back(std::exp(-(e + 1) * esp / t2));
    Slice s = make_slice(n, etl, nseg, decay);
    es_fse_cor_params p;
    p.np = 2 * n;
    p.etl = etl;
    p.nseg = nseg;
    p.eff_echo = 2;
    p.esp = esp;
    p.wiener = true;
    p.alpha = 0.1;
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    reporter rep{"", f};
    double got = es_fse_cor(s.data.data(), p, 3, rep);
    EXPECT_NEAR(got, 50.0, 0.5);
    std::rewind(f);
    char line[200] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_EQ(std::string(line).rfind("FSE_COR: T2 = 5", 0), 0u) << line;
    EXPECT_NE(std::string(line).find(" ms for slice 3. \n"), std::string::npos) << line;

    // The weights: echo i gets w/(w^2 + alpha), w = exp((eff - i) esp / T2);
    // the imaging echo 1 (w = e^0.2) shrinks by that factor.
    double w = std::exp((2 - 1) * esp / (got / 1000.0));
    double h1 = w / (w * w + 0.1);
    // Trace etl is train 1, echo index 0, which is echo 1 in the 1-based count of the weights.
    // Point 16 is the centre x = 0, where the truth is 300.
    auto img = to_image(s.data.data() + 2 * n * (etl + 0), n);
    double m16 = std::abs(img[16]), truth16 = s.truth[static_cast<size_t>(etl)][16];
    EXPECT_NEAR(m16 / truth16, h1, 0.01);
}

TEST(EchosortFseCor, NoSignalNoT2)
{
    const int n = 16, etl = 2, nseg = 2;
    // With all-zero data there is no decay to fit. The call must return 0, report that no estimate
    // was made for slice 1, and leave every value at 0.
    std::vector<int32_t> data(static_cast<size_t>(2 * n * etl * nseg), 0);
    es_fse_cor_params p;
    p.np = 2 * n;
    p.etl = etl;
    p.nseg = nseg;
    p.eff_echo = 1;
    p.esp = 0.01;
    p.wiener = true;
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    reporter rep{"", f};
    EXPECT_EQ(es_fse_cor(data.data(), p, 1, rep), 0.0);
    std::rewind(f);
    char line[200] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_NE(std::string(line).find("no T2 estimate for slice 1"), std::string::npos);
    for (int32_t v : data)
        EXPECT_EQ(v, 0);
}

TEST(EchosortConvert, TruncSaturates)
{
    // The conversion truncates toward zero, saturates at the int32 limits, and maps NaN to 0.
    EXPECT_EQ(es_trunc_i32(2.9), 2);
    EXPECT_EQ(es_trunc_i32(-2.9), -2);
    EXPECT_EQ(es_trunc_i32(3e9), INT32_MAX);
    EXPECT_EQ(es_trunc_i32(-3e9), INT32_MIN);
    EXPECT_EQ(es_trunc_i32(NAN), 0);
}

} // namespace
