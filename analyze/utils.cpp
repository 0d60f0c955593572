// The header's field table and codec, byte order, buffer reversal, the image
// layout and the library's reports.
#include "analyze/avwio.h"

#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Each row holds a type code, its bits per voxel, the size of one byte-swapped unit and the number
// of units per voxel. A complex voxel is 64 bits, reversed as two 4-byte units. The unsigned char
// row has zero units, so its buffers are never swapped.
const avw_type_info type_table[] = {
    {AVW_UNSIGNED_CHAR, 8, 1, 0, "unsigned char"},
    {AVW_SIGNED_SHORT, 16, 2, 1, "signed short"},
    {AVW_SIGNED_INT, 32, 4, 1, "signed int"},
    {AVW_FLOAT, 32, 4, 1, "float"},
    {AVW_COMPLEX, 64, 4, 2, "complex"},
    {AVW_DOUBLE, 64, 8, 1, "double"},
};

// A header field and where it lives in the record.
struct field_def {
    // The field's place in the 348-byte record: offset, kind, element count and name.
    avw_field f;
    // Returns the address of the member in a given dsr, so the codec loops can read and write
    // every field without code for each one.
    void *(*at)(dsr &);
};

// Builds a table row: #member becomes the field's name, and the lambda returns the member's
// address in the record passed to it.
#define AVW_FIELD(off, kind, count, member) \
    {{off, kind, count, #member}, [](dsr &h) -> void * { return &h.member; }}

// The fields are listed in record order, and each offset is the previous offset plus its count
// times its element size. For example, dim is 8 shorts from 40, so vox_units starts at 56. The
// last 4-byte field, at 344, ends at 348.
const field_def field_table[] = {
    AVW_FIELD(0, AVW_I32, 1, hk.sizeof_hdr),
    AVW_FIELD(4, AVW_CHARS, 10, hk.data_type),
    AVW_FIELD(14, AVW_CHARS, 18, hk.db_name),
    AVW_FIELD(32, AVW_I32, 1, hk.extents),
    AVW_FIELD(36, AVW_I16, 1, hk.session_error),
    AVW_FIELD(38, AVW_CHARS, 1, hk.regular),
    AVW_FIELD(39, AVW_CHARS, 1, hk.hkey_un0),
    AVW_FIELD(40, AVW_I16, 8, dime.dim),
    AVW_FIELD(56, AVW_CHARS, 4, dime.vox_units),
    AVW_FIELD(60, AVW_CHARS, 8, dime.cal_units),
    AVW_FIELD(68, AVW_I16, 1, dime.unused1),
    AVW_FIELD(70, AVW_I16, 1, dime.datatype),
    AVW_FIELD(72, AVW_I16, 1, dime.bitpix),
    AVW_FIELD(74, AVW_I16, 1, dime.dim_un0),
    AVW_FIELD(76, AVW_F32, 8, dime.pixdim),
    AVW_FIELD(108, AVW_F32, 1, dime.vox_offset),
    AVW_FIELD(112, AVW_F32, 1, dime.funused1),
    AVW_FIELD(116, AVW_F32, 1, dime.funused2),
    AVW_FIELD(120, AVW_F32, 1, dime.funused3),
    AVW_FIELD(124, AVW_F32, 1, dime.cal_max),
    AVW_FIELD(128, AVW_F32, 1, dime.cal_min),
    AVW_FIELD(132, AVW_I32, 1, dime.compressed),
    AVW_FIELD(136, AVW_I32, 1, dime.verified),
    AVW_FIELD(140, AVW_I32, 1, dime.glmax),
    AVW_FIELD(144, AVW_I32, 1, dime.glmin),
    AVW_FIELD(148, AVW_CHARS, 80, hist.descrip),
    AVW_FIELD(228, AVW_CHARS, 24, hist.aux_file),
    AVW_FIELD(252, AVW_CHARS, 1, hist.orient),
    AVW_FIELD(253, AVW_SHORT_CHARS, 10, hist.originator),
    AVW_FIELD(263, AVW_CHARS, 10, hist.generated),
    AVW_FIELD(273, AVW_CHARS, 10, hist.scannum),
    AVW_FIELD(283, AVW_CHARS, 10, hist.patient_id),
    AVW_FIELD(293, AVW_CHARS, 10, hist.exp_date),
    AVW_FIELD(303, AVW_CHARS, 10, hist.exp_time),
    AVW_FIELD(313, AVW_CHARS, 3, hist.hist_un0),
    AVW_FIELD(316, AVW_I32, 1, hist.views),
    AVW_FIELD(320, AVW_I32, 1, hist.vols_added),
    AVW_FIELD(324, AVW_I32, 1, hist.start_field),
    AVW_FIELD(328, AVW_I32, 1, hist.field_skip),
    AVW_FIELD(332, AVW_I32, 1, hist.omax),
    AVW_FIELD(336, AVW_I32, 1, hist.omin),
    AVW_FIELD(340, AVW_I32, 1, hist.smax),
    AVW_FIELD(344, AVW_I32, 1, hist.smin),
};

#undef AVW_FIELD

constexpr size_t field_count = sizeof field_table / sizeof field_table[0];

// A number of n bytes from p in the given order (n = 2 or 4).
uint32_t load(const unsigned char *p, size_t n, bool big)
{
    // p[0] is the most significant byte when big is true and the least significant otherwise; for
    // example, the bytes 01 5C read as 0x015C big-endian and 0x5C01 little-endian.
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++)
        v |= uint32_t(p[big ? i : n - 1 - i]) << (8 * (n - 1 - i));
    return v;
}

// The mirror of load: byte i of the value goes to p[i] in big-endian order and to p[n-1-i] in
// little-endian order.
void store(unsigned char *p, uint32_t v, size_t n, bool big)
{
    for (size_t i = 0; i < n; i++)
        p[big ? i : n - 1 - i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
}

// Set by AvwSetReportStream; AvwReport and AvwReverseBuffer write to it, or to standard error
// while it is null.
FILE *report_stream = nullptr;  // null: standard error

} // namespace

const avw_type_info *AvwTypeInfo(short code)
{
    // A linear search of the six rows. Null for an unknown code, which AvwGetLayout takes as "no
    // bitpix check" and the readers take as "cannot reverse".
    for (const auto &t : type_table)
        if (t.code == code)
            return &t;
    return nullptr;
}

const avw_field *AvwHeaderFields(size_t *n)
{
    // The static initialiser fills this array once, on the first call, and every call returns the
    // same array; it holds only the descriptions, without the accessors of field_table.
    static avw_field plain[field_count];
    static const bool filled = [] {
        for (size_t i = 0; i < field_count; i++)
            plain[i] = field_table[i].f;
        return true;
    }();
    (void)filled;
    if (n)
        *n = field_count;
    return plain;
}

void AvwDecodeDsr(const unsigned char *in, dsr *h, int big_endian)
{
    for (const auto &fd : field_table) {
        // Numbers are decoded in the order big_endian names and stored in host order; 4-byte
        // floats and ints are handled alike, so their bit patterns move unchanged.
        auto *dst = static_cast<unsigned char *>(fd.at(*h));
        const unsigned char *src = in + fd.f.offset;
        switch (fd.f.kind) {
        case AVW_I32:
        case AVW_F32:
            for (int i = 0; i < fd.f.count; i++) {
                uint32_t v = load(src + 4 * i, 4, big_endian != 0);
                std::memcpy(dst + 4 * i, &v, 4);
            }
            break;
        case AVW_I16:
            for (int i = 0; i < fd.f.count; i++) {
                auto v = static_cast<uint16_t>(load(src + 2 * i, 2, big_endian != 0));
                std::memcpy(dst + 2 * i, &v, 2);
            }
            break;
        case AVW_CHARS:
        case AVW_SHORT_CHARS:
            // Character fields, including AVW_SHORT_CHARS, are copied byte for byte.
            std::memcpy(dst, src, static_cast<size_t>(fd.f.count));
            break;
        }
    }
}

void AvwEncodeDsr(const dsr *h, unsigned char *out, int big_endian)
{
    // Works on a copy because the accessors take a non-const dsr, which the const input cannot
    // supply.
    dsr copy = *h;
    for (const auto &fd : field_table) {
        const auto *src = static_cast<const unsigned char *>(fd.at(copy));
        unsigned char *dst = out + fd.f.offset;
        switch (fd.f.kind) {
        case AVW_I32:
        case AVW_F32:
            for (int i = 0; i < fd.f.count; i++) {
                uint32_t v;
                std::memcpy(&v, src + 4 * i, 4);
                store(dst + 4 * i, v, 4, big_endian != 0);
            }
            break;
        case AVW_I16:
            for (int i = 0; i < fd.f.count; i++) {
                uint16_t v;
                std::memcpy(&v, src + 2 * i, 2);
                store(dst + 2 * i, v, 2, big_endian != 0);
            }
            break;
        case AVW_CHARS:
        case AVW_SHORT_CHARS:
            std::memcpy(dst, src, static_cast<size_t>(fd.f.count));
            break;
        }
    }
}

// Swaps every numeric field in place. An AVW_SHORT_CHARS field is swapped as count/2 two-byte
// words (the 10 bytes of originator as 5 pairs). Plain character fields are left alone.
void AvwReverseDsr(dsr *h)
{
    for (const auto &fd : field_table) {
        void *p = fd.at(*h);
        switch (fd.f.kind) {
        case AVW_I32:
        case AVW_F32:
            Reverse4(p, fd.f.count);
            break;
        case AVW_I16:
            Reverse2(p, fd.f.count);
            break;
        case AVW_SHORT_CHARS:
            Reverse2(p, fd.f.count / 2);
            break;
        case AVW_CHARS:
            break;
        }
    }
}

int AvwDecodeHeader(const unsigned char *in, dsr *h, int *sameorder)
{
    // The first pass decodes in the host's own order, since IsBackwardOrder returns 1 on a
    // little-endian host. If sizeof_hdr does not come out as 348, the record is from the other
    // order: 348 written big-endian reads as 0x5C010000 on a little-endian host, and reversing
    // every field recovers it. The result is -1 when neither order gives 348.
    AvwDecodeDsr(in, h, !IsBackwardOrder());
    *sameorder = h->hk.sizeof_hdr == static_cast<int32_t>(AVW_HDR_SIZE);
    if (!*sameorder) {
        AvwReverseDsr(h);
        if (h->hk.sizeof_hdr != static_cast<int32_t>(AVW_HDR_SIZE))
            return -1;
    }
    return 0;
}

int IsBackwardOrder(void)
{
    // Looks at where the byte holding 1 lies inside the int: in the lowest-addressed byte on a
    // little-endian host (returns 1), in the highest on a big-endian one (returns 0).
    int one = 1;
    unsigned char b[sizeof one];
    std::memcpy(b, &one, sizeof one);
    if (b[0] == 1)
        return 1;
    if (b[sizeof one - 1] == 1)
        return 0;
    // Neither end holds the 1: a message is printed and 0 is returned.
    std::fputs("Cannot determine byte ordering on this machine", stderr);
    return 0;
}

// The reversers: 16 bytes at a time where SSE2 is there (every x86-64),
// which matters for volumes of the other order (the data are reversed in
// cache-sized pieces right after they are read); the rest one by one.
namespace {

#if defined(__SSE2__)
// Swaps the two bytes of every 16-bit word.
inline __m128i swap_bytes16(__m128i v)
{
    // Shifts each 16-bit lane left and right by 8 and ORs the two results, so 0x1234 becomes
    // 0x3412.
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

template <int Unit>
long reverse_sse2(unsigned char *p, long count)
{
    // per elements fill each 16-byte block. The return value is how many elements were done, and
    // the scalar loop does the rest: for Unit 4 and count 10, two blocks handle 8 and 2 are left.
    constexpr long per = 16 / Unit;
    long i = 0;
    for (; i + per <= count; i += per, p += 16) {
        __m128i v = swap_bytes16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if constexpr (Unit == 4) {
            // After the byte swap, exchanging the two 16-bit words of each 32-bit element
            // completes a 4-byte reversal; shufflelo works on the low 64 bits and shufflehi on the
            // high 64 bits.
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
            v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        } else if constexpr (Unit == 8) {
            // Reverses the four 16-bit words in each 64-bit half, which together with the byte
            // swap reverses each 8-byte element.
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
            v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
    return i;
}
#else
template <int Unit>
long reverse_sse2(unsigned char *, long)
{
    // Without SSE2 no element is done here, and the scalar loops handle all of them.
    return 0;
}
#endif

} // namespace

void Reverse2(void *buffer, long count)
{
    auto *p = static_cast<unsigned char *>(buffer);
    long i = reverse_sse2<2>(p, count);
    // Starts after the elements already swapped, at byte offset 2 * i.
    for (p += 2 * i; i < count; i++, p += 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        v = __builtin_bswap16(v);
        std::memcpy(p, &v, 2);
    }
}

void Reverse4(void *buffer, long count)
{
    auto *p = static_cast<unsigned char *>(buffer);
    long i = reverse_sse2<4>(p, count);
    for (p += 4 * i; i < count; i++, p += 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p, &v, 4);
    }
}

void Reverse8(void *buffer, long count)
{
    auto *p = static_cast<unsigned char *>(buffer);
    long i = reverse_sse2<8>(p, count);
    for (p += 8 * i; i < count; i++, p += 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        v = __builtin_bswap64(v);
        std::memcpy(p, &v, 8);
    }
}

// count is in voxels and is multiplied by the units per voxel: 10 complex voxels become Reverse4
// over 20 four-byte units. One-byte types fall to default and are left unchanged.
void AvwReverseBuffer(const AVW *avw, void *buffer, long count)
{
    const avw_type_info *t = AvwTypeInfo(avw->header.dime.datatype);
    // For an unknown type the buffer is left unchanged and the only result is the message.
    if (!t) {
        FILE *to = report_stream ? report_stream : stderr;
        std::fflush(stdout);
        std::fputs("Unknown data type!\n", to);
        std::fputs("AvwReverseBuffer: cannot reverse buffer", to);
        std::fflush(to);
        return;
    }
    switch (t->unit) {
    case 2:
        Reverse2(buffer, count * t->units);
        break;
    case 4:
        Reverse4(buffer, count * t->units);
        break;
    case 8:
        Reverse8(buffer, count * t->units);
        break;
    default:
        break;
    }
}

// Derives byte sizes from the header: voxel = bitpix/8, row = voxel * dim[1], slice = row *
// dim[2], volume = slice * dim[3]. A float image of 64x64x20 gives 4, 256, 16384 and 327680. Any
// error leaves *layout untouched and puts its reason in *why when why is given.
int AvwGetLayout(const AVW *avw, AvwLayout *layout, std::string *why)
{
    const image_dimension &d = avw->header.dime;
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return -1;
    };
    // Only dim[1] to dim[4] are checked; dim[0] takes no part in the layout.
    for (int i = 1; i <= 4; i++)
        if (d.dim[i] < 0)
            return fail("dimension " + std::to_string(i) + " is negative (" + std::to_string(d.dim[i]) + ")");
    // bitpix 12 is refused here, as is 0 or any negative value.
    if (d.bitpix <= 0 || d.bitpix % 8 != 0)
        return fail("bitpix " + std::to_string(d.bitpix) + " is not a whole number of bytes");
    const avw_type_info *t = AvwTypeInfo(d.datatype);
    // An unknown data type passes with any positive bitpix that is a multiple of 8.
    if (t && t->bitpix != d.bitpix)
        return fail("data type " + std::to_string(d.datatype) + " has " + std::to_string(t->bitpix) +
                    " bits per voxel, the header says " + std::to_string(d.bitpix));
    AvwLayout l;
    l.voxel = d.bitpix / 8;
    l.row = l.voxel * d.dim[1];
    l.slice = l.row * d.dim[2];
    long long all;
    // Slices and rows of shorts cannot overflow; a volume and the whole
    // series might with a large bitpix.
    if (__builtin_mul_overflow(l.slice, static_cast<long long>(d.dim[3]), &l.volume) ||
        __builtin_mul_overflow(l.volume, static_cast<long long>(d.dim[4] > 0 ? d.dim[4] : 1), &all))
        return fail("the image size overflows a file offset");
    *layout = l;
    return 0;
}

// Passing null sends reports back to standard error.
void AvwSetReportStream(FILE *stream)
{
    report_stream = stream;
}

void AvwReport(const char *word, const std::string &text)
{
    FILE *to = report_stream ? report_stream : stderr;
    // Standard output is flushed first, so the report comes after anything already printed there
    // when both streams share a terminal.
    std::fflush(stdout);
    std::fprintf(to, "%s: %s\n", word, text.c_str());
    std::fflush(to);
}

void AvwSysError(const char *word, int err)
{
    // The report's text is the system's message for err.
    AvwReport(word, std::strerror(err));
}
