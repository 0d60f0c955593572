/*
 * Checks the fid file format code: the big-endian layout of the 32-byte file header and the
 * 28-byte block headers, round trips through fidgen_write_fid and FidReader, and FidWriter's
 * truncation to 16 bits, renumbering and size checks. It also checks how the reader refuses bad
 * headers, missing files and files cut short, and what it reports for each. Each test builds its
 * file in a TempDir, either with the generator or by editing bytes read with slurp and writing
 * them back with spit, so it controls the exact bytes on disk. The helpers be16 and be32 decode at
 * absolute offsets, apart from the library's own decoders, so a layout mistake shared by encode
 * and decode would still show.
 */
#include "formats/fid.h"
#include "tools/fidgen.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

using zwtest::TempDir;

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, since the
// stream iterator starts at its end.
std::vector<unsigned char> slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces path with exactly these bytes, creating or truncating it. The tests use it to plant
// edited headers and short files.
void spit(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Big-endian 16-bit value at byte at, sign-extended through int16_t so that stored negatives
// compare directly; for example, bytes 0xff 0xfe give -2.
int be16(const std::vector<unsigned char> &b, size_t at) { return static_cast<int16_t>((b[at] << 8) | b[at + 1]); }
// Big-endian 32-bit value at byte at, sign-extended through int32_t; for example, bytes 0xff 0xff
// 0xff 0xf9 give -7.
long be32(const std::vector<unsigned char> &b, size_t at)
{
    return static_cast<int32_t>((uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
                                b[at + 3]);
}

} // namespace

// Pins the file header layout: 32-bit counts at 0 through 20, the 16-bit vers_id and status at 24
// and 26, and nbheaders at 28. The value 0x01020304 shows the byte order, with first byte 1 and
// fourth byte 4.
TEST(FidRecords, FileHeaderFieldsAtTheirOffsets)
{
    datafilehead h;
    h.nblocks = 0x01020304;
    h.ntraces = 5;
    h.np = 6;
    h.ebytes = 7;
    h.tbytes = 8;
    h.bbytes = 9;
    h.vers_id = 0x0a0b;
    h.status = -2;
    h.nbheaders = 0x11;
    std::vector<unsigned char> b(FILEHEAD_SIZE);
    encode_datafilehead(h, b.data());
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(be32(b, 4), 5);
    EXPECT_EQ(be32(b, 8), 6);
    EXPECT_EQ(be32(b, 12), 7);
    EXPECT_EQ(be32(b, 16), 8);
    EXPECT_EQ(be32(b, 20), 9);
    EXPECT_EQ(be16(b, 24), 0x0a0b);
    EXPECT_EQ(be16(b, 26), -2);
    EXPECT_EQ(be32(b, 28), 0x11);
    datafilehead d = decode_datafilehead(b.data());
    EXPECT_EQ(d.nblocks, h.nblocks);
    EXPECT_EQ(d.status, h.status);
    EXPECT_EQ(d.nbheaders, h.nbheaders);
}

// Block header layout: four 16-bit fields at 0 to 6, ctcount at 8, and four floats stored as their
// IEEE bit patterns at 12, 16, 20 and 24.
TEST(FidRecords, BlockHeaderFieldsAtTheirOffsets)
{
    datablockhead h;
    h.scale = 1;
    h.status = 2;
    h.index = 3;
    h.mode = 4;
    h.ctcount = 5;
    h.lpval = 1.0f;  // 0x3F800000
    h.rpval = -2.0f; // 0xC0000000
    h.lvl = 0.5f;    // 0x3F000000
    h.tlt = 2.0f;    // 0x40000000
    std::vector<unsigned char> b(BLOCKHEAD_SIZE);
    encode_datablockhead(h, b.data());
    EXPECT_EQ(be16(b, 0), 1);
    EXPECT_EQ(be16(b, 2), 2);
    EXPECT_EQ(be16(b, 4), 3);
    EXPECT_EQ(be16(b, 6), 4);
    EXPECT_EQ(be32(b, 8), 5);
    EXPECT_EQ(static_cast<uint32_t>(be32(b, 12)), 0x3F800000u);
    EXPECT_EQ(static_cast<uint32_t>(be32(b, 16)), 0xC0000000u);
    EXPECT_EQ(static_cast<uint32_t>(be32(b, 20)), 0x3F000000u);
    EXPECT_EQ(static_cast<uint32_t>(be32(b, 24)), 0x40000000u);
    datablockhead d = decode_datablockhead(b.data());
    EXPECT_EQ(d.index, 3);
    EXPECT_EQ(d.rpval, -2.0f);
    EXPECT_EQ(d.tlt, 2.0f);

    // The hypercomplex header is encoded into the same 28-byte buffer and uses the same offsets
    // for its 16-bit, 32-bit and float slots.
    hypercmplxbhead x;
    x.s_spare1 = 9;
    x.status = 8;
    x.l_spare1 = -7;
    x.f_spare2 = 4.0f; // 0x40800000
    encode_hypercmplxbhead(x, b.data());
    EXPECT_EQ(be16(b, 0), 9);
    EXPECT_EQ(be16(b, 2), 8);
    EXPECT_EQ(be32(b, 8), -7);
    EXPECT_EQ(static_cast<uint32_t>(be32(b, 24)), 0x40800000u);
    EXPECT_EQ(decode_hypercmplxbhead(b.data()).l_spare1, -7);
}

TEST(FidRecords, ProcessedHeadForOneTracePerBlock)
{
    datafilehead in;
    in.nblocks = 2;
    in.ntraces = 64;
    in.np = 512;
    in.ebytes = 2;
    in.tbytes = 1024;
    in.bbytes = 28 + 64 * 1024;
    in.vers_id = 3;
    in.status = 0x45;
    in.nbheaders = 1;
    // Splits 2 blocks of 64 traces into 128 single-trace blocks. bbytes shrinks to one header plus
    // one trace, 28 + 1024, and nbheaders becomes 9, which fid_header_count still reads as one
    // header while fid_is_processed reports the mark.
    datafilehead out = fid_processed_head(in, 128);
    EXPECT_EQ(out.nblocks, 128);
    EXPECT_EQ(out.ntraces, 1);
    EXPECT_EQ(out.bbytes, 1024 + 28);
    EXPECT_EQ(out.tbytes, 1024);
    EXPECT_EQ(out.np, 512);
    EXPECT_EQ(out.vers_id, 3);
    EXPECT_EQ(out.status, 0x45);
    EXPECT_EQ(out.nbheaders, 9);
    EXPECT_TRUE(fid_is_processed(out));
    EXPECT_EQ(fid_header_count(out), 1);
}

// One layout: element width, headers per block, and counts of blocks, traces and points.
struct RoundTrip {
    int32_t ebytes, nbheaders, nblocks, ntraces, np;
};

class FidRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(FidRoundTrip, WhatIsWrittenIsReadBack)
{
    const RoundTrip c = GetParam();
    TempDir t;
    fidgen_spec s;
    s.ebytes = c.ebytes;
    s.nbheaders = c.nbheaders;
    s.nblocks = c.nblocks;
    s.ntraces = c.ntraces;
    s.np = c.np;
    s.lvl = 1.25f;
    s.tlt = -3.5f;
    int32_t lim = c.ebytes == 2 ? 32767 : INT32_MAX;
    // Hashes the position and folds the result into [-lim, lim]. For 16-bit data that is 65535
    // residues minus 32767; for 32-bit data it is 4294967295 residues minus INT32_MAX. Every value
    // therefore fits the stored width and must come back unchanged.
    s.value = [lim](int32_t b, int32_t tr, int32_t v) {
        uint32_t h = static_cast<uint32_t>(b) * 73856093u ^ static_cast<uint32_t>(tr) * 19349663u ^
                     static_cast<uint32_t>(v) * 83492791u;
        return static_cast<int32_t>(static_cast<int64_t>(h % (2u * static_cast<uint32_t>(lim) + 1u)) - lim);
    };
    std::string path = t.path + "/fid";
    std::string err;
    ASSERT_EQ(fidgen_write_fid(path, s, &err), 0) << err;

    // The size follows from the layout alone.
    size_t bbytes = 28u * c.nbheaders + size_t(c.ntraces) * c.np * c.ebytes;
    // For example, with {2,1,3,4,16}, bbytes = 28 + 4*16*2 = 156, so the file is 32 + 3*156 = 500
    // bytes; with zero blocks only the 32-byte header remains.
    EXPECT_EQ(fs::file_size(path), 32u + c.nblocks * bbytes);

    FidReader rd;
    ASSERT_EQ(rd.open(path), 0) << rd.error();
    EXPECT_EQ(rd.head().nblocks, c.nblocks);
    EXPECT_EQ(rd.head().bbytes, static_cast<int32_t>(bbytes));
    datablockhead bh;
    std::vector<int32_t> data;
    for (int32_t b = 0; b < c.nblocks; b++) {
        ASSERT_EQ(rd.read_block(bh, data), 1);
        // Block indices on disk run from 1.
        EXPECT_EQ(bh.index, b + 1);
        EXPECT_EQ(bh.lvl, 1.25f);
        EXPECT_EQ(bh.tlt, -3.5f);
        ASSERT_EQ(data.size(), size_t(c.ntraces) * c.np);
        for (int32_t tr = 0; tr < c.ntraces; tr++)
            for (int32_t v = 0; v < c.np; v++)
                ASSERT_EQ(data[size_t(tr) * c.np + v], s.value(b, tr, v)) << b << " " << tr << " " << v;
    }
    // After the last block, and at once for the zero-block layout, read_block returns 0 for end of
    // data rather than -1.
    EXPECT_EQ(rd.read_block(bh, data), 0);
}

// The last layout has 300*1024*4 = 1228800 data bytes per block, which is above 1048576.
INSTANTIATE_TEST_SUITE_P(Layouts, FidRoundTrip,
                         testing::Values(RoundTrip{2, 1, 3, 4, 16}, RoundTrip{4, 1, 3, 4, 16},
                                         RoundTrip{2, 2, 2, 3, 8}, RoundTrip{4, 2, 5, 1, 2},
                                         RoundTrip{2, 1, 1, 64, 512}, RoundTrip{2, 1, 0, 2, 4},
                                         // blocks larger than the reader's 1 MiB chunk
                                         RoundTrip{4, 1, 3, 300, 1024}));

TEST(FidLayout, ValueAtTheDocumentedPosition)
{
    // block b, trace t, value v at 32 + b*bbytes + 28*nbheaders + t*tbytes + v*ebytes
    TempDir t;
    fidgen_spec s;
    s.nblocks = 3;
    s.ntraces = 5;
    s.np = 6;
    s.ebytes = 4;
    s.nbheaders = 2;
    std::string path = t.path + "/fid";
    ASSERT_EQ(fidgen_write_fid(path, s, nullptr), 0);
    auto bytes = slurp(path);
    // tbytes = 6 values * 4 bytes = 24 and bbytes = 2 headers * 28 + 5 traces * 24 = 176, so the
    // data of block b starts 56 bytes past 32 + 176*b.
    const size_t tbytes = 24, bbytes = 56 + 5 * 24;
    for (int b = 0; b < 3; b++)
        for (int tr = 0; tr < 5; tr++)
            for (int v = 0; v < 6; v++)
                EXPECT_EQ(be32(bytes, 32 + b * bbytes + 56 + tr * tbytes + v * 4), fidgen_ramp(b, tr, v));
}

// bbytes 36 is one 28-byte header plus 4 values of 2 bytes. The header is written with nblocks 0,
// and finish must rewrite it to the number of blocks written.
TEST(FidWriter, SixteenBitOutputKeepsTheLowBits)
{
    TempDir t;
    datafilehead h;
    h.nblocks = 0;
    h.ntraces = 1;
    h.np = 4;
    h.ebytes = 2;
    h.tbytes = 8;
    h.bbytes = 36;
    h.nbheaders = 9;
    FidWriter w;
    ASSERT_EQ(w.create(t.path + "/fid", h), 0) << w.error();
    datablockhead bh;
    // The caller's index 77 is not kept: the writer numbers blocks 1, 2, ... itself, as the checks
    // at offset 4 of each block header show.
    bh.index = 77;
    std::vector<int32_t> v = {40000, -40000, 65536 + 5, 32767};
    ASSERT_EQ(w.write_block(bh, v), 0);
    ASSERT_EQ(w.write_block(bh, v), 0);
    ASSERT_EQ(w.finish(), 0) << w.error();

    auto bytes = slurp(t.path + "/fid");
    // 32 + 2*36 = 104 bytes: two blocks, each of one header and 8 data bytes.
    ASSERT_EQ(bytes.size(), 32u + 2 * 36);
    EXPECT_EQ(be32(bytes, 0), 2) << "block count patched at the end";
    EXPECT_EQ(be32(bytes, 28), 9) << "processed mark kept";
    // 40000 - 65536 = -25536; -40000 + 65536 = 25536; 65541 -> 5
    EXPECT_EQ(be16(bytes, 32 + 28), -25536);
    EXPECT_EQ(be16(bytes, 32 + 30), 25536);
    EXPECT_EQ(be16(bytes, 32 + 32), 5);
    EXPECT_EQ(be16(bytes, 32 + 34), 32767);
    EXPECT_EQ(be16(bytes, 32 + 4), 1) << "index renumbered from 1";
    EXPECT_EQ(be16(bytes, 32 + 36 + 4), 2);
}

TEST(FidWriter, RefusesABlockOfTheWrongSize)
{
    TempDir t;
    fidgen_spec s;
    s.ntraces = 2;
    s.np = 4;
    FidWriter w;
    ASSERT_EQ(w.create(t.path + "/fid", fidgen_head(s)), 0);
    std::vector<int32_t> v(7);
    // 2 traces of 4 points need 8 values; 7 are refused with a message that names the count given.
    EXPECT_EQ(w.write_block(datablockhead{}, v), -1);
    EXPECT_NE(w.error().find("7 values"), std::string::npos) << w.error();
    // After discard the file must not exist at all.
    w.discard();
    EXPECT_FALSE(fs::exists(t.path + "/fid"));
}

TEST(FidReader, ShortReadIsAnError)
{
    TempDir t;
    fidgen_spec s;
    s.nblocks = 4;
    s.ntraces = 2;
    s.np = 8;
    std::string path = t.path + "/fid";
    ASSERT_EQ(fidgen_write_fid(path, s, nullptr), 0);
    FidReader rd;
    ASSERT_EQ(rd.open(path), 0);
    // The file shrinks under the reader: the last block is cut short.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(fs::file_size(path) - 3)), 0);
    datablockhead bh;
    std::vector<int32_t> d;
    int r = 1, n = 0;
    // Counts the blocks read whole. With 3 bytes cut off, blocks 1 to 3 succeed and the fourth
    // fails with -1, and the error names block 4 and the path.
    while ((r = rd.read_block(bh, d)) == 1)
        n++;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(n, 3);
    EXPECT_NE(rd.error().find("short read in block 4"), std::string::npos) << rd.error();
    EXPECT_NE(rd.error().find(path), std::string::npos);
}

TEST(FidReader, MissingFileNamesTheFileAndTheCall)
{
    FidReader rd;
    // A missing file fails in the open call with ENOENT kept in sys_errno, and the message names
    // the path.
    EXPECT_EQ(rd.open("/nonexistent/dir/fid"), -1);
    EXPECT_STREQ(rd.failed_call(), "open");
    EXPECT_EQ(rd.sys_errno(), ENOENT);
    EXPECT_NE(rd.error().find("/nonexistent/dir/fid"), std::string::npos);
}

// One header corruption: a label for failure output, the edit to apply, and the field name that
// the error must mention.
struct BadHead {
    const char *what;
    void (*mutate)(datafilehead &);
    const char *field;
};

class FidBadHeader : public testing::TestWithParam<BadHead> {};

// The header is decoded, edited and re-encoded in place and the block data is left as written, so
// only the edited field disagrees with the 2-block, 3-trace, 8-point file.
TEST_P(FidBadHeader, RefusedAtOpenNamingTheField)
{
    TempDir t;
    fidgen_spec s;
    s.nblocks = 2;
    s.ntraces = 3;
    s.np = 8;
    std::string path = t.path + "/fid";
    ASSERT_EQ(fidgen_write_fid(path, s, nullptr), 0);
    auto bytes = slurp(path);
    datafilehead h = decode_datafilehead(bytes.data());
    GetParam().mutate(h);
    encode_datafilehead(h, bytes.data());
    spit(path, bytes);

    FidReader rd;
    EXPECT_EQ(rd.open(path), -1) << GetParam().what;
    EXPECT_NE(rd.error().find(GetParam().field), std::string::npos) << rd.error();
    EXPECT_NE(rd.error().find(path), std::string::npos) << rd.error();
}

// Counts are checked against the file: 3 blocks exceed the 2 present, and so do INT32_MAX blocks.
// A huge ntraces is reported through bbytes, the derived block size, and nbheaders values of 3 and
// 8 are both refused.
INSTANTIATE_TEST_SUITE_P(
    Fields, FidBadHeader,
    testing::Values(
        BadHead{"2^31-1 blocks", [](datafilehead &h) { h.nblocks = INT32_MAX; }, "nblocks"},
        BadHead{"one block too many", [](datafilehead &h) { h.nblocks = 3; }, "nblocks"},
        BadHead{"negative blocks", [](datafilehead &h) { h.nblocks = -1; }, "nblocks"},
        BadHead{"no traces", [](datafilehead &h) { h.ntraces = 0; }, "ntraces"},
        BadHead{"huge traces", [](datafilehead &h) { h.ntraces = INT32_MAX; }, "bbytes"},
        BadHead{"np negative", [](datafilehead &h) { h.np = -8; }, "np"},
        BadHead{"ebytes 3", [](datafilehead &h) { h.ebytes = 3; }, "ebytes"},
        BadHead{"tbytes off", [](datafilehead &h) { h.tbytes += 2; }, "tbytes"},
        BadHead{"bbytes off", [](datafilehead &h) { h.bbytes -= 28; }, "bbytes"},
        BadHead{"three headers", [](datafilehead &h) { h.nbheaders = 3; }, "nbheaders"},
        BadHead{"no headers", [](datafilehead &h) { h.nbheaders = 8; }, "nbheaders"}));

TEST(FidReader, ShortFileHeader)
{
    TempDir t;
    // 10 bytes cannot hold the 32-byte file header.
    spit(t.path + "/fid", std::vector<unsigned char>(10, 0));
    FidReader rd;
    EXPECT_EQ(rd.open(t.path + "/fid"), -1);
    EXPECT_NE(rd.error().find("short file header"), std::string::npos) << rd.error();
}

TEST(FidReader, ProcessedMarkDoesNotChangeTheLayout)
{
    TempDir t;
    fidgen_spec s;
    // The processed mark sets nbheaders to 9, yet blocks still carry one header, so value 2 of
    // block 0, trace 0 sits where an unmarked file would have it.
    s.processed = true;
    s.nblocks = 2;
    std::string path = t.path + "/fid";
    ASSERT_EQ(fidgen_write_fid(path, s, nullptr), 0);
    FidReader rd;
    ASSERT_EQ(rd.open(path), 0) << rd.error();
    EXPECT_TRUE(fid_is_processed(rd.head()));
    EXPECT_EQ(rd.head().nbheaders, 9);
    datablockhead bh;
    std::vector<int32_t> d;
    EXPECT_EQ(rd.read_block(bh, d), 1);
    EXPECT_EQ(d[2], fidgen_ramp(0, 0, 2));
}

TEST(FidReader, FloatData)
{
    TempDir t;
    fidgen_spec s;
    s.ebytes = 4;
    s.np = 6;
    s.fvalue = [](int32_t b, int32_t tr, int32_t v) { return 0.5f * v - b + 0.25f * tr; };
    std::string path = t.path + "/fid";
    ASSERT_EQ(fidgen_write_fid(path, s, nullptr), 0);
    FidReader rd;
    ASSERT_EQ(rd.open(path), 0);
    datablockhead bh;
    // read_block_raw hands back the stored bytes without widening, so float data can be checked
    // byte by byte.
    std::span<const unsigned char> raw;
    ASSERT_EQ(rd.read_block_raw(bh, raw), 1);
    // 24 bytes is 6 values of 4 bytes, that is, one trace.
    ASSERT_EQ(raw.size(), 24u);
    // 2.5f = 0x40200000 at value 5
    EXPECT_EQ(raw[20], 0x40);
    EXPECT_EQ(raw[21], 0x20);
}

namespace {

// A fid of 4 blocks of 2 traces of 8 16-bit values: 32 + 4 * (28 + 32) bytes.
std::string small_fid(const std::string &dir)
{
    fidgen_spec s;
    s.nblocks = 4;
    s.ntraces = 2;
    s.np = 8;
    s.ebytes = 2;
    std::string path = dir + "/fid";
    // EXPECT rather than ASSERT, since ASSERT can only return from void functions; a failed write
    // still returns the path and lets the caller's checks fail.
    EXPECT_EQ(fidgen_write_fid(path, s, nullptr), 0);
    return path;
}

} // namespace

TEST(FidReader, ReadIntoGivesTheStoredBytes)
{
    TempDir t;
    std::string path = small_fid(t.path);
    const std::vector<unsigned char> file = slurp(path);
    ASSERT_EQ(file.size(), 32u + 4u * 60u);
    FidReader rd;
    ASSERT_EQ(rd.open(path), 0);
    // data_bytes is a block's data alone, 2 traces * 8 values * 2 bytes = 32, without the 28-byte
    // header.
    ASSERT_EQ(rd.data_bytes(), 32u);
    std::vector<unsigned char> data(rd.data_bytes());
    datablockhead bh;
    for (int b = 0; b < 4; b++) {
        ASSERT_EQ(rd.read_block_into(bh, data.data()), 1);
        const size_t at = 32 + static_cast<size_t>(b) * 60;
        EXPECT_EQ(bh.index, be16(file, at + 4));
        // read_block_into copies the stored big-endian bytes unchanged, so they equal the file
        // from byte 28 of each 60-byte block.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + static_cast<long>(at + 28)));
    }
    EXPECT_EQ(rd.read_block_into(bh, data.data()), 0);
}

// One truncation point, with the part and the block number the reader must report for it.
struct CutCase {
    size_t size;        // the file cut to this many bytes
    fid_part part;
    int32_t block;
};

TEST(FidReader, CutFileTellsThePartAndTheBlock)
{
    // Block 3 starts at 32 + 2 * 60 = 152; its data at 180.
    const CutCase cases[] = {
        {152, fid_part::block_header, 3},
        {170, fid_part::block_header, 3},
        {180, fid_part::block_data, 3},
        {211, fid_part::block_data, 3},
        {32, fid_part::block_header, 1},
    };
    // Block 3's header spans bytes 152 to 179 and its data 180 to 211. Cuts at 152 and 170 leave
    // the header incomplete, cuts at 180 and 211 leave the data incomplete (211 is one byte
    // short), and a cut at 32 leaves only the file header, so block 1's header is missing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        TempDir t;
        std::string path = small_fid(t.path);
        const std::vector<unsigned char> file = slurp(path);
        // The file is cut under a reader that has opened it whole.
        FidReader rd;
        ASSERT_EQ(rd.open(path), 0);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        // Opened unchecked, as the tools that report a cut file themselves do.
        FidReader cut_rd;
        // cut_rd opens the already-cut file unchecked. short_block then reports the first
        // incomplete block and the 272 bytes a whole file needs. It takes the index from the block
        // header when that header is present and the block number otherwise.
        ASSERT_EQ(cut_rd.open(path, false), 0);
        fid_short_block cut;
        ASSERT_TRUE(cut_rd.short_block(cut));
        EXPECT_EQ(cut.block, c.block);
        EXPECT_EQ(cut.part, c.part);
        EXPECT_EQ(cut.need, 272);
        const size_t head_at = 32 + static_cast<size_t>(c.block - 1) * 60;
        EXPECT_EQ(cut.index, c.part == fid_part::block_data ? be16(file, head_at + 4) : c.block);

        std::vector<unsigned char> data(32);
        datablockhead bh;
        int r;
        // rd was opened on the whole file, so it meets the cut only while reading; it must fail
        // with -1 at the same part and block.
        while ((r = rd.read_block_into(bh, data.data())) == 1) {
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(rd.failed_part(), c.part);
        EXPECT_EQ(rd.failed_block(), c.block);
        // End of file is not a system error, so no errno is kept and the message has a fixed form.
        EXPECT_EQ(rd.sys_errno(), 0);
        EXPECT_EQ(rd.error(), path + ": block " + std::to_string(c.block) + ": unexpected end of file");
        if (c.part == fid_part::block_data) { // the header of the cut block is already there
            EXPECT_EQ(bh.index, be16(file, head_at + 4));
        }
    }
}

TEST(FidReader, WholeFileHasNoShortBlock)
{
    TempDir t;
    std::string path = small_fid(t.path);
    FidReader rd;
    ASSERT_EQ(rd.open(path), 0);
    fid_short_block cut;
    EXPECT_FALSE(rd.short_block(cut));
    // 32 + 4*60 = 272 bytes.
    EXPECT_EQ(rd.file_size(), 272);
}

TEST(FidReader, UncheckedHeaderIsCheckedBeforeTheFirstBlock)
{
    TempDir t;
    std::string path = small_fid(t.path);
    std::vector<unsigned char> file = slurp(path);
    // Byte 15 is the low byte of the big-endian ebytes field at 12 to 15, so this turns 2 into 3.
    file[15] = 3; // ebytes 3
    spit(path, file);
    FidReader rd;
    ASSERT_EQ(rd.open(path, false), 0);
    EXPECT_EQ(rd.head().ebytes, 3);
    datablockhead bh;
    std::vector<int32_t> d;
    // The unchecked open defers the header check to the first read, which fails and blames the
    // file header, the same part a checked open reports at once.
    EXPECT_EQ(rd.read_block(bh, d), -1);
    EXPECT_EQ(rd.failed_part(), fid_part::file_header);
    EXPECT_NE(rd.error().find("ebytes"), std::string::npos) << rd.error();
    FidReader checked;
    EXPECT_EQ(checked.open(path), -1);
    EXPECT_EQ(checked.failed_part(), fid_part::file_header);
}

TEST(FidWriter, BlocksFilledInPlaceOrCopiedMatchWidenedBlocks)
{
    TempDir t;
    fidgen_spec s;
    s.ntraces = 1;
    s.np = 4;
    s.ebytes = 2;
    const datafilehead h = fidgen_head(s);
    // 0x12345 and -32768 test truncation and the sign bit: their low 16 bits are 0x2345 and
    // 0x8000.
    const std::vector<int32_t> v = {1, -2, 0x12345, -32768};
    // The same values as stored: the low 16 bits, big-endian, by hand.
    const std::vector<unsigned char> stored = {0x00, 0x01, 0xff, 0xfe, 0x23, 0x45, 0x80, 0x00};
    datablockhead bh;
    bh.ctcount = 7;

    FidWriter a;
    ASSERT_EQ(a.create(t.path + "/a", h), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(a.write_block(bh, v), 0);
    ASSERT_EQ(a.finish(), 0);

    FidWriter b;
    ASSERT_EQ(b.create(t.path + "/b", h), 0);
    // b writes the same three blocks in three ways: from stored bytes, by filling the span
    // begin_block returns, and from stored bytes again.
    ASSERT_EQ(b.write_block_raw(bh, stored), 0);
    std::span<unsigned char> place = b.begin_block(bh);
    ASSERT_EQ(place.size(), 8u);
    std::copy(stored.begin(), stored.end(), place.begin());
    ASSERT_EQ(b.write_block_raw(bh, stored), 0);
    // A 6-byte block is refused with -1 and, as fa == fb shows, adds nothing to the file.
    EXPECT_EQ(b.write_block_raw(bh, std::span<const unsigned char>(stored.data(), 6)), -1);
    // b ends with sync and close rather than finish, yet its header must carry the same count of 3
    // as a's.
    ASSERT_EQ(b.sync(), 0);
    ASSERT_EQ(b.close(), 0);

    const std::vector<unsigned char> fa = slurp(t.path + "/a"), fb = slurp(t.path + "/b");
    EXPECT_EQ(fa, fb);
    ASSERT_EQ(fa.size(), 32u + 3u * 36u);
    EXPECT_EQ(be32(fa, 0), 3);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), fa.begin() + 32 + 36 + 28));
    EXPECT_EQ(be16(fa, 32 + 2 * 36 + 4), 3); // renumbered
}
