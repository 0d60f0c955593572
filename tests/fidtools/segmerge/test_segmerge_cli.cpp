// segmerge as a user runs it: on experiments made by epigen. segmerge
// reads its petables under the real user's home directory; every run here
// goes through privhome, which puts a home of the test's own in its place.
#include "epigen/epigen.h"
#include "formats/fid.h"
#include "formats/procpar.h"
#include "segmerge/segmerge.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using cd = std::complex<double>;

namespace {

using zwtest::TempDir;

constexpr double PI = 3.14159265358979323846;

std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string &p, const std::string &s)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // never rescanned.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct Result {
    // Stays -1 if fork or waitpid fails.
    int status = -1;
    std::string out, err;
};

// Runs a program with home in place of the user's home directory, stdout
// and stderr into files; optionally with a limit on the size of the files
// it writes. Status 125 means that no private home could be set up.
Result run(const std::vector<std::string> &args, const std::string &home, const std::string &scratch,
           long fsize_limit = 0, bool one_cpu = false, const std::vector<std::string> &env = {})
{
    const std::string o = scratch + "/.stdout", e = scratch + "/.stderr";
    pid_t pid = ::fork();
    // In the child: redirect output, set the environment, optionally pin one CPU and cap file
    // size, then exec privhome with the home and the program.
    if (pid == 0) {
        int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fo, 1);
        ::dup2(fe, 2);
        ::setenv("HOME", home.c_str(), 1);
        // Each entry is NAME=value, split at the first equals sign.
        for (const auto &var : env) {
            size_t eq = var.find('=');
            ::setenv(var.substr(0, eq).c_str(), var.substr(eq + 1).c_str(), 1);
        }
        cpu_set_t set;
        // Keeps only the lowest-numbered CPU the process is already allowed to use.
        if (one_cpu && ::sched_getaffinity(0, sizeof set, &set) == 0) {
            for (int c = 0; c < CPU_SETSIZE; c++)
                if (CPU_ISSET(c, &set)) {
                    CPU_ZERO(&set);
                    CPU_SET(c, &set);
                    ::sched_setaffinity(0, sizeof set, &set);
                    break;
                }
        }
        if (fsize_limit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {static_cast<rlim_t>(fsize_limit), static_cast<rlim_t>(fsize_limit)};
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        // privhome comes first, then the home it puts in place, then the program and its
        // arguments.
        std::vector<char *> argv = {const_cast<char *>(PRIVHOME_BIN), const_cast<char *>(home.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result r;
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(o);
    r.err = slurp(e);
    fs::remove(o);
    fs::remove(e);
    return r;
}

// Every entry of a directory: file contents, or a mark for others.
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> m;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename();
        // The link test comes first because the fifo and directory tests follow links.
        if (e.is_symlink())
            m[name] = "<link>";
        else if (e.is_fifo())
            m[name] = "<fifo>";
        else if (e.is_directory())
            m[name] = "<dir>";
        else {
            std::string c = slurp(e.path());
            // Contents are kept as size and hash, so two equal snapshots mean equal contents
            // barring a hash collision.
            m[name] = std::to_string(c.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(c));
        }
    }
    return m;
}

struct Fid {
    datafilehead head;
    std::vector<datablockhead> bh;
    std::vector<std::vector<int32_t>> blocks;
};

Fid read_fid(const std::string &path)
{
    Fid f;
    FidReader r;
    EXPECT_EQ(r.open(path), 0) << r.error();
    f.head = r.head();
    datablockhead bh;
    std::vector<int32_t> d;
    while (r.read_block(bh, d) == 1) {
        f.bh.push_back(bh);
        f.blocks.push_back(d);
    }
    return f;
}

// 2-D image of a k-space of nv lines of n points (line p: ky = p - nv/2,
// point k: kx = k - n/2), as a plain separable sum.
std::vector<cd> image(const std::vector<cd> &k, int nv, int n)
{
    std::vector<cd> tmp(k.size()), img(k.size());
    // Builds the m x m table of exp(+2 pi i (a - m/2)(b - m/2) / m), so index m/2 is zero on both
    // the frequency and the position side.
    auto tw = [](int m) {
        std::vector<cd> w(static_cast<size_t>(m) * m);
        for (int a = 0; a < m; a++)
            for (int b = 0; b < m; b++) {
                double ang = 2 * PI * (a - m / 2) * (b - m / 2) / m;
                w[static_cast<size_t>(a) * m + b] = cd(std::cos(ang), std::sin(ang));
            }
        return w;
    };
    auto wx = tw(n), wy = tw(nv);
    // First pass: each line is transformed along kx into tmp.
    for (int p = 0; p < nv; p++)
        for (int c = 0; c < n; c++) {
            cd s = 0;
            for (int q = 0; q < n; q++)
                s += k[static_cast<size_t>(p) * n + q] * wx[static_cast<size_t>(q) * n + c];
            tmp[static_cast<size_t>(p) * n + c] = s;
        }
    // Second pass: each column of tmp is transformed along ky, giving the image row by row.
    for (int r = 0; r < nv; r++)
        for (int c = 0; c < n; c++) {
            cd s = 0;
            for (int p = 0; p < nv; p++)
                s += tmp[static_cast<size_t>(p) * n + c] * wy[static_cast<size_t>(p) * nv + r];
            img[static_cast<size_t>(r) * n + c] = s;
        }
    return img;
}

// Relative error of a magnitude image against a reference, after the best
// scale factor.
double image_error(const std::vector<cd> &img, const std::vector<cd> &ref)
{
    double sab = 0, sbb = 0;
    for (size_t i = 0; i < img.size(); i++) {
        sab += std::abs(img[i]) * std::abs(ref[i]);
        sbb += std::abs(ref[i]) * std::abs(ref[i]);
    }
    // c = sum |img||ref| / sum |ref|^2 is the least-squares scale, so an image differing only by a
    // global factor has error 0.
    double c = sab / sbb, e = 0;
    for (size_t i = 0; i < img.size(); i++) {
        double d = std::abs(img[i]) - c * std::abs(ref[i]);
        e += d * d;
    }
    return std::sqrt(e / (c * c * sbb));
}

std::vector<cd> reference_kspace(const epigen_spec &s, int slice)
{
    // np counts real and imaginary values, so a line holds np / 2 complex points.
    const int n = s.np / 2;
    std::vector<cd> k(static_cast<size_t>(s.nv) * n);
    for (int p = 0; p < s.nv; p++)
        for (int q = 0; q < n; q++)
            k[static_cast<size_t>(p) * n + q] = epigen_clean_sample(s, slice, p, q);
    return k;
}

// k-space of block b, slice s of segmerge's output.
std::vector<cd> output_kspace(const Fid &f, const epigen_spec &s, int b, int slice)
{
    const int n = s.np / 2;
    std::vector<cd> k(static_cast<size_t>(s.nv) * n);
    for (int p = 0; p < s.nv; p++) {
        const auto &t = f.blocks[static_cast<size_t>((p * s.nvol + b) * s.ns + slice)];
        for (int q = 0; q < n; q++)
            k[static_cast<size_t>(p) * n + q] = cd(t[2 * q], t[2 * q + 1]);
    }
    return k;
}

// k-space of block b, slice s of the raw data, put in order without any
// correction: odd lines turned round, navigators left out.
std::vector<cd> raw_kspace(const Fid &f, const epigen_spec &s, int b, int slice)
{
    const int n = s.np / 2, lines = epigen_lines_per_segment(s), nav = s.nav ? 1 : 0;
    std::vector<cd> k(static_cast<size_t>(s.nv) * n);
    for (int g = 0; g < s.nseg; g++)
        for (int l = nav; l < lines; l++) {
            // Same trace order as the generator writes: interleaved puts the slices of a segment
            // together, plain keeps each slice's segments together.
            int tr = s.intlv ? l + g * lines * s.ns + slice * lines : l + g * lines + slice * epigen_nv_acquired(s);
            const int32_t *t = f.blocks[static_cast<size_t>(b)].data() + tr * s.np;
            int p = epigen_pe_line(s, g, l - nav);
            for (int q = 0; q < n; q++) {
                int at = (l & 1) ? n - 1 - q : q;
                k[static_cast<size_t>(p) * n + q] = cd(t[2 * at], t[2 * at + 1]);
            }
        }
    return k;
}

class Segmerge : public ::testing::Test {
protected:
    // Each test gets its own temporary directory with a home in it; a probe run through privhome
    // decides whether the test can run at all.
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path.empty());
        home = tmp.path + "/home";
        fs::create_directories(home);
        Result probe = run({"/bin/true"}, home, tmp.path);
        if (probe.status == 125)
            GTEST_SKIP() << "no private home for the petables: " << probe.err;
    }

    std::string make(const epigen_spec &s0, const std::string &name = "exp")
    {
        // The spec is copied so that the generator writes its petable under the fixture's home,
        // where privhome later shows it to segmerge.
        epigen_spec s = s0;
        s.home = home;
        std::string dir = tmp.path + "/" + name, err;
        EXPECT_EQ(epigen_experiment(dir, s, &err), 0) << err;
        return dir;
    }

    Result segmerge(const std::vector<std::string> &args, long fsize_limit = 0, bool one_cpu = false,
                    const std::vector<std::string> &env = {})
    {
        std::vector<std::string> a = {SEGMERGE_BIN};
        a.insert(a.end(), args.begin(), args.end());
        return run(a, home, tmp.path, fsize_limit, one_cpu, env);
    }

    TempDir tmp;
    std::string home;
};

// Settings shared by most tests: navigators on, nonzero segment and odd-line errors, so
// uncorrected and corrected images differ clearly.
epigen_spec nav_spec()
{
    epigen_spec s;
    s.np = 128;
    s.nv = 64;
    s.nseg = 4;
    s.nav = true; // nv 68
    s.ns = 2;
    s.nvol = 3;
    s.amp_err = 0.25;
    s.phase_err = 0.8;
    s.odd_shift = 0.3;
    s.odd_phase = 0.6;
    return s;
}

// The exact standard output of a successful run with default arguments on nav_spec's 4 segments, 4
// navigators and 2 slices.
const char *const SUCCESS_OUT =
    "\nSEGMERGE: Starting DATA INPUT...\n"
    "SEGMERGE: processing with Mag_cor=1, Phase_cor=1, DC_cor=0, Print_nav_echo_data=0, Slice_#=1 \n"
    "SEGMERGE: Data acquired in 4 segment(s)\n"
    "SEGMERGE: Data acquired with 4 navigator(s)\n"
    "SEGMERGE: Uncompressing and time reversing \n"
    "SEGMERGE: DATA INPUT done !\n"
    "\nEPI_PHASE_COR: Starting PHASE CORRECTION...\n"
    "EPI_PHASE_COR: 2 slices to process\n"
    "EPI_PHASE_COR: Correcting slice 1 \n"
    "EPI_PHASE_COR: Correcting slice 2 \n"
    "EPI_PHASE_COR: PHASE CORRECTION DONE \n"
    "\nNAV_ECHO_COR: Starting NAVIGATOR CORRECTION...\n"
    "NAV_ECHO_COR: NAVIGATOR CORRECTION Done !\n"
    "\nSEGMERGE: RESORTING PE ORDER (tabc)...\n"
    "SEGMERGE: RESORTING PE ORDER done !\n"
    "SEGMERGE: Shifting data into short words.\n"
    "\nEPI finished successfully\n";

} // namespace

TEST_F(Segmerge, NavigatorDataCorrectedResortedAndRewritten)
{
    epigen_spec s = nav_spec();
    s.dc_re = 1.5; // carried in the block headers, below one unit in the data
    s.dc_im = -0.75;
    std::string dir = make(s);
    const Fid raw = read_fid(dir + "/fid");
    const std::string pp_in = slurp(dir + "/procpar");

    // Only the directory is given, so every correction option takes its default.
    Result r = segmerge({dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, SUCCESS_OUT);
    EXPECT_EQ(r.err, "");

    // Only fid and procpar remain: no backups, nothing staged.
    auto after = snapshot(dir);
    // No fid.orig, procpar.new or segmerge.temp may be left behind.
    EXPECT_EQ(after.size(), 2u);
    EXPECT_TRUE(after.count("fid") && after.count("procpar"));

    // The new fid: one trace per block, 64 lines per slice and volume.
    const Fid out = read_fid(dir + "/fid");
    // 3 volumes times 2 slices times 64 lines, one trace per block.
    EXPECT_EQ(out.head.nblocks, 3 * 2 * 64);
    EXPECT_EQ(out.head.ntraces, 1);
    EXPECT_EQ(out.head.np, 128);
    EXPECT_EQ(out.head.ebytes, 2);
    // 64 complex points times 2 values times 2 bytes; a block adds its 28-byte header, and the
    // file adds 32 bytes: 32 + 384 * 284.
    EXPECT_EQ(out.head.tbytes, 256);
    EXPECT_EQ(out.head.bbytes, 256 + 28);
    // 9 is the value the processed-mark case of FailureTable writes into nbheaders, which the
    // second run below detects.
    EXPECT_EQ(out.head.nbheaders, 1 | 8);
    EXPECT_EQ(out.head.vers_id, raw.head.vers_id);
    EXPECT_EQ(out.head.status, raw.head.status);
    ASSERT_EQ(out.blocks.size(), 384u);
    EXPECT_EQ(fs::file_size(dir + "/fid"), 32u + 384u * 284u);
    unsigned char last[BLOCKHEAD_SIZE];
    // The last raw header is encoded once; each output header, given that header's index, must
    // then match byte for byte.
    encode_datablockhead(raw.bh.back(), last);
    for (size_t i = 0; i < out.bh.size(); i++) {
        EXPECT_EQ(out.bh[i].index, static_cast<int16_t>(i + 1));
        // Every other field as in the last header read.
        datablockhead h = out.bh[i];
        h.index = raw.bh.back().index;
        unsigned char got[BLOCKHEAD_SIZE];
        encode_datablockhead(h, got);
        EXPECT_EQ(std::memcmp(got, last, BLOCKHEAD_SIZE), 0) << "block " << i + 1;
        // The last header read, its DC fields as they were.
        EXPECT_EQ(out.bh[i].lvl, raw.bh.back().lvl);
        EXPECT_EQ(out.bh[i].tlt, raw.bh.back().tlt);
        EXPECT_EQ(out.bh[i].status, raw.bh.back().status);
        EXPECT_EQ(out.bh[i].ctcount, raw.bh.back().ctcount);
    }
    // The DC real part set in the spec comes through in lvl as 1.5.
    EXPECT_FLOAT_EQ(out.bh[0].lvl, 1.5f);

    // procpar: the rewritten lines, every other line as it was.
    ProcparText a = procpar_parse(pp_in), b = procpar_parse(slurp(dir + "/procpar"));
    ASSERT_EQ(a.lines.size(), b.lines.size());
    // In procpar a value line follows its name line, so a line is checked against this table when
    // the line before it starts with the key.
    const std::map<std::string, std::string> changed = {
        {"arraydim ", "1 384 \n"}, {"arrayelem ", "1 2 \n"}, {"celem ", "1 408 \n"}, {"nf ", "1 1 \n"},
        {"ni ", "1 64 \n"},        {"ns ", "1 1 \n"},        {"seqcon ", "1 \"nscnn\" \n"},
    };
    int seen = 0;
    for (size_t i = 0; i < a.lines.size(); i++) {
        bool value_of_changed = false;
        if (i > 0)
            for (const auto &[key, line] : changed)
                if (a.lines[i - 1].rfind(key, 0) == 0) {
                    EXPECT_EQ(b.lines[i], line) << key;
                    value_of_changed = true;
                    seen++;
                }
        if (a.lines[i].rfind("pss ", 0) == 0) {
            // Lines starting with pss are compared to this fixed text and left out of the
            // unchanged-line check.
            EXPECT_EQ(b.lines[i], "pss 1 1 1e+30 -1e+30 0 2 1 0 1 64\n");
            continue;
        }
        if (!value_of_changed) {
            EXPECT_EQ(b.lines[i], a.lines[i]) << "line " << i + 1;
        }
    }
    // Each of the seven keys must have been found once.
    EXPECT_EQ(seen, 7);

    // Images: every imaging volume of every slice, against the phantom.
    for (int v = 1; v < s.nvol; v++)
        for (int sl = 0; sl < s.ns; sl++) {
            auto ref = image(reference_kspace(s, sl), s.nv, s.np / 2);
            double e_out = image_error(image(output_kspace(out, s, v, sl), s.nv, s.np / 2), ref);
            double e_raw = image_error(image(raw_kspace(raw, s, v, sl), s.nv, s.np / 2), ref);
            EXPECT_LT(e_out, 0.05) << "volume " << v << " slice " << sl;
            // The corrected image must be within 5 percent of the phantom and at least five times
            // closer than the raw data put in order.
            EXPECT_LT(e_out, e_raw / 5) << "volume " << v << " slice " << sl << " raw " << e_raw;
        }

    // A second run finds the processed mark and changes nothing.
    auto before = snapshot(dir);
    r = segmerge({dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nSEGMERGE: Starting DATA INPUT...\n"
                     "SEGMERGE: processing with Mag_cor=1, Phase_cor=1, DC_cor=0, Print_nav_echo_data=0, "
                     "Slice_#=1 \nSEGMERGE: File already processed by EPI\n");
    // A refused second run must leave every file in the directory as it was.
    EXPECT_EQ(snapshot(dir), before);
}

TEST_F(Segmerge, WithoutNavigatorsThePhaseReferenceCorrects)
{
    // nv 64: no navigators. Static errors (the same in every volume) are
    // taken off by the reference volume; the amplitude error is left at 0.
    epigen_spec s = nav_spec();
    s.nav = false;
    s.amp_err = 0;
    s.static_err = true;
    std::string dir = make(s);
    const Fid raw = read_fid(dir + "/fid");
    Result r = segmerge({dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("SEGMERGE: Data acquired with 0 navigator(s)\n"), std::string::npos);
    EXPECT_NE(r.out.find("NAV_ECHO_COR: no navigator echoes in the data: segments left as they are\n"),
              std::string::npos);
    const Fid out = read_fid(dir + "/fid");
    EXPECT_EQ(out.head.nblocks, 3 * 2 * 64);
    EXPECT_NE(slurp(dir + "/procpar").find("\n1 64 \n"), std::string::npos);
    for (int v = 1; v < s.nvol; v++)
        for (int sl = 0; sl < s.ns; sl++) {
            auto ref = image(reference_kspace(s, sl), s.nv, s.np / 2);
            double e_out = image_error(image(output_kspace(out, s, v, sl), s.nv, s.np / 2), ref);
            double e_raw = image_error(image(raw_kspace(raw, s, v, sl), s.nv, s.np / 2), ref);
            EXPECT_LT(e_out, 0.05) << "volume " << v << " slice " << sl;
            EXPECT_LT(e_out, e_raw / 5) << "volume " << v << " slice " << sl << " raw " << e_raw;
        }
}

TEST_F(Segmerge, SliceOrderOfTheRawDataDoesNotChangeTheResult)
{
    epigen_spec s = nav_spec();
    s.intlv = false;
    std::string a = make(s, "plain");
    s.intlv = true;
    std::string b = make(s, "interleaved");
    ASSERT_EQ(segmerge({a}).status, 0);
    ASSERT_EQ(segmerge({b}).status, 0);
    // Both runs must give the same fid bytes, so the trace order of the raw data is fully undone.
    EXPECT_EQ(slurp(a + "/fid"), slurp(b + "/fid"));
}

TEST_F(Segmerge, SameResultOnOneProcessor)
{
    epigen_spec s = nav_spec();
    s.ns = 5;
    std::string a = make(s, "many"), b = make(s, "one");
    // Five arguments: Mag_cor, Phase_cor, DC_cor and Print_nav_echo_data on, with the listing
    // taken from slice 4.
    Result ra = segmerge({a, "1", "1", "1", "1", "4"});
    Result rb = segmerge({b, "1", "1", "1", "1", "4"}, 0, true);
    ASSERT_EQ(ra.status, 0) << ra.out;
    ASSERT_EQ(rb.status, 0) << rb.out;
    // Standard output may differ only in the directory name.
    EXPECT_EQ(ra.out, replace_all(rb.out, "/one", "/many"));
    EXPECT_EQ(slurp(a + "/fid"), slurp(b + "/fid"));
    // The listing takes its name from the slice, here nav4.dat.
    EXPECT_EQ(slurp(a + "/nav4.dat"), slurp(b + "/nav4.dat"));
}

TEST_F(Segmerge, ThirtyTwoBitDataAndOptionalArguments)
{
    epigen_spec s = nav_spec();
    s.ebytes = 4;
    s.peak = 2.0e6;
    std::string dir = make(s);
    const Fid raw = read_fid(dir + "/fid");
    // Only Mag_cor and Phase_cor given: the others take their defaults.
    Result r = segmerge({dir, "1", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Mag_cor=1, Phase_cor=1, DC_cor=0, Print_nav_echo_data=0, Slice_#=1 \n"), std::string::npos);
    const Fid out = read_fid(dir + "/fid");
    EXPECT_EQ(out.head.ebytes, 4);
    // 32-bit words: 64 points times 2 values times 4 bytes, plus the 28-byte block header.
    EXPECT_EQ(out.head.bbytes, 512 + 28);
    for (int sl = 0; sl < s.ns; sl++) {
        auto ref = image(reference_kspace(s, sl), s.nv, s.np / 2);
        // Only volume 2 is compared here.
        double e_out = image_error(image(output_kspace(out, s, 2, sl), s.nv, s.np / 2), ref);
        double e_raw = image_error(image(raw_kspace(raw, s, 2, sl), s.nv, s.np / 2), ref);
        EXPECT_LT(e_out, 0.02);
        EXPECT_LT(e_out, e_raw / 5);
    }
}

TEST_F(Segmerge, WithoutMagCorNoNavigatorStage)
{
    epigen_spec s = nav_spec();
    std::string dir = make(s);
    Result r = segmerge({dir, "0", "1", "1", "1", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    // With Mag_cor 0 the navigator stage is not run and no listing is written, even though the
    // listing flag is on.
    EXPECT_EQ(r.out.find("NAV_ECHO_COR"), std::string::npos);
    EXPECT_NE(r.out.find("EPI_PHASE_COR: PHASE CORRECTION DONE \n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir + "/nav1.dat"));
    EXPECT_EQ(read_fid(dir + "/fid").head.nblocks, 3 * 2 * 64);
}

TEST_F(Segmerge, NavigatorListingShowsTheSegmentErrors)
{
    epigen_spec s = nav_spec();
    std::string dir = make(s);
    Result r = segmerge({dir, "1", "1", "1", "1", "2"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("NAV_ECHO_COR: Starting DC CORRECTION...\nNAV_ECHO_COR: DC CORRECTION done !\n"),
              std::string::npos);
    std::vector<seg_listing_row> rows;
    std::string bad;
    // One row per volume and segment: 3 volumes times 4 segments.
    ASSERT_EQ(seg_parse_listing(slurp(dir + "/nav2.dat"), rows, &bad), s.nvol * s.nseg) << bad;
    // After the reference phase is taken off, a navigator holds the error
    // of its volume relative to volume 0 of its segment.
    for (int v = 0; v < s.nvol; v++)
        for (int g = 0; g < s.nseg; g++) {
            const auto &row = rows[static_cast<size_t>(v * s.nseg + g)];
            EXPECT_EQ(row.volume, v);
            EXPECT_EQ(row.segment, g + 1);
            // The magnitude must equal the length of the complex value, within 0.1 percent plus a
            // small floor.
            EXPECT_NEAR(row.mag, std::hypot(row.re, row.im), 1e-3 * row.mag + 1e-5);
            cd rel = epigen_segment_error(s, v, g) / epigen_segment_error(s, 0, g);
            // The phase in radians must match the phase of the generator's error ratio within
            // 0.01.
            EXPECT_NEAR(row.phase, std::arg(rel), 0.01) << v << " " << g;
            const auto &row0 = rows[static_cast<size_t>(g)];
            // Row g is volume 0 of segment g, so this is each navigator's magnitude relative to
            // its segment's reference.
            EXPECT_NEAR(row.mag / row0.mag, std::abs(rel), 0.01) << v << " " << g;
            // Between segments of volume 0: the amplitude error itself.
            const auto &first = rows[0];
            if (v == 0) {
                EXPECT_NEAR(row.mag / first.mag,
                            std::abs(epigen_segment_error(s, 0, g)) / std::abs(epigen_segment_error(s, 0, 0)), 0.01);
            }
        }
}

TEST_F(Segmerge, AwkwardDirectoryName)
{
    epigen_spec s = nav_spec();
    s.ns = 1;
    s.nvol = 2;
    // The name holds a space, a quote and a semicolon; if it reached a shell, a file x would
    // appear.
    std::string dir = make(s, "exp one's; touch x");
    Result r = segmerge({dir, "1", "1", "0", "1", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto after = snapshot(dir);
    // DC_cor 0, the listing on for slice 1, so nav1.dat joins fid and procpar.
    EXPECT_EQ(after.size(), 3u); // fid, procpar, nav1.dat
    EXPECT_TRUE(after.count("nav1.dat"));
    EXPECT_EQ(read_fid(dir + "/fid").head.nbheaders, 9);
    // Neither the temporary directory nor the working directory may gain a file x.
    EXPECT_FALSE(fs::exists(tmp.path + "/x"));
    EXPECT_FALSE(fs::exists("x"));
}

// ------------------------------------------------------------- failures

namespace {

struct FailCase {
    const char *name;
    // The exit kind expected; seg_status turns it into the process status.
    seg_exit what;
    // Changes the experiment (dir) and the home before the run; returns the
    // extra arguments.
    std::function<std::vector<std::string>(const std::string &dir, const std::string &home)> setup;
    std::string out;   // text expected on standard output (a part of it)
    std::string err;   // text expected on standard error (a part of it)
    long fsize = 0;    // limit on written file sizes
    bool keeps_staged = false; // the setup itself put something at a staged name
};

// Finds the line that starts with name at the start of a line and replaces the value line after
// it, without its newline; name must not be the first line.
void set_value(const std::string &dir, const std::string &name, const std::string &value)
{
    std::string p = slurp(dir + "/procpar");
    size_t at = p.find("\n" + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    size_t v = p.find('\n', at + 1) + 1;
    size_t e = p.find('\n', v);
    p.replace(v, e - v, value);
    spit(dir + "/procpar", p);
}

// Writes v big-endian at byte offset at.
void patch_be32(const std::string &path, size_t at, int32_t v)
{
    std::string b = slurp(path);
    for (int i = 0; i < 4; i++)
        b[at + static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (24 - 8 * i)) & 0xff);
    spit(path, b);
}

} // namespace

TEST_F(Segmerge, FailureTable)
{
    // The petable nav_spec produces, kept under the fixture's home.
    const std::string TAB = "/zeltsys/tablib/epi64_4k";
    const FailCase cases[] = {
        {"no fid", seg_exit::fid_open,
         [](const std::string &d, const std::string &) {
             fs::remove(d + "/fid");
             return std::vector<std::string>{};
         },
         "SEGMERGE: can't open input file DIR/fid.\n", "Open: No such file or directory\n"},
        {"short header", seg_exit::header_short,
         [](const std::string &d, const std::string &) {
             spit(d + "/fid", slurp(d + "/fid").substr(0, 20));
             return std::vector<std::string>{};
         },
         "SEGMERGE: can't open input file DIR/fid header.\n", "read: "},
        {"processed mark", seg_exit::processed,
         [](const std::string &d, const std::string &) {
             // The mark must be checked before ebytes: with both set, the run ends as processed,
             // not bad_header.
             patch_be32(d + "/fid", 28, 9);
             patch_be32(d + "/fid", 12, 3); // whatever the other fields hold
             return std::vector<std::string>{};
         },
         "SEGMERGE: File already processed by EPI\n", ""},
        {"bad ebytes", seg_exit::bad_header,
         [](const std::string &d, const std::string &) {
             patch_be32(d + "/fid", 12, 3);
             return std::vector<std::string>{};
         },
         "header field ebytes (3) is neither 2 nor 4", ""},
        {"two block headers", seg_exit::bad_header,
         [](const std::string &d, const std::string &) {
             patch_be32(d + "/fid", 28, 2);
             // bbytes is made to fit two 28-byte headers and 136 traces of 256 bytes, so only the
             // header count is wrong.
             patch_be32(d + "/fid", 20, 2 * 28 + 136 * 256);
             return std::vector<std::string>{};
         },
         "only 1 is supported", ""},
        {"np not a power of two", seg_exit::bad_header,
         [](const std::string &d, const std::string &) {
             // np 96 with tbytes and bbytes adjusted to match; 96 / 2 = 48 is not a power of two.
             patch_be32(d + "/fid", 8, 96);
             patch_be32(d + "/fid", 16, 192);
             patch_be32(d + "/fid", 20, 28 + 136 * 192);
             return std::vector<std::string>{};
         },
         "header field np (96) is not twice a power of two", ""},
        {"ntraces not ns * nv", seg_exit::bad_header,
         [](const std::string &d, const std::string &) {
             // 3 slices times 68 traces is 204, not the 136 the file header holds.
             set_value(d, "ns", "1 3");
             return std::vector<std::string>{};
         },
         "header field ntraces (136) is not ns * nv (3 * 68) of procpar", ""},
        {"fid not a regular file", seg_exit::bad_header,
         [](const std::string &d, const std::string &) {
             // The writer's open blocks until segmerge opens the fifo for reading; it feeds the
             // 32-byte header and exits, and the loop after the run reaps it.
             std::string bytes = slurp(d + "/fid");
             fs::remove(d + "/fid");
             ::mkfifo((d + "/fid").c_str(), 0644);
             // A writer that feeds the header and goes away.
             pid_t pid = ::fork();
             if (pid == 0) {
                 int fd = ::open((d + "/fid").c_str(), O_WRONLY);
                 if (fd >= 0 && ::write(fd, bytes.data(), 32) == 32)
                     ::close(fd);
                 ::_exit(0);
             }
             return std::vector<std::string>{};
         },
         "/fid is not a regular file.\n", ""},
        {"no procpar", seg_exit::procpar_open,
         [](const std::string &d, const std::string &) {
             fs::remove(d + "/procpar");
             return std::vector<std::string>{};
         },
         "SEGMERGE: Can't open input procpar file DIR/procpar.\n", "Open: No such file or directory\n"},
        {"nv missing", seg_exit::procpar_values,
         [](const std::string &d, const std::string &) {
             std::string p = slurp(d + "/procpar");
             // Renaming the name line leaves no nv, which is read as 0.
             spit(d + "/procpar", replace_all(p, "\nnv ", "\nnvx "));
             return std::vector<std::string>{};
         },
         "nv (0) and ns (2) must both be at least 1", ""},
        {"no petable", seg_exit::petable_open,
         [TAB](const std::string &, const std::string &h) {
             fs::remove(h + TAB);
             return std::vector<std::string>{};
         },
         "SEGMERGE: Can't open petable epi64_4k. Check your tablib.\n", "Open: No such file or directory\n"},
        {"petable short", seg_exit::petable_short,
         [TAB](const std::string &, const std::string &h) {
             std::string t = slurp(h + TAB);
             // Drops the last line: the search starts before the trailing newline and finds the
             // one before it.
             spit(h + TAB, t.substr(0, t.rfind("\n", t.size() - 2)));
             return std::vector<std::string>{};
         },
         "SEGMERGE: epi64_4k length inconsistent with data.\n", "fscanf: "},
        {"petable line twice", seg_exit::petable_bad,
         [TAB](const std::string &, const std::string &h) {
             std::string t = slurp(h + TAB);
             spit(h + TAB, "t1 =\n" + replace_all(t.substr(5), "  -28 ", "  -32 "));
             return std::vector<std::string>{};
         },
         "SEGMERGE: petable epi64_4k does not fit the data: phase-encode line 0 appears twice", ""},
        {"petable entry far out of range", seg_exit::petable_bad,
         [TAB](const std::string &, const std::string &h) {
             std::string t = slurp(h + TAB);
             // A value near the top of the int range must be refused without overflowing the line
             // index.
             spit(h + TAB, "t1 =\n" + replace_all(t.substr(5), "   28", " 2147483647"));
             return std::vector<std::string>{};
         },
         "(2147483647) is outside the 64 phase-encode lines", ""},
        {"petable name without segment digit", seg_exit::petable_bad,
         [](const std::string &d, const std::string &) {
             set_value(d, "petable", "1 \"epi64_xk\"");
             return std::vector<std::string>{};
         },
         "petable epi64_xk: no segment count", ""},
        {"not compressed", seg_exit::not_compressed,
         [](const std::string &d, const std::string &) {
             set_value(d, "seqcon", "1 \"nsccn\"");
             return std::vector<std::string>{};
         },
         "SEGMERGE: Data acquired without compression...can't process \n", ""},
        {"standard phase encoding", seg_exit::not_compressed,
         [](const std::string &d, const std::string &) {
             set_value(d, "seqcon", "1 \"ncsnn\"");
             return std::vector<std::string>{};
         },
         "SEGMERGE: Data acquired without compression...can't process \n", ""},
        {"fid cut in a block header", seg_exit::block_header_short,
         [](const std::string &d, const std::string &) {
             // One full block follows the 32-byte file header: 28 + 136 * 256 bytes; then 10 bytes
             // into the second block header.
             spit(d + "/fid", slurp(d + "/fid").substr(0, 32 + (28 + 136 * 256) + 10));
             return std::vector<std::string>{};
         },
         "SEGMERGE: unable to read data block headers.\n", "read: "},
        {"fid cut in block data", seg_exit::block_data_short,
         [](const std::string &d, const std::string &) {
             // 100 bytes into the second block: its header and 72 bytes of data.
             spit(d + "/fid", slurp(d + "/fid").substr(0, 32 + (28 + 136 * 256) + 100));
             return std::vector<std::string>{};
         },
         "SEGMERGE: uncompression routine: Error reading original data block #2! \n", "read: "},
        {"argument not an integer", seg_exit::bad_argument,
         [](const std::string &, const std::string &) { return std::vector<std::string>{"1", "yes"}; },
         "SEGMERGE: argument 2 (yes) is not an integer.\n", ""},
        {"too many arguments", seg_exit::bad_argument,
         [](const std::string &, const std::string &) {
             return std::vector<std::string>{"1", "1", "0", "0", "1", "7"};
         },
         "SEGMERGE: too many arguments.\n", ""},
        {"listing of a slice that is not there", seg_exit::bad_argument,
         [](const std::string &, const std::string &) { return std::vector<std::string>{"1", "1", "0", "1", "3"}; },
         "SEGMERGE: Slice_# 3 is not a slice of the data (1 to 2).\n", ""},
        {"procpar.new cannot be written", seg_exit::rewrite_out_open,
         [](const std::string &d, const std::string &) {
             // A directory in its place makes opening procpar.new fail.
             fs::create_directory(d + "/procpar.new");
             return std::vector<std::string>{};
         },
         "SEGMERGE: Can't open output procpar file DIR/procpar.new.\n", "Open: Is a directory\n"},
        {"temporary does not open", seg_exit::temp_open,
         [](const std::string &d, const std::string &) {
             fs::create_directory(d + "/segmerge.temp");
             return std::vector<std::string>{};
         },
         "SEGMERGE: unable to open output file DIR/segmerge.temp.\n", "open: Is a directory\n"},
        {"disk full at the header", seg_exit::header_write,
         [](const std::string &d, const std::string &) {
             // Writes through the link go to /dev/full and fail with ENOSPC; segmerge removes the
             // link, hence keeps_staged.
             fs::create_symlink("/dev/full", d + "/segmerge.temp");
             return std::vector<std::string>{};
         },
         "SEGMERGE: unable to write main output data header.\n", "write: No space left on device\n", 0, true},
        {"file size limit in the data", seg_exit::block_write,
         [](const std::string &, const std::string &) { return std::vector<std::string>{}; },
         "SEGMERGE: unable to write data block.\n", "write: File too large\n", 20000},
        {"listing cannot be written", seg_exit::listing_write,
         [](const std::string &d, const std::string &) {
             // A non-empty directory in the listing's place cannot be replaced.
             fs::create_directories(d + "/nav1.dat/x");
             return std::vector<std::string>{"1", "1", "0", "1", "1"};
         },
         "SEGMERGE: unable to write navigator file DIR/nav1.dat.\n", "write: "},
        {"fid.orig cannot be made", seg_exit::rename_fid,
         [](const std::string &d, const std::string &) {
             // A non-empty directory named fid.orig makes renaming the fid to it fail.
             fs::create_directories(d + "/fid.orig/x");
             return std::vector<std::string>{};
         },
         "SEGMERGE: unable to rename original fid file.\n", "rename: "},
        {"procpar.orig cannot be made", seg_exit::procpar_replace,
         [](const std::string &d, const std::string &) {
             fs::create_directories(d + "/procpar.orig/x");
             return std::vector<std::string>{};
         },
         "SEGMERGE: unable to replace procpar file DIR/procpar.\n", "rename: "},
    };

    epigen_spec s = nav_spec();
    // Two volumes keep each of the many runs small.
    s.nvol = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make(s, "fail");
        // The petable is written afresh for every case, since some cases alter or delete it.
        fs::create_directories(home + "/zeltsys/tablib");
        {
            epigen_spec t = s;
            t.home = home;
            spit(home + TAB, epigen_petable_text(t));
        }
        std::vector<std::string> args = {dir};
        // Setup runs before the snapshot, so the run must leave the directory as the setup left
        // it.
        auto extra = c.setup(dir, home);
        args.insert(args.end(), extra.begin(), extra.end());
        auto before = snapshot(dir);
        Result r = segmerge(args, c.fsize);
        EXPECT_EQ(r.status, seg_status(c.what)) << r.out << r.err;
        EXPECT_NE(r.out.find(replace_all(c.out, "DIR", dir)), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Reaps the fifo writer, and any other finished child, without blocking.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        auto after = snapshot(dir);
        if (c.keeps_staged)
            before.erase("segmerge.temp"); // the writer removes what it could not finish
        EXPECT_EQ(after, before);
        fs::remove_all(dir);
    }
}

TEST_F(Segmerge, FailedSystemCalls)
{
#ifndef ZW_FAULTS_LIB
    GTEST_SKIP() << "the fault injector is not built in sanitizer builds";
#else
    // Each case makes one system call fail and expects its exit kind, a part of each output
    // stream, and an unchanged directory.
    const struct {
        const char *fault;
        seg_exit what;
        const char *out;
        const char *err;
    } cases[] = {
        {"open:/fid:1", seg_exit::fid_open, "SEGMERGE: can't open input file DIR/fid.\n", "Open: Input/output error\n"},
        {"open:/procpar:2", seg_exit::rewrite_in_open, "SEGMERGE: Can't open input procpar file DIR/procpar.\n",
         "Open: Input/output error\n"},
        {"read:/fid:4", seg_exit::block_header_short, "SEGMERGE: unable to read data block headers.\n",
         "read: Input/output error\n"},
        {"read:/fid:5", seg_exit::block_data_short,
         "SEGMERGE: uncompression routine: Error reading original data block #2! \n", "read: Input/output error\n"},
        {"close:/fid:1", seg_exit::input_close, "SEGMERGE: problems closing input file.\n",
         "close: Input/output error\n"},
        {"fsync:/procpar.new:1", seg_exit::rewrite_out_open, "SEGMERGE: Can't open output procpar file DIR/procpar.new.\n",
         "Open: Input/output error\n"},
        {"open:/segmerge.temp:1", seg_exit::temp_open, "SEGMERGE: unable to open output file DIR/segmerge.temp.\n",
         "open: Input/output error\n"},
        {"fsync:/segmerge.temp:1", seg_exit::block_write, "SEGMERGE: unable to write data block.\n",
         "write: Input/output error\n"},
        {"close:/segmerge.temp:1", seg_exit::output_close, "SEGMERGE: problems closing output file.\n",
         "close: Input/output error\n"},
        {"rename:/fid:1", seg_exit::rename_new, "SEGMERGE: unable to rename new fid file.\n",
         "rename: Input/output error\n"},
        // fid is already replaced when procpar fails: it is put back.
        {"rename:/procpar:1", seg_exit::procpar_replace, "SEGMERGE: unable to replace procpar file DIR/procpar.\n",
         "rename: Input/output error\n"},
    };
    epigen_spec s = nav_spec();
    s.nvol = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        std::string dir = make(s, "fault");
        auto before = snapshot(dir);
        // The fault library is preloaded into the run, with the fault given in the environment.
        Result r = segmerge({dir}, 0, false, {std::string("LD_PRELOAD=") + ZW_FAULTS_LIB, std::string("ZW_FAULT=") + c.fault});
        EXPECT_EQ(r.status, seg_status(c.what)) << r.out << r.err;
        EXPECT_NE(r.out.find(replace_all(c.out, "DIR", dir)), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir), before);
        fs::remove_all(dir);
    }
    // Without a fault the injector changes nothing.
    std::string dir = make(s, "nofault");
    // With the library preloaded but no fault named, segmerge must succeed.
    Result r = segmerge({dir}, 0, false, {std::string("LD_PRELOAD=") + ZW_FAULTS_LIB});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
#endif
}

TEST_F(Segmerge, UsageWithoutArguments)
{
    // Only the program's path is given, no experiment directory, which gives the usage text.
    Result r = run({SEGMERGE_BIN}, home, tmp.path);
    EXPECT_EQ(r.status, seg_status(seg_exit::usage));
    EXPECT_EQ(r.out,
              "\nUSAGE: segmerge Input_file [Mag_cor Phase_cor DC_cor Print_nav_echo_data Slice_#] \n\n"
              "Mag_cor:     controls whether the navigator echo magnitude is used to correct amplitudes between "
              "segments. Default 1 (=YES) \n\n"
              "Phase_cor:     controls whether the navigator echo is used to adjust the phase between segments. "
              "Default 1 (=YES) \n\n"
              "DC_cor:     controls whether DC correction is done on the echos. Default 0 (=NO) \n\n"
              "Print_nav_echo_data:     controls whether a navigator echo file is written out. Default 0 (=NO) \n\n"
              "Slice#:     is the slice from which the navigator echo info is written out. Default 1 (=slice number "
              "1) \n\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Segmerge, GeneratorProgram)
{
    std::string dir = tmp.path + "/gen";
    Result r = run({EPIGEN_BIN, "-o", dir, "-np", "64", "-nv", "32", "-nseg", "2", "-nav", "-ns", "3", "-nvol", "2",
                    "-intlv", "y", "-ebytes", "4"},
                   home, tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(home + "/zeltsys/tablib/epi32_2k"));
    Fid f = read_fid(dir + "/fid");
    // 32 lines plus one navigator for each of 2 segments, 34 traces per slice, times 3 slices.
    EXPECT_EQ(f.head.ntraces, 3 * 34);
    EXPECT_EQ(f.head.ebytes, 4);
    EXPECT_EQ(f.head.nblocks, 2);
    // nv 48 is refused and named in the message.
    r = run({EPIGEN_BIN, "-o", dir, "-nv", "48"}, home, tmp.path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("nv (48)"), std::string::npos);
    // -np with no value must fail.
    r = run({EPIGEN_BIN, "-np"}, home, tmp.path);
    EXPECT_NE(r.status, 0);

    // Images before and after: PNGs of 32 x 32 (np 64, 32 lines).
    r = run({EPIGEN_BIN, "-view", dir, "-png", tmp.path + "/before.png", "-slice", "3"}, home, tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(segmerge({dir}).status, 0);
    r = run({EPIGEN_BIN, "-view", dir, "-png", tmp.path + "/after.png", "-slice", "3"}, home, tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"/before.png", "/after.png"}) {
        std::string png = slurp(tmp.path + name);
        ASSERT_GT(png.size(), 33u) << name;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        // Width and height in IHDR are big-endian 32 each: np 64 gives 32 points and nv gives 32
        // lines.
        EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8)) << name;
    }
    // Slice 4 of 3 is refused, and no PNG is left behind.
    r = run({EPIGEN_BIN, "-view", dir, "-png", tmp.path + "/x.png", "-slice", "4"}, home, tmp.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("3 slice(s)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp.path + "/x.png"));
}
