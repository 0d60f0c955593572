// The Analyze 7.5 header record dsr: the exact contents of a 348-byte .hdr
// file, in three parts (header_key, image_dimension, data_history).
//
// In memory the record is a host-order struct; on disk every number is in the
// file's byte order, which is either. The record is never read or written by
// casting file bytes: AvwDecodeDsr and AvwEncodeDsr walk the field table
// (offset, kind, count) one field at a time, in the order they are told.
#pragma once

#include <cstddef>
#include <cstdint>

struct header_key {
    int32_t sizeof_hdr;        //   0: always 348; also the byte-order probe
    char data_type[10];        //   4
    char db_name[18];          //  14
    int32_t extents;           //  32: 16384 in new headers
    int16_t session_error;     //  36
    char regular;              //  38: 'r' in new headers
    char hkey_un0;             //  39: ' ' in new headers
};

struct image_dimension {
    int16_t dim[8];            //  40: dim[0] dimensions; dim[1..4] x, y, z (slices), t (volumes)
    char vox_units[4];         //  56: "mm" in new headers
    char cal_units[8];         //  60
    int16_t unused1;           //  68
    int16_t datatype;          //  70: data type code
    int16_t bitpix;            //  72: bits per voxel
    int16_t dim_un0;           //  74
    float pixdim[8];           //  76: pixdim[1..4] voxel sizes along x, y, z, t
    float vox_offset;          // 108
    float funused1;            // 112: 1.0 in new headers
    float funused2;            // 116
    float funused3;            // 120
    float cal_max;             // 124
    float cal_min;             // 128
    int32_t compressed;        // 132
    int32_t verified;          // 136
    int32_t glmax;             // 140: largest value
    int32_t glmin;             // 144: smallest value
};

struct data_history {
    char descrip[80];          // 148
    char aux_file[24];         // 228
    char orient;               // 252: orientation code
    char originator[10];       // 253: five shorts as far as byte order goes
    char generated[10];        // 263
    char scannum[10];          // 273
    char patient_id[10];       // 283
    char exp_date[10];         // 293
    char exp_time[10];         // 303
    char hist_un0[3];          // 313
    int32_t views;             // 316
    int32_t vols_added;        // 320
    int32_t start_field;       // 324
    int32_t field_skip;        // 328
    int32_t omax;              // 332
    int32_t omin;              // 336
    int32_t smax;              // 340
    int32_t smin;              // 344
};

struct dsr {
    header_key hk;
    image_dimension dime;
    data_history hist;
};

static_assert(sizeof(header_key) == 40 && sizeof(image_dimension) == 108 && sizeof(data_history) == 200 &&
              sizeof(dsr) == 348, "dsr holds the header file's 348 bytes without padding");

// One complex voxel (data type 32).
struct COMPLEX {
    float real;
    float imag;
};

inline constexpr size_t AVW_HDR_SIZE = 348;

// Data type codes.
enum : short {
    AVW_UNSIGNED_CHAR = 2,
    AVW_SIGNED_SHORT = 4,
    AVW_SIGNED_INT = 8,
    AVW_FLOAT = 16,
    AVW_COMPLEX = 32,
    AVW_DOUBLE = 64,
};

// The data type table: code, bits per voxel, bytes of one byte-reversal unit
// and units per voxel (0 units: nothing to reverse).
struct avw_type_info {
    short code;
    short bitpix;
    int unit;
    int units;
    const char *name;
};
// The row of a code, or null for a code outside the table.
const avw_type_info *AvwTypeInfo(short code);

// Field kinds of the header table.
enum avw_field_kind { AVW_I32, AVW_I16, AVW_F32, AVW_CHARS, AVW_SHORT_CHARS };

// One field of the header: offset in the file, kind, element count, name.
struct avw_field {
    size_t offset;
    avw_field_kind kind;
    int count;       // elements (numbers) or bytes (character fields)
    const char *name;
};
// The header's fields in file order; *n receives their number.
const avw_field *AvwHeaderFields(size_t *n);

// Decodes the 348 bytes of a header file into h, numbers read big-endian
// (big_endian != 0) or little-endian.
void AvwDecodeDsr(const unsigned char *in, dsr *h, int big_endian);
// Encodes h into 348 bytes, numbers written in the given order. Bytes of
// character fields are copied as they are.
void AvwEncodeDsr(const dsr *h, unsigned char *out, int big_endian);

// Decodes a header of either order into machine order: *sameorder is 1 when
// sizeof_hdr reads 348 in the machine's order, 0 when it does so only after
// AvwReverseDsr. Returns 0, or -1 when it reads 348 in neither order.
int AvwDecodeHeader(const unsigned char *in, dsr *h, int *sameorder);

// Reverses the byte order of every numeric field of h: sizeof_hdr, extents,
// session_error, dim, unused1, datatype, bitpix, dim_un0, the 18 words from
// pixdim[0] to glmin, originator as five shorts, and views to smin.
// Character fields are untouched.
void AvwReverseDsr(dsr *h);
