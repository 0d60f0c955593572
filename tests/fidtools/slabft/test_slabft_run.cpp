// slabft and slabft_b as programs, on multi-slab phantoms from slabgen: the
// partitions come back at their slices, the scaling, the procpar rewrite,
// the headers, and every failure leaving the experiment as it was.
#include "es_testutil.h"
#include "formats/fid.h"
#include "formats/procpar.h"
#include "slabft/slabft.h"
#include "slabgen/slabgen.h"
#include "tools/fidgen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

using namespace estest;

namespace {

// One run's fid as read back: the file header, each block's header in file order, and every
// block's values joined in the same order, so in SizesBeyondTheFixedTables, where a block holds np
// values, value i of block b sits at b * np + i.
struct FidData {
    datafilehead head;
    std::vector<datablockhead> bh;
    std::vector<int32_t> values;
};

// A failed open is recorded with EXPECT rather than ASSERT, so load still returns, and the test
// goes on with a default header and no blocks.
FidData load(const fs::path &fid)
{
    FidData d;
    FidReader r;
    EXPECT_EQ(r.open(fid.string()), 0) << r.error();
    d.head = r.head();
    datablockhead h;
    std::vector<int32_t> v;
    // Reading stops at the first return other than 1, whether the end of the file or an error, and
    // keeps every block read so far.
    while (r.read_block(h, v) == 1) {
        d.bh.push_back(h);
        d.values.insert(d.values.end(), v.begin(), v.end());
    }
    return d;
}

// Returns the value line that follows key in dir/procpar, newline included, as the expected
// strings show. Callers pass the name with its trailing blank, as in "t_ns ".
std::string value_of(const fs::path &dir, const std::string &key)
{
    ProcparText pp;
    EXPECT_EQ(procpar_read((dir / "procpar").string(), pp), 0);
    const std::string *l = procpar_value_line(pp, key);
    // A missing key gives a marker string rather than an empty one, so a failed comparison prints
    // something readable.
    return l ? *l : std::string("<missing>");
}

// run_a runs slabft and run_b (below) runs slabft_b, each with the experiment directory as its
// only argument.
RunResult run_a(const fs::path &dir)
{
    return run_program(SLABFT_BIN, {dir.string()}, "/nonexistent");
}

RunResult run_b(const fs::path &dir)
{
    return run_program(SLABFT_B_BIN, {dir.string()}, "/nonexistent");
}

// Energy of each output slice of element e.
std::vector<double> slice_energy(const fs::path &dir, int e, int nslices)
{
    // Each slice is read back with slabgen_slice_image and summed as the squares of its pixel
    // values; a failed read is recorded and still adds an entry, so the result always has nslices
    // values.
    std::vector<double> en;
    for (int z = 0; z < nslices; z++) {
        std::vector<float> img;
        int rows, cols, ns;
        std::string err;
        EXPECT_EQ(slabgen_slice_image(dir.string(), z, e, img, rows, cols, ns, &err), 0) << err;
        double s = 0;
        for (float v : img)
            s += static_cast<double>(v) * v;
        en.push_back(s);
    }
    return en;
}

// The centroid of the bright part of slice z (pixels).
void centroid(const fs::path &dir, int z, double &cx, double &cy, int &rows, int &cols)
{
    // The ASSERT returns from this void helper early on failure, leaving cx and cy unset.
    std::vector<float> img;
    int ns;
    std::string err;
    ASSERT_EQ(slabgen_slice_image(dir.string(), z, 0, img, rows, cols, ns, &err), 0) << err;
    // Only pixels at or above half the brightest value count, so the disc sets the centroid and
    // the dim surroundings do not pull it away.
    float top = 0;
    for (float v : img)
        top = std::max(top, v);
    double sw = 0, sx = 0, sy = 0;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) {
            float v = img[static_cast<size_t>(y * cols + x)];
            if (v < 0.5f * top)
                continue;
            sw += v;
            sx += v * x;
            sy += v * y;
        }
    // Each bright pixel is weighted by its value. An all-zero image gives sw 0 and NaN
    // coordinates, which then fail EXPECT_NEAR.
    cx = sx / sw;
    cy = sy / sw;
}

} // namespace

// Partition p of nv2 lies at (p - nv2/2) / nv2 of the slab; output slice z of
// nv2out at (z - nv2out/2) / nv2out. Partitions chosen to land on slices.
TEST(SlabftRun, PartitionsComeBackAtTheirSlices)
{
    // Worked with the rule above: nv2 24, partition 6 lies at (6 - 12) / 24 = -0.25, and slice 8
    // of 32 at (8 - 16) / 32 = -0.25; partition 15 gives 0.125, which is slice 20. Nv2 24 is
    // zero-filled to 32 output slices.
    struct {
        int nv2, nv2out;
        std::vector<int> parts, slices;
        int ebytes;
    } cases[] = {
        {16, 16, {4, 11}, {4, 11}, 2},
        {24, 32, {6, 15}, {8, 20}, 2},
        {24, 32, {9, 18}, {12, 24}, 4},
    };
    for (const auto &c : cases) {
        Scratch s;
        fs::path dir = s.root / "exp";
        slabgen_spec g;
        g.np = 64;
        g.nv = 32;
        g.nv2 = c.nv2;
        g.ebytes = c.ebytes;
        g.partitions = c.parts;
        g.pss = 0.9;
        g.lpe2 = 4.8;
        std::string err;
        ASSERT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
        FidData in = load(dir / "fid");
        RunResult r = run_a(dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "Starting 3rd dimension FT\nDone\n");
        FidData o = load(dir / "fid");
        // Every group of nv2 input blocks becomes nv2out output blocks, so the count scales by
        // nv2out / nv2; for example 768 / 24 * 32 = 1024.
        EXPECT_EQ(o.head.nblocks, in.head.nblocks / c.nv2 * c.nv2out);
        // t_ns reports the number of output slices.
        EXPECT_EQ(value_of(dir, "t_ns "), "1 " + std::to_string(c.nv2out) + "\n");

        std::vector<double> en = slice_energy(dir, 0, c.nv2out);
        for (size_t i = 0; i < c.parts.size(); i++) {
            const int want = c.slices[i];
            // The slice of the partition holds far more than any other
            // slice away from the other partition.
            for (int z = 0; z < c.nv2out; z++) {
                // Only slices within 3 of the wanted slice are compared, and none within 3 of the
                // other partition's slice. For slices 4 and 11 this compares slice 4 with 1, 2, 3,
                // 5, 6 and 7.
                bool near_other = false;
                for (int w : c.slices)
                    near_other |= w != want && std::abs(z - w) <= 3;
                if (z != want && !near_other && std::abs(z - want) <= 3) {
                    EXPECT_GT(en[static_cast<size_t>(want)], 2 * en[static_cast<size_t>(z)])
                        << "nv2 " << c.nv2 << ": partition " << c.parts[i] << " slice " << want << " vs " << z;
                }
            }
            // Its disc is where the phantom put it.
            double cx, cy, x0, y0;
            int rows, cols;
            centroid(dir, want, cx, cy, rows, cols);
            // The phantom places marker i as a fraction of the field measured from its centre, so
            // (x0 + 0.5) * cols converts it to a pixel column; the centroid must land within one
            // pixel.
            slabgen_marker_place(static_cast<int>(i), x0, y0);
            EXPECT_NEAR(cx, (x0 + 0.5) * cols, 1.0) << "slice " << want;
            EXPECT_NEAR(cy, (y0 + 0.5) * rows, 1.0) << "slice " << want;
        }
        // The largest magnitude maps to the top of the integer range.
        int32_t top = 0;
        for (int32_t v : o.values)
            top = std::max(top, std::abs(v));
        EXPECT_EQ(top, c.ebytes == 4 ? 2147483647 : 32767);
    }
}

TEST(SlabftRun, ProcparAndHeadersOfBuildA)
{
    Scratch s;
    fs::path dir = s.root / "exp";
    slabgen_spec g;
    g.np = 32;
    g.nv = 8;
    g.nv2 = 24;
    g.nelem = 2;
    g.lpe2 = 5.0;
    g.pss = -0.5;
    g.lvl = 3;
    g.tlt = -2;
    std::string err;
    ASSERT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
    // The exact bytes are kept so the .orig copies can be compared with them after the run.
    std::string old_procpar = slurp(dir / "procpar"), old_fid = slurp(dir / "fid");
    FidData in = load(dir / "fid");
    RunResult r = run_a(dir);
    ASSERT_EQ(r.status, 0) << r.out;
    // Nv2 24 is zero-filled to 32, the next power of two.
    EXPECT_NE(r.out.find("nv2 = 24\n...zero filling up to nv2 = 32\nnt = 1\n"), std::string::npos) << r.out;
    // Build A prints the block header's lvl and tlt, 3 and -2 here, as rdc and idc rather than
    // measuring them.
    EXPECT_NE(r.out.find("rdc = 3.000000\nidc = -2.000000\nDC removal flag = 1\n"), std::string::npos);
    EXPECT_NE(r.out.find("number of arrayed elements (other than slice) = 2\n"), std::string::npos);
    EXPECT_NE(r.out.find("All done!\n\n"), std::string::npos);
    // The originals survive byte for byte as .orig files, and neither the new procpar nor the
    // temporary fid is left behind.
    EXPECT_EQ(slurp(dir / "procpar.orig"), old_procpar);
    EXPECT_EQ(slurp(dir / "fid.orig"), old_fid);
    EXPECT_FALSE(fs::exists(dir / "procpar.new"));
    EXPECT_FALSE(fs::exists(dir / "slabft.temp"));
    // The new fid is mode 0644.
    EXPECT_EQ(fs::status(dir / "fid").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    EXPECT_EQ(value_of(dir, "t_ns "), "1 32\n");
    // 32 slices over lpe2 5.0 give thk 50 / 32 = 1.5625.
    EXPECT_EQ(value_of(dir, "thk "), "1 1.5625\n");
    EXPECT_EQ(value_of(dir, "t_thk "), "1 1.5625\n");
    // nv2 is set to 0 in the rewritten procpar.
    EXPECT_EQ(value_of(dir, "nv2 "), "1 0\n");
    EXPECT_EQ(value_of(dir, "array "), "1 \"te,pss\" \n");
    EXPECT_EQ(value_of(dir, "arraydim "), "1 512 \n");  // 48 / 24 * 32 * 8
    EXPECT_EQ(value_of(dir, "celem "), "1 1536 \n");    // 32 * 48
    EXPECT_EQ(value_of(dir, "seqcon "), "1 \"ncsnn\"\n");
    std::string pss = value_of(dir, "pss ");
    // rfind(..., 0) == 0 tests a prefix. The 32 positions are lpe2 / 32 = 0.15625 apart around pss
    // -0.5: the first is -0.5 - 15.5 * 0.15625 = -2.921875 and the last -0.5 + 15.5 * 0.15625 =
    // 1.921875, printed to three decimals.
    EXPECT_EQ(pss.rfind("32 -2.922 -2.766 ", 0), 0u) << pss;
    EXPECT_NE(pss.find(" 1.922 \n"), std::string::npos) << pss;

    FidData o = load(dir / "fid");
    // Two elements of 24 blocks each become two of 32.
    ASSERT_EQ(o.bh.size(), static_cast<size_t>(in.head.nblocks / 24 * 32));
    EXPECT_EQ(o.head.np, in.head.np);
    EXPECT_EQ(o.head.ntraces, in.head.ntraces);
    // Every output block has lvl and tlt zeroed. Blocks up to the input's count keep their index,
    // and the added blocks are numbered i + 1, their one-based position.
    for (size_t i = 0; i < o.bh.size(); i++) {
        EXPECT_EQ(o.bh[i].lvl, 0.0f);
        EXPECT_EQ(o.bh[i].tlt, 0.0f);
        if (i < in.bh.size())
            EXPECT_EQ(o.bh[i].index, in.bh[i].index);
        else
            EXPECT_EQ(o.bh[i].index, static_cast<int16_t>(i + 1));
    }
}

TEST(SlabftRun, DcRemovedOnlyForAnOddTransientCount)
{
    // An integer DC offset added before rounding is removed exactly, so an
    // odd nt gives the same data as the clean phantom; an even nt does not.
    auto make = [](const fs::path &dir, float dc, int nt) {
        slabgen_spec g;
        g.np = 32;
        g.nv = 16;
        g.nv2 = 16;
        g.nt = nt;
        // lvl and tlt set the real and imaginary offsets, 40 and -40; build A removes them as rdc
        // and idc.
        g.lvl = dc;
        g.tlt = -dc;
        std::string err;
        EXPECT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
        EXPECT_EQ(run_program(SLABFT_BIN, {dir.string()}, "/nonexistent").status, 0);
        return load(dir / "fid").values;
    };
    Scratch s;
    auto clean = make(s.root / "clean", 0, 1);
    auto odd = make(s.root / "odd", 40, 1);
    auto even = make(s.root / "even", 40, 2);
    // With nt 1 the offset comes out exactly, so the scaled integers match the clean run value for
    // value.
    EXPECT_EQ(odd, clean);
    // With nt 2 the offset is left in, so the data differ from the clean run.
    EXPECT_NE(even, clean);
}

TEST(SlabftRun, BuildBDifferences)
{
    Scratch s;
    fs::path dir = s.root / "exp";
    slabgen_spec g;
    g.np = 64;
    g.nv = 16;
    g.nv2 = 16;
    g.ni = 0;
    g.lpe2 = 3.2;
    g.pss = 0;
    g.lvl = 25;
    g.tlt = -15;
    g.partitions = {4};
    std::string err;
    ASSERT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
    std::string old_procpar = slurp(dir / "procpar");
    FidData in = load(dir / "fid");
    RunResult r = run_b(dir);
    ASSERT_EQ(r.status, 0) << r.out;
    // Build B prints no nt line.
    EXPECT_EQ(r.out.find("nt = "), std::string::npos);
    EXPECT_NE(r.out.find("Starting DC offset removal\n"), std::string::npos);
    // Measured from the trace ends, where the phantom's k-space is small.
    double rdc = 0, idc = 0;
    // Build B measures rdc and idc itself. They are parsed from its output and must lie within 1
    // of the lvl 25 and tlt -15 put into the data.
    size_t at = r.out.find("rdc = ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "rdc = %lf\nidc = %lf", &rdc, &idc), 2);
    EXPECT_NEAR(rdc, 25, 1.0);
    EXPECT_NEAR(idc, -15, 1.0);

    FidData o = load(dir / "fid");
    // Build B keeps the block count at nv2 16, and every block header, lvl and tlt included, is
    // left as it was.
    ASSERT_EQ(o.bh.size(), in.bh.size());
    for (size_t i = 0; i < o.bh.size(); i++) {
        EXPECT_EQ(o.bh[i].lvl, in.bh[i].lvl);
        EXPECT_EQ(o.bh[i].tlt, in.bh[i].tlt);
        EXPECT_EQ(o.bh[i].index, in.bh[i].index);
    }
    // Reduced rewrite: ns is the slab size, seqcon, nv2 and thk as they were.
    EXPECT_EQ(value_of(dir, "ns "), "1 16\n");
    // ni 0 becomes 16, the slab size.
    EXPECT_EQ(value_of(dir, "ni "), "1 16\n");
    EXPECT_EQ(value_of(dir, "nv2 "), "1 16\n");
    EXPECT_EQ(value_of(dir, "seqcon "), "1 \"nscsn\"\n");
    EXPECT_EQ(value_of(dir, "thk "), "1 64\n");
    // The positions are lpe2 / 16 = 0.2 apart. The first two, 1.4 and 1.2, start 7 spacings above
    // pss 0 and step downward.
    EXPECT_EQ(value_of(dir, "pss ").rfind("16 1.400 1.200 ", 0), 0u) << value_of(dir, "pss ");
    // With pss 0 the partition lands where build A puts it.
    std::vector<double> en = slice_energy(dir, 0, 16);
    // The slice with the most energy is taken; ties keep the lowest slice.
    size_t best = 0;
    for (size_t z = 0; z < en.size(); z++)
        if (en[z] > en[best])
            best = z;
    EXPECT_EQ(best, 4u);
}

TEST(SlabftRun, BuildBRampReversed)
{
    // Build B's ramp has the opposite sign: an object at the slab centre,
    // acquired at pss (step m carries exp(-2 pi i m pss/lpe2)), keeps twice
    // that phase, exp(-4 pi i m pss/lpe2); the forward transform (+i) puts
    // it at z - n/2 = 2 n pss/lpe2 = +4 slices, not at the centre.
    Scratch s;
    fs::path dir = s.root / "exp";
    slabgen_spec g;
    g.np = 32;
    g.nv = 16;
    g.nv2 = 16;
    g.lpe2 = 3.2;
    g.pss = 0.4;  // 2 slices of 0.2 cm each way
    g.partitions = {8};
    std::string err;
    ASSERT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
    // With default options fs::copy copies the directory's files one level deep, so build A gets
    // the same untouched experiment.
    fs::copy(dir, s.root / "a");
    ASSERT_EQ(run_b(dir).status, 0);
    ASSERT_EQ(run_a(s.root / "a").status, 0);
    auto argmax = [](const std::vector<double> &v) {
        return static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
    };
    EXPECT_EQ(argmax(slice_energy(s.root / "a", 0, 16)), 8);
    // 2 * 16 * 0.4 / 3.2 = 4 slices past the centre.
    EXPECT_EQ(argmax(slice_energy(dir, 0, 16)), 8 + 4);
}

TEST(SlabftRun, DirectoryNameWithBlankQuoteAndSemicolon)
{
    Scratch s;
    // The name holds a blank, both quote characters and a semicolon.
    fs::path dir = s.root / "my exp 'a\";b";
    slabgen_spec g;
    g.np = 32;
    g.nv = 8;
    g.nv2 = 16;
    std::string err;
    ASSERT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
    RunResult r = run_a(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir / "fid.orig"));
    EXPECT_TRUE(fs::exists(dir / "procpar.orig"));
    EXPECT_EQ(value_of(dir, "t_ns "), "1 16\n");
    // The name ends in ";b", so a command split at the semicolon would name "b"; no such entry may
    // appear beside the experiment.
    EXPECT_FALSE(fs::exists(s.root / "b"));
}

// Every failure: its status, its message, and the experiment unchanged.
TEST(SlabftRun, FailuresLeaveTheExperimentAsItWas)
{
    struct Case {
        const char *name;
        // spoil damages the fresh experiment in one way before the run.
        std::function<void(const fs::path &)> spoil;
        slab_reason reason;
        const char *message;
    };
    // Replaces the value line that follows the line starting with name and a blank, keeping that
    // line's newline.
    auto set_param = [](const fs::path &dir, const std::string &name, const std::string &value) {
        std::string t = slurp(dir / "procpar");
        // Searching with a leading newline matches the name only at the start of a line, never
        // inside a longer name and never on the file's first line.
        size_t at = t.find("\n" + name + " ");
        ASSERT_NE(at, std::string::npos);
        // vl is the first character of the value line and ve its terminating newline.
        size_t vl = t.find('\n', at + 1) + 1;
        size_t ve = t.find('\n', vl);
        t.replace(vl, ve - vl, value);
        spit(dir / "procpar", t);
    };
    // Each case pairs one kind of damage with the status reason and a piece of the message
    // expected on stdout. For example, nv2 5 does not divide the 8 * 16 = 128 blocks, and nv 999
    // asks for 999 * 16 blocks where there are 128.
    std::vector<Case> cases = {
        {"no procpar", [](const fs::path &d) { fs::remove(d / "procpar"); }, SLAB_OPEN_PROCPAR, "unable to open "},
        {"no fid", [](const fs::path &d) { fs::remove(d / "fid"); }, SLAB_OPEN_FID, "Can't open input fid file.\n"},
        {"short header", [](const fs::path &d) { fs::resize_file(d / "fid", 20); }, SLAB_READ, "read: "},
        {"short data", [](const fs::path &d) { fs::resize_file(d / "fid", fs::file_size(d / "fid") - 100); },
         SLAB_READ, "read: "},
        {"nv2 300", [&](const fs::path &d) { set_param(d, "nv2", "1 300"); }, SLAB_BAD_PARAMS,
         "nv2 = 300 is above 256 and not a power of two"},
        {"nv2 0", [&](const fs::path &d) { set_param(d, "nv2", "1 0"); }, SLAB_BAD_PARAMS, "nv2 = 0"},
        {"lpe2 0", [&](const fs::path &d) { set_param(d, "lpe2", "1 0"); }, SLAB_BAD_PARAMS, "lpe2 = 0.000000"},
        {"nv2 not dividing the blocks", [&](const fs::path &d) { set_param(d, "nv2", "1 5"); }, SLAB_BAD_FID,
         "not whole groups of nv2 = 5"},
        {"more lines than data", [&](const fs::path &d) { set_param(d, "nv", "1 999"); }, SLAB_BAD_FID,
         "fewer than nv x nv2"},
        {"all zero",
         [](const fs::path &d) {
             std::string t = slurp(d / "fid");
             // Past the 32-byte file header each block is 92 bytes: a 28-byte header, then 64
             // bytes of data. Only the data bytes are zeroed, so the headers still read.
             for (size_t b = 0; 32 + b * 92 < t.size(); b++)
                 std::fill(t.begin() + static_cast<long>(32 + b * 92 + 28), t.begin() + static_cast<long>(32 + (b + 1) * 92), '\0');
             spit(d / "fid", t);
         },
         SLAB_ALL_ZERO, "every value of the data is 0"},
        {"procpar.new cannot be written", [](const fs::path &d) { fs::create_directory(d / "procpar.new"); },
         SLAB_WRITE, "unable to open "},
        {"temporary fid cannot be made", [](const fs::path &d) { fs::create_directory(d / "slabft.temp"); },
         SLAB_WRITE, "unable to create "},
        {"fid.orig is in the way", [](const fs::path &d) {
             fs::create_directory(d / "fid.orig");
             spit(d / "fid.orig" / "x", "keep");
         },
         SLAB_REPLACE, "the experiment is left as it was"},
    };
    for (const auto &c : cases) {
        Scratch s;
        fs::path dir = s.root / "exp";
        slabgen_spec g;
        g.np = 32;   // 28 + 64 bytes a block
        g.nv = 8;
        g.nv2 = 16;
        std::string err;
        ASSERT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
        // The snapshot is taken after the damage, so it shows the exact state the failing run must
        // leave.
        c.spoil(dir);
        auto before = snapshot(dir);
        RunResult r = run_a(dir);
        EXPECT_EQ(r.status, slab_status(c.reason)) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
        // Nothing in the directory may be added, removed or changed, whichever step failed.
        EXPECT_EQ(snapshot(dir), before) << c.name;
    }
}

TEST(SlabftRun, UsageAndAccess)
{
    // With no argument the program prints its usage, naming itself by the path it was run with.
    RunResult r = run_program(SLABFT_BIN, {}, "/nonexistent");
    EXPECT_EQ(r.status, slab_status(SLAB_USAGE));
    EXPECT_EQ(r.out, std::string("Usage: ") + SLABFT_BIN + " origfid \n");
    // A directory that does not exist gives SLAB_ACCESS, with the reason on stderr after "Access:
    // ".
    r = run_program(SLABFT_B_BIN, {"/nonexistent/exp"}, "/nonexistent");
    EXPECT_EQ(r.status, slab_status(SLAB_ACCESS));
    EXPECT_EQ(r.out, "Can not access file: /nonexistent/exp\n");
    EXPECT_EQ(r.err.rfind("Access: ", 0), 0u) << r.err;
}

TEST(SlabftRun, FullDiskLeavesTheExperimentAsItWas)
{
    Scratch s;
    fs::path dir = s.root / "exp";
    slabgen_spec g;
    g.np = 64;
    g.nv = 16;
    g.nv2 = 24;
    std::string err;
    ASSERT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
    auto before = snapshot(dir);
    // Files written by slabft may not grow beyond 20000 bytes: the new fid
    // (about 90 kB) cannot be written.
    RunResult r = run_program(SLABFT_BIN, {dir.string()}, "/nonexistent", 20000);
    EXPECT_EQ(r.status, slab_status(SLAB_WRITE)) << r.out;
    EXPECT_NE(r.out.find("unable to write"), std::string::npos) << r.out;
    // The failed write must leave neither a partial fid nor any .orig or temporary file.
    EXPECT_EQ(snapshot(dir), before);
}

TEST(SlabftRun, SizesBeyondTheFixedTables)
{
    // A slab of 512 steps (a power of two above 256: kept) and an in-plane
    // size of 1024 lines, beyond a 512 x 512 window table.
    struct {
        int nv2, nv, np, nv2out;
    } cases[] = {
        {512, 2, 8, 512},
        {16, 1024, 8, 16},
        {8, 4, 8, 16},   // below 16: zero-filled to 16, 4 planes each side
    };
    for (const auto &c : cases) {
        Scratch s;
        fs::path dir = s.root / "exp";
        slabgen_spec g;
        g.np = c.np;
        g.nv = c.nv;
        g.nv2 = c.nv2;
        // The partition at nv2 / 2 lies at (nv2/2 - nv2/2) / nv2 = 0, the centre, so it must come
        // out at slice nv2out / 2. For nv2 8 that is slice 8 of 16.
        g.partitions = {c.nv2 / 2};
        std::string err;
        ASSERT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
        RunResult r = run_a(dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(value_of(dir, "t_ns "), "1 " + std::to_string(c.nv2out) + "\n");
        FidData o = load(dir / "fid");
        EXPECT_EQ(o.head.nblocks, c.nv * c.nv2out);
        // The partition at the slab centre comes out at the centre slice.
        std::vector<double> en(static_cast<size_t>(c.nv2out), 0.0);
        // b % nv2out is block b's slice, since slices run fastest within each in-plane line; the
        // squares of the slice's values are summed across all lines.
        for (int b = 0; b < o.head.nblocks; b++)
            for (int i = 0; i < c.np; i++) {
                double v = o.values[static_cast<size_t>(b * c.np + i)];
                en[static_cast<size_t>(b % c.nv2out)] += v * v;
            }
        EXPECT_EQ(std::max_element(en.begin(), en.end()) - en.begin(), c.nv2out / 2) << c.nv2 << " " << c.nv;
    }
}

TEST(SlabftRun, OutOfMemoryIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#endif
#endif
    // 8 lines x 16 slab steps of 131072 16-bit values: 64 MiB of floats,
    // with a 48 MiB address space.
    Scratch s;
    fs::path dir = s.root / "big";
    slabgen_spec g;
    g.np = 8;
    g.nv = 8;
    g.nv2 = 16;
    std::string err;
    ASSERT_EQ(slabgen_experiment(dir.string(), g, &err), 0) << err;
    // fidgen replaces the fid with 128 blocks of 131072 points, the nv 8 × nv2 16 the procpar
    // still asks for, so the checks on the block count pass and the run reaches its allocation.
    fidgen_spec f;
    f.nblocks = 8 * 16;
    f.np = 131072;
    ASSERT_EQ(fidgen_write_fid((dir / "fid").string(), f, &err), 0) << err;
    auto before = snapshot(dir);
    // Here 0 is passed for the file-size argument, while the address space is capped at 48 MiB.
    RunResult r = run_program(SLABFT_BIN, {dir.string()}, "/nonexistent", 0, 48L << 20);
    EXPECT_EQ(r.status, slab_status(SLAB_MALLOC)) << r.out << r.err;
    EXPECT_NE(r.out.find("no memory"), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(dir), before);
}
