// The readers on volumes that nibabel wrote in both byte orders and every
// data type: values against the script's formula, computed here again, and
// the file positions the series readers leave behind.
#include "analyze/avwio.h"
#include "avw_testutil.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace avwtest;

namespace {

// Fixture volumes are X columns by Y rows by Z slices by T volumes; one f32 volume is 6 * 5 * 4 *
// 4 = 480 bytes and the three-volume file 1440 bytes, the size the error messages below quote.
const int X = 6, Y = 5, Z = 4, T = 3;

// One stored voxel type: name is both the fixture file suffix and the key value() takes, and bytes
// is the voxel size used to step through raw buffers.
struct Kind {
    const char *name;
    int bytes;
};
const Kind kinds[] = {{"u8", 1}, {"i16", 2}, {"i32", 4}, {"f32", 4}, {"f64", 8}};

// Voxel i of a buffer of the given kind, in machine order.
double voxel(const Kind &k, const void *buf, long i)
{
    // Voxel i starts at byte i * bytes, e.g. voxel 7 of an i16 buffer at byte 14; the memcpy calls
    // below read it without needing the buffer aligned for the type.
    const auto *p = static_cast<const unsigned char *>(buf) + i * k.bytes;
    std::string n = k.name;
    if (n == "u8")
        return *p;
    if (n == "i16") { int16_t v; std::memcpy(&v, p, 2); return v; }
    if (n == "i32") { int32_t v; std::memcpy(&v, p, 4); return v; }
    if (n == "f32") { float v; std::memcpy(&v, p, 4); return v; }
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

// Owns one open volume: a stays null when AvwOpen fails, and the destructor closes only a non-null
// one.
struct Opened {
    AVW *a = nullptr;
    explicit Opened(const std::string &b) : a(AvwOpen(b.c_str(), "r")) {}
    ~Opened()
    {
        if (a)
            AvwClose(a);
    }
    // Byte offset of the image file's stream, which every reader moves; the tests compare it with
    // whole multiples of a volume's size.
    long pos() const { return std::ftell(a->imgfp); }
};

} // namespace

class AvwRead : public ::testing::TestWithParam<const char *> {};

TEST_P(AvwRead, VolumesSlicesAndRowsInEveryType)
{
    AVW_FIXTURES_OR_SKIP(fx);
    const std::string order = GetParam();
    for (const Kind &k : kinds) {
        const std::string b = fx + "/vol_" + order + "_" + k.name;
        SCOPED_TRACE(b);
        // V is the bytes of one volume, e.g. 6 * 5 * 4 * 2 = 240 for i16.
        const long V = long(X) * Y * Z * k.bytes;
        {
            Opened o(b);
            ASSERT_NE(o.a, nullptr);
            std::vector<unsigned char> buf(size_t(V) * T);
            ASSERT_EQ(AvwReadVolumes(o.a, buf.data(), T), T);
            // Three volumes end at 3 * V, so the image data starts at byte 0 of the file.
            EXPECT_EQ(o.pos(), V * T);
            // i counts voxels in file order, x fastest, then y, z and t, which is the order the
            // buffer holds them.
            long i = 0;
            for (int t = 0; t < T; t++)
                for (int z = 0; z < Z; z++)
                    for (int y = 0; y < Y; y++)
                        for (int x = 0; x < X; x++, i++)
                            ASSERT_EQ(voxel(k, buf.data(), i), value(k.name, x, y, z, t)) << x << y << z << t;
        }
        {
            // Slice 2 of volumes 0, 1, 2 from the start: the position ends at volume 3.
            Opened o(b);
            std::vector<unsigned char> buf(size_t(X) * Y * 3 * k.bytes);
            // The arguments are the slice index and the number of volumes; the return value is how
            // many slices were read.
            ASSERT_EQ(AvwReadSliceSeries(o.a, buf.data(), 2, 3), 3);
            EXPECT_EQ(o.pos(), 3 * V);
            long i = 0;
            for (int t = 0; t < 3; t++)
                for (int y = 0; y < Y; y++)
                    for (int x = 0; x < X; x++, i++)
                        ASSERT_EQ(voxel(k, buf.data(), i), value(k.name, x, y, 2, t));
        }
        {
            // Successive calls walk the volumes: slice 1 of volume 0, then
            // slice 3 of volumes 1 and 2.
            Opened o(b);
            std::vector<unsigned char> buf(size_t(X) * Y * 2 * k.bytes);
            ASSERT_EQ(AvwReadSliceSeries(o.a, buf.data(), 1, 1), 1);
            // One slice of volume 0 leaves the position at the end of that volume, so the next
            // call starts in volume 1: the series readers carry on from wherever the last call
            // stopped.
            EXPECT_EQ(o.pos(), V);
            // Index X * Y - 1 = 29 is the last voxel of the slice, x = 5, y = 4.
            EXPECT_EQ(voxel(k, buf.data(), X * Y - 1), value(k.name, X - 1, Y - 1, 1, 0));
            ASSERT_EQ(AvwReadSliceSeries(o.a, buf.data(), 3, 2), 2);
            EXPECT_EQ(o.pos(), 3 * V);
            EXPECT_EQ(voxel(k, buf.data(), 0), value(k.name, 0, 0, 3, 1));
            // Slices of successive volumes lie back to back in the buffer, so index 2 * 30 - 1 =
            // 59 is the last voxel of volume 2's slice.
            EXPECT_EQ(voxel(k, buf.data(), 2 * X * Y - 1), value(k.name, X - 1, Y - 1, 3, 2));
        }
        {
            // Row 3 of slice 1 in volumes 0 and 1, then row 0 of slice 0 of volume 2.
            Opened o(b);
            std::vector<unsigned char> buf(size_t(X) * 2 * k.bytes);
            // The arguments are row, slice and count; each volume adds one row of X voxels, and
            // the position ends after volume 1.
            ASSERT_EQ(AvwReadRowSeries(o.a, buf.data(), 3, 1, 2), 2);
            EXPECT_EQ(o.pos(), 2 * V);
            for (int t = 0; t < 2; t++)
                for (int x = 0; x < X; x++)
                    ASSERT_EQ(voxel(k, buf.data(), t * X + x), value(k.name, x, 3, 1, t));
            // Row 4 of slice 3, read from volume 2 because the position stands at 2 * V; voxel 5
            // is that row's last, x = X - 1.
            ASSERT_EQ(AvwReadRowSeries(o.a, buf.data(), 4, 3, 1), 1);
            EXPECT_EQ(o.pos(), 3 * V);
            EXPECT_EQ(voxel(k, buf.data(), 5), value(k.name, 5, 4, 3, 2));
        }
    }
}

// The complex reader returns one component per voxel as 4-byte floats left in the file's byte
// order, so big-endian expectations are byte-swapped before the bit patterns are compared.
TEST_P(AvwRead, ComplexComponentsInFileOrder)
{
    AVW_FIXTURES_OR_SKIP(fx);
    const std::string order = GetParam();
    const bool reversed = order == "be";  // on this little-endian machine
    // A complex voxel is two 4-byte floats, so V = 6 * 5 * 4 * 8 = 960 bytes.
    const long V = long(X) * Y * Z * 8;
    for (char part : {'r', 'i'}) {
        SCOPED_TRACE(part);
        Opened o(fx + "/vol_" + order + "_c64");
        ASSERT_NE(o.a, nullptr);
        std::vector<float> buf(size_t(X) * Y * Z * 2);
        // One volume, then two more.
        ASSERT_EQ(AvwReadCplxVolumes(o.a, buf.data(), 1, part), 1);
        // Reading one component still moves past the whole interleaved volume.
        EXPECT_EQ(o.pos(), V);
        std::vector<float> rest(size_t(X) * Y * Z * 2);
        ASSERT_EQ(AvwReadCplxVolumes(o.a, rest.data(), 2, part), 2);
        EXPECT_EQ(o.pos(), 3 * V);
        long i = 0;
        for (int t = 0; t < T; t++)
            for (int z = 0; z < Z; z++)
                for (int y = 0; y < Y; y++)
                    for (int x = 0; x < X; x++, i++) {
                        float want = float(part == 'r' ? cvalue_re(x, y, z, t) : cvalue_im(x, y, z, t));
                        uint32_t bits = std::bit_cast<uint32_t>(want);
                        if (reversed)
                            bits = __builtin_bswap32(bits);
                        // Volume 0 is in buf, and volumes 1 and 2 are in rest, which starts at
                        // voxel X * Y * Z of the count.
                        float got = t == 0 ? buf[size_t(i)] : rest[size_t(i - X * Y * Z)];
                        ASSERT_EQ(std::bit_cast<uint32_t>(got), bits) << x << y << z << t;
                    }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, AvwRead, ::testing::Values("le", "be"));

// vol_be_i16 holds three volumes: after two, a request for two more gets one, whose 240 bytes fall
// short of the 480 wanted, and the reader returns the one whole volume it got.
TEST(AvwReadLimits, VolumesPastTheEndAreCountedAndReported)
{
    AVW_FIXTURES_OR_SKIP(fx);
    Opened o(fx + "/vol_be_i16");
    std::vector<int16_t> buf(size_t(X) * Y * Z * 2);
    ASSERT_EQ(AvwReadVolumes(o.a, buf.data(), 2), 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(AvwReadVolumes(o.a, buf.data(), 2), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "AvwReadVolume: " + fx + "/vol_be_i16.img ends after 240 of 480 bytes wanted\n");
    // The volume that was read is still stored, swapped to machine order: this is volume 2's first
    // voxel.
    EXPECT_EQ(buf[0], value("i16", 0, 0, 0, 2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(AvwReadVolumes(o.a, buf.data(), 1), 0);
    testing::internal::GetCapturedStderr();
}

TEST(AvwReadLimits, OutOfRangeRequestsAreRefusedWithoutReading)
{
    AVW_FIXTURES_OR_SKIP(fx);
    const std::string b = fx + "/vol_le_f32";
    struct {
        const char *what;
        int row, slice, n;
        const char *word, *msg;
    } table[] = {
        {"slice = z", -1, 4, 1, "AvwReadSlices", ": slice 4 outside 0..3"},
        {"negative slice", -1, -1, 1, "AvwReadSlices", ": slice -1 outside 0..3"},
        {"row = y", 5, 0, 1, "AvwReadRows", ": row 5 outside 0..4"},
        {"negative row", -2, 0, 1, "AvwReadRows", ": row -2 is negative"},
        {"past the last volume", -1, 0, 4, "AvwReadSlices", ".img: 4 slices from byte 0 pass the end of the file (1440 bytes)"},
        {"rows past the last volume", 4, 3, 4, "AvwReadRows", ".img: 4 rows from byte 0 pass the end of the file (1440 bytes)"},
        {"negative count", -1, 0, -1, "AvwReadSlices", nullptr},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        Opened o(b);
        std::vector<float> buf(size_t(X) * Y * 4, 99.0f);
        testing::internal::CaptureStderr();
        // A row of -1 selects the slice reader, which is why the negative-row case uses -2.
        int got = c.row == -1 ? AvwReadSliceSeries(o.a, buf.data(), c.slice, c.n)
                              : AvwReadRowSeries(o.a, buf.data(), c.row, c.slice, c.n);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(c.word) + ": " + (c.msg ? b + c.msg : "negative count " + std::to_string(c.n)) + "\n");
        EXPECT_EQ(o.pos(), 0) << "nothing read";
        EXPECT_EQ(buf[0], 99.0f) << "buffer left alone";
    }
}

TEST(AvwReadLimits, HeadersThatDoNotDescribeTheFileAreRefused)
{
    AVW_FIXTURES_OR_SKIP(fx);
    const std::string b = fx + "/vol_be_f32";
    struct {
        const char *what;
        void (*change)(dsr &);
        const char *msg;
    } table[] = {
        {"bitpix against data type", [](dsr &h) { h.dime.bitpix = 8; },
         ".hdr: data type 16 has 32 bits per voxel, the header says 8"},
        {"bitpix not bytes", [](dsr &h) { h.dime.datatype = 1; h.dime.bitpix = 1; },
         ".hdr: bitpix 1 is not a whole number of bytes"},
        {"negative dimension", [](dsr &h) { h.dime.dim[2] = -5; }, ".hdr: dimension 2 is negative (-5)"},
        {"size overflow", [](dsr &h) {
             // bitpix 32760 is a whole 4095 bytes, but 32767^4 voxels of 4095 bytes is about
             // 4.7e21 bytes, past any 64-bit offset.
             h.dime.datatype = 0;
             h.dime.bitpix = 32760;
             for (int i = 1; i <= 4; i++)
                 h.dime.dim[i] = 32767;
         }, ".hdr: the image size overflows a file offset"},
        {"slices larger than the file", [](dsr &h) { h.dime.dim[1] = h.dime.dim[2] = 32767; },
         ".img: 1 slice from byte 0 pass the end of the file (1440 bytes)"},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        Opened o(b);
        // The header is changed after opening, so these checks run when the reader is called.
        c.change(o.a->header);
        std::vector<float> buf(64, 99.0f);
        testing::internal::CaptureStderr();
        EXPECT_EQ(AvwReadSliceSeries(o.a, buf.data(), 0, 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "AvwReadSlices: " + b + c.msg + "\n");
        EXPECT_EQ(o.pos(), 0);
    }
    // The volume reader refuses the unsound layouts too.
    Opened o(b);
    o.a->header.dime.bitpix = 64;
    std::vector<float> buf(64);
    testing::internal::CaptureStderr();
    EXPECT_EQ(AvwReadVolumes(o.a, buf.data(), 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "AvwReadVolume: " + b + ".hdr: data type 16 has 32 bits per voxel, the header says 64\n");
}

TEST(AvwReadLimits, ComplexReaderChecksTypeAndPart)
{
    AVW_FIXTURES_OR_SKIP(fx);
    std::vector<float> buf(size_t(X) * Y * Z);
    {
        Opened o(fx + "/vol_le_f32");
        testing::internal::CaptureStderr();
        EXPECT_EQ(AvwReadCplxVolumes(o.a, buf.data(), 1, 'r'), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "AvwReadCplxVolumes: " + fx + "/vol_le_f32: data type 16 is not complex (32)\n");
    }
    {
        Opened o(fx + "/vol_le_c64");
        testing::internal::CaptureStderr();
        EXPECT_EQ(AvwReadCplxVolumes(o.a, buf.data(), 1, 'x'), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "AvwReadCplxVolumes: part 'x' is neither 'r' nor 'i'\n");
        EXPECT_EQ(o.pos(), 0);
    }
}

TEST(AvwReadLimits, AnUnknownDataTypeOfTheOtherOrderIsReadAsStoredAndReportedOnce)
{
    AVW_FIXTURES_OR_SKIP(fx);
    Opened o(fx + "/vol_be_i32");
    // With bitpix 32 the layout still checks out, so the bytes are read but stay big-endian.
    o.a->header.dime.datatype = 0;  // bitpix stays 32
    std::vector<int32_t> buf(size_t(X) * Y * Z * T);
    testing::internal::CaptureStderr();
    EXPECT_EQ(AvwReadVolumes(o.a, buf.data(), T), T);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown data type!\nAvwReverseBuffer: cannot reverse buffer");
    // Index 7 is x = 1, y = 1 (1 + 6 * 1) of volume 0, expected with its bytes reversed.
    EXPECT_EQ(buf[7], static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value("i32", 1, 1, 0, 0)))));
}
