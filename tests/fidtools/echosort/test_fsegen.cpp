// The fast-spin-echo generator: the phantom's closed-form k-space against a
// numerical integral, the petable, and the experiment it writes.
#include "echosort/echosort.h"
#include "es_testutil.h"
#include "formats/fid.h"
#include "formats/procpar.h"
#include "fsegen/fsegen.h"

#include "common/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>

using namespace estest;

namespace {

TEST(Fsegen, KspaceAtTheOriginIsTheIntegral)
{
    fsegen_spec s;
    auto e = fsegen_phantom(s, 0, 0);
    // rho * pi * a * b summed over the five ellipses, by hand.
    double want = M_PI * (1.0 * 0.36 * 0.42 - 0.45 * 0.30 * 0.36 + 0.55 * 0.07 * 0.12 + 0.75 * 0.06 * 0.06 +
                          0.4 * 0.06 * 0.035);
    // Compared by magnitude with a 1e-12 tolerance, so only rounding separates the closed form
    // from the hand sum; negative densities such as -0.45 subtract the inner ellipse's area.
    EXPECT_NEAR(std::abs(fsegen_kspace(e, 0, 0)), want, 1e-12);
    // A disc of radius r has its first zero where 2 pi r k = 3.8317...
    std::vector<fse_ellipse> disc = {{0, 0, 0.25, 0.25, 0, 1}};
    // The transform of a uniform disc goes as J1(2 pi r k) / k, so it vanishes where the Bessel
    // argument hits its first zero; here k = 3.8317 / (2 pi 0.25), about 2.44, taken along kx
    // only.
    EXPECT_NEAR(std::abs(fsegen_kspace(disc, 3.8317059702075125 / (2 * M_PI * 0.25), 0)), 0.0, 1e-12);
}

// Midpoint rule over the unit field of view from -0.5 to 0.5: pixel centres sit at -0.5 + (i +
// 0.5) / 1024, and the 2e-3 bound absorbs pixels cut by an ellipse edge.
TEST(Fsegen, KspaceMatchesANumericalTransformOfTheImage)
{
    fsegen_spec s;
    auto e = fsegen_phantom(s, 1, 0);
    const int N = 1024;
    const double d = 1.0 / N;
    // Integer and mixed-sign k values in cycles per unit length, so both axes and a diagonal are
    // exercised.
    const std::pair<double, double> ks[] = {{0, 0}, {3, 0}, {0, -5}, {4, 7}, {-9, 2}};
    // The image is sampled once and reused for all five k points rather than evaluating
    // fsegen_image inside every sum.
    std::vector<double> img(static_cast<size_t>(N) * N);
    for (int iy = 0; iy < N; iy++)
        for (int ix = 0; ix < N; ix++)
            img[static_cast<size_t>(iy) * N + ix] = fsegen_image(e, -0.5 + (ix + 0.5) * d, -0.5 + (iy + 0.5) * d);
    for (auto [kx, ky] : ks) {
        std::complex<double> acc = 0;
        for (int iy = 0; iy < N; iy++)
            for (int ix = 0; ix < N; ix++) {
                double v = img[static_cast<size_t>(iy) * N + ix];
                // Skipping zero pixels only saves time; they add nothing to the sum.
                if (v == 0)
                    continue;
                double x = -0.5 + (ix + 0.5) * d, y = -0.5 + (iy + 0.5) * d;
                acc += v * std::polar(1.0, -2 * M_PI * (kx * x + ky * y));
            }
        // d * d is the area of one pixel, turning the sum into an approximation of the integral.
        acc *= d * d;
        EXPECT_LT(std::abs(acc - fsegen_kspace(e, kx, ky)), 2e-3) << kx << " " << ky;
    }
}

TEST(Fsegen, PetableCoversEveryLineOnceWithTheCentreAtTheEffectiveEcho)
{
    // Runs every combination of navigator on or off with the effective echo first, middle and last
    // of a train of 8.
    for (bool nav : {false, true})
        for (int eff : {1, 4, 8}) {
            fsegen_spec s;
            s.nv = 64;
            s.etl = 8;
            s.eff_echo = eff;
            s.navigator = nav;
            auto t = fsegen_petable(s);
            // With navigators the table gains one train of etl zeros in front, so 64 + 8 = 72
            // entries.
            ASSERT_EQ(t.size(), static_cast<size_t>(64 + (nav ? 8 : 0)));
            // The imaging part is taken without the navigator entries so that a position modulo
            // etl is the echo within its train.
            std::vector<int> img(t.begin() + (nav ? 8 : 0), t.end());
            for (int i = 0; nav && i < 8; i++)
                EXPECT_EQ(t[static_cast<size_t>(i)], 0);
            std::vector<int> sorted = img;
            std::sort(sorted.begin(), sorted.end());
            // After sorting, the entries must be exactly -32 to 31, which means each line appears
            // once.
            for (int i = 0; i < 64; i++)
                ASSERT_EQ(sorted[static_cast<size_t>(i)], i - 32);
            // The centre line is acquired by the effective echo.
            size_t at = static_cast<size_t>(std::find(img.begin(), img.end(), 0) - img.begin());
            // The test takes each train as etl consecutive entries, so for eff 4 the zero line
            // must sit at a position with remainder 3.
            EXPECT_EQ(static_cast<int>(at % 8), eff - 1);
            // The name gives etl and the effective echo back.
            int etl = 0, e2 = 0;
            EXPECT_TRUE(es_petable_name(fsegen_petable_name(s), etl, e2));
            EXPECT_EQ(etl, 8);
            EXPECT_EQ(e2, eff);
            // The text parses back to the table.
            std::vector<int> back;
            // es_petable_parse returns how many entries it read; equal to the size means none was
            // lost.
            EXPECT_EQ(es_petable_parse(fsegen_petable_text(s), t.size(), back), t.size());
            EXPECT_EQ(back, t);
        }
    fsegen_spec s;
    s.nv = 64;
    // With only nv set, the name carries etl 8 and effective echo 4, the values the default spec
    // gives.
    EXPECT_EQ(fsegen_petable_name(s), "fse64_8_4");
    s.navigator = true;
    EXPECT_EQ(fsegen_petable_name(s), "fse64nav_8_4");
}

// With navigators on, nv 8 in trains of 4 becomes 12 traces per slice, and nvol 2 gives two
// blocks.
TEST(Fsegen, ExperimentLayout)
{
    Scratch t;
    fsegen_spec s;
    s.np = 32;
    s.nv = 8;
    s.etl = 4;
    s.eff_echo = 1;
    s.ns = 3;
    s.nvol = 2;
    s.navigator = true;
    s.ebytes = 4;
    std::string err;
    ASSERT_EQ(fsegen_experiment((t.root / "e").string(), t.tablib().string(), s, &err), 0) << err;
    FidReader r;
    ASSERT_EQ(r.open((t.root / "e" / "fid").string()), 0) << r.error();
    EXPECT_EQ(r.head().nblocks, 2);
    // 3 slices times 12 traces: 8 imaging lines plus one navigator train of 4.
    EXPECT_EQ(r.head().ntraces, 3 * 12);
    EXPECT_EQ(r.head().np, 32);
    EXPECT_EQ(r.head().ebytes, 4);
    // Trace g*ns*etl + s*etl + e: train 1, slice 2, echo 3 of volume 1.
    datablockhead bh;
    std::vector<int32_t> d;
    ASSERT_EQ(r.read_block(bh, d), 1);
    // The first block is read only to skip it; the second holds volume 1.
    ASSERT_EQ(r.read_block(bh, d), 1);
    auto tab = fsegen_petable(s);
    // Worked out: 1 * 3 * 4 + 2 * 4 + 3 = 23, since train 0 of all 3 slices comes first, then
    // slice 2 of train 1 at 8, then echo 3.
    int tr = 1 * 3 * 4 + 2 * 4 + 3;
    // The petable is indexed by train * etl + echo with no slice term, here entry 7.
    int ky = tab[1 * 4 + 3];
    // np 32 holds 16 complex points as interleaved real and imaginary integers.
    for (int j = 0; j < 16; j++) {
        auto z = fsegen_sample(s, 2, 1, j, ky);
        // Stored samples are the generator's values rounded to integers, so nearbyint gives the
        // exact expected word.
        EXPECT_EQ(d[static_cast<size_t>(tr * 32 + 2 * j)], std::nearbyint(z.real()));
        EXPECT_EQ(d[static_cast<size_t>(tr * 32 + 2 * j + 1)], std::nearbyint(z.imag()));
    }
    ProcparText pp;
    ASSERT_EQ(procpar_read((t.root / "e" / "procpar").string(), pp), 0);
    double esp = 0;
    int nv = 0, ns = 0;
    std::string seqcon, petable;
    EXPECT_TRUE(procpar_get_real(pp, "esp 3", esp));
    EXPECT_DOUBLE_EQ(esp, 0.012);
    EXPECT_TRUE(procpar_get_int(pp, "nv ", nv));
    // procpar's nv counts the navigator train too: 8 + 4 = 12.
    EXPECT_EQ(nv, 12);
    EXPECT_TRUE(procpar_get_int(pp, "ns 1", ns));
    EXPECT_EQ(ns, 3);
    EXPECT_TRUE(procpar_get_string(pp, "seqcon", seqcon));
    EXPECT_EQ(seqcon, "nccnn");
    EXPECT_TRUE(procpar_get_string(pp, "petable ", petable));
    // The name shows nv 8, the navigator, etl 4 and effective echo 1, and that petable file must
    // exist in the tablib.
    EXPECT_EQ(petable, "fse8nav_4_1");
    EXPECT_TRUE(fs::exists(t.tablib() / petable));
}

TEST(Fsegen, RefusesBadSpecs)
{
    // Each case changes one field of a default spec, which the last check shows is accepted, so
    // any refusal comes from that field alone.
    const struct { const char *what; void (*change)(fsegen_spec &); } cases[] = {
        {"nv not whole trains", [](fsegen_spec &s) { s.nv = 60; }},
        {"effective echo beyond the train", [](fsegen_spec &s) { s.eff_echo = 9; }},
        {"odd np", [](fsegen_spec &s) { s.np = 66; }},
        {"phase error on a non-power of two", [](fsegen_spec &s) { s.np = 96; s.phase_error = 1; }},
        {"ebytes", [](fsegen_spec &s) { s.ebytes = 3; }},
        {"underscore in the base", [](fsegen_spec &s) { s.base = "a_b"; }},
    };
    for (const auto &c : cases) {
        fsegen_spec s;
        c.change(s);
        EXPECT_NE(fsegen_check(s), "") << c.what;
    }
    EXPECT_EQ(fsegen_check(fsegen_spec{}), "");
}

} // namespace

namespace {

uint32_t be32(const std::string &s, size_t at)
{
    // Each byte goes through unsigned char first so bytes of 0x80 and above are not sign-extended
    // before the shifts.
    return (uint32_t(static_cast<unsigned char>(s[at])) << 24) | (uint32_t(static_cast<unsigned char>(s[at + 1])) << 16) |
           (uint32_t(static_cast<unsigned char>(s[at + 2])) << 8) | uint32_t(static_cast<unsigned char>(s[at + 3]));
}

// Decodes a grey 8-bit PNG with zlib: width, height and the pixels; every
// chunk's CRC checked.
bool decode_png(const std::string &png, int &w, int &h, std::vector<unsigned char> &pix)
{
    // The signature literal holds no zero byte, so as a C string all 8 bytes take part in the
    // comparison.
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return false;
    std::string idat;
    // A chunk is a 4-byte length, 4-byte type, the data and a 4-byte CRC, so fewer than 12
    // remaining bytes end the walk.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t len = be32(png, at);
        std::string type = png.substr(at + 4, 4);
        const auto *body = reinterpret_cast<const Bytef *>(png.data() + at + 4);
        // The CRC covers the type and the data, which is why it starts at at + 4 and runs len + 4
        // bytes.
        if (crc32(0L, body, len + 4) != be32(png, at + 8 + len))
            return false;
        if (type == "IHDR") {
            w = static_cast<int>(be32(png, at + 8));
            h = static_cast<int>(be32(png, at + 12));
            // Only bit depth 8 with colour type 0, plain greyscale, is accepted.
            if (png[at + 16] != 8 || png[at + 17] != 0)
                return false;
        } else if (type == "IDAT") {
            idat += png.substr(at + 8, len);
        }
        at += 12 + len;
    }
    // Each row carries one filter byte before its w pixels, hence (w + 1) * h bytes; w and h keep
    // the caller's values if no IHDR came.
    std::vector<unsigned char> raw(static_cast<size_t>(w + 1) * h);
    uLongf n = raw.size();
    // uncompress fails when the data need more room than raw, and a shorter result is refused by
    // the size check.
    if (uncompress(raw.data(), &n, reinterpret_cast<const Bytef *>(idat.data()), idat.size()) != Z_OK ||
        n != raw.size())
        return false;
    pix.clear();
    for (int y = 0; y < h; y++) {
        // Only filter type 0 is accepted, so the bytes after it are the pixels themselves.
        if (raw[static_cast<size_t>(y) * (w + 1)] != 0)
            return false;
        pix.insert(pix.end(), raw.begin() + y * (w + 1) + 1, raw.begin() + (y + 1) * (w + 1));
    }
    return true;
}

} // namespace

TEST(Fsegen, PngWriterGivesAValidImage)
{
    std::vector<unsigned char> pix(300 * 250);
    for (size_t i = 0; i < pix.size(); i++)
        pix[i] = static_cast<unsigned char>(i * 7 % 251);
    int w = 0, h = 0;
    std::vector<unsigned char> back;
    ASSERT_TRUE(decode_png(png_gray8(300, 250, pix.data()), w, h, back));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 250);
    EXPECT_EQ(back, pix);
}

// The experiment is resorted by echosort_main, with zeltsystem pointing at the scratch system
// directory, before it is viewed.
TEST(Fsegen, ViewShowsThePhantomOfAResortedExperiment)
{
    Scratch t;
    fsegen_spec s;
    s.np = 128;
    s.nv = 64;
    s.ns = 2;
    s.nvol = 2;
    std::string err, dir = (t.root / "v").string();
    ASSERT_EQ(fsegen_experiment(dir, t.tablib().string(), s, &err), 0) << err;
    const char *old = std::getenv("zeltsystem");
    // The old value is saved so that the variable is put back, or removed, for later tests
    // whatever the run returns.
    std::string saved = old ? old : "";
    ::setenv("zeltsystem", t.sys().c_str(), 1);
    std::string a0 = "echosort", a1 = dir;
    // argv needs writable char pointers, so the strings' own buffers are passed, ending in a null
    // entry as main expects.
    char *argv[] = {a0.data(), a1.data(), nullptr};
    int rc = echosort_main(2, argv);
    if (old)
        ::setenv("zeltsystem", saved.c_str(), 1);
    else
        ::unsetenv("zeltsystem");
    ASSERT_EQ(rc, 0);
    std::string png = (t.root / "v.png").string();
    ASSERT_EQ(fsegen_view(dir, 1, 1, 1, png, &err), 0) << err;
    int w = 0, h = 0;
    std::vector<unsigned char> pix;
    ASSERT_TRUE(decode_png(slurp(png), w, h, pix));
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 64);
    // The centre holds 0.55, the brightest spot 1.3 (the small round
    // ellipse in both larger ones), plus some ringing: about 0.4 of white;
    // outside the object it is dark.
    int centre = pix[static_cast<size_t>(32 * 64 + 32)];
    // About 0.4 of white is about 102 of 255; the bounds 80 to 140 leave room for ringing.
    EXPECT_GT(centre, 80);
    EXPECT_LT(centre, 140);
    // Two corners of the image lie outside the object and must be near black.
    EXPECT_LT(pix[0], 15);
    EXPECT_LT(pix[static_cast<size_t>(63 * 64 + 63)], 15);
    // A slice or volume the file does not hold is refused.
    EXPECT_EQ(fsegen_view(dir, 2, 0, 1, png, &err), -1);
    EXPECT_NE(err.find("2 slices and 2 volumes"), std::string::npos) << err;
}

TEST(Fsegen, CommandLine)
{
    Scratch t;
    std::string out = (t.root / "c").string(), tablib = t.tablib().string();
    // Builds a writable argv from the strings, ending in a null entry, and calls the tool's main
    // directly.
    auto run = [](std::vector<std::string> a) {
        std::vector<char *> argv;
        for (auto &x : a)
            argv.push_back(x.data());
        argv.push_back(nullptr);
        return fsegen_main(static_cast<int>(a.size()), argv.data());
    };
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"fsegen"}, 2},                                               // no -o
        {{"fsegen", "-o", out, "-np"}, 2},                             // a value missing
        {{"fsegen", "-o", out, "-np", "x12"}, 2},                      // not a number
        {{"fsegen", "-o", out, "-bogus", "1"}, 2},                     // unknown option
        {{"fsegen", "-view", out}, 2},                                 // -view without -png
        {{"fsegen", "-o", out, "-tablib", tablib, "-nv", "60"}, 1},    // nv not whole trains
        {{"fsegen", "-o", out, "-tablib", tablib, "-np", "32", "-nv", "16", "-etl", "4", "-nav", "-t2", "0.1"}, 0},
    };
    for (const auto &c : cases) {
        ::unsetenv("zeltsystem");
        EXPECT_EQ(run(c.args), c.status) << c.args.size();
    }
    // With etl 4 and no -eff option, the effective echo in the name is 4 too.
    EXPECT_TRUE(fs::exists(t.tablib() / "fse16nav_4_4"));
    FidReader r;
    ASSERT_EQ(r.open(out + "/fid"), 0) << r.error();
    // 16 lines plus one navigator train of 4 give 20 traces per slice, times 2 slices.
    EXPECT_EQ(r.head().ntraces, 2 * 20);
}
