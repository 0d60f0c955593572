// The segmented EPI generator: its phantom's k-space, the petable and the
// layout of the raw data.
#include "epigen/epigen.h"

#include "formats/fid.h"
#include "formats/procpar.h"

#include "common/png.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using cd = std::complex<double>;

namespace {

using zwtest::TempDir;

constexpr double PI = 3.14159265358979323846;

// The raw traces of a fid, block by block.
std::vector<std::vector<int32_t>> read_blocks(const std::string &path, datafilehead &h)
{
    // Reads until read_block stops returning 1; a failed open is reported but still returns
    // whatever was read.
    FidReader r;
    EXPECT_EQ(r.open(path), 0) << r.error();
    h = r.head();
    std::vector<std::vector<int32_t>> out;
    datablockhead bh;
    std::vector<int32_t> data;
    while (r.read_block(bh, data) == 1)
        out.push_back(data);
    return out;
}

} // namespace

TEST(EpigenPhantom, AnalyticKspaceMatchesANumericIntegral)
{
    // The integral of rho exp(-2 pi i k.r) over a fine grid of the field of view.
    const auto ph = epigen_phantom(1);
    // A midpoint rule on 800 x 800 pixels; the bound, 2e-3 plus one percent of the result, absorbs
    // pixels cut by an ellipse edge.
    const int m = 800;
    const double h = 1.0 / m;
    std::vector<double> dens(static_cast<size_t>(m) * m);
    for (int i = 0; i < m; i++)
        for (int j = 0; j < m; j++)
            dens[static_cast<size_t>(i) * m + j] = epigen_density(ph, -0.5 + (j + 0.5) * h, -0.5 + (i + 0.5) * h);
    // Includes the non-integer 7.3 so that the closed form is checked between whole-cycle
    // frequencies too.
    const double ks[][2] = {{0, 0}, {1, 0}, {0, -2}, {3, 2}, {-5, 4}, {7.3, -1}};
    for (const auto &k : ks) {
        cd num = 0;
        for (int i = 0; i < m; i++)
            for (int j = 0; j < m; j++) {
                double x = -0.5 + (j + 0.5) * h, y = -0.5 + (i + 0.5) * h;
                double a = -2 * PI * (k[0] * x + k[1] * y);
                num += dens[static_cast<size_t>(i) * m + j] * cd(std::cos(a), std::sin(a)) * h * h;
            }
        cd ana = epigen_kspace(ph, k[0], k[1]);
        EXPECT_NEAR(std::abs(ana - num), 0.0, 2e-3 + 0.01 * std::abs(num)) << k[0] << "," << k[1];
    }
}

TEST(EpigenPhantom, ImageOfTheCleanKspaceIsThePhantom)
{
    // Truncated Fourier series of the phantom on a 64 x 64 grid: inside the
    // body, away from edges, it gives the density.
    epigen_spec s;
    s.np = 128;
    s.nv = 64;
    const int n = 64;
    // Dividing by the scale removes the generator's amplitude factor so the image can be compared
    // with the density itself.
    const double scale = epigen_scale(s);
    std::vector<cd> k(static_cast<size_t>(n) * n);
    for (int p = 0; p < n; p++)
        for (int q = 0; q < n; q++)
            k[static_cast<size_t>(p) * n + q] = epigen_clean_sample(s, 0, p, q) / scale;
    auto image_at = [&](int row, int col) {
        cd v = 0;
        for (int p = 0; p < n; p++)
            for (int q = 0; q < n; q++) {
                // A Fourier series on a unit field needs no 1/n^2 factor: the coefficients are the
                // continuous transform, and index n/2 is zero on both axes.
                double a = 2 * PI * ((q - n / 2) * (col - n / 2) + (p - n / 2) * (row - n / 2)) / n;
                v += k[static_cast<size_t>(p) * n + q] * cd(std::cos(a), std::sin(a));
            }
        return v;
    };
    const auto ph = epigen_phantom(0);
    int checked = 0;
    for (int row = 4; row < n; row += 6)
        for (int col = 3; col < n; col += 5) {
            // Pixel col lies at x = (col - 32) / 64, the same grid the phantom is sampled on.
            double x = (col - n / 2) / double(n), y = (row - n / 2) / double(n);
            // Only where the density is the same within two pixels around.
            double d = epigen_density(ph, x, y);
            // Points within two pixels of an edge are skipped, since the truncated series rings
            // there far beyond the tolerance.
            bool flat = true;
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++)
                    flat = flat && epigen_density(ph, x + dx / double(n), y + dy / double(n)) == d;
            if (!flat)
                continue;
            cd v = image_at(row, col);
            EXPECT_NEAR(v.real(), d, 0.12) << row << "," << col;
            EXPECT_NEAR(v.imag(), 0.0, 0.05) << row << "," << col;
            checked++;
        }
    // The grid visits 10 rows by 13 columns, 130 points; more than 40 must pass the flatness test.
    EXPECT_GT(checked, 40);
}

// With 4 segments and navigators, each segment is a zero followed by 16 lines, 68 entries in all.
TEST(EpigenPetable, EntriesAndNavigators)
{
    epigen_spec s;
    s.nv = 64;
    s.nseg = 4;
    s.nav = true;
    EXPECT_EQ(epigen_petable_name(s), "epi64_4k");
    std::string t = epigen_petable_text(s);
    // The table starts with the five characters t1 =, then the entries as whitespace-separated
    // integers.
    ASSERT_EQ(t.substr(0, 5), "t1 =\n");
    std::istringstream in(t.substr(5));
    std::vector<int> e;
    int x;
    while (in >> x)
        e.push_back(x);
    ASSERT_EQ(e.size(), 68u);
    std::set<int> lines;
    for (int g = 0; g < 4; g++) {
        EXPECT_EQ(e[static_cast<size_t>(g * 17)], 0);
        for (int l = 1; l < 17; l++) {
            int v = e[static_cast<size_t>(g * 17 + l)];
            // Segments interleave: line l of segment g is (l - 1) * 4 + g - 32, so segment 1's
            // first line is -31.
            EXPECT_EQ(v, (l - 1) * 4 + g - 32);
            lines.insert(v);
        }
    }
    // 64 distinct values from -32 to 31 mean that every phase-encode line appears exactly once.
    EXPECT_EQ(lines.size(), 64u);
    EXPECT_EQ(*lines.begin(), -32);
    EXPECT_EQ(*lines.rbegin(), 31);
}

TEST(EpigenExperiment, RawLayoutReversalAndErrors)
{
    // Both slice orders are checked against the same trace formula with the order switched.
    for (bool intlv : {false, true}) {
        TempDir tmp;
        epigen_spec s;
        s.np = 64;
        s.nv = 32;
        s.nseg = 2;
        s.nav = true;
        s.ns = 2;
        s.nvol = 2;
        s.intlv = intlv;
        s.ebytes = 4;
        s.peak = 1e6;
        s.amp_err = 0.2;
        s.phase_err = 0.7;
        s.home = tmp.path + "/home";
        std::string err;
        ASSERT_EQ(epigen_experiment(tmp.path + "/exp", s, &err), 0) << err;
        EXPECT_TRUE(fs::exists(tmp.path + "/home/zeltsys/tablib/epi32_2k"));

        datafilehead h;
        auto blocks = read_blocks(tmp.path + "/exp/fid", h);
        ASSERT_EQ(blocks.size(), 2u);
        // 32 lines plus one navigator per segment, 34 traces per slice, times 2 slices.
        EXPECT_EQ(h.ntraces, 2 * 34);
        EXPECT_EQ(h.np, 64);
        ProcparText pp;
        ASSERT_EQ(procpar_read(tmp.path + "/exp/procpar", pp), 0);
        int nv = 0;
        std::string il;
        EXPECT_TRUE(procpar_get_int(pp, "nv ", nv));
        EXPECT_EQ(nv, 34);
        EXPECT_TRUE(procpar_get_string(pp, "intlv ", il));
        EXPECT_EQ(il, intlv ? "y" : "n");

        const int lines = 17, n = 32;
        for (int v = 0; v < 2; v++)
            for (int sl = 0; sl < 2; sl++)
                for (int g = 0; g < 2; g++)
                    for (int l = 0; l < lines; l++) {
                        int trace = intlv ? l + g * lines * 2 + sl * lines : l + g * lines + sl * 34;
                        const int32_t *t = blocks[static_cast<size_t>(v)].data() + trace * 64;
                        // Volume 0 and navigators: no phase encoding (row nv/2).
                        int p = (v == 0 || l == 0) ? 16 : (l - 1) * 2 + g;
                        cd e = epigen_segment_error(s, v, g);
                        for (int k = 0; k < n; k++) {
                            // Odd lines are stored in reverse read order, so point k sits at n - 1
                            // - k.
                            int at = (l & 1) ? n - 1 - k : k;
                            cd want = epigen_clean_sample(s, sl, p, k) * e;
                            // 0.51 allows for rounding the sample to an integer word.
                            ASSERT_NEAR(t[2 * at], want.real(), 0.51) << v << sl << g << l << k;
                            ASSERT_NEAR(t[2 * at + 1], want.imag(), 0.51) << v << sl << g << l << k;
                        }
                    }
    }
}

TEST(EpigenExperiment, ErrorsAreTheDocumentedFormula)
{
    epigen_spec s;
    s.amp_err = 0.2;
    s.phase_err = 0.5;
    cd e = epigen_segment_error(s, 2, 3);
    // Worked formula: the magnitude is 1 + amp * sin(1.7 g + 0.9 v + 0.3) and the phase is phase *
    // cos(2.3 g + 1.1 v + 0.5), with g the segment and v the volume.
    EXPECT_NEAR(std::abs(e), 1 + 0.2 * std::sin(1.7 * 3 + 0.9 * 2 + 0.3), 1e-12);
    EXPECT_NEAR(std::arg(e), 0.5 * std::cos(2.3 * 3 + 1.1 * 2 + 0.5), 1e-12);
    s.static_err = true;
    // With static errors the volume drops out, so volume 2 equals volume 0.
    EXPECT_EQ(epigen_segment_error(s, 2, 3), epigen_segment_error(s, 0, 3));
}

TEST(EpigenExperiment, BadSpecsRefused)
{
    const struct {
        int np, nv, nseg, ebytes;
    } bad[] = {{100, 64, 4, 2}, {128, 48, 4, 2}, {128, 64, 0, 2}, {128, 64, 10, 2}, {128, 64, 3, 2}, {128, 64, 4, 3}};
    for (const auto &b : bad) {
        epigen_spec s;
        s.np = b.np;
        s.nv = b.nv;
        s.nseg = b.nseg;
        s.ebytes = b.ebytes;
        EXPECT_NE(epigen_check(s), "") << b.np << " " << b.nv << " " << b.nseg << " " << b.ebytes;
    }
    EXPECT_EQ(epigen_check(epigen_spec{}), "");
}

namespace {

uint32_t be32(const std::string &s, size_t at)
{
    return (uint32_t(static_cast<unsigned char>(s[at])) << 24) | (uint32_t(static_cast<unsigned char>(s[at + 1])) << 16) |
           (uint32_t(static_cast<unsigned char>(s[at + 2])) << 8) | uint32_t(static_cast<unsigned char>(s[at + 3]));
}

// CRC-32 bit by bit (the polynomial of PNG), a second method.
uint32_t crc_bitwise(const std::string &s)
{
    // Reflected CRC-32: start at all ones, feed each byte low bit first, complement at the end.
    uint32_t c = 0xffffffffu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

} // namespace

TEST(EpigenPng, ChunksAndPixels)
{
    // 300 x 250 so that the data need two stored blocks.
    const int w = 300, h = 250;
    std::vector<unsigned char> g(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            g[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>((x * 7 + y * 3) & 0xff);
    std::string png = png_gray8(w, h, g.data());
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Walk the chunks: length, type, data, CRC over type and data.
    size_t at = 8;
    std::vector<std::string> types;
    std::string idat;
    while (at + 12 <= png.size()) {
        uint32_t len = be32(png, at);
        std::string type = png.substr(at + 4, 4);
        std::string body = png.substr(at + 4, 4 + len);
        EXPECT_EQ(be32(png, at + 8 + len), crc_bitwise(body)) << type;
        if (type == "IHDR") {
            EXPECT_EQ(be32(png, at + 8), static_cast<uint32_t>(w));
            EXPECT_EQ(be32(png, at + 12), static_cast<uint32_t>(h));
            // Bit depth 8, colour type 0 for grey, and compression, filter and interlace all 0.
            EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x00\x00\x00\x00", 5));
        }
        if (type == "IDAT")
            idat += png.substr(at + 8, len);
        types.push_back(type);
        at += 12 + len;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // zlib header, stored blocks, Adler-32 of the rows.
    ASSERT_GE(idat.size(), 2u);
    // A zlib header is valid only when its first two bytes, read as a big-endian number, are
    // divisible by 31.
    EXPECT_EQ((static_cast<unsigned char>(idat[0]) * 256 + static_cast<unsigned char>(idat[1])) % 31, 0);
    std::string raw;
    size_t p = 2;
    for (;;) {
        unsigned char hdr = static_cast<unsigned char>(idat[p]);
        // A stored block is one header byte, then LEN and NLEN in little-endian order, NLEN being
        // LEN's ones' complement.
        size_t len = static_cast<unsigned char>(idat[p + 1]) | (static_cast<unsigned char>(idat[p + 2]) << 8);
        size_t nlen = static_cast<unsigned char>(idat[p + 3]) | (static_cast<unsigned char>(idat[p + 4]) << 8);
        EXPECT_EQ(len ^ 0xffff, nlen);
        raw += idat.substr(p + 5, len);
        p += 5 + len;
        // Bit 0 of the block header marks the final block.
        if (hdr & 1)
            break;
    }
    ASSERT_EQ(raw.size(), static_cast<size_t>(h) * (w + 1));
    // Adler-32 over the uncompressed rows, stored big-endian right after the last block.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(be32(idat, p), (b << 16) | a);
    for (int y = 0; y < h; y++) {
        EXPECT_EQ(raw[static_cast<size_t>(y) * (w + 1)], '\0');
        // Every 37th pixel of each row is sampled rather than all of them.
        for (int x = 0; x < w; x += 37)
            EXPECT_EQ(static_cast<unsigned char>(raw[static_cast<size_t>(y) * (w + 1) + 1 + x]),
                      g[static_cast<size_t>(y) * w + x]);
    }
}
