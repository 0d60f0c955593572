// phasestamp, slicepick and volpeak as a user runs them, on Analyze pairs
// and phase files that nibabel and the fixture script write. phasestamp's
// results are compared byte for byte with the phase files the script
// computes with numpy from the data nibabel reads back.
#include "avw_testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace avwtest;

namespace {

// Replaces every occurrence of each key with its value; the search resumes after the inserted
// value, so a value that contains its key is not expanded again.
std::string subst(std::string s, const std::map<std::string, std::string> &vars)
{
    for (const auto &[k, v] : vars)
        for (size_t at = s.find(k); at != std::string::npos; at = s.find(k, at + v.size()))
            s.replace(at, k.size(), v);
    return s;
}

// Splits at every tab and keeps empty fields: a\t\tb gives three, a line with no tab gives one,
// and a trailing tab gives an empty last field.
std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

} // namespace

// Each line of cases.txt is a case name, a phase fixture and phasestamp's arguments; the phase
// copy must be rewritten to match exp_<name> with nothing printed.
TEST(Phasestamp, WritesTheSliceBitExactInEveryLayout)
{
    AVW_FIXTURES_OR_SKIP(fx);
    TempDir tmp;
    std::istringstream cases(slurp(fx + "/cases.txt"));
    std::string line;
    int n = 0;
    while (std::getline(cases, line)) {
        auto f = split_tabs(line);
        ASSERT_GE(f.size(), 3u) << line;
        SCOPED_TRACE(f[0]);
        // Each case works on a copy, since phasestamp rewrites the phase file in place.
        const std::string ph = tmp.path + "/" + f[0];
        fs::copy_file(fx + "/" + f[1], ph);
        std::vector<std::string> args = {PHASESTAMP_BIN, ph};
        for (size_t i = 2; i < f.size(); i++)
            args.push_back(fs::exists(fx + "/" + f[i] + ".hdr") ? fx + "/" + f[i] : f[i]);
        Result r = run(args, tmp.path);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(slurp(ph) == slurp(fx + "/exp_" + f[0])) << "phase file differs from nibabel's data";
        n++;
    }
    // Counting the lines makes an empty or short cases.txt fail instead of passing with nothing
    // run.
    EXPECT_EQ(n, 7);
}

TEST(Phasestamp, Line17GoesToBlock1Trace1)
{
    AVW_FIXTURES_OR_SKIP(fx);
    TempDir tmp;
    const std::string ph = tmp.path + "/ph";
    fs::copy_file(fx + "/ph4", ph);
    Result r = run({PHASESTAMP_BIN, ph, fx + "/phimg_le", "1"}, tmp.path);
    ASSERT_EQ(r.status, 0) << r.out;
    // File header, block 0 (28-byte header and 16 traces of 64 floats),
    // block 1's header, then trace 0 of block 1.
    const size_t block = 28 + 16 * 64 * 4, at = 32 + block + 28 + 64 * 4;
    const std::string line = slurp(fx + "/line17_slice1_le");
    ASSERT_EQ(line.size(), 64u * 4);
    EXPECT_TRUE(slurp(ph).substr(at, line.size()) == line);
}

TEST(Phasestamp, LeavesTheVolumesAsTheyWere)
{
    AVW_FIXTURES_OR_SKIP(fx);
    TempDir tmp;
    fs::copy_file(fx + "/ph4", tmp.path + "/ph");
    fs::copy_file(fx + "/phimg_be.hdr", tmp.path + "/v.hdr");
    fs::copy_file(fx + "/phimg_be.img", tmp.path + "/v.img");
    // Volume copies in the temporary directory let the test see any write phasestamp makes to the
    // .hdr or .img.
    Result r = run({PHASESTAMP_BIN, tmp.path + "/ph", tmp.path + "/v", "2"}, tmp.path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(slurp(tmp.path + "/v.hdr") == slurp(fx + "/phimg_be.hdr"));
    EXPECT_TRUE(slurp(tmp.path + "/v.img") == slurp(fx + "/phimg_be.img"));
}

// One row of the error table; its strings may hold {fx}, {tmp} and {ph}, which subst replaces
// before use.
struct ErrorCase {
    const char *name;
    const char *phase;                 // fixture copied to {ph}; "" for none
    std::vector<std::string> args;     // after the program; {fx}, {tmp}, {ph} replaced
    const char *out;                   // the whole standard output
    const char *err;                   // the start of standard error ("" for empty)
};

// gtest prints a parameter with this, so a failing case shows its name instead of raw bytes.
void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class PhasestampError : public ::testing::TestWithParam<ErrorCase> {};

// Every case must exit with status 1, print exactly c.out on standard output, start standard error
// with c.err and leave any phase file byte for byte as it was.
TEST_P(PhasestampError, ReportsAndLeavesThePhaseFileAlone)
{
    AVW_FIXTURES_OR_SKIP(fx);
    const ErrorCase &c = GetParam();
    TempDir tmp;
    const std::string ph = tmp.path + "/phase";
    if (*c.phase)
        fs::copy_file(fx + "/" + c.phase, ph);

    // A volume whose image file holds only two slices of its first volume,
    // and one whose header claims 32767 x 32767 pixels per slice.
    const std::string img = slurp(fx + "/phimg_le.img");
    spit(tmp.path + "/trunc.hdr", slurp(fx + "/phimg_le.hdr"));
    // 2 * 64 * 64 * 4 = 32768 bytes.
    spit(tmp.path + "/trunc.img", img.substr(0, 2 * 64 * 64 * 4));
    std::string hdr = slurp(fx + "/phimg_le.hdr");
    // Little-endian bytes ff 7f make 0x7fff = 32767 in the 16-bit fields at offsets 42 and 44.
    hdr[42] = hdr[44] = '\xff';
    hdr[43] = hdr[45] = '\x7f';
    spit(tmp.path + "/huge.hdr", hdr);
    // huge keeps the real image, so only the header's size disagrees with it.
    spit(tmp.path + "/huge.img", img);

    const std::map<std::string, std::string> vars = {{"{fx}", fx}, {"{tmp}", tmp.path}, {"{ph}", ph}};
    std::vector<std::string> args = {PHASESTAMP_BIN};
    for (const auto &a : c.args)
        args.push_back(subst(a, vars));
    Result r = run(args, tmp.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, subst(c.out, vars));
    const std::string err = subst(c.err, vars);
    // Standard error is compared only up to the expected prefix; an empty prefix matches anything,
    // so the check below then demands empty output.
    EXPECT_EQ(r.err.substr(0, err.size()), err) << r.err;
    if (!*c.err) {
        EXPECT_EQ(r.err, "");
    }
    if (*c.phase) {
        EXPECT_TRUE(slurp(ph) == slurp(fx + "/" + c.phase)) << "phase file changed";
    }
}

// Wrong argument shapes print this on standard output, with nothing on standard error.
const char *const USAGE = "usage: phasestamp phasefile AVWfile [slice -mask mask]\n";

// The volumes have 4 slices, so slice 4 is refused along with -1 and 99999999999, which lies
// beyond int; an empty or non-numeric slice cannot be interpreted, and cases whose phase is "" run
// without a phase file.
const ErrorCase error_cases[] = {
        ErrorCase{"no_arguments", "", {}, USAGE, ""},
        ErrorCase{"one_argument", "ph1", {"{ph}"}, USAGE, ""},
        ErrorCase{"mask_without_name", "ph1", {"{ph}", "{fx}/phimg_le", "1", "-mask"}, USAGE, ""},
        ErrorCase{"missing_volume", "ph1", {"{ph}", "{fx}/nosuch"}, "vx error: Failed to open AVW file: {fx}/nosuch.\n",
                  "AvwOpen: Error while opening header!: No such file or directory\n"},
        ErrorCase{"slice_not_a_number", "ph1", {"{ph}", "{fx}/phimg_le", "abc"}, "vx error: Can't interpret slice\n", ""},
        ErrorCase{"slice_empty", "ph1", {"{ph}", "{fx}/phimg_le", ""}, "vx error: Can't interpret slice\n", ""},
        ErrorCase{"slice_equal_to_dim3", "ph1", {"{ph}", "{fx}/phimg_le", "4"}, "vx error: Slice index exceeds datasize\n", ""},
        ErrorCase{"slice_negative", "ph1", {"{ph}", "{fx}/phimg_be", "-1"}, "vx error: Slice index exceeds datasize\n", ""},
        ErrorCase{"slice_beyond_int", "ph1", {"{ph}", "{fx}/phimg_le", "99999999999"},
                  "vx error: Slice index exceeds datasize\n", ""},
        ErrorCase{"volume_not_float", "ph1", {"{ph}", "{fx}/short_le"},
                  "vx error: Can't deal with AVW files other than type float.\n", ""},
        ErrorCase{"missing_mask", "ph1", {"{ph}", "{fx}/phimg_le", "0", "-mask", "{fx}/nomask"},
                  "vx error: Failed to open AVW file: {fx}/nomask.\n", "AvwOpen: Error while opening header!"},
        ErrorCase{"mask_not_float", "ph1", {"{ph}", "{fx}/phimg_le", "0", "-mask", "{fx}/mask_i16"},
                  "vx error: Can't deal with AVW files other than type float.\n", ""},
        ErrorCase{"mask_narrower", "ph1", {"{ph}", "{fx}/phimg_le", "0", "-mask", "{fx}/mask_small"},
                  "vx error: Mask not compatible with image.\n", ""},
        ErrorCase{"mask_fewer_slices", "ph1", {"{ph}", "{fx}/phimg_be", "0", "-mask", "{fx}/mask_3slices"},
                  "vx error: Mask not compatible with image.\n", ""},
        ErrorCase{"missing_phase_file", "", {"{tmp}/none", "{fx}/phimg_le"}, "vx error: Failed to open file: {tmp}/none.\n", ""},
        ErrorCase{"phase_header_short", "ph_tiny", {"{ph}", "{fx}/phimg_le"}, "vx error: Read error from file: {ph}.\n", ""},
        ErrorCase{"phase_ebytes_2", "ph_eb2", {"{ph}", "{fx}/phimg_le"}, "vx error: Phasefile ebytes not 4.\n", ""},
        ErrorCase{"phase_np_32", "ph_np32", {"{ph}", "{fx}/phimg_le"},
                  "vx error: Phasefile datasize not compatible with AVW\n", ""},
        ErrorCase{"phase_32_lines", "ph_2x16", {"{ph}", "{fx}/phimg_be", "1", "-mask", "{fx}/mask_le"},
                  "vx error: Phasefile datasize not compatible with AVW\n", ""},
        ErrorCase{"phase_two_block_headers", "ph_nbh2", {"{ph}", "{fx}/phimg_le"},
                  "vx error: Phasefile has 2 block headers per block, not 1: {ph}.\n", ""},
        ErrorCase{"phase_file_cut", "ph_cut", {"{ph}", "{fx}/phimg_le"},
                  "vx error: Phasefile shorter than its header says: {ph}.\n", ""},
        ErrorCase{"image_without_the_slice", "ph1", {"{ph}", "{tmp}/trunc", "3"},
                  "vx error: AVW file {tmp}/trunc does not hold slice 3.\n", "AvwReadSlices: {tmp}/trunc.img: "},
        ErrorCase{"header_larger_than_image", "ph1", {"{ph}", "{tmp}/huge"},
                  "vx error: AVW file {tmp}/huge does not hold slice 0.\n", "AvwReadSlices: {tmp}/huge.img: "},
};

INSTANTIATE_TEST_SUITE_P(Table, PhasestampError, ::testing::ValuesIn(error_cases),
                         [](const auto &p) { return std::string(p.param.name); });

// The truncated image keeps slices 0 and 1, and with no slice argument the result must equal the
// slice-0 expected file, so reading a slice the image still holds succeeds.
TEST(Phasestamp, ReadsASliceThatATruncatedImageStillHolds)
{
    AVW_FIXTURES_OR_SKIP(fx);
    TempDir tmp;
    spit(tmp.path + "/t.hdr", slurp(fx + "/phimg_le.hdr"));
    spit(tmp.path + "/t.img", slurp(fx + "/phimg_le.img").substr(0, 2 * 64 * 64 * 4));
    fs::copy_file(fx + "/ph1", tmp.path + "/ph");
    Result r = run({PHASESTAMP_BIN, tmp.path + "/ph", tmp.path + "/t"}, tmp.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(slurp(tmp.path + "/ph") == slurp(fx + "/exp_one_block_slice0"));
}

// slicepick prints the slice count, 4 for every fixture volume and 3 for mask_3slices, and volpeak
// prints the glmax value; neither adds a newline.
TEST(SlicepickVolpeak, PrintTheNumberWithoutLineEndInBothOrders)
{
    AVW_FIXTURES_OR_SKIP(fx);
    TempDir tmp;
    for (const char *order : {"le", "be"}) {
        for (const char *kind : {"u8", "i16", "i32", "f32", "c64", "f64"}) {
            const std::string v = fx + "/vol_" + order + "_" + kind;
            SCOPED_TRACE(v);
            Result s = run({SLICEPICK_BIN, v}, tmp.path);
            EXPECT_EQ(s.status, 0);
            EXPECT_EQ(s.out, "4");
            Result p = run({VOLPEAK_BIN, v}, tmp.path);
            EXPECT_EQ(p.status, 0);
            // The script sets glmax to 900 plus the length of the kind's name.
            EXPECT_EQ(p.out, std::to_string(900 + std::string(kind).size()));
        }
    }
    Result s = run({SLICEPICK_BIN, fx + "/mask_3slices"}, tmp.path);
    EXPECT_EQ(s.out, "3");
}

TEST(SlicepickVolpeak, ErrorsAndUsage)
{
    AVW_FIXTURES_OR_SKIP(fx);
    TempDir tmp;
    struct {
        const char *bin, *name;
    } tools[] = {{SLICEPICK_BIN, "slicepick"}, {VOLPEAK_BIN, "volpeak"}};
    for (const auto &t : tools) {
        SCOPED_TRACE(t.name);
        Result u = run({t.bin}, tmp.path);
        EXPECT_EQ(u.status, 1);
        EXPECT_EQ(u.out, std::string("usage: ") + t.name + " AVWfile\n");
        Result m = run({t.bin, tmp.path + "/none"}, tmp.path);
        EXPECT_EQ(m.status, 1);
        EXPECT_EQ(m.out, "vx error: Failed to open AVW file: " + tmp.path + "/none.\n");
        EXPECT_EQ(m.err, "AvwOpen: Error while opening header!: No such file or directory\n");
        // A header without its image file.
        fs::copy_file(fx + "/vol_be_f32.hdr", tmp.path + "/lone.hdr", fs::copy_options::overwrite_existing);
        Result l = run({t.bin, tmp.path + "/lone"}, tmp.path);
        EXPECT_EQ(l.status, 1);
        EXPECT_EQ(l.out, "vx error: Failed to open AVW file: " + tmp.path + "/lone.\n");
        EXPECT_EQ(l.err, "AvwOpen: Error while opening image!: No such file or directory\n");
    }
}
