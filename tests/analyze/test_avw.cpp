// The header record: the field table against the layout of the format,
// both byte orders, reversal, a new header's defaults, the getters and
// setters, and opening and closing (what is written back, and when).
#include "analyze/avwio.h"
#include "avw_testutil.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace avwtest;

namespace {

// The layout of the format, written out here from its field list: name,
// offset, bytes.
struct Spot {
    const char *name;
    size_t offset, bytes;
};
// Each row gives a field's name, its byte offset and its size in the 348-byte record. The rows sit
// end to end, each offset being the previous offset plus the previous size, so the table itself
// has no gaps; the first test checks the library's field table against it row by row.
const Spot layout[] = {
    {"hk.sizeof_hdr", 0, 4},     {"hk.data_type", 4, 10},    {"hk.db_name", 14, 18},     {"hk.extents", 32, 4},
    {"hk.session_error", 36, 2}, {"hk.regular", 38, 1},      {"hk.hkey_un0", 39, 1},     {"dime.dim", 40, 16},
    {"dime.vox_units", 56, 4},   {"dime.cal_units", 60, 8},  {"dime.unused1", 68, 2},    {"dime.datatype", 70, 2},
    {"dime.bitpix", 72, 2},      {"dime.dim_un0", 74, 2},    {"dime.pixdim", 76, 32},    {"dime.vox_offset", 108, 4},
    {"dime.funused1", 112, 4},   {"dime.funused2", 116, 4},  {"dime.funused3", 120, 4},  {"dime.cal_max", 124, 4},
    {"dime.cal_min", 128, 4},    {"dime.compressed", 132, 4}, {"dime.verified", 136, 4}, {"dime.glmax", 140, 4},
    {"dime.glmin", 144, 4},      {"hist.descrip", 148, 80},  {"hist.aux_file", 228, 24}, {"hist.orient", 252, 1},
    {"hist.originator", 253, 10}, {"hist.generated", 263, 10}, {"hist.scannum", 273, 10}, {"hist.patient_id", 283, 10},
    {"hist.exp_date", 293, 10},  {"hist.exp_time", 303, 10}, {"hist.hist_un0", 313, 3},  {"hist.views", 316, 4},
    {"hist.vols_added", 320, 4}, {"hist.start_field", 324, 4}, {"hist.field_skip", 328, 4}, {"hist.omax", 332, 4},
    {"hist.omin", 336, 4},       {"hist.smax", 340, 4},      {"hist.smin", 344, 4},
};

// Gives the width in bytes of one element of a field kind: four for I32 and F32, two for I16, and
// one for any other kind, which covers the character fields. For example, dime.dim has eight I16
// elements, so it takes 8 × 2 = 16 bytes.
size_t kind_bytes(avw_field_kind k)
{
    return k == AVW_I32 || k == AVW_F32 ? 4 : k == AVW_I16 ? 2 : 1;
}

// Counts the entries of /proc/self/fd. The count includes "." and "..", and the descriptor held by
// the DIR itself. Callers only compare two counts taken the same way, so that fixed overhead
// cancels out. Without /proc both counts are 0 and the comparison still holds.
int open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// Reads four bytes most significant first. Each char goes through uint8_t so that a byte of 0x80
// or above is not sign-extended into the upper bits. For example, bytes 00 00 01 5c give 348.
uint32_t be32(const std::string &s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}
// Reads the same four bytes least significant first, so le32 on a little-endian encoding and be32
// on a big-endian one give the same number.
uint32_t le32(const std::string &s, size_t at)
{
    return (uint32_t(uint8_t(s[at + 3])) << 24) | (uint32_t(uint8_t(s[at + 2])) << 16) |
           (uint32_t(uint8_t(s[at + 1])) << 8) | uint8_t(s[at]);
}

} // namespace

TEST(AvwHeaderTable, EveryFieldAtItsOffset)
{
    size_t n = 0;
    const avw_field *f = AvwHeaderFields(&n);
    ASSERT_EQ(n, std::size(layout));
    // end holds where the previous field stopped. Each next offset must equal it, so a gap or
    // overlap in the library's table fails here even when the offset matches the layout row.
    size_t end = 0;
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(layout[i].name);
        EXPECT_STREQ(f[i].name, layout[i].name);
        EXPECT_EQ(f[i].offset, layout[i].offset);
        EXPECT_EQ(f[i].offset, end) << "gap or overlap";
        // The size comes from the element kind times the count, for example hist.descrip as 80
        // one-byte elements. A wrong kind or count therefore fails even if the offset is right.
        EXPECT_EQ(kind_bytes(f[i].kind) * static_cast<size_t>(f[i].count), layout[i].bytes);
        end = f[i].offset + layout[i].bytes;
    }
    // The last field must end exactly at the header size, so nothing at the tail is left
    // uncovered.
    EXPECT_EQ(end, AVW_HDR_SIZE);
}

TEST(AvwHeaderCodec, NumbersInTheOrderAsked)
{
    // Value-initialised so that every field not set below is zero in both the encoded bytes and
    // the struct compared at the end.
    dsr h{};
    h.hk.sizeof_hdr = 348;
    // Each of these values has distinct bytes, so a field written in the wrong order, or at the
    // wrong place, shows up as a different number.
    h.hk.extents = 0x01020304;
    h.hk.session_error = 0x0506;
    h.dime.dim[3] = 0x0708;
    h.dime.datatype = 16;
    h.dime.pixdim[2] = 1.5f;   // 0x3fc00000
    h.dime.glmax = -2;
    h.hist.views = 0x0a0b0c0d;
    std::memcpy(h.hist.originator, "ABCDEFGHIJ", 10);
    std::memcpy(h.hk.db_name, "dbname", 6);

    unsigned char big[348], little[348];
    AvwEncodeDsr(&h, big, 1);
    AvwEncodeDsr(&h, little, 0);
    const std::string b(reinterpret_cast<char *>(big), 348), l(reinterpret_cast<char *>(little), 348);
    EXPECT_EQ(be32(b, 0), 348u);
    EXPECT_EQ(le32(l, 0), 348u);
    EXPECT_EQ(be32(b, 32), 0x01020304u);
    EXPECT_EQ(le32(l, 32), 0x01020304u);
    // The short 0x0506 starts with 0x05 in big-endian and with 0x06 in little-endian.
    EXPECT_EQ(uint8_t(b[36]), 0x05);
    EXPECT_EQ(uint8_t(l[36]), 0x06);
    EXPECT_EQ(uint8_t(b[46]), 0x07);  // dim[3] at 40 + 6
    EXPECT_EQ(uint8_t(b[71]), 16);
    EXPECT_EQ(uint8_t(l[70]), 16);
    EXPECT_EQ(be32(b, 84), 0x3fc00000u);  // pixdim[2] at 76 + 8
    // glmax = -2 is stored as the 32-bit two's complement pattern 0xfffffffe.
    EXPECT_EQ(be32(b, 140), 0xfffffffeu);
    EXPECT_EQ(be32(b, 316), 0x0a0b0c0du);
    EXPECT_EQ(le32(l, 316), 0x0a0b0c0du);
    // Character fields are copied as they are in either order.
    EXPECT_EQ(b.substr(253, 10), "ABCDEFGHIJ");
    EXPECT_EQ(l.substr(253, 10), "ABCDEFGHIJ");
    EXPECT_EQ(b.substr(14, 6), "dbname");

    dsr back{};
    // Decoding each encoding with the flag it was written with must rebuild the original struct
    // byte for byte.
    AvwDecodeDsr(big, &back, 1);
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
    AvwDecodeDsr(little, &back, 0);
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
}

TEST(AvwHeaderCodec, ReverseDsrSwapsExactlyTheNumbers)
{
    // Bytes 0..347 as a header; decoded in one order and reversed it must
    // equal the header decoded in the other order, the originator aside,
    // which is reversed as five shorts.
    unsigned char raw[348];
    for (int i = 0; i < 348; i++)
        raw[i] = static_cast<unsigned char>(i * 7 + 1);
    dsr a{}, b{};
    AvwDecodeDsr(raw, &a, 1);
    AvwDecodeDsr(raw, &b, 0);
    // Decoding in big-endian order and then reversing must give the little-endian decode, apart
    // from the originator.
    AvwReverseDsr(&a);
    char orig_a[10];
    std::memcpy(orig_a, a.hist.originator, 10);
    // After reversal, each pair of originator bytes holds the two raw bytes swapped, which is how
    // a short is reversed.
    for (int i = 0; i < 10; i += 2) {
        EXPECT_EQ(orig_a[i], static_cast<char>(raw[253 + i + 1]));
        EXPECT_EQ(orig_a[i + 1], static_cast<char>(raw[253 + i]));
    }
    // Copies b's originator over a's, so the whole-struct comparison that follows checks every
    // other field.
    std::memcpy(a.hist.originator, b.hist.originator, 10);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // Character fields untouched.
    EXPECT_EQ(std::memcmp(a.hist.descrip, raw + 148, 80), 0);
    // Reversing twice must restore the struct, so the reversal undoes itself.
    AvwReverseDsr(&a);
    AvwReverseDsr(&a);
    std::memcpy(a.hist.originator, b.hist.originator, 10);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(AvwHeaderCodec, DecodeHeaderProbesTheOrder)
{
    dsr h{};
    h.hk.sizeof_hdr = 348;
    h.dime.dim[1] = 64;
    unsigned char raw[348];
    for (int big : {0, 1}) {
        // The same header is encoded once in each order, and the decoder has to work out which
        // order it was given.
        AvwEncodeDsr(&h, raw, big);
        dsr d{};
        int same = -1;
        ASSERT_EQ(AvwDecodeHeader(raw, &d, &same), 0);
        // same is 1 when the file order matches the machine. IsBackwardOrder is 1 on a
        // little-endian machine, so there same must be 1 exactly for the little-endian encoding
        // (big == 0).
        EXPECT_EQ(same, big == !IsBackwardOrder() ? 1 : 0);
        EXPECT_EQ(d.dime.dim[1], 64);
    }
    // 1000 reads as 348 in neither order, so the probe fails and the call returns -1.
    h.hk.sizeof_hdr = 1000;
    AvwEncodeDsr(&h, raw, 1);
    dsr d{};
    int same;
    EXPECT_EQ(AvwDecodeHeader(raw, &d, &same), -1);
}

TEST(AvwByteOrder, MachineAndReversers)
{
    // IsBackwardOrder is 1 on a little-endian machine and 0 otherwise.
    EXPECT_EQ(IsBackwardOrder(), std::endian::native == std::endian::little ? 1 : 0);
    unsigned char b[16];
    for (int i = 0; i < 16; i++)
        b[i] = static_cast<unsigned char>(i);
    // With a count of 2, only the first two pairs swap. b[4] staying 4 shows that the count limits
    // the work.
    Reverse2(b, 2);
    EXPECT_EQ(b[0], 1); EXPECT_EQ(b[1], 0); EXPECT_EQ(b[2], 3); EXPECT_EQ(b[4], 4);
    for (int i = 0; i < 16; i++)
        b[i] = static_cast<unsigned char>(i);
    // Three four-byte units are reversed, so bytes 8..11 become 11..8, while b[12] past them stays
    // as it was.
    Reverse4(b, 3);
    EXPECT_EQ(b[0], 3); EXPECT_EQ(b[3], 0); EXPECT_EQ(b[8], 11); EXPECT_EQ(b[12], 12);
    for (int i = 0; i < 16; i++)
        b[i] = static_cast<unsigned char>(i);
    Reverse8(b, 1);
    EXPECT_EQ(b[0], 7); EXPECT_EQ(b[7], 0); EXPECT_EQ(b[8], 8);
}

TEST(AvwByteOrder, ReversersOverLongRunsAgainstByteByByte)
{
    // Long enough for the 16-byte steps and an odd tail, from an odd address.
    for (int unit : {2, 4, 8}) {
        for (long count : {0L, 1L, 7L, 37L, 1000L}) {
            // The buffer has one extra byte in front, and the data starts at index 1, so the
            // pointer is odd and byte 0 is a guard. A count of 0 must leave everything unchanged.
            std::vector<unsigned char> buf(size_t(count * unit) + 1);
            for (size_t i = 0; i < buf.size(); i++)
                buf[i] = static_cast<unsigned char>(i * 31 + 7);
            std::vector<unsigned char> want = buf;
            // The expected result reverses each unit separately with std::reverse, one byte at a
            // time.
            for (long k = 0; k < count; k++)
                std::reverse(want.begin() + 1 + k * unit, want.begin() + 1 + (k + 1) * unit);
            void *p = buf.data() + 1;
            if (unit == 2)
                Reverse2(p, count);
            else if (unit == 4)
                Reverse4(p, count);
            else
                Reverse8(p, count);
            EXPECT_EQ(buf, want) << unit << " x " << count;
        }
    }
}

TEST(AvwReverseBuffer, ByDataType)
{
    AVW a;
    // Each row maps a datatype code to the byte width it is reversed by, with a count that covers
    // 16 bytes. For example, code 8 uses 4 units of 4 bytes.
    struct { short code; int unit; long count; } table[] = {
        {2, 1, 16}, {4, 2, 8}, {8, 4, 4}, {16, 4, 4}, {32, 4, 2}, {64, 8, 2},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.code);
        unsigned char b[17];
        for (int i = 0; i < 17; i++)
            b[i] = static_cast<unsigned char>(i);
        a.header.dime.datatype = t.code;
        AvwReverseBuffer(&a, b, t.count);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(b[i], (i / t.unit) * t.unit + (t.unit - 1 - i % t.unit)) << i;
        // The 17th byte lies past count × unit and must not move.
        EXPECT_EQ(b[16], 16) << "past the voxels";
    }
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Code 7 has no row in the table, so the call only reports on stderr and leaves the buffer
    // unchanged.
    a.header.dime.datatype = 7;
    testing::internal::CaptureStderr();
    AvwReverseBuffer(&a, b, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown data type!\nAvwReverseBuffer: cannot reverse buffer");
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[7], 8);
}

TEST(AvwInitHeader, EveryDefault)
{
    AVW a;
    // Filling the header with 0x5a first makes any field the initialiser skips show up as 0x5a.
    std::memset(&a.header, 0x5a, sizeof a.header);
    // sameorder starts at 0 so that the check below shows the initialiser sets it to 1.
    a.sameorder = 0;
    // The arguments are datatype 16, four sizes, four voxel sizes, dimensionality 4 and the units
    // "mm".
    AvwInitHeader(&a, 16, 64, 32, 8, 2, 1.5f, 2.0f, 4.0f, 0.5f, 4, "mm");
    const dsr &h = a.header;
    EXPECT_EQ(a.sameorder, 1);
    EXPECT_EQ(h.hk.sizeof_hdr, 348);
    EXPECT_EQ(std::string(h.hk.data_type, 10), std::string(10, '\0'));
    EXPECT_EQ(std::string(h.hk.db_name, 18), std::string(18, '\0'));
    EXPECT_EQ(h.hk.extents, 16384);
    EXPECT_EQ(h.hk.session_error, 0);
    EXPECT_EQ(h.hk.regular, 'r');
    EXPECT_EQ(h.hk.hkey_un0, ' ');
    // dim[0] holds the dimensionality, and dim[1..4] hold the four sizes in argument order. The
    // rest are zero.
    const short dims[8] = {4, 64, 32, 8, 2, 0, 0, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(h.dime.dim[i], dims[i]) << i;
    EXPECT_EQ(std::string(h.dime.vox_units, 4), std::string("mm\0\0", 4));
    EXPECT_EQ(std::string(h.dime.cal_units, 8), std::string(8, '\0'));
    EXPECT_EQ(h.dime.unused1, 0);
    EXPECT_EQ(h.dime.datatype, 16);
    EXPECT_EQ(h.dime.bitpix, 32);
    EXPECT_EQ(h.dime.dim_un0, 0);
    // pixdim[0] is zero, and pixdim[1..4] take the voxel sizes in argument order.
    const float pix[8] = {0, 1.5f, 2.0f, 4.0f, 0.5f, 0, 0, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(h.dime.pixdim[i], pix[i]) << i;
    EXPECT_EQ(h.dime.vox_offset, 0);
    EXPECT_EQ(h.dime.funused1, 1.0f);
    EXPECT_EQ(h.dime.funused2, 0);
    EXPECT_EQ(h.dime.funused3, 0);
    EXPECT_EQ(h.dime.cal_max, 0);
    EXPECT_EQ(h.dime.cal_min, 0);
    EXPECT_EQ(h.dime.compressed, 0);
    EXPECT_EQ(h.dime.verified, 0);
    // For datatype 16, the initialiser sets glmin to -10 and glmax to 10, as the next test's table
    // also shows.
    EXPECT_EQ(h.dime.glmin, -10);
    EXPECT_EQ(h.dime.glmax, 10);
    EXPECT_EQ(std::string(h.hist.descrip), "Externally created avw->header");
    EXPECT_EQ(std::string(h.hist.aux_file, 24), std::string(24, '\0'));
    EXPECT_EQ(h.hist.orient, 0);
    EXPECT_EQ(std::string(h.hist.originator, 10), std::string(10, '\0'));
    for (const char *f : {h.hist.generated, h.hist.scannum, h.hist.patient_id, h.hist.exp_date, h.hist.exp_time})
        EXPECT_EQ(std::string(f, 10), std::string(10, '\0'));
    EXPECT_EQ(std::string(h.hist.hist_un0, 3), std::string(3, '\0'));
    for (int32_t v : {h.hist.views, h.hist.vols_added, h.hist.start_field, h.hist.field_skip, h.hist.omax,
                      h.hist.omin, h.hist.smax, h.hist.smin})
        EXPECT_EQ(v, 0);
}

TEST(AvwInitHeader, MinMaxByDataType)
{
    struct { short code; int min, max, bitpix; } table[] = {
        {2, 0, 255, 8}, {4, -32767, 32767, 16}, {32, -32767, 32767, 64}, {16, -10, 10, 32},
        {8, 77, 99, 32}, {64, 77, 99, 64},  // other codes leave them
    };
    for (const auto &t : table) {
        AVW a;
        // Presetting 77 and 99 shows which codes leave glmin and glmax alone: for 8 and 64 they
        // survive.
        a.header.dime.glmin = 77;
        a.header.dime.glmax = 99;
        AvwInitHeader(&a, t.code, 1, 1, 1, 1, 1, 1, 1, 1, 3, "cm");
        EXPECT_EQ(a.header.dime.glmin, t.min) << t.code;
        EXPECT_EQ(a.header.dime.glmax, t.max) << t.code;
        EXPECT_EQ(a.header.dime.bitpix, t.bitpix) << t.code;
    }
}

TEST(AvwSetters, GettersGiveBackWhatWasSet)
{
    AVW a;
    AvwInitHeader(&a, 4, 1, 1, 1, 0, 0, 0, 0, 0, 4, "mm");
    // dim[5] and pixdim[6] are set beforehand so the setters below can be seen clearing them.
    a.header.dime.dim[5] = 9;
    a.header.dime.pixdim[6] = 9;
    AvwSetDim(&a, 10, 20, 30, 40);
    short x, y, z, t;
    AvwGetDim(&a, &x, &y, &z, &t);
    EXPECT_EQ(x, 10); EXPECT_EQ(y, 20); EXPECT_EQ(z, 30); EXPECT_EQ(t, 40);
    EXPECT_EQ(a.header.dime.dim[5], 0) << "setting clears dim[5..7]";
    // The volume size is the product of x, y and z only: 10 × 20 × 30 = 6000, with t left out.
    EXPECT_EQ(AvwGetVolSize(&a), 6000);
    AvwSetDimensionality(&a, 3);
    EXPECT_EQ(AvwGetDimensionality(&a), 3);
    a.header.dime.pixdim[0] = 7;
    AvwSetVoxDim(&a, 0.5f, 0.25f, 2.0f, 3.0f);
    float vx, vy, vz, vt;
    AvwGetVoxDim(&a, &vx, &vy, &vz, &vt);
    EXPECT_EQ(vx, 0.5f); EXPECT_EQ(vy, 0.25f); EXPECT_EQ(vz, 2.0f); EXPECT_EQ(vt, 3.0f);
    // AvwSetVoxDim resets pixdim[0] and everything from pixdim[5] on, not just the four values it
    // is given.
    EXPECT_EQ(a.header.dime.pixdim[0], 0);
    EXPECT_EQ(a.header.dime.pixdim[6], 0);
    AvwSetMinMax(&a, -3, 1000);
    int mn, mx;
    AvwGetMinMax(&a, &mn, &mx);
    EXPECT_EQ(mn, -3); EXPECT_EQ(mx, 1000);
    char u[4];
    AvwSetVoxUnits(&a, "micron");
    AvwGetVoxUnits(&a, u);
    // The units setter keeps at most three characters and then a terminating NUL.
    EXPECT_STREQ(u, "mic") << "at most 3 characters";
    EXPECT_EQ(a.header.dime.vox_units[3], '\0');
    std::memcpy(a.header.dime.vox_units, "abcd", 4);  // unterminated in a file
    // Even when vox_units holds four characters and no NUL, the getter returns at most three and
    // terminates them.
    AvwGetVoxUnits(&a, u);
    EXPECT_STREQ(u, "abc");
    AvwSetOrientation(&a, 5);
    EXPECT_EQ(AvwGetOrientation(&a), 5);
    AvwSetOriginator(&a, "0123456789");
    // The getter copies ten bytes. The eleventh byte, zeroed here, terminates the string.
    char o[11] = {};
    AvwGetOriginator(&a, o);
    EXPECT_STREQ(o, "0123456789");
    short code;
    AvwSetDataType(&a, 64);
    // AvwGetDataType returns the bit count for the code, here 64, and stores the code through the
    // pointer.
    EXPECT_EQ(AvwGetDataType(&a, &code), 64);
    EXPECT_EQ(code, 64);
}

TEST(AvwSetters, DataTypeOutsideTheTableKeepsBitpix)
{
    AVW a;
    AvwInitHeader(&a, 16, 1, 1, 1, 1, 1, 1, 1, 1, 4, "mm");
    // These codes are not in the table, so the stored code follows the setter while bitpix stays
    // at 32 from the initialiser.
    for (short code : {0, 1, 3, 128, 255, -2}) {
        AvwSetDataType(&a, code);
        short got;
        EXPECT_EQ(AvwGetDataType(&a, &got), 32) << code;
        EXPECT_EQ(got, code);
        EXPECT_EQ(a.header.dime.datatype, code);
    }
}

// Opening and closing on files of its own.
class AvwOpenClose : public ::testing::Test {
protected:
    // Each test gets its own temporary directory.
    TempDir tmp;
    // The path has no extension, because AvwOpen adds .hdr and .img to it.
    std::string base(const char *n) { return tmp.path + "/" + n; }
};

TEST_F(AvwOpenClose, WriteModeCreatesANewHeaderWrittenAtClose)
{
    const std::string b = base("new");
    AVW *a = AvwOpen(b.c_str(), "w");
    ASSERT_NE(a, nullptr);
    // "w" gives mode 1. The new header's defaults match an initialiser call with code 4, which is
    // why bitpix is 16 and glmax is 32767.
    EXPECT_EQ(a->mode, 1);
    EXPECT_EQ(a->header.dime.datatype, 4);
    EXPECT_EQ(a->header.dime.bitpix, 16);
    EXPECT_EQ(a->header.dime.dim[0], 4);
    EXPECT_EQ(a->header.dime.dim[4], 0);
    EXPECT_EQ(a->header.dime.glmax, 32767);
    AvwSetDim(a, 4, 3, 2, 1);
    AvwSetDataType(a, 16);
    const float v[24] = {1, 2, 3};
    // Writes 4 × 3 × 2 = 24 floats, one volume of the size just set, straight to the image stream.
    // The header itself is written only at close.
    ASSERT_EQ(std::fwrite(v, 4, 24, a->imgfp), 24u);
    EXPECT_EQ(AvwClose(a), 0);
    const std::string h = slurp(b + ".hdr");
    ASSERT_EQ(h.size(), 348u);
    EXPECT_EQ(le32(h, 0), 348u) << "a new header is in the machine's order";
    EXPECT_EQ(uint8_t(h[70]), 16);
    // dim[1] sits at offset 40 + 2. In the little-endian file its low byte, 4, comes first.
    EXPECT_EQ(uint8_t(h[42]), 4);
    // The 30 characters of the default description plus its terminating NUL make 31 bytes.
    EXPECT_EQ(h.substr(148, 31), std::string("Externally created avw->header") + '\0');

    AVW *r = AvwOpen(b.c_str(), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mode, 0);
    // The header was written in the machine's order, so reopening finds the same order.
    EXPECT_EQ(r->sameorder, 1);
    float back[24];
    EXPECT_EQ(AvwReadVolumes(r, back, 1), 1);
    EXPECT_EQ(back[2], 3.0f);
    EXPECT_EQ(AvwClose(r), 0);
}

TEST_F(AvwOpenClose, FailingOpensReleaseWhatTheyOpened)
{
    const std::string b = base("pair");
    AVW *a = AvwOpen(b.c_str(), "w");
    ASSERT_NE(a, nullptr);
    AvwClose(a);
    // Creating and closing a pair first sets the baseline descriptor count that each failing open
    // is compared with.
    const int before = open_fds();

    // With only the header present, the header opens and then the image fails. The count check
    // shows the header was closed again.
    fs::remove(b + ".img");
    testing::internal::CaptureStderr();
    EXPECT_EQ(AvwOpen(b.c_str(), "r"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AvwOpen: Error while opening image!: No such file or directory\n");
    EXPECT_EQ(open_fds(), before) << "header file left open";

    testing::internal::CaptureStderr();
    EXPECT_EQ(AvwOpen(base("none").c_str(), "r"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AvwOpen: Error while opening header!: No such file or directory\n");

    spit(b + ".img", "");
    // A 100-byte header fails the read, and the message names the file and its size.
    spit(b + ".hdr", std::string(100, '\0'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(AvwOpen(b.c_str(), "r"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "AvwOpen: Error while reading header!: " + b + ".hdr holds 100 bytes, not 348\n");
    EXPECT_EQ(open_fds(), before) << "files left open after a short header";

    // A directory named dir.hdr makes the read itself fail, with EISDIR.
    fs::create_directory(base("dir.hdr"));
    spit(base("dir.img"), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(AvwOpen(base("dir").c_str(), "r"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AvwOpen: Error while reading header!: Is a directory\n");
    EXPECT_EQ(open_fds(), before);
}

TEST_F(AvwOpenClose, HeaderOf348InNeitherOrderStopsWithTheAssertion)
{
    const std::string b = base("bad");
    std::string h(348, '\0');
    // Byte 3 = 100 makes sizeof_hdr 100 when read big-endian and 100 << 24 when read
    // little-endian, so neither order gives 348.
    h[3] = 100;
    spit(b + ".hdr", h);
    spit(b + ".img", "");
    GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this run's scratch directory
    EXPECT_DEATH(AvwOpen(b.c_str(), "r"), "^open\\.c:63: failed assertion `avw->header\\.hk\\.sizeof_hdr == 348'\n$");
}

TEST_F(AvwOpenClose, AFailedHeaderWriteEndsTheProgram)
{
    const std::string b = base("full");
    AVW *a = AvwOpen(b.c_str(), "w");
    ASSERT_NE(a, nullptr);
    std::fclose(a->hdrfp);
    // /dev/full accepts the open but fails writes with ENOSPC, so the header write at close fails.
    a->hdrfp = std::fopen("/dev/full", "w");
    if (!a->hdrfp)
        GTEST_SKIP() << "no /dev/full";
    GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this run's scratch directory
    // The child exits with status 255 after printing the errno text prefixed with the function
    // name.
    EXPECT_EXIT(AvwClose(a), ::testing::ExitedWithCode(255), "^AvwClose: No space left on device\n$");
    // Only the child died; here the handle is released without a write.
    a->mode = 0;
    AvwClose(a);
}

TEST_F(AvwOpenClose, AppendModeWritesTheHeaderAnew)
{
    const std::string b = base("app");
    // The old header is all 'x'. After an "a" open and close it must come back as a fresh header:
    // 348 bytes whose first field holds 348 little-endian, as the check below expects.
    spit(b + ".hdr", std::string(348, 'x'));
    spit(b + ".img", "abcd");
    AVW *a = AvwOpen(b.c_str(), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(AvwClose(a), 0);
    EXPECT_EQ(slurp(b + ".hdr").size(), 348u);
    EXPECT_EQ(le32(slurp(b + ".hdr"), 0), 348u);
    // The image bytes stay untouched, because close only rewrites the header.
    EXPECT_EQ(slurp(b + ".img"), "abcd");
}

// With the fixtures that nibabel writes.
TEST(AvwOpenFixtures, HeaderFieldsThroughTheGettersInBothOrders)
{
    // The macro declares fx, or skips the test with the reason when nibabel or its fixtures are
    // not available.
    AVW_FIXTURES_OR_SKIP(fx);
    // Each fixture kind is listed with the datatype code and bitpix that its header must report.
    struct { const char *kind; short code; int bitpix; } types[] = {
        {"u8", 2, 8}, {"i16", 4, 16}, {"i32", 8, 32}, {"f32", 16, 32}, {"c64", 32, 64}, {"f64", 64, 64},
    };
    for (const char *order : {"le", "be"}) {
        for (const auto &t : types) {
            const std::string b = fx + "/vol_" + order + "_" + t.kind;
            SCOPED_TRACE(b);
            AVW *a = AvwOpen(b.c_str(), "r");
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->mode, 0);
            // Little-endian files match the order the test expects for this machine, and
            // big-endian files do not.
            EXPECT_EQ(a->sameorder, std::string(order) == "le" ? 1 : 0);
            short x, y, z, tt, code;
            AvwGetDim(a, &x, &y, &z, &tt);
            EXPECT_EQ(x, 6); EXPECT_EQ(y, 5); EXPECT_EQ(z, 4); EXPECT_EQ(tt, 3);
            EXPECT_EQ(AvwGetDimensionality(a), 4);
            EXPECT_EQ(AvwGetVolSize(a), 120);
            float vx, vy, vz, vt;
            AvwGetVoxDim(a, &vx, &vy, &vz, &vt);
            EXPECT_EQ(vx, 1.5f); EXPECT_EQ(vy, 2.0f); EXPECT_EQ(vz, 3.0f); EXPECT_EQ(vt, 2.5f);
            EXPECT_EQ(AvwGetDataType(a, &code), t.bitpix);
            EXPECT_EQ(code, t.code);
            int mn, mx;
            AvwGetMinMax(a, &mn, &mx);
            EXPECT_EQ(mn, -7);
            // The fixture's glmax is 900 plus the length of the kind's name, for example 902 for
            // "u8" and 903 for "f32".
            EXPECT_EQ(mx, 900 + static_cast<int>(std::strlen(t.kind)));
            char u[4];
            AvwGetVoxUnits(a, u);
            EXPECT_STREQ(u, "mm");
            EXPECT_EQ(AvwGetOrientation(a), 3);
            // The originator holds the shorts 1..5 in the file's order.
            char o[10];
            AvwGetOriginator(a, o);
            for (int i = 0; i < 5; i++) {
                short s;
                // The ten bytes are read back as five native shorts, and they must give 1..5.
                std::memcpy(&s, o + 2 * i, 2);
                EXPECT_EQ(s, i + 1);
            }
            EXPECT_EQ(std::string(a->header.hist.descrip), std::string("nibabel vol_") + order + "_" + t.kind);
            EXPECT_EQ(AvwClose(a), 0);
        }
    }
}

TEST(AvwOpenFixtures, UpdateModeRewritesTheHeaderInTheFilesOrder)
{
    AVW_FIXTURES_OR_SKIP(fx);
    TempDir tmp;
    for (const char *order : {"le", "be"}) {
        SCOPED_TRACE(order);
        const std::string src = fx + "/vol_" + order + "_i16", b = tmp.path + "/v_" + order;
        fs::copy_file(src + ".hdr", b + ".hdr");
        fs::copy_file(src + ".img", b + ".img");
        // "r+" gives mode 1, so close writes the header back.
        AVW *a = AvwOpen(b.c_str(), "r+");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->mode, 1);
        // 0x01020304 has four distinct bytes, so the check below can see the order it was written
        // in.
        AvwSetMinMax(a, -5, 0x01020304);
        EXPECT_EQ(AvwClose(a), 0);
        const std::string before = slurp(src + ".hdr"), after = slurp(b + ".hdr");
        ASSERT_EQ(after.size(), 348u);
        const bool big = std::string(order) == "be";
        EXPECT_EQ(big ? be32(after, 140) : le32(after, 140), 0x01020304u);
        EXPECT_EQ(big ? be32(after, 144) : le32(after, 144), uint32_t(-5));
        // Only bytes 140..147, which hold glmax and glmin, may differ. Every other header byte
        // must keep the file's original encoding.
        EXPECT_EQ(after.substr(0, 140), before.substr(0, 140));
        EXPECT_EQ(after.substr(148), before.substr(148));
        EXPECT_TRUE(slurp(b + ".img") == slurp(src + ".img"));
    }
}

TEST(AvwOpenFixtures, ReadModeNeverRewritesTheHeader)
{
    AVW_FIXTURES_OR_SKIP(fx);
    TempDir tmp;
    const std::string src = fx + "/vol_be_f32", b = tmp.path + "/v";
    fs::copy_file(src + ".hdr", b + ".hdr");
    fs::copy_file(src + ".img", b + ".img");
    // Owner read-write permission makes the copy writable, so a write at close would succeed and
    // be caught by the checks below.
    fs::permissions(b + ".hdr", fs::perms::owner_read | fs::perms::owner_write);
    auto mtime = fs::last_write_time(b + ".hdr");
    AVW *a = AvwOpen(b.c_str(), "r");
    ASSERT_NE(a, nullptr);
    // In read mode these setters change only the in-memory header.
    AvwSetMinMax(a, 1, 2);
    AvwSetDim(a, 1, 1, 1, 1);
    AvwSetDataType(a, 2);
    EXPECT_EQ(AvwClose(a), 0);
    EXPECT_TRUE(slurp(b + ".hdr") == slurp(src + ".hdr"));
    // The unchanged modification time shows the file was not even rewritten with the same bytes.
    EXPECT_EQ(fs::last_write_time(b + ".hdr"), mtime);
}
