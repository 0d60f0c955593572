// phasemix, gradlag and pilotfix: their arithmetic against hand-worked
// values, and the programs with their messages, statuses and files.
#include "es_testutil.h"
#include "common/bigendian.h"
#include "formats/fid.h"
#include "smalltools/smalltools.h"
#include "tools/fidgen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace estest;

namespace {

// Runs a program with the given arguments and the same third argument as in the slabft tests.
RunResult run(const char *prog, const std::vector<std::string> &args)
{
    return run_program(prog, args, "/nonexistent");
}

// Decodes n big-endian 32-bit floats starting at byte off; off + 4n must not pass the end of
// bytes.
std::vector<float> floats_at(const std::string &bytes, size_t off, size_t n)
{
    std::vector<float> v(n);
    be::load_f32_array(reinterpret_cast<const unsigned char *>(bytes.data()) + off, v.data(), n);
    return v;
}

} // namespace

// ------------------------------------------------------------ phasemix

TEST(Phasemix, MultipliesAndReversesOddTraces)
{
    // Two traces of three points. Trace 0 times the map; trace 1 times the
    // map and then reversed.
    std::vector<float> d = {1, 2, 3, 4, 5, 6, /**/ 1, 0, 0, 1, 2, 2};
    std::vector<float> m = {0, 1, 1, 0, 2, 0, /**/ 1, 1, 1, 1, 0, -1};
    // Two traces of 6 floats each, interleaved real and imaginary. The reversal moves whole
    // complex points: 1+i, -1+i, 2-2i becomes 2-2i, -1+i, 1+i.
    phasemix_mix(d, m, 2, 6);
    // (1+2i)i = -2+i; (3+4i)1 = 3+4i; (5+6i)2 = 10+12i
    // (1)(1+i) = 1+i; (i)(1+i) = -1+i; (2+2i)(-i) = 2-2i -> reversed
    std::vector<float> want = {-2, 1, 3, 4, 10, 12, /**/ 2, -2, -1, 1, 1, 1};
    EXPECT_EQ(d, want);
}

namespace {

// dir/datdir/<name>: one block (or blocks) of float data.
void make_float_file(const fs::path &path, int nblocks, int ntraces, int np, float seed)
{
    // Float data (4-byte elements), so each value is seed + 100 per block + 10 per trace + 0.5 per
    // point, and no two values in a file are equal.
    fs::create_directories(path.parent_path());
    fidgen_spec s;
    s.nblocks = nblocks;
    s.ntraces = ntraces;
    s.np = np;
    s.ebytes = 4;
    s.fvalue = [seed](int32_t b, int32_t t, int32_t i) { return seed + 100.0f * b + 10.0f * t + i * 0.5f; };
    std::string err;
    ASSERT_EQ(fidgen_write_fid(path.string(), s, &err), 0) << err;
}

} // namespace

TEST(Phasemix, ProgramRewritesTheDataFile)
{
    Scratch s;
    fs::path d1 = s.root / "one dir;x", d2 = s.root / "two";
    // One block of 4 traces × 8 floats: 4 complex points a trace. The first directory's name holds
    // a blank and a semicolon.
    make_float_file(d1 / "datdir" / "data", 1, 4, 8, 1.0f);
    make_float_file(d2 / "datdir" / "phasemap", 1, 4, 8, -2.0f);
    std::string data = slurp(d1 / "datdir" / "data"), map = slurp(d2 / "datdir" / "phasemap");
    RunResult r = run(PHASEMIX_BIN, {d1.string(), d2.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string got = slurp(d1 / "datdir" / "data");
    ASSERT_EQ(got.size(), data.size());
    // 60 bytes is the 32-byte file header and the 28-byte block header.
    EXPECT_EQ(got.substr(0, 60), data.substr(0, 60));  // both headers unchanged
    EXPECT_EQ(slurp(d2 / "datdir" / "phasemap"), map);
    auto dv = floats_at(data, 60, 32), mv = floats_at(map, 60, 32), gv = floats_at(got, 60, 32);
    for (int t = 0; t < 4; t++)
        for (int k = 0; k < 4; k++) {
            // Output point k of an odd trace is the product at 3 - k: the product is taken first,
            // then the trace is reversed.
            int src = (t % 2 == 1) ? 3 - k : k;   // odd traces reversed after the product
            size_t i = static_cast<size_t>(t * 8 + 2 * src);
            float re = dv[i] * mv[i] - dv[i + 1] * mv[i + 1], im = dv[i] * mv[i + 1] + dv[i + 1] * mv[i];
            EXPECT_FLOAT_EQ(gv[static_cast<size_t>(t * 8 + 2 * k)], re) << t << " " << k;
            EXPECT_FLOAT_EQ(gv[static_cast<size_t>(t * 8 + 2 * k + 1)], im) << t << " " << k;
        }
}

TEST(Phasemix, RefusalsLeaveBothFilesUntouched)
{
    // Each refusal must exit with PHASEMIX_FAIL, print its message on stdout, and leave every file
    // under the scratch root as it was.
    struct {
        const char *name;
        int nb1, nb2, nt2;
        bool missing2;
        const char *message;
    } cases[] = {
        {"two blocks", 2, 2, 2, false, "phasemix: illegal number of blocks\n"},
        {"sizes differ", 1, 1, 3, false, "phasemix: file #1 and #2 sizes are not equal\n"},
        {"no phase map", 1, 1, 2, true, "phasemix: cannot open input file #2\n"},
    };
    for (const auto &c : cases) {
        Scratch s;
        // A two-block data file is refused, the sizes differ when the map has 3 traces against the
        // data's 2, and the missing case has directory b but no datdir/phasemap in it.
        make_float_file(s.root / "a" / "datdir" / "data", c.nb1, 2, 8, 1.0f);
        if (!c.missing2)
            make_float_file(s.root / "b" / "datdir" / "phasemap", c.nb2, c.nt2, 8, 3.0f);
        else
            fs::create_directories(s.root / "b");
        auto before = snapshot(s.root);
        RunResult r = run(PHASEMIX_BIN, {(s.root / "a").string(), (s.root / "b").string()});
        EXPECT_EQ(r.status, PHASEMIX_FAIL) << c.name;
        EXPECT_EQ(r.out, c.message) << c.name;
        EXPECT_EQ(snapshot(s.root), before) << c.name;
    }
    // A wrong argument count gives status 1 and the usage line.
    RunResult r = run(PHASEMIX_BIN, {"only-one"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: phasemix directory1 directory2\n");
}

// ------------------------------------------------------------ gradlag

TEST(Gradlag, DifferenceMagnitudeAndMagnitudeDifference)
{
    struct {
        const char *name;
        std::vector<int32_t> in, want;
        bool narrow;
    } cases[] = {
        // A = (3,4) (6,8); B = (0,0) (3,4): |a-b| = 5, 5; |a|-|b| = 5, 5.
        {"two points", {3, 4, 6, 8, 0, 0, 3, 4}, {5, 4, 5, 8, 5, 0, 5, 4}, false},
        // Identical halves: every real value 0, imaginary ones kept.
        {"identical", {7, -2, 9, 9, 7, -2, 9, 9}, {0, -2, 0, 9, 0, -2, 0, 9}, false},
        // |a| - |b| < 0 truncated toward zero: (1,1) vs (3,4): 1.414 - 5 = -3.586 -> -3;
        // |a-b| = |(-2,-3)| = 3.606 -> 3.
        {"negative", {1, 1, 3, 4}, {3, 1, -3, 4}, false},
        // Odd count: the half ends inside a pair; the unpaired values stay.
        {"odd count", {3, 4, 0, 0, 9}, {5, 4, 5, 0, 9}, false},
        // Half of 6 is 3: the pair at 2 would cross the half and stays.
        {"half inside a pair", {3, 4, 1, 0, 0, 2}, {5, 4, 1, 5, 0, 2}, false},
        // 16-bit results keep their low 16 bits.
        {"narrowed", {30000, 0, -30000, 0}, {60000 - 65536, 0, 0, 0}, true},
    };
    // The values split into halves A and B, matched pair by pair. The real part of each A pair
    // becomes |a - b| and that of each B pair |a| - |b|, both truncated toward zero; the imaginary
    // parts stay. In the narrowed case |a - b| = 60000 keeps its low 16 bits, 60000 - 65536 =
    // -5536.
    for (auto &c : cases) {
        std::vector<int32_t> v = c.in;
        gradlag_compute(v, c.narrow);
        EXPECT_EQ(v, c.want) << c.name;
    }
}

TEST(Gradlag, ProgramSkipsTwoHeadersAndKeepsThem)
{
    // Runs with one or two block headers and with 16- or 32-bit elements; the file name holds a
    // semicolon.
    for (int nbh : {1, 2}) {
        for (int ebytes : {2, 4}) {
            Scratch s;
            fs::path f = s.root / "eddy;data";
            fidgen_spec g;
            g.nblocks = 4;
            g.ntraces = 2;
            g.np = 6;
            g.ebytes = ebytes;
            g.nbheaders = nbh;
            g.lvl = 1.5f;
            // Blocks 2 and 3 (acquisition B) repeat blocks 0 and 1 except
            // for one point.
            g.value = [](int32_t b, int32_t t, int32_t i) {
                int32_t v = (b % 2) * 100 + t * 10 + i + 1;
                if (b == 3 && t == 1 && i == 2)
                    v += 3;
                return v;
            };
            std::string err;
            ASSERT_EQ(fidgen_write_fid(f.string(), g, &err), 0) << err;
            std::string before = slurp(f);
            RunResult r = run(GRADLAG_BIN, {f.string()});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "done\n");
            std::string after = slurp(f);
            ASSERT_EQ(after.size(), before.size());
            // hb is the 28 bytes of each block header times their number; bb is a whole block,
            // e.g. 56 + 2 * 6 * 2 = 80 for two headers of 16-bit data.
            const size_t hb = 28u * static_cast<size_t>(nbh), bb = hb + 2u * 6u * static_cast<size_t>(ebytes);
            // The 32-byte file header and every block header must come back unchanged; only the
            // data are rewritten.
            EXPECT_EQ(after.substr(0, 32), before.substr(0, 32));
            for (size_t b = 0; b < 4; b++) {
                EXPECT_EQ(after.substr(32 + b * bb, hb), before.substr(32 + b * bb, hb)) << "headers of block " << b;
                for (size_t t = 0; t < 2; t++)
                    for (size_t i = 0; i < 6; i++) {
                        const unsigned char *p =
                            reinterpret_cast<const unsigned char *>(after.data()) + 32 + b * bb + hb + (t * 6 + i) * static_cast<size_t>(ebytes);
                        int32_t v = ebytes == 2 ? be::load_i16(p) : be::load_i32(p);
                        // A is blocks 0 and 1, B blocks 2 and 3: equal but for
                        // the real value of point 1 of trace 1 of block 3.
                        int32_t want = static_cast<int32_t>((b % 2) * 100 + t * 10 + i + 1);
                        if (i % 2 == 0)
                            want = 0;  // |a - b| and |a| - |b| of equal points
                        if (t == 1 && i == 2 && b == 1)
                            want = 3;  // a = (113, 114), b = (116, 114)
                        // 160.51 - 162.64 = -2.13, which truncates to -2.
                        if (t == 1 && i == 2 && b == 3)
                            want = static_cast<int32_t>(std::sqrt(113.0f * 113.0f + 114.0f * 114.0f) -
                                                        std::sqrt(116.0f * 116.0f + 114.0f * 114.0f));
                        EXPECT_EQ(v, want) << "nbheaders " << nbh << " ebytes " << ebytes << " block " << b << " trace " << t << " value " << i;
                    }
            }
        }
    }
}

TEST(Gradlag, RefusalsLeaveTheFileAlone)
{
    Scratch s;
    // Usage and read errors go to stderr; a missing argument exits with 1, the other refusals with
    // GRADLAG_FAIL.
    RunResult r = run(GRADLAG_BIN, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: gradlag file \n");
    r = run(GRADLAG_BIN, {(s.root / "missing").string()});
    EXPECT_EQ(r.status, GRADLAG_FAIL);
    EXPECT_EQ(r.err, "error: unable to open file " + (s.root / "missing").string() + "\n");
    // Four bytes are too few for the file header.
    spit(s.root / "short", "0123");
    r = run(GRADLAG_BIN, {(s.root / "short").string()});
    EXPECT_EQ(r.status, GRADLAG_FAIL);
    EXPECT_EQ(r.err, "error: fread failed for header\n");
    fidgen_spec g;
    g.nblocks = 2;
    g.np = 8;
    std::string err;
    ASSERT_EQ(fidgen_write_fid((s.root / "cut").string(), g, &err), 0);
    // Cutting 2 bytes leaves the header whole but the data short, so the data read fails and the
    // file is left as it was.
    fs::resize_file(s.root / "cut", fs::file_size(s.root / "cut") - 2);
    std::string cut = slurp(s.root / "cut");
    r = run(GRADLAG_BIN, {(s.root / "cut").string()});
    EXPECT_EQ(r.status, GRADLAG_FAIL);
    EXPECT_EQ(r.err.rfind("error: fread failed \n", 0), 0u) << r.err;
    EXPECT_EQ(slurp(s.root / "cut"), cut);
}

// ------------------------------------------------------------ pilotfix

namespace {

std::string entry(const std::string &name, const std::string &value)
{
    // Builds one procpar entry: the name with its attribute fields, the value line, then a 0 line.
    return name + " 1 1 1e+30 -1e+30 0 1 1 0 1 64\n" + value + "\n0\n";
}

} // namespace

TEST(Pilotfix, RewriteTable)
{
    // Only some entries are rewritten, each with a trailing blank after its new value; nv and sw
    // come back byte for byte without one.
    std::string in = entry("array", "1 \"\"") + entry("arraydim", "1 1") + entry("arrayelem", "1 4") +
                     entry("celem", "1 1") + entry("ne", "1 2") + entry("nf", "1 64") + entry("ni", "1 0") +
                     entry("nv", "1 96") + entry("pss", "3 -1 0 1") + entry("seqcon", "1 \"ncsnn\"") +
                     entry("sw", "1 1000");
    // With 96: arraydim 1 becomes 288 = 96 × 3 pss values, ni 0 becomes 96, ne and nf 1. Each pss
    // value becomes 0 and the count is kept; seqcon "ncsnn" becomes "nscnn".
    std::string want = entry("array", "1 \"pss\"") + entry("arraydim", "1 288 ") + entry("arrayelem", "1 5 ") +
                       entry("celem", "1 3 ") + entry("ne", "1 1 ") + entry("nf", "1 1 ") + entry("ni", "1 96 ") +
                       entry("nv", "1 96") + entry("pss", "3 0 0 0 ") + entry("seqcon", "1 \"nscnn\" ") +
                       entry("sw", "1 1000");
    EXPECT_EQ(pilotfix_rewrite(procpar_parse(in), 96), want);
    // An empty array becomes "pss" without a trailing blank; a non-empty one gets ",pss" appended
    // and a trailing blank.
    EXPECT_EQ(pilotfix_rewrite(procpar_parse(entry("array", "1 \"nt\"")), 1), entry("array", "1 \"nt,pss\" "));
}

TEST(Pilotfix, ProgramKeepsTheOldProcpar)
{
    Scratch s;
    // The directory name holds a blank, both quote characters and a semicolon.
    fs::path dir = s.root / "pilot 'x\";y";
    fs::create_directories(dir);
    std::string in = entry("array", "1 \"\"") + entry("nv", "1 64");
    spit(dir / "procpar", in);
    RunResult r = run(PILOTFIX_BIN, {dir.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(dir / "procpar.orig"), in);
    // With only array and nv present, only array is rewritten; nv keeps its line.
    EXPECT_EQ(slurp(dir / "procpar"), entry("array", "1 \"pss\"") + entry("nv", "1 64"));
    EXPECT_FALSE(fs::exists(dir / "procpar.new"));

    // A missing directory gives PILOTFIX_FAIL, the message on stdout, and the reason on stderr
    // after "Open: ".
    r = run(PILOTFIX_BIN, {(s.root / "none").string()});
    EXPECT_EQ(r.status, PILOTFIX_FAIL);
    EXPECT_EQ(r.out, "PILOTFIX: Can't open input procpar file " + (s.root / "none").string() + "/procpar.\n");
    EXPECT_EQ(r.err.rfind("Open: ", 0), 0u);
    // A directory named procpar.new blocks the output, and the failed run must leave the
    // experiment unchanged.
    fs::create_directory(dir / "procpar.new");
    auto before = snapshot(dir);
    r = run(PILOTFIX_BIN, {dir.string()});
    EXPECT_EQ(r.status, PILOTFIX_FAIL);
    EXPECT_EQ(r.out, "PILOTFIX: Can't open output procpar file " + (dir / "procpar.new").string() + ".\n");
    EXPECT_EQ(snapshot(dir), before);
    // With no argument the usage goes to stdout, framed by blank lines, with status 1.
    r = run(PILOTFIX_BIN, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nUSAGE: pilotfix fid_filename\n\n");
}
