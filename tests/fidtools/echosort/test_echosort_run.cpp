// The echosort program on generated experiments: exact values, headers,
// procpar and backups; the navigator correction seen in the image; the
// failure table with the experiment left unchanged; awkward names.
#include "echosort/echosort.h"
#include "es_testutil.h"
#include "formats/fid.h"
#include "fsegen/fsegen.h"
#include "tools/fidgen.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>

using namespace estest;

namespace {

// Runs the echosort program against generated experiments and checks what it leaves in each
// experiment directory. Each test builds an experiment with fsegen_experiment inside a Scratch
// tree, may edit its fid, procpar or petable, runs the program through run_program and reads the
// results back with FidReader. The expected values come from fsegen_sample, with the odd-line DC
// correction and the Fermi weights worked out independently here. Failures are driven from one
// table: each case has a setup step, the arguments, the expected reason and message, and optional
// limits or an injected fault. Every failing case must leave the tree as it found it, unless the
// case is marked as changing files.
const std::string ECHOSORT = ECHOSORT_BIN;

// The spec has 16 lines in trains of 4 echoes, so it needs 4 trains. The ebytes argument picks 2-
// or 4-byte samples, and the two nonzero DC offsets make the odd-line correction visible.
fsegen_spec small_spec(int ebytes = 2)
{
    fsegen_spec s;
    s.np = 64;
    s.nv = 16;
    s.etl = 4;
    s.eff_echo = 2;
    s.ns = 3;
    s.nvol = 2;
    s.ebytes = ebytes;
    s.lvl = 1.25f;
    s.tlt = -0.75f;
    return s;
}

// A fid read back whole: the file header, then each block's header and its samples. The samples
// are interleaved real and imaginary values, traces one after another.
struct Fid {
    datafilehead head;
    std::vector<datablockhead> blocks;
    std::vector<std::vector<int32_t>> data;
};

// Reads blocks until read_block stops returning 1. An error string that is still empty afterwards
// means the loop ended at the end of the file, not on a failed read. The checks use EXPECT, so a
// file that fails to open still returns a partly filled Fid, and the caller goes on with it.
Fid read_fid(const fs::path &p)
{
    Fid f;
    FidReader r;
    EXPECT_EQ(r.open(p.string()), 0) << r.error();
    f.head = r.head();
    datablockhead bh;
    std::vector<int32_t> d;
    while (r.read_block(bh, d) == 1) {
        f.blocks.push_back(bh);
        f.data.push_back(d);
    }
    EXPECT_EQ(r.error(), "");
    return f;
}

// The value line after the name line of name gets value; the name line
// itself becomes new_name when given.
void set_entry(std::string &text, const std::string &name, const std::string &value, const std::string &new_name = "")
{
    // rfind picks the last line that starts with the name followed by a space. The name must
    // therefore not sit on the very first line. The value passed in must end with its own newline,
    // because the old newline is replaced along with the old value.
    size_t at = text.rfind("\n" + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    // For "\nns 1 1 ...\n1 3 \n", name_end is the newline that ends the name line and value_end is
    // the one that ends "1 3 ". The replacement covers "1 3 \n" including that newline.
    size_t name_end = text.find('\n', at + 1);
    size_t value_end = text.find('\n', name_end + 1);
    text.replace(name_end + 1, value_end + 1 - (name_end + 1), value);
    // The name line is replaced only after the value line. The earlier replacement lies after it,
    // so the offsets at and name_end stay valid.
    if (!new_name.empty())
        text.replace(at + 1, name_end + 1 - (at + 1), new_name + "\n");
}

// Worked example with dc 1.25: v = 3 gives 3 + 2.5 = 5.5, which truncates to 5. v = -3 gives -0.5,
// which truncates to 0 rather than -1.
double trunc_dc(int32_t v, float dc)
{
    // The odd-line correction: through single precision, plus twice the
    // offset, toward zero.
    return std::trunc(static_cast<double>(static_cast<float>(v)) + 2.0 * static_cast<double>(dc));
}

// Replaces only the first occurrence. The ASSERT leaves the function before writing anything when
// the text is absent.
void edit(const fs::path &p, const std::string &from, const std::string &to)
{
    std::string t = slurp(p);
    size_t at = t.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
    spit(p, t);
}

// The petable name carried in the generated procpar. It sits in the Scratch tablib, where the
// tests edit or remove it.
const std::string PETABLE = "fse16_4_2";

class EchosortRun : public ::testing::Test {
protected:
    Scratch tmp;

    // Each experiment is a directory under the fixture's Scratch root, named by the caller, and it
    // shares that Scratch's tablib.
    fs::path make(const std::string &name, const fsegen_spec &s)
    {
        fs::path dir = tmp.root / name;
        std::string err;
        EXPECT_EQ(fsegen_experiment(dir.string(), tmp.tablib().string(), s, &err), 0) << err;
        return dir;
    }
    // fsize and as are passed through to run_program unchanged; zero is the default for both.
    RunResult run(const std::vector<std::string> &args, long fsize = 0, long as = 0)
    {
        return run_program(ECHOSORT, args, tmp.sys(), fsize, as);
    }
};

// Without navigator and filters every output value is the phantom's k-space
// at its phase-encode line, plus the DC correction on odd lines.
TEST_F(EchosortRun, IntegerExactWithoutNavigator)
{
    // Both sample widths go through the same checks. Each gets its own experiment directory, so
    // the runs don't interfere.
    for (int ebytes : {2, 4}) {
        SCOPED_TRACE(ebytes);
        fsegen_spec s = small_spec(ebytes);
        fs::path dir = make("exact" + std::to_string(ebytes), s);
        // The untouched files are kept here so they can be compared with the .orig backups and
        // used as the base for the expected procpar.
        std::string fid0 = slurp(dir / "fid"), pp0 = slurp(dir / "procpar");
        RunResult r = run({dir.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;

        // The old files kept, the temporaries gone.
        EXPECT_EQ(slurp(dir / "fid.orig"), fid0);
        EXPECT_EQ(slurp(dir / "procpar.orig"), pp0);
        EXPECT_FALSE(fs::exists(dir / "echosort.temp"));
        EXPECT_FALSE(fs::exists(dir / "procpar.new"));
        // The rewritten fid must carry mode 0755; only the permission bits are compared.
        EXPECT_EQ(fs::status(dir / "fid").permissions() & fs::perms::all, static_cast<fs::perms>(0755));

        Fid in = read_fid(dir / "fid.orig");
        Fid f = read_fid(dir / "fid");
        const int nv = s.nv, ns = s.ns, nvol = s.nvol, n = s.np / 2;
        // One trace per block: nvol 2 × ns 3 × nv 16 = 96 blocks. With ebytes 2 each trace has 64
        // × 2 = 128 bytes, and a block 128 + 28 = 156.
        EXPECT_EQ(f.head.nblocks, nvol * ns * nv);
        EXPECT_EQ(f.head.ntraces, 1);
        EXPECT_EQ(f.head.np, s.np);
        EXPECT_EQ(f.head.ebytes, ebytes);
        EXPECT_EQ(f.head.tbytes, s.np * ebytes);
        EXPECT_EQ(f.head.bbytes, s.np * ebytes + 28);
        EXPECT_EQ(f.head.nbheaders, 1 + 8);
        EXPECT_EQ(f.head.vers_id, in.head.vers_id);
        EXPECT_EQ(f.head.status, in.head.status);
        ASSERT_EQ(f.blocks.size(), static_cast<size_t>(nvol * ns * nv));
        // The status, ctcount and scale of every output block must equal those of the last input
        // block. The DC offsets must be zero because the correction has already been applied to
        // the data.
        const datablockhead &last = in.blocks.back();
        for (size_t i = 0; i < f.blocks.size(); i++) {
            const datablockhead &b = f.blocks[i];
            // Block indexes count from 1 and are compared as int16_t.
            ASSERT_EQ(b.index, static_cast<int16_t>(i + 1));
            ASSERT_EQ(b.lvl, 0.0f);
            ASSERT_EQ(b.tlt, 0.0f);
            ASSERT_EQ(b.status, last.status);
            ASSERT_EQ(b.ctcount, last.ctcount);
            ASSERT_EQ(b.scale, last.scale);
        }
        // Output trace (p * nblocks + b) * ns + s holds line p of volume b, slice s.
        long bad = 0;
        for (int p = 0; p < nv; p++)
            for (int b = 0; b < nvol; b++)
                for (int sl = 0; sl < ns; sl++) {
                    // Worked index with nvol 2 and ns 3: line p 1, volume b 0, slice 2 lands at (1
                    // × 2 + 0) × 3 + 2 = 8.
                    const auto &tr = f.data[static_cast<size_t>((p * nvol + b) * ns + sl)];
                    for (int j = 0; j < n; j++) {
                        std::complex<double> z = fsegen_sample(s, sl, b, j, p - nv / 2);
                        auto re = static_cast<int32_t>(std::nearbyint(z.real()));
                        auto im = static_cast<int32_t>(std::nearbyint(z.imag()));
                        // Only odd lines get the correction: lvl goes to the real part and tlt to
                        // the imaginary part.
                        double want_re = p % 2 ? trunc_dc(re, s.lvl) : re;
                        double want_im = p % 2 ? trunc_dc(im, s.tlt) : im;
                        // Mismatches are counted rather than asserted one by one, so a wrong
                        // layout gives one failure instead of thousands.
                        bad += tr[2 * j] != want_re || tr[2 * j + 1] != want_im;
                    }
                }
        EXPECT_EQ(bad, 0);

        // procpar: the layout entries rewritten, every other line as before.
        std::string want = pp0;
        // Only these nine entries may change, and every other procpar line must match byte for
        // byte. The pss entry also has its name line rewritten.
        set_entry(want, "seqcon", "1 \"nscnn\" \n");
        set_entry(want, "ns", "1 1 \n");
        set_entry(want, "pss", "3 -1 0 1\n", "pss 1 1 1e+30 -1e+30 0 2 1 0 1 64");
        set_entry(want, "ni", "1 16 \n");
        set_entry(want, "nf", "1 1 \n");
        set_entry(want, "celem", "1 96 \n");     // 2 * ns 3 * nv 16
        set_entry(want, "arrayelem", "1 2 \n");  // 1 + 1
        set_entry(want, "arraydim", "1 96 \n");
        set_entry(want, "array", "1 \"\"\n");
        EXPECT_EQ(slurp(dir / "procpar"), want);
    }
}

// The whole standard output of a default run, with no filter arguments, is compared exactly.
// Standard error must stay empty.
TEST_F(EchosortRun, MessagesOfARun)
{
    fs::path dir = make("msgs", small_spec());
    RunResult r = run({dir.string()});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nECHOSORT: Reading procpar\n"
                     "ECHOSORT: processing with Fermi Filter=0 \n"
                     "ECHOSORT: The # of PE's are 16 \n"
                     "ECHOSORT: Data acquired with etl of 4 \n"
                     "ECHOSORT: Effective echo is 2 \n"
                     "ECHOSORT: Data acquired with esp = 0.012000\n"
                     "ECHOSORT: Data acquired with te = 0.024000\n"
                     "\nECHOSORT: Reading petable\n"
                     "ECHOSORT: Navigator flag = 0.\n"
                     "\nECHOSORT: Reading data\n"
                     "ECHOSORT: Uncompressing data \n"
                     "ECHOSORT: DC offsets 1.250000, -0.750000\n"
                     "\nECHOSORT: RESORTING PE ORDER (tabc)...\n"
                     "\nECHOSORT: DOING A DC CORRECTION...\n"
                     "ECHOSORT: Shifting data into short words.\n"
                     "\nECHOSORT: Writing data to file \n"
                     "\nECHOSORT finished successfully\n");
    EXPECT_EQ(r.err, "");
}

// The Fermi weight of line p, point k, from the filter's definition: the
// distance of the cell from the centre of the nv x np/2 grid.
double fermi_weight(int p, int k, int nv, int np)
{
    // i and j count cells away from the centre on both sides, so the two cells next to the centre
    // each get 1. For nv 16, p 0 gives i 8 and p 8 gives i 1.
    int i = p < nv / 2 ? nv / 2 - p : p - nv / 2 + 1;
    int j = k < np / 4 ? np / 4 - k : k - np / 4 + 1;
    double x = i / (nv / 2.0), y = j / (np / 4.0);
    // At the corner (p 0, k 0 with nv 16, np 64), x and y are both 1. The exponent is then 50 ×
    // 1.1 = 55, so the weight is about 1.3e-24 and the sample truncates to 0.
    return 1.0 / (1.0 + std::exp(50.0 * (x * x + y * y - 0.9)));
}

TEST_F(EchosortRun, FermiFilterAndPartialArguments)
{
    fsegen_spec s = small_spec(4);
    fs::path dir = make("fermi", s);
    // Only fermi given: the Wiener filter stays off and alpha at 0.10.
    RunResult r = run({dir.string(), "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ECHOSORT: processing with Fermi Filter=1 \n"), std::string::npos);
    EXPECT_EQ(r.out.find("Weiner"), std::string::npos);
    EXPECT_NE(r.out.find("\nECHOSORT: Generating FERMI FILTER...\n\nECHOSORT: Applying FERMI FILTER...\n"),
              std::string::npos);
    Fid f = read_fid(dir / "fid");
    long bad = 0;
    const int nv = s.nv, n = s.np / 2;
    for (int p = 0; p < nv; p++)
        for (int b = 0; b < s.nvol; b++)
            for (int sl = 0; sl < s.ns; sl++) {
                const auto &tr = f.data[static_cast<size_t>((p * s.nvol + b) * s.ns + sl)];
                for (int j = 0; j < n; j++) {
                    std::complex<double> z = fsegen_sample(s, sl, b, j, p - nv / 2);
                    double re = std::nearbyint(z.real()), im = std::nearbyint(z.imag());
                    // The DC correction is applied before the weight, and the weighted value is
                    // then truncated toward zero.
                    if (p % 2) {
                        re = trunc_dc(static_cast<int32_t>(re), s.lvl);
                        im = trunc_dc(static_cast<int32_t>(im), s.tlt);
                    }
                    double w = fermi_weight(p, j, nv, s.np);
                    bad += tr[2 * j] != std::trunc(re * w) || tr[2 * j + 1] != std::trunc(im * w);
                }
            }
    EXPECT_EQ(bad, 0);
    // The corners of k-space are gone, the centre kept.
    EXPECT_EQ(f.data[0][0], 0);
}

// Two block headers per block: the second one is carried along, the data
// come out as with one.
TEST_F(EchosortRun, TwoBlockHeaders)
{
    fsegen_spec s = small_spec();
    // Two experiments from one spec. The second gets its fid rewritten with two headers per block,
    // so the outputs of the two can be compared directly.
    fs::path one = make("one", s), two = make("two", s);
    Fid in = read_fid(two / "fid");
    fidgen_spec f;
    f.nblocks = in.head.nblocks;
    f.ntraces = in.head.ntraces;
    f.np = in.head.np;
    f.ebytes = in.head.ebytes;
    f.nbheaders = 2;
    f.lvl = s.lvl;
    f.tlt = s.tlt;
    f.status = in.head.status;
    // Copies every sample of the generated fid unchanged. Only the header layout differs between
    // the two files.
    f.value = [&in](int32_t b, int32_t t, int32_t i) {
        return in.data[static_cast<size_t>(b)][static_cast<size_t>(t * in.head.np + i)];
    };
    std::string err;
    ASSERT_EQ(fidgen_write_fid((two / "fid").string(), f, &err), 0) << err;
    ASSERT_EQ(run({one.string()}).status, 0);
    RunResult r = run({two.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Fid a = read_fid(one / "fid"), b = read_fid(two / "fid");
    // The count of block headers keeps the 8 added by the program, as in the one-header case (1 +
    // 8). Each block grows by two 28-byte headers, 56 bytes in all.
    EXPECT_EQ(b.head.nbheaders, 2 + 8);
    EXPECT_EQ(b.head.bbytes, b.head.tbytes + 56);
    EXPECT_EQ(b.head.nblocks, a.head.nblocks);
    EXPECT_TRUE(a.data == b.data);
}

// A petable that names one line twice leaves another without an echo: the
// later echo wins, the empty line is written as zeros (DC-corrected when odd).
TEST_F(EchosortRun, LineWithoutEchoIsZero)
{
    fsegen_spec s = small_spec();
    fs::path dir = make("dupe", s);
    // Train 1 echo 1 (step -4) takes the step of train 2 echo 1 (-3): line 4 stays empty.
    edit(tmp.tablib() / PETABLE, "t1 =\n-4 ", "t1 =\n-3 ");
    RunResult r = run({dir.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ECHOSORT: 1 phase-encode lines hold no echo of the petable; they are written as zeros.\n"),
              std::string::npos);
    Fid f = read_fid(dir / "fid");
    for (int b = 0; b < s.nvol; b++)
        for (int sl = 0; sl < s.ns; sl++) {
            const auto &empty = f.data[static_cast<size_t>((4 * s.nvol + b) * s.ns + sl)];
            EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](int32_t v) { return v == 0; }));
            // Line 5 holds the later echo of the two: train 2 echo 1, ky -3.
            const auto &l5 = f.data[static_cast<size_t>((5 * s.nvol + b) * s.ns + sl)];
            auto z = fsegen_sample(s, sl, b, 3, -3);
            EXPECT_EQ(l5[6], trunc_dc(static_cast<int32_t>(std::nearbyint(z.real())), s.lvl));
        }
}

// ---------------------------------------------------------- navigator

// Magnitude image of nv lines of n points (line p: ky = p - nv/2, point j:
// kx = j - n/2), by a direct 2-D DFT.
std::vector<double> image_of(const std::vector<std::vector<std::complex<double>>> &k)
{
    // Transforms the rows first into hyb, then the columns. Both use indices centred on n/2 and
    // nv/2, which costs nv·n² + n·nv² complex multiplications. Every row must have k[0].size()
    // points.
    const int nv = static_cast<int>(k.size()), n = static_cast<int>(k[0].size());
    const double TWO_PI = 2.0 * M_PI;
    std::vector<std::vector<std::complex<double>>> hyb(static_cast<size_t>(nv),
                                                       std::vector<std::complex<double>>(static_cast<size_t>(n)));
    for (int p = 0; p < nv; p++)
        for (int m = 0; m < n; m++) {
            std::complex<double> acc = 0;
            for (int j = 0; j < n; j++)
                acc += k[static_cast<size_t>(p)][static_cast<size_t>(j)] *
                       std::polar(1.0, TWO_PI * (j - n / 2) * (m - n / 2) / n);
            hyb[static_cast<size_t>(p)][static_cast<size_t>(m)] = acc;
        }
    std::vector<double> img(static_cast<size_t>(nv * n));
    for (int q = 0; q < nv; q++)
        for (int m = 0; m < n; m++) {
            std::complex<double> acc = 0;
            for (int p = 0; p < nv; p++)
                acc += hyb[static_cast<size_t>(p)][static_cast<size_t>(m)] *
                       std::polar(1.0, TWO_PI * (p - nv / 2) * (q - nv / 2) / nv);
            img[static_cast<size_t>(q * n + m)] = std::abs(acc);
        }
    return img;
}

std::vector<std::vector<std::complex<double>>> slice_lines(const Fid &f, int nvol, int ns, int b, int s)
{
    // The line count is inferred from the number of traces. This assumes one trace per block and
    // exactly nvol × ns blocks per line.
    int nv = static_cast<int>(f.data.size()) / (nvol * ns);
    std::vector<std::vector<std::complex<double>>> k(static_cast<size_t>(nv));
    for (int p = 0; p < nv; p++) {
        const auto &tr = f.data[static_cast<size_t>((p * nvol + b) * ns + s)];
        // Interleaved values are paired as real and imaginary; an odd trailing value is dropped.
        for (size_t j = 0; j + 1 < tr.size(); j += 2)
            k[static_cast<size_t>(p)].emplace_back(tr[j], tr[j + 1]);
    }
    return k;
}

// Relative L2 error of a against ref. Both must have the same length, and an all-zero ref gives a
// non-finite result.
double rel_error(const std::vector<double> &a, const std::vector<double> &ref)
{
    double num = 0, den = 0;
    for (size_t i = 0; i < a.size(); i++) {
        num += (a[i] - ref[i]) * (a[i] - ref[i]);
        den += ref[i] * ref[i];
    }
    return std::sqrt(num / den);
}

// Two experiments from one spec, one with the navigator and one without, each with a phase error
// of 1.0. The error of each output image is measured against the image of the ideal k-space.
TEST_F(EchosortRun, NavigatorRemovesPerEchoPhaseError)
{
    fsegen_spec s;
    s.np = 256;
    s.nv = 64;
    s.etl = 8;
    s.eff_echo = 4;
    s.ns = 2;
    s.nvol = 1;
    s.phase_error = 1.0;
    s.navigator = true;
    fs::path nav = make("nav", s);
    fsegen_spec plain = s;
    plain.navigator = false;
    fs::path raw = make("raw", plain);

    RunResult r = run({nav.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ECHOSORT: Navigator flag = 1.\n"), std::string::npos);
    // The reported trace count is 144 = 2 slices × 72 lines. That is 8 lines beyond the 64 phase
    // encodes, as the ni check below confirms by giving 64.
    EXPECT_NE(r.out.find("\nFSE_COR: Starting PHASE CORRECTION...\n"
                         "FSE_COR: nblock: 1 ntrace: 144  np: 256 \n"
                         "FSE_PHASE_COR: nv: 72 nvol: 1  nslices: 2 \n"
                         "FSE_PHASE_COR: 2 slices to process\n"
                         "FSE_COR: Correcting volume 1 \n"),
              std::string::npos)
        << r.out;
    ASSERT_EQ(run({raw.string()}).status, 0);
    // ni is the line count without the navigator train.
    EXPECT_NE(slurp(nav / "procpar").find("\nni 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 64 \n"), std::string::npos);

    Fid fc = read_fid(nav / "fid"), fu = read_fid(raw / "fid");
    // The navigator train is not written out: both outputs have 64 lines × 2 slices.
    ASSERT_EQ(fc.head.nblocks, 64 * 2);
    ASSERT_EQ(fu.head.nblocks, 64 * 2);
    for (int sl = 0; sl < s.ns; sl++) {
        std::vector<std::vector<std::complex<double>>> ideal(64);
        for (int p = 0; p < 64; p++)
            for (int j = 0; j < s.np / 2; j++) {
                std::complex<double> z = fsegen_sample(s, sl, 0, j, p - 32);
                ideal[static_cast<size_t>(p)].emplace_back(std::nearbyint(z.real()), std::nearbyint(z.imag()));
            }
        // The reference image is built from the rounded samples with no phase error and no DC
        // offsets, since this spec sets none.
        auto ref = image_of(ideal);
        double ec = rel_error(image_of(slice_lines(fc, 1, s.ns, 0, sl)), ref);
        double eu = rel_error(image_of(slice_lines(fu, 1, s.ns, 0, sl)), ref);
        // RecordProperty writes both errors into the test report so their margins can be seen.
        RecordProperty("corrected_error_slice" + std::to_string(sl), std::to_string(ec));
        RecordProperty("uncorrected_error_slice" + std::to_string(sl), std::to_string(eu));
        // Three bounds: without correction the error must show, and with it the error must be
        // small in absolute terms and twenty times smaller.
        EXPECT_GT(eu, 0.2) << "the phase error must show without correction";
        EXPECT_LT(ec, 0.02) << "uncorrected " << eu;
        EXPECT_LT(ec, eu / 20) << "corrected " << ec << " uncorrected " << eu;
    }
}

TEST_F(EchosortRun, WienerFilterEstimatesT2)
{
    fsegen_spec s;
    s.np = 128;
    s.nv = 32;
    s.etl = 8;
    s.eff_echo = 4;
    s.ns = 2;
    s.nvol = 2;
    s.navigator = true;
    s.t2 = 0.080;
    s.esp = 0.010;
    fs::path dir = make("wiener", s);
    // The arguments are fermi 0, wiener 1 and alpha 0.05; the alpha must be echoed with six
    // decimals.
    RunResult r = run({dir.string(), "0", "1", "0.05"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ECHOSORT: processing with Weiner Filter \nECHOSORT: alpha set to 0.050000 \n"),
              std::string::npos);
    int lines = 0;
    // Scans every T2 line. The 14 skipped characters are the length of "FSE_COR: T2 = ", and the
    // number after them is in milliseconds, so 0.080 s should read about 80 (within 1%).
    for (size_t at = r.out.find("FSE_COR: T2 = "); at != std::string::npos; at = r.out.find("FSE_COR: T2 = ", at + 1)) {
        double t2 = std::strtod(r.out.c_str() + at + 14, nullptr);
        EXPECT_NEAR(t2, 80.0, 0.8) << r.out.substr(at, 50);
        lines++;
    }
    // One estimate per slice of each volume: 2 × 2 = 4 lines.
    EXPECT_EQ(lines, s.ns * s.nvol);
    EXPECT_NE(r.out.find(" ms for slice 2. \n"), std::string::npos);
}

// ---------------------------------------------------------- failures

struct FailCase {
    const char *name;
    // setup may change the experiment or the shared tablib before the run; its ASSERTs fail only
    // that setup step.
    std::function<void(const fs::path &dir, const Scratch &t)> setup;
    std::function<std::vector<std::string>(const fs::path &dir, const Scratch &t)> args;
    // reason and the argument count together give the expected exit status through es_status.
    es_reason reason;
    std::string message;  // a piece of standard output ({dir} stands for the directory)
    // fsize and as are nonzero only for the cases that need them; zero passes no value to
    // run_program.
    long fsize = 0;
    long as = 0;
    std::string fault = {}; // ZW_FAULT for the fault injector (see tests/support/sys_faults.cpp)
    bool changes = false; // the run replaces the files although it fails
};

// Most cases run with the experiment directory as the only argument.
auto dir_only = [](const fs::path &d, const Scratch &) { return std::vector<std::string>{d.string()}; };
auto nothing = [](const fs::path &, const Scratch &) {};

TEST_F(EchosortRun, FailureTable)
{
    const std::vector<FailCase> cases = {
        {"no argument", nothing, [](auto &, auto &) { return std::vector<std::string>{}; }, ES_USAGE,
         "\nUsage: echosort [Input_file fermi wiener alpha] \n\nInput_file: FSE fid file to be corrected (without "
         ".fid) \nfermi_filter: Default 1 (=Yes) \nwiener_filter: Default 0 (=No) \nalpha (noise variance) est: "
         "Default alpha = 0.10 \n"},
        {"fermi not a number", nothing,
         [](auto &d, auto &) { return std::vector<std::string>{d.string(), "yes"}; }, ES_BAD_ARGUMENT,
         "ECHOSORT: fermi is not an integer: yes\n"},
        {"no fid file", nothing,
         [](auto &d, auto &) { return std::vector<std::string>{d.string() + "x", "0"}; }, ES_NO_FID_FILE,
         "Cannot open fid file {dir}x.fid\n"},
        {"short header", [](auto &d, auto &) { fs::resize_file(d / "fid", 20); }, dir_only, ES_READ_HEAD,
         "ECHOSORT: can't open input file {dir}/fid header.\n"},
        {"processed mark",
         [](auto &d, auto &) {
             std::string f = slurp(d / "fid");
             // Sets the bit of value 8 in header byte 31, which the program reads as its own
             // processed mark.
             f[31] = static_cast<char>(f[31] | 8);
             spit(d / "fid", f);
         },
         dir_only, ES_PROCESSED, "ECHOSORT: File already processed by ECHOSORT\n"},
        {"file shorter than its header says", [](auto &d, auto &) { fs::resize_file(d / "fid", 5000); }, dir_only,
         ES_BAD_HEAD, "ECHOSORT: {dir}/fid: header field nblocks (2) needs"},
        {"fid is not a regular file",
         [](auto &d, auto &) {
             fs::remove(d / "fid");
             // /dev/zero opens and reads without error, so only the regular-file check can reject
             // it.
             fs::create_symlink("/dev/zero", d / "fid");
         },
         dir_only, ES_BAD_HEAD, "ECHOSORT: {dir}/fid: not a regular file.\n"},
        {"fid is a pipe",
         [](auto &d, auto &) {
             fs::remove(d / "fid");
             ASSERT_EQ(::mkfifo((d / "fid").c_str(), 0600), 0);
         },
         dir_only, ES_BAD_HEAD, "ECHOSORT: {dir}/fid: not a regular file.\n"},
        {"no procpar", [](auto &d, auto &) { fs::remove(d / "procpar"); }, dir_only, ES_OPEN_PROCPAR,
         "ECHOSORT: Can't open input procpar file {dir}/procpar.\n"},
        {"no nv in procpar", [](auto &d, auto &) { edit(d / "procpar", "\nnv 1 ", "\nnvx 1 "); }, dir_only,
         ES_BAD_PROCPAR, "ECHOSORT: {dir}/procpar: nv is missing or not a positive integer.\n"},
        {"petable name without etl",
         [](auto &d, auto &) { edit(d / "procpar", "\"" + PETABLE + "\"", "\"fse16\""); }, dir_only,
         ES_BAD_PROCPAR, "the petable name fse16 does not give the echo train length"},
        {"no petable", [](auto &, auto &t) { fs::remove(t.tablib() / PETABLE); }, dir_only, ES_OPEN_PETABLE,
         "ECHOSORT: Can't open petable fse16_4_2. Check your tablib.\n"},
        {"petable too short", [](auto &, auto &t) { spit(t.tablib() / PETABLE, "t1 =\n-4 0 4 -8\n-3 1 5\n"); },
         dir_only, ES_PETABLE_SHORT, "ECHOSORT: fse16_4_2 length inconsistent with data.\n"},
        {"petable step beyond the lines",
         [](auto &, auto &t) { edit(t.tablib() / PETABLE, "-8\n", "9\n"); }, dir_only, ES_PETABLE_RANGE,
         "ECHOSORT: petable fse16_4_2: echo 4 of train 1 goes to line 16, beyond the 16 lines.\n"},
        {"slices outside the compressed loop",
         [](auto &d, auto &) { edit(d / "procpar", "\"nccnn\"", "\"nscnn\""); }, dir_only, ES_NOT_COMPRESSED,
         "ECHOSORT: Data acquired without compression...can't process \n"},
        {"phase encoding not compressed",
         [](auto &d, auto &) { edit(d / "procpar", "\"nccnn\"", "\"ncnnn\""); }, dir_only, ES_NOT_COMPRESSED,
         "ECHOSORT: Data acquired without compression...can't process \n"},
        {"traces disagree with ns",
         [](auto &d, auto &) { edit(d / "procpar", "\nns 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 3\n",
                                    "\nns 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 4\n"); },
         dir_only, ES_DATA_MISMATCH, "a block holds 48 traces, procpar gives ns 4 x nv 16 = 64"},
        {"np disagrees with procpar",
         [](auto &d, auto &) { edit(d / "procpar", "\nnp 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 64\n",
                                    "\nnp 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 128\n"); },
         dir_only, ES_DATA_MISMATCH, "the header gives np 64, procpar 128"},
        {"nv not whole echo trains",
         [](auto &d, auto &t) {
             // nv 18 is not a multiple of the train length 4. The petable gets two more steps so
             // that its length is not what fails first.
             edit(d / "procpar", "\nnv 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 16\n",
                  "\nnv 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 18\n");
             spit(t.tablib() / PETABLE, slurp(t.tablib() / PETABLE) + "8 9\n");
         },
         dir_only, ES_DATA_MISMATCH, "nv 18 is not a whole number of echo trains of 4 echoes"},
        {"procpar.new cannot be opened", [](auto &d, auto &) { fs::create_directory(d / "procpar.new"); }, dir_only,
         ES_OPEN_PROCPAR_NEW, "ECHOSORT: Can't open output procpar file {dir}/procpar.new.\n"},
        {"procpar.new cannot be written", nothing, dir_only, ES_WRITE_PROCPAR_NEW,
         "ECHOSORT: unable to write output procpar file {dir}/procpar.new.\n", 200},
        {"output cannot be opened", [](auto &d, auto &) { fs::create_directory(d / "echosort.temp"); }, dir_only,
         ES_OPEN_OUTPUT, "ECHOSORT: unable to open output file {dir}/echosort.temp.\n"},
        {"output data cannot be written", nothing, dir_only, ES_WRITE_DATA,
         "ECHOSORT: unable to write data block.\n", 4000},
        {"fid cannot be kept as fid.orig",
         [](auto &d, auto &) {
             fs::create_directory(d / "fid.orig");
             spit(d / "fid.orig" / "keep", "x");
         },
         dir_only, ES_RENAME_FID, "ECHOSORT: unable to rename original fid file.\n"},
        {"procpar cannot be kept as procpar.orig",
         [](auto &d, auto &) {
             fs::create_directory(d / "procpar.orig");
             spit(d / "procpar.orig" / "keep", "x");
         },
         dir_only, ES_REPLACE_PROCPAR, "ECHOSORT: unable to replace {dir}/procpar"},
        // Failures of calls that only a fault injector brings about.
        {"fid does not open the second time", nothing, dir_only, ES_OPEN_FID,
         "ECHOSORT: can't open input file {dir}/fid.\n", 0, 0, "open:/fid:2"},
        {"procpar does not open for the rewrite", nothing, dir_only, ES_OPEN_PROCPAR_RW,
         "ECHOSORT: Can't open input procpar file {dir}/procpar.\n", 0, 0, "open:/procpar:2"},
        {"block header read fails", nothing, dir_only, ES_READ_BLOCKHEAD,
         "ECHOSORT: unable to read data block headers.\n", 0, 0, "read-at:/fid:32"},
        {"block data read fails", nothing, dir_only, ES_READ_BLOCK,
         "ECHOSORT: uncompression routine: Error reading original data block #1! \n", 0, 0, "read-at:/fid:60"},
        {"output header write fails", nothing, dir_only, ES_WRITE_MAINHEAD,
         "ECHOSORT: unable to write main output data header.\n", 0, 0, "write-at:/echosort.temp:0"},
        {"output flush fails", nothing, dir_only, ES_WRITE_DATA, "ECHOSORT: unable to write data block.\n", 0, 0,
         "fsync:/echosort.temp:1"},
        {"input close fails", nothing, dir_only, ES_CLOSE_INPUT, "ECHOSORT: problems closing input file.\n", 0, 0,
         "close:/fid:2"},
        {"output close fails", nothing, dir_only, ES_CLOSE_OUTPUT, "ECHOSORT: problems closing output file.\n", 0,
         0, "close:/echosort.temp:1"},
        {"new fid cannot be renamed", nothing, dir_only, ES_RENAME_NEW,
         "ECHOSORT: unable to rename new fid file.\n", 0, 0, "rename:/fid:1"},
        {"new procpar cannot be renamed", nothing, dir_only, ES_REPLACE_PROCPAR,
         "ECHOSORT: unable to replace {dir}/procpar (the old one kept as procpar.orig).\n", 0, 0,
         "rename:/procpar:1"},
        {"directory cannot be flushed", nothing, dir_only, ES_SYNC_DIR,
         "ECHOSORT: the new fid and procpar are in place, but {dir} was not flushed to disk.\n", 0, 0,
         "fsync:/exp{n}:1", true},
    };
    // i numbers the cases, including skipped ones, so directory exp<i> always matches the case
    // position that the fault strings refer to through {n}.
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env;
        std::string fault = c.fault;
        if (!fault.empty()) {
#ifdef ZW_FAULTS_LIB
            // {n} is replaced by the case index so the fault names this case's own experiment
            // directory.
            for (size_t at; (at = fault.find("{n}")) != std::string::npos;)
                fault.replace(at, 3, std::to_string(i));
            env = {"LD_PRELOAD=" ZW_FAULTS_LIB, "ZW_FAULT=" + fault};
#else
            i++;
            continue;  // no fault injector in sanitizer builds
#endif
        }
        // A fresh Scratch per case keeps a tablib edit from reaching later cases.
        Scratch t;
        fs::path dir = t.root / ("exp" + std::to_string(i++));
        std::string err;
        ASSERT_EQ(fsegen_experiment(dir.string(), t.tablib().string(), small_spec(), &err), 0) << err;
        c.setup(dir, t);
        // The snapshot covers the whole Scratch root, tablib included, so any file the failing run
        // creates or changes shows up.
        auto before = snapshot(t.root);
        auto args = c.args(dir, t);
        RunResult r = run_program(ECHOSORT, args, t.sys(), c.fsize, c.as, env);
        // The program's argument count includes the program name, hence args.size() + 1.
        EXPECT_EQ(r.status, es_status(c.reason, static_cast<int>(args.size()) + 1)) << r.out << r.err;
        std::string msg = c.message;
        // Every {dir} in the message is replaced by the experiment path before the search.
        for (size_t at; (at = msg.find("{dir}")) != std::string::npos;)
            msg.replace(at, 5, dir.string());
        EXPECT_NE(r.out.find(msg), std::string::npos) << "want: " << msg << "\ngot: " << r.out;
        EXPECT_NE(r.out.find(msg), std::string::npos);
        EXPECT_EQ(r.out.find("finished successfully"), std::string::npos);
        // When directory flushing fails, the new files are already in place. Such a case checks
        // for the processed mark and the backup instead of an unchanged tree.
        if (c.changes) {
            Fid f = read_fid(dir / "fid");
            EXPECT_TRUE(fid_is_processed(f.head));
            EXPECT_TRUE(fs::exists(dir / "fid.orig"));
        } else {
            EXPECT_TRUE(snapshot(t.root) == before) << "the experiment changed";
        }
    }
}

TEST_F(EchosortRun, OutOfMemoryIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#endif
#endif
    // 2 volumes x 8 slices x 64 echoes of 16384 32-bit values: 64 MiB held,
    // with a 48 MiB address space.
    fsegen_spec s;
    s.np = 64;
    s.nv = 64;
    s.etl = 8;
    s.ns = 8;
    s.nvol = 2;
    fs::path dir = make("big", s);
    fidgen_spec f;
    f.nblocks = 2;
    // 512 traces per block = 8 slices × 64 lines. With 16384 values of 4 bytes, the 2 blocks hold
    // 64 MiB, beyond the 48 MiB limit given as the last argument of run.
    f.ntraces = 8 * 64;
    f.np = 16384;
    f.ebytes = 4;
    std::string err;
    ASSERT_EQ(fidgen_write_fid((dir / "fid").string(), f, &err), 0) << err;
    // procpar's np is raised to match the new header, so the mismatch check passes and the run
    // reaches the allocation.
    edit(dir / "procpar", "\nnp 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 64\n", "\nnp 1 1 1e+30 -1e+30 0 1 1 0 1 64\n1 16384\n");
    auto before = snapshot(tmp.root / "big");
    // The limit is 48L << 20 = 50331648 bytes.
    RunResult r = run({dir.string()}, 0, 48L << 20);
    EXPECT_EQ(r.status, es_status(ES_MALLOC)) << r.out << r.err;
    EXPECT_NE(r.out.find("ECHOSORT: uncompression routine: unable to malloc space for input data.\n"),
              std::string::npos);
    // Only the experiment directory is compared, since this run uses the fixture's tablib.
    EXPECT_TRUE(snapshot(tmp.root / "big") == before);
}

TEST_F(EchosortRun, SecondRunFindsTheProcessedMark)
{
    fs::path dir = make("twice", small_spec());
    ASSERT_EQ(run({dir.string()}).status, 0);
    // The first run's output is the baseline; the second run must leave it untouched.
    auto before = snapshot(dir);
    RunResult r = run({dir.string()});
    // The second run must exit with status 1, and that must be the status es_status gives for
    // ES_PROCESSED.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.status, es_status(ES_PROCESSED));
    EXPECT_NE(r.out.find("ECHOSORT: File already processed by ECHOSORT\n"), std::string::npos);
    EXPECT_TRUE(snapshot(dir) == before);
}

TEST_F(EchosortRun, AwkwardDirectoryNameAndFidSuffix)
{
    // The name holds spaces, quotes and a semicolon, and its last word would name a file if the
    // name passed through a shell.
    fs::path odd = make("exp one 'two'; three", small_spec());
    fs::path plain = make("plain", small_spec());
    fs::path suffixed = make("scan.fid", small_spec());
    // A file that a shell would have created from the name must not appear.
    RunResult r = run({odd.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(run({plain.string()}).status, 0);
    // The directory is named scan.fid but given as scan. The program adds .fid itself, as the
    // "{dir}x.fid" message of the failure table shows.
    RunResult rs = run({(tmp.root / "scan").string()});
    ASSERT_EQ(rs.status, 0) << rs.out;
    // Output from the odd and the suffixed directories must match a plain run byte for byte.
    EXPECT_EQ(slurp(odd / "fid"), slurp(plain / "fid"));
    EXPECT_EQ(slurp(odd / "procpar"), slurp(plain / "procpar"));
    EXPECT_EQ(slurp(suffixed / "fid"), slurp(plain / "fid"));
    EXPECT_TRUE(fs::exists(odd / "fid.orig"));
    EXPECT_TRUE(fs::exists(odd / "procpar.orig"));
    EXPECT_FALSE(fs::exists(tmp.root / "three"));
    // The relative path is checked in the test's working directory as well as under the Scratch
    // root.
    EXPECT_FALSE(fs::exists(fs::path("three")));
}

} // namespace
