// spirecon on phantom data made by spiralgen: images against the phantom,
// orientation, field map, navigator, subtraction, 3D, and the error paths.
#include "spiral_testutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace spiraltest;

// The field of view (cm) given to spiralgen. At 64 pixels one pixel is 24/64 = 0.375 cm, the delta
// passed to draw.
constexpr double kGfov = 24.0;

// A 64-pixel matrix with 16 interleaves. The tests change only what they check.
spiralgen_spec small_spec()
{
    spiralgen_spec s;
    s.rawimsize = 64;
    s.nl = 16;
    s.gfov = kGfov;
    return s;
}

// Each data set writes raw data and a header into its own scratch directory. out is the base name
// that spirecon adds ".slice.frame" suffixes to. A failed write is only recorded, and the test
// goes on to fail when it reads the images.
struct DataSet {
    TempDir dir;
    std::string raw, hdr, out;
    explicit DataSet(const spiralgen_spec &s)
    {
        raw = dir / "raw";
        hdr = dir / "hdr";
        out = dir / "img";
        std::string err;
        EXPECT_EQ(sg_write(s, raw, hdr, &err), 0) << err;
    }
};

std::string read_text(const std::string &path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<char> all_pixels(int npix) { return std::vector<char>(static_cast<size_t>(npix) * npix, 1); }

// The n-th number (0-based) after the text key in the output.
double find_number(const std::string &text, const std::string &key, int n = 0)
{
    const size_t at = text.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in " << text;
        return 0;
    }
    const char *p = text.c_str() + at + key.size();
    double v = 0;
    for (int k = 0; k <= n; k++) {
        char *end;
        v = std::strtod(p, &end);
        if (end == p) {
            ADD_FAILURE() << "no number " << n << " after " << key << " in " << text;
            return 0;
        }
        p = end;
    }
    return v;
}

TEST(SpiralRecon, PhantomInBothOrientationsSlicesAndRepetitions)
{
    for (int imrot : {0, 3}) {
        spiralgen_spec s = small_spec();
        s.nslc = 2;
        s.reps = 2;
        s.imrot = imrot;
        s.noise = 3;
        DataSet d(s);
        // The argument list is what the tests treat as a normal run: float output, progress
        // printing off, then raw, header and output base.
        const RunResult r = run_spirecon({"-float", "-print", "0", d.raw, d.hdr, d.out});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Starting 2d spiral recon \n"), std::string::npos);
        EXPECT_NE(r.out.find("\nDone!!\n"), std::string::npos);
        EXPECT_EQ(r.err, "");
        std::vector<char> pure;
        // The mask keeps pixels inside the object whose 16 sample points agree, so edge blur does
        // not count against the reconstruction.
        const std::vector<double> truth = draw(sg_default_phantom(kGfov), imrot, 64, kGfov / 64, &pure);
        const std::vector<char> mask = object_mask(truth, pure);
        // The same phantom drawn in the other orientation. It must fit badly, which shows that
        // orientation is actually tested.
        const std::vector<double> wrong = draw(sg_default_phantom(kGfov), imrot == 3 ? 0 : 3, 64, kGfov / 64);
        double scale[2] = {0, 0};
        for (int sl = 1; sl <= 2; sl++)
            for (int fr = 1; fr <= 2; fr++) {
                char name[32];
                // Two slices and two repetitions give img.SS.FFFF, for example img.02.0001 for
                // slice 2 of repetition 1.
                std::snprintf(name, sizeof name, "img.%02d.%04d", sl, fr);
                const std::vector<double> img = read_image(d.dir / name, 64, true);
                ASSERT_FALSE(img.empty());
                const double e = nrmse(img, truth, mask);
                EXPECT_LT(e, 0.1) << name << " imrot " << imrot;
                EXPECT_GT(correlation(img, truth, mask), 0.98) << name;
                // The other orientation does not fit.
                EXPECT_GT(nrmse(img, wrong, all_pixels(64)), 0.5) << name;
                // For every orientation but 3, the first output row is all zeros, matching the row
                // draw leaves empty.
                if (imrot != 3) {
                    for (int c = 0; c < 64; c++)
                        EXPECT_EQ(img[c], 0.0) << "row 0 column " << c;
                }
                // The least-squares gain of truth onto the image, at / aa with aa the sum of truth
                // squared. The last repetition of each slice is the one kept.
                double at = 0, aa = 0;
                for (size_t k = 0; k < img.size(); k++)
                    if (mask[k]) {
                        at += img[k] * truth[k];
                        aa += truth[k] * truth[k];
                    }
                scale[sl - 1] = at / aa;
            }
        // The slices carry the generator's intensities.
        EXPECT_NEAR(scale[1] / scale[0], sg_image_scale(s, 1, 0) / sg_image_scale(s, 0, 0), 0.02);
    }
}

TEST(SpiralRecon, EveryEchoSliceAndRepetitionFromItsOwnViews)
{
    spiralgen_spec s = small_spec();
    s.nslc = 2;
    s.necho = 3;
    s.reps = 2;
    s.extra_rep = 2;   // repetition 2 differs from repetition 1
    DataSet d(s);
    run_spirecon({"-float", "-print", "0", "-navc", "0", d.raw, d.hdr, d.out});
    std::vector<char> pure;
    std::vector<sg_ellipse> with_extra = sg_default_phantom(kGfov);
    with_extra.push_back(sg_extra_ellipse(kGfov));
    double ref = 0;
    for (int fr = 1; fr <= 2; fr++) {
        // Repetition 1 holds the plain phantom and repetition 2 adds the extra ellipse. "other" is
        // the wrong one for each, so an image built from the wrong repetition's views would fit it
        // better.
        const auto truth = draw(fr == 1 ? sg_default_phantom(kGfov) : with_extra, 0, 64, kGfov / 64, &pure);
        const auto other = draw(fr == 2 ? sg_default_phantom(kGfov) : with_extra, 0, 64, kGfov / 64);
        const auto mask = object_mask(truth, pure);
        for (int sl = 1; sl <= 2; sl++)
            for (int e = 1; e <= 3; e++) {
                char n[32];
                // With several echoes the name gains an echo field first: img.EE.SS.FFFF.
                std::snprintf(n, sizeof n, "img.%02d.%02d.%04d", e, sl, fr);
                const auto img = read_image(d.dir / n, 64, true);
                EXPECT_LT(nrmse(img, truth, mask), 0.1) << n;
                EXPECT_GT(nrmse(img, other, mask), 1.5 * nrmse(img, truth, mask)) << n;
                double at = 0, tt = 0;
                for (size_t k = 0; k < img.size(); k++)
                    if (mask[k]) {
                        at += img[k] * truth[k];
                        tt += truth[k] * truth[k];
                    }
                // ref is the gain of the first image read (echo 1, slice 1, repetition 1). Every
                // level is compared with it, against the generator's scale ratio for that slice
                // and echo.
                if (ref == 0)
                    ref = at / tt;
                EXPECT_NEAR(at / tt / ref, sg_image_scale(s, sl - 1, e - 1) / sg_image_scale(s, 0, 0), 0.02) << n;
            }
    }
}

TEST(SpiralRecon, ImtranGivesMirrorImages)
{
    std::vector<double> img[2];
    for (int t : {0, 1}) {
        spiralgen_spec s = small_spec();
        s.imtran = t;
        DataSet d(s);
        run_spirecon({"-float", "-print", "0", d.raw, d.hdr, d.out});
        img[t] = read_image(d.dir / "img.01.0001", 64, true);
        ASSERT_FALSE(img[t].empty());
    }
    std::vector<double> mirrored(img[1].size(), 0.0);
    std::vector<char> rows(img[1].size(), 0);
    // Row 0 is the row of zeros and is left out. The remaining rows pair r with 64 - r, so 1 goes
    // with 63 and 32 stays in place.
    for (int r = 1; r < 64; r++)
        for (int c = 0; c < 64; c++) {
            mirrored[r * 64 + c] = img[1][(64 - r) * 64 + c];
            rows[r * 64 + c] = 1;
        }
    EXPECT_GT(correlation(img[0], mirrored, rows), 0.995);
    // Unmirrored, the images must differ, so the phantom itself is not symmetric under this flip.
    EXPECT_LT(correlation(img[0], img[1], rows), 0.9);
}

TEST(SpiralRecon, IntegerOutputKeepsTheLow16BitsOfSaturatedValues)
{
    spiralgen_spec s = small_spec();
    DataSet d(s);
    // The float run writes img and img_i. The integer run that follows writes the same names with
    // 2-byte values.
    run_spirecon({"-float", "-print", "0", "-scale", "40", "-imgtype", "5", d.raw, d.hdr, d.out});
    const std::vector<double> f = read_image(d.dir / "img.01.0001", 64, true);
    const std::vector<double> fr = read_image(d.dir / "img_i.01.0001", 64, true);
    run_spirecon({"-print", "0", "-scale", "40", "-imgtype", "5", d.raw, d.hdr, d.out});
    const std::vector<double> i = read_image(d.dir / "img.01.0001", 64, false);
    const std::vector<double> ir = read_image(d.dir / "img_i.01.0001", 64, false);
    ASSERT_EQ(f.size(), i.size());
    int wrapped = 0, mismatches = 0;
    for (size_t k = 0; k < f.size(); k++) {
        for (auto [fv, iv] : {std::pair{f[k], i[k]}, std::pair{fr[k], ir[k]}}) {
            // The expected integer truncates toward zero and keeps the low 16 bits as signed. For
            // example, 40000.7 becomes 40000, then 0x9c40, which is -25536.
            const long long t = static_cast<long long>(std::trunc(fv));
            const int16_t expect = static_cast<int16_t>(static_cast<uint16_t>(t & 0xffff));
            if (expect != iv)
                mismatches++;
        }
        if (f[k] > 32767)
            wrapped++;
    }
    EXPECT_GT(wrapped, 100);           // the scale does push values past 16 bits
    // Values a rounding step from an integer can truncate differently in the two runs, so a few
    // mismatches are allowed.
    EXPECT_LE(mismatches, 40);         // float rounding at integer boundaries only
}

TEST(SpiralRecon, ZoomMagnifiesTheObject)
{
    spiralgen_spec s = small_spec();
    s.ellipses = {{0.5, -0.8, 4.0, 3.0, 10, 1.0}, {1.5, 0.5, 1.2, 0.8, 20, 0.6}};
    DataSet d(s);
    run_spirecon({"-float", "-print", "0", "-zoomf", "2", d.raw, d.hdr, d.out});
    const std::vector<double> img = read_image(d.dir / "img.01.0001", 64, true);
    std::vector<char> pure;
    // Zoom 2 halves the pixel to 0.1875 cm, so the truth is drawn at that size. At the plain pixel
    // size the fit must fail.
    const std::vector<double> truth = draw(s.ellipses, 0, 64, kGfov / 64 / 2, &pure);
    EXPECT_LT(nrmse(img, truth, object_mask(truth, pure)), 0.1);
    const std::vector<double> unzoomed = draw(s.ellipses, 0, 64, kGfov / 64, &pure);
    EXPECT_GT(nrmse(img, unzoomed, all_pixels(64)), 0.5);
}

TEST(SpiralRecon, ImageShiftMovesTheContent)
{
    spiralgen_spec s = small_spec();
    DataSet d(s);
    run_spirecon({"-float", "-print", "0", d.raw, d.hdr, d.out});
    const std::vector<double> plain = read_image(d.dir / "img.01.0001", 64, true);
    spiralgen_spec t = s;
    t.xoff = 4;
    t.yoff = -6;
    DataSet e(t);
    run_spirecon({"-float", "-print", "0", e.raw, e.hdr, e.out});
    const std::vector<double> moved = read_image(e.dir / "img.01.0001", 64, true);
    // xoff moves the content down the output rows, yoff along the columns
    // (to the left for a negative value). The deapodisation stays in place,
    // so the fit is close but not exact.
    auto shifted = [&](int dr, int dc, std::vector<char> &mask) {
        std::vector<double> expect(plain.size(), 0.0);
        mask.assign(plain.size(), 0);
        // Row 0 is skipped, and the mask keeps only pixels whose source lies in rows 1 to 63 of
        // the image.
        for (int r = 1; r < 64; r++)
            for (int c = 0; c < 64; c++) {
                const int r0 = r - dr, c0 = c - dc;
                if (r0 < 1 || r0 >= 64 || c0 < 0 || c0 >= 64)
                    continue;
                expect[r * 64 + c] = plain[r0 * 64 + c0];
                mask[r * 64 + c] = 1;
            }
        return expect;
    };
    std::vector<char> mask;
    // With xoff 4 and yoff -6, content moves 4 rows down and 6 columns left, so moved at (r, c)
    // matches plain at (r - 4, c + 6).
    const auto right = shifted(4, -6, mask);
    EXPECT_GT(correlation(moved, right, mask), 0.95);
    // The negated shift in either direction, and no shift at all, must each correlate poorly.
    for (auto [dr, dc] : {std::pair{-4, -6}, std::pair{4, 6}, std::pair{0, 0}}) {
        const auto wrong = shifted(dr, dc, mask);
        EXPECT_LT(correlation(moved, wrong, mask), 0.6) << dr << " " << dc;
    }
}

TEST(SpiralRecon, PhaseRealImaginaryAndScale)
{
    spiralgen_spec s = small_spec();
    s.phase0 = 1.0;
    DataSet d(s);
    // -imgtype 15 writes magnitude, phase (suffix p), and the img_i and img_q parts. The second
    // run uses scale 2 under the base name x2.
    run_spirecon({"-float", "-print", "0", "-imgtype", "15", d.raw, d.hdr, d.out});
    run_spirecon({"-float", "-print", "0", "-imgtype", "15", "-scale", "2", d.raw, d.hdr, d.dir / "x2"});
    const auto mag = read_image(d.dir / "img.01.0001", 64, true);
    const auto ph = read_image(d.dir / "img.01.0001p", 64, true);
    const auto re = read_image(d.dir / "img_i.01.0001", 64, true);
    const auto im = read_image(d.dir / "img_q.01.0001", 64, true);
    const auto mag2 = read_image(d.dir / "x2.01.0001", 64, true);
    const auto ph2 = read_image(d.dir / "x2.01.0001p", 64, true);
    std::vector<char> pure;
    const auto truth = draw(sg_default_phantom(kGfov), 0, 64, kGfov / 64, &pure);
    const auto mask = object_mask(truth, pure);
    for (int c = 0; c < 64; c++)
        EXPECT_EQ(ph[c], 3142.0);   // the row of zeros
    for (size_t k = 0; k < mag.size(); k++) {
        // The magnitude must equal the length of (img_i, img_q), to a tolerance that grows with
        // the value.
        EXPECT_NEAR(mag[k], std::hypot(re[k], im[k]), 1e-3 * (1 + mag[k]));
        EXPECT_NEAR(mag2[k], 2 * mag[k], 1e-3 * (1 + mag[k]));
        EXPECT_EQ(ph2[k], ph[k]);   // the phase is not scaled
        if (mask[k] && truth[k] > 0.5) {
            // phase0 1.0 rad must come back as about 1000 where the object is bright.
            EXPECT_NEAR(ph[k], 1000.0, 40.0) << k;   // the object's phase in milliradians
        }
    }
}

TEST(SpiralRecon, SliceRangeOptions)
{
    spiralgen_spec s = small_spec();
    s.nslc = 4;
    DataSet d(s);
    run_spirecon({"-print", "0", "-sl1", "2", "-sl2", "3", d.raw, d.hdr, d.out});
    for (int sl = 1; sl <= 4; sl++) {
        char name[32];
        std::snprintf(name, sizeof name, "img.%02d.0001", sl);
        // -sl1 2 -sl2 3 writes slices 2 and 3 only.
        EXPECT_EQ(exists(d.dir / name), sl == 2 || sl == 3) << name;
    }
    DataSet e(s);
    run_spirecon({"-print", "0", "-sl1", "3", "-sl2", "3", e.raw, e.hdr, e.out});
    int files = 0;
    for (const auto &f : std::filesystem::directory_iterator(e.dir.path))
        files += f.path().filename().string().rfind("img.", 0) == 0;
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(exists(e.dir / "img.03.0001"));
}

TEST(SpiralRecon, ProgressAndHeaderEcho)
{
    spiralgen_spec s = small_spec();
    s.reps = 2;
    DataSet d(s);
    const RunResult r = run_spirecon({d.raw, d.hdr, d.out});
    // With printing at its default level, the header echo is the very first thing written.
    EXPECT_EQ(r.out.rfind("nsamp=", 0), 0u);
    EXPECT_NE(r.out.find("rawimsize=64\n"), std::string::npos);
    EXPECT_NE(r.out.find("dts=4.000000\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n nsamp = "), std::string::npos);
    EXPECT_NE(r.out.find(" mpsR1=11 mpsR2=15 mpsTG=66 mpsFREQ=638704000\n"), std::string::npos);
    EXPECT_NE(r.out.find("Generating navcor ref 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("Slice 1    echo 1\n"), std::string::npos);
    // The progress line names each image as it is written; here it is the second repetition's.
    EXPECT_NE(r.out.find("Gridding .. 2DFT .. Writing image " + d.out + ".01.0002 .. max = "),
              std::string::npos);
    const RunResult q = run_spirecon({"-print", "0", d.raw, d.hdr, d.out});
    EXPECT_EQ(q.out.find("Slice"), std::string::npos);
    EXPECT_EQ(q.out.find("nsamp = "), std::string::npos);
    // -print 0 removes the progress lines but not the header echo, which still carries "nsamp=".
    EXPECT_NE(q.out.find("nsamp="), std::string::npos);  // the echo is unconditional
}

TEST(SpiralFieldMap, UniformOffResonanceComesBackAsFoff)
{
    spiralgen_spec s = small_spec();
    s.necho = 2;
    s.mapdt = 1000;
    s.bmapflag = 1;
    s.f0 = 150;
    DataSet d(s);
    const std::string cwd = std::filesystem::current_path();
    // The map is written as B0... in the working directory, so the runs happen inside the scratch
    // directory. The directory is restored right after, before any check runs.
    std::filesystem::current_path(d.dir.path);
    const RunResult r = run_spirecon({"-float", d.raw, d.hdr, d.out});
    // -b0map 0 runs without the map, writing under the base name "plain", for the blurred
    // comparison.
    const RunResult plain = run_spirecon({"-float", "-print", "0", "-b0map", "0", d.raw, d.hdr, d.dir / "plain"});
    std::filesystem::current_path(cwd);
    EXPECT_NEAR(find_number(r.out, "foff = "), 150.0, 2.0) << r.out;
    EXPECT_NEAR(find_number(r.out, "wx, wy = "), 0.0, 1.0);
    // The map under "B0" in the working directory, the images of both echoes.
    const auto map = read_image(d.dir / "B0.01.01.0001", 64, true);
    std::vector<char> pure;
    const auto truth = draw(sg_default_phantom(kGfov), 0, 64, kGfov / 64, &pure);
    const auto mask = object_mask(truth, pure);
    int inside = 0;
    for (size_t k = 0; k < map.size(); k++)
        if (mask[k] && truth[k] > 0.5) {
            // Inside the object the map must read the 150 Hz put in by the generator.
            EXPECT_NEAR(map[k], 150.0, 5.0) << k;
            inside++;
        }
    EXPECT_GT(inside, 500);
    EXPECT_TRUE(exists(d.dir / "img.02.01.0001"));
    // Demodulated at foff, the image is that of the same object on
    // resonance; without the map it is not.
    spiralgen_spec on = s;
    on.f0 = 0;
    on.bmapflag = 0;
    DataSet ref(on);
    run_spirecon({"-float", "-print", "0", ref.raw, ref.hdr, ref.out});
    const auto want = read_image(ref.dir / "img.01.01.0001", 64, true);
    const auto fixed = read_image(d.dir / "img.01.01.0001", 64, true);
    const auto blurred = read_image(d.dir / "plain.01.01.0001", 64, true);
    // Demodulated at foff, the image must nearly equal an on-resonance reconstruction of the same
    // object. The plain run must fall short by a clear margin.
    EXPECT_LT(nrmse(fixed, want, all_pixels(64)), 0.01);
    EXPECT_GT(nrmse(blurred, want, all_pixels(64)), 0.03);
}

TEST(SpiralFieldMap, LinearOffResonanceComesBackAsSlopes)
{
    for (int imtran : {1, 0}) {
        spiralgen_spec s = small_spec();
        s.necho = 2;
        s.mapdt = 1000;
        s.bmapflag = 2;
        s.imtran = imtran;
        s.f0 = 20;
        s.fx = 15;
        s.fy = -10;
        DataSet d(s);
        const RunResult r = run_spirecon({"-float", d.raw, d.hdr, d.out});
        const double delta = kGfov / 64;
        // The plane's centre (row and column coordinate 0) lies half a pixel
        // before the image centre in both directions: x = -delta/2, y = +delta/2
        // for imtran 1 (x = +delta/2 for imtran 0).
        const double xc = imtran ? -delta / 2 : delta / 2;
        // With delta 0.375 and imtran 1, xc is -0.1875, so foff is 20 - 2.8125 - 1.875 = 15.31.
        // With imtran 0 it is 20 + 2.8125 - 1.875 = 20.94.
        EXPECT_NEAR(find_number(r.out, "foff = "), 20 + 15 * xc - 10 * delta / 2, 1.5);
        // The slopes come back as phase per pixel: 2π·15·0.375 ≈ 35.3 and 2π·10·0.375 ≈ 23.6. The
        // second is positive even though fy is -10.
        EXPECT_NEAR(find_number(r.out, "wx, wy = "), 2 * M_PI * 15 * delta, 1.5);
        EXPECT_NEAR(find_number(r.out, "wx, wy = ", 1), 2 * M_PI * 10 * delta, 1.5);
        // bmapflag 2: the map and the magnitude, nothing else.
        std::vector<std::string> names;
        for (const auto &f : std::filesystem::directory_iterator(d.dir.path))
            names.push_back(f.path().filename());
        std::sort(names.begin(), names.end());
        // Without a change of directory, the map lands next to the images under the output base,
        // as img.B0.01.01.0001.
        EXPECT_EQ(names, (std::vector<std::string>{"hdr", "img.01.01.0001", "img.B0.01.01.0001", "raw"}));
        std::vector<char> pure;
        const auto truth = draw(sg_default_phantom(kGfov), 0, 64, delta, &pure);
        const auto mag = read_image(d.dir / "img.01.01.0001", 64, true);
        EXPECT_GT(correlation(mag, truth, all_pixels(64)), 0.85);
    }
}

TEST(SpiralFieldMap, OptionValueThreeWritesTheMapOnly)
{
    spiralgen_spec s = small_spec();
    s.necho = 2;
    s.mapdt = 1000;
    DataSet d(s);
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(d.dir.path);
    // -b0map 3 writes only the map. No image follows, yet the run still reaches "Done!!".
    const RunResult r = run_spirecon({"-print", "0", "-b0map", "3", d.raw, d.hdr, d.out});
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(exists(d.dir / "B0.01.01.0001"));
    EXPECT_FALSE(exists(d.dir / "img.01.01.0001"));
    EXPECT_NE(r.out.find("Done!!"), std::string::npos);
}

TEST(SpiralNavigator, RemovesAPerViewPhaseDrift)
{
    spiralgen_spec s = small_spec();
    s.reps = 3;
    s.drift = 2.5;
    DataSet d(s);
    run_spirecon({"-float", "-print", "0", d.raw, d.hdr, d.out});
    run_spirecon({"-float", "-print", "0", "-navc", "0", d.raw, d.hdr, d.dir / "raw_nonav"});
    std::vector<char> pure;
    const auto truth = draw(sg_default_phantom(kGfov), 0, 64, kGfov / 64, &pure);
    const auto mask = object_mask(truth, pure);
    for (int fr = 1; fr <= 3; fr++) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, "img.01.%04d", fr);
        std::snprintf(b, sizeof b, "raw_nonav.01.%04d", fr);
        EXPECT_LT(nrmse(read_image(d.dir / a, 64, true), truth, mask), 0.1) << a;
        // The same data without -navc's default keeps the drift and misses the phantom by more
        // than 0.2.
        EXPECT_GT(nrmse(read_image(d.dir / b, 64, true), truth, mask), 0.2) << b;
    }
}

TEST(SpiralSubtraction, SameInterleaveOfTheGivenRepetition)
{
    spiralgen_spec s = small_spec();
    s.reps = 3;
    s.nslc = 2;
    s.necho = 2;
    s.extra_rep = 3;
    DataSet d(s);
    // -subk 1 subtracts repetition 1 from each repetition, interleave by interleave.
    const RunResult r = run_spirecon({"-float", "-print", "0", "-subk", "1", d.raw, d.hdr, d.out});
    EXPECT_NE(r.out.find("Done!!"), std::string::npos) << r.err;
    std::vector<char> pure;
    const std::vector<sg_ellipse> extra = {sg_extra_ellipse(kGfov)};
    const auto truth = draw(extra, 0, 64, kGfov / 64, &pure);
    for (int e = 1; e <= 2; e++)
        for (int sl = 1; sl <= 2; sl++) {
            for (int fr = 1; fr <= 2; fr++) {
                char n[32];
                std::snprintf(n, sizeof n, "img.%02d.%02d.%04d", e, sl, fr);
                const auto img = read_image(d.dir / n, 64, true);
                // Repetitions 1 and 2 hold the same object, so no pixel of their difference may
                // rise above zero.
                EXPECT_EQ(*std::max_element(img.begin(), img.end()), 0.0) << n;
            }
            char n[32];
            std::snprintf(n, sizeof n, "img.%02d.%02d.0003", e, sl);
            const auto img = read_image(d.dir / n, 64, true);
            std::vector<char> mask(img.size());
            for (size_t k = 0; k < mask.size(); k++)
                mask[k] = pure[k];   // the whole field: the rest must be empty
            EXPECT_LT(nrmse(img, truth, mask), 0.2) << n;
        }
}

TEST(SpiralRecon, ReceiverOffsetAndBaseline)
{
    spiralgen_spec s = small_spec();
    s.frcvr = 120;
    DataSet a(s);
    s.dc_re = 400;
    s.dc_im = -300;
    // b keeps frcvr 120 and adds the baseline, so it differs from a only in the baseline. That
    // baseline must barely change the image.
    DataSet b(s);
    run_spirecon({"-float", "-print", "0", a.raw, a.hdr, a.out});
    run_spirecon({"-float", "-print", "0", b.raw, b.hdr, b.out});
    const auto ia = read_image(a.dir / "img.01.0001", 64, true);
    const auto ib = read_image(b.dir / "img.01.0001", 64, true);
    std::vector<char> pure;
    const auto truth = draw(sg_default_phantom(kGfov), 0, 64, kGfov / 64, &pure);
    const auto mask = object_mask(truth, pure);
    EXPECT_LT(nrmse(ia, truth, mask), 0.1);
    EXPECT_LT(nrmse(ib, truth, mask), 0.1);
    EXPECT_GT(correlation(ia, ib, all_pixels(64)), 0.99);
}

TEST(SpiralRecon, MaxwellTermIsZeroWithoutGeometry)
{
    spiralgen_spec s = small_spec();
    DataSet d(s);
    run_spirecon({"-print", "0", d.raw, d.hdr, d.out});
    run_spirecon({"-print", "0", "-maxwell", "1", d.raw, d.hdr, d.dir / "mx"});
    // The 2-byte images must match exactly, so the Maxwell option changes nothing when the header
    // gives no geometry.
    EXPECT_EQ(read_image(d.dir / "img.01.0001", 64, false), read_image(d.dir / "mx.01.0001", 64, false));
}

TEST(Spiral3d, PlanesOfTheStack)
{
    spiralgen_spec s = small_spec();
    s.recotype = 2;
    // 8 partitions in echo trains of 2, giving files img.ZZZ.FFFF with a three-digit plane number.
    s.zres = 8;
    s.etl = 2;
    s.reps = 2;
    DataSet d(s);
    const RunResult r = run_spirecon({"-float", d.raw, d.hdr, d.out});
    EXPECT_NE(r.out.find("Starting 3d spiral recon \n"), std::string::npos);
    EXPECT_NE(r.out.find("\nSlice 8\n"), std::string::npos);
    std::vector<char> pure;
    const auto truth = draw(sg_default_phantom(kGfov), 0, 64, kGfov / 64, &pure);
    const auto mask = object_mask(truth, pure);
    double ref = 0;
    for (int fr = 1; fr <= 2; fr++)
        for (int z = 0; z < 8; z++) {
            char n[32];
            std::snprintf(n, sizeof n, "img.%03d.%04d", z + 1, fr);
            const auto img = read_image(d.dir / n, 64, true);
            double at = 0, tt = 0;
            for (size_t k = 0; k < img.size(); k++)
                if (mask[k]) {
                    at += img[k] * truth[k];
                    tt += truth[k] * truth[k];
                }
            const double level = at / tt;
            // ref comes from plane 5 of repetition 1. Planes 1 to 4 of repetition 1 are read
            // before it is set, so only their shape is checked, not their level.
            if (z == 4 && fr == 1)
                ref = level;
            // Only planes the generator gives a positive level must show the phantom.
            if (sg_plane_scale(z, 8) > 0) {
                EXPECT_LT(nrmse(img, truth, mask), 0.1) << n;
            }
            if (ref > 0) {
                EXPECT_NEAR(level / ref, sg_plane_scale(z, 8) / sg_plane_scale(4, 8), 0.03) << n;
            }
        }
}

TEST(Spiral3d, SixPartitionsInTrainsOfTwoGiveEightPlanes)
{
    spiralgen_spec s = small_spec();
    s.recotype = 2;
    s.zres = 6;
    s.etl = 2;
    DataSet d(s);
    run_spirecon({"-print", "0", d.raw, d.hdr, d.out});
    std::vector<std::string> names;
    for (const auto &f : std::filesystem::directory_iterator(d.dir.path))
        names.push_back(f.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expect = {"hdr"};
    for (int z = 1; z <= 8; z++) {
        char n[32];
        std::snprintf(n, sizeof n, "img.%03d.0001", z);
        expect.push_back(n);
    }
    expect.push_back("raw");
    EXPECT_EQ(names, expect);
    // Another end slice than nslc stays the end slice.
    DataSet e(s);
    // With -sl2 3, plane 3 is the last one written.
    run_spirecon({"-print", "0", "-sl2", "3", e.raw, e.hdr, e.out});
    EXPECT_TRUE(exists(e.dir / "img.003.0001"));
    EXPECT_FALSE(exists(e.dir / "img.004.0001"));
}

struct ErrorCase {
    const char *what;
    std::vector<std::string> args;          // with RAW, HDR, OUT placeholders
    void (*edit)(spiralgen_spec &);
    // mangle runs after the data is written, to cut or edit the files.
    std::string (*mangle)(const DataSet &);  // changes files; returns "" or a name part
    const char *out_text;
    const char *err_text;
    bool done;
};

TEST(SpiralErrors, TableOfFailures)
{
    const ErrorCase cases[] = {
        {"missing value", {"RAW", "HDR", "OUT", "-print"}, nullptr, nullptr,
         "\nGeneral reconstruction for spep spiral data.", "", false},
        {"two names", {"RAW", "HDR"}, nullptr, nullptr, "General reconstruction", "", false},
        {"no header", {"RAW", "NOHDR", "OUT"}, nullptr, nullptr, "", "Can't open header ", false},
        {"no raw file", {"NORAW", "HDR", "OUT"}, nullptr, nullptr, "", "Can't open data file ", false},
        {"short raw file", {"RAW", "HDR", "OUT"}, nullptr,
         [](const DataSet &d) { std::filesystem::resize_file(d.raw, 1000); return std::string(); },
         "", "Short of data!\n", false},
        {"short 3D file", {"RAW", "HDR", "OUT"}, [](spiralgen_spec &s) { s.recotype = 2; s.zres = 4; },
         [](const DataSet &d) { std::filesystem::resize_file(d.raw, 50000); return std::string(); },
         "", "Short of 3D data!\n", false},
        {"slew", {"RAW", "HDR", "OUT"}, [](spiralgen_spec &) {},
         [](const DataSet &d) {
             std::string h = read_text(d.hdr);
             // Each header line holds a value, a tab and a name. Replacing the 3 characters of
             // "150" lowers gslew to 0.0001, too little for the readout.
             h.replace(h.find("150\tgslew"), 3, "0.0001");
             std::FILE *f = std::fopen(d.hdr.c_str(), "w");
             std::fputs(h.c_str(), f);
             std::fclose(f);
             return std::string();
         },
         "genspiral failed!\n", "slew limited readout too long", false},
        {"recotype", {"RAW", "HDR", "OUT"}, [](spiralgen_spec &s) { s.recotype = 5; }, nullptr,
         "\nSorry, I don't recognize this data file \n", "", true},
        {"interleaves", {"RAW", "HDR", "OUT"}, nullptr,
         [](const DataSet &d) {
             std::string h = read_text(d.hdr);
             // Setting nl to 200 asks for more interleaves than the data has, and the error names
             // that count.
             h.replace(h.find("16\tnl"), 2, "200");
             std::FILE *f = std::fopen(d.hdr.c_str(), "w");
             std::fputs(h.c_str(), f);
             std::fclose(f);
             return std::string();
         },
         "", "200 interleaves", false},
        {"npix", {"-npix", "100", "RAW", "HDR", "OUT"}, nullptr, nullptr, "", "power of 2", false},
        {"long name", {"RAW", "HDR", "LONGOUT"}, nullptr, nullptr, "", "at most 119", false},
        {"output directory", {"RAW", "HDR", "NODIR"}, nullptr, nullptr, "", "Can't open ", false},
    };
    for (const ErrorCase &k : cases) {
        spiralgen_spec s = small_spec();
        if (k.edit)
            k.edit(s);
        DataSet d(s);
        if (k.mangle)
            k.mangle(d);
        std::vector<std::string> args;
        for (const std::string &a : k.args) {
            // The placeholders become paths in this case's scratch directory, so each case fails
            // on its own files.
            if (a == "RAW") args.push_back(d.raw);
            else if (a == "HDR") args.push_back(d.hdr);
            else if (a == "OUT") args.push_back(d.out);
            else if (a == "NOHDR") args.push_back(d.dir / "none.hdr");
            else if (a == "NORAW") args.push_back(d.dir / "none.raw");
            else if (a == "LONGOUT") args.push_back(d.dir / std::string(120, 'x'));
            else if (a == "NODIR") args.push_back(d.dir / "no/such/dir/img");
            else args.push_back(a);
        }
        const RunResult r = run_spirecon(args);
        // spirecon_run returns 0 on every one of these paths. The failures show only in the text,
        // and only the unknown recotype still reaches "Done!!".
        EXPECT_EQ(r.status, 0) << k.what;
        EXPECT_NE(r.out.find(k.out_text), std::string::npos) << k.what << ": " << r.out;
        EXPECT_NE(r.err.find(k.err_text), std::string::npos) << k.what << ": " << r.err;
        EXPECT_EQ(r.out.find("Done!!") != std::string::npos, k.done) << k.what;
        // Nothing half-written is left behind.
        for (const auto &f : std::filesystem::directory_iterator(d.dir.path))
            EXPECT_EQ(f.path().string().find(".partial"), std::string::npos) << f.path();
    }
}

} // namespace
