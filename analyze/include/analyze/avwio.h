// The Analyze volume handle AVW and the library's operations on it: a pair of
// files <name>.hdr (the 348-byte dsr record) and <name>.img (voxels without
// gaps, x fastest, then y, z and t), in either byte order.
//
// Ownership: AvwOpen returns a handle that the caller owns until AvwClose,
// which writes the header back (mode 1 only, in the file's own order),
// closes both files and releases the handle.
//
// Reports: failures are written on standard error as "Word: description\n",
// the description being the system's error text where a system call failed.
// The series readers read from the image file's current position and leave
// it at the start of the volume after the last one they read, so successive
// calls walk through the file.
#pragma once

#include "analyze/dbh.h"

#include <cstdio>
#include <string>

struct AVW {
    FILE *imgfp = nullptr;  // the .img file
    FILE *hdrfp = nullptr;  // the .hdr file
    int mode = 0;           // 1: header written back on close; 0: read only
    int sameorder = 1;      // 1: file byte order is the machine's; 0: reversed
    dsr header{};           // the header in machine byte order
    std::string name;       // the base name, for messages
};

// Opens <base>.hdr and <base>.img with the stream mode text mode ("r", "r+",
// "w", "w+" ...). A mode starting with 'r' reads the header (either order);
// any other mode starts a new header (data type 4, dims 1 1 1 0, units "mm").
// Returns the handle, or null after a report; nothing stays open on failure.
// A header that reads 348 in neither order stops the program with the
// assertion message of open.c.
AVW *AvwOpen(const char *base, const char *mode);
// Writes the header back when mode is 1 (a failed write ends the program
// with status 255), closes both files, releases the handle. Returns the OR of
// the two close results (0 when both closed cleanly).
int AvwClose(AVW *avw);

// Fills a complete new header.
void AvwInitHeader(AVW *avw, short datatype, short x, short y, short z, short t, float vx, float vy,
                   float vz, float vt, int dimensionality, const char *units);

// The same slice s from n consecutive volumes into buffer (n slices).
int AvwReadSliceSeries(AVW *avw, void *buffer, int slice, int n);
// The same row r of slice s from n consecutive volumes into buffer (n rows).
int AvwReadRowSeries(AVW *avw, void *buffer, int row, int slice, int n);
// n whole volumes; returns the number of whole volumes read.
int AvwReadVolumes(AVW *avw, void *buffer, int n);
// The real ('r') or imaginary ('i') component of n complex volumes, as
// floats in the file's byte order.
int AvwReadCplxVolumes(AVW *avw, float *buffer, int n, char part);

// Reverses the byte order of count voxels of the handle's data type.
void AvwReverseBuffer(const AVW *avw, void *buffer, long count);

// Voxels per volume, x * y * z.
long AvwGetVolSize(const AVW *avw);

void AvwSetDim(AVW *avw, short x, short y, short z, short t);
void AvwGetDim(const AVW *avw, short *x, short *y, short *z, short *t);
void AvwSetDimensionality(AVW *avw, int n);
int AvwGetDimensionality(const AVW *avw);
void AvwSetVoxDim(AVW *avw, float vx, float vy, float vz, float vt);
void AvwGetVoxDim(const AVW *avw, float *vx, float *vy, float *vz, float *vt);
void AvwSetMinMax(AVW *avw, int min, int max);
void AvwGetMinMax(const AVW *avw, int *min, int *max);
// At most 3 characters are kept; units receives at most 3 and a NUL (4 bytes).
void AvwSetVoxUnits(AVW *avw, const char *units);
void AvwGetVoxUnits(const AVW *avw, char *units);
// Sets datatype and, for a code of the table, bitpix.
void AvwSetDataType(AVW *avw, short code);
// Returns bitpix and gives the code.
int AvwGetDataType(const AVW *avw, short *code);
void AvwSetOrientation(AVW *avw, char code);
char AvwGetOrientation(const AVW *avw);
// Exactly 10 bytes in and out.
void AvwSetOriginator(AVW *avw, const char *originator);
void AvwGetOriginator(const AVW *avw, char *originator);

// Byte sizes of the image file's parts as the header describes them.
struct AvwLayout {
    long long voxel;   // bytes per voxel (bitpix / 8)
    long long row;     // x voxels
    long long slice;   // x * y voxels
    long long volume;  // x * y * z voxels
};
// Computes the layout. Returns 0, or -1 with *why (when given) set to what is
// wrong: negative dimensions, a bitpix that is no whole number of bytes or
// disagrees with the data type, or a size that does not fit a file offset.
int AvwGetLayout(const AVW *avw, AvwLayout *layout, std::string *why);
// Checks that n slices s (n rows r of slice s when row >= 0) of consecutive
// volumes can be read from the image file's current position: the layout is
// sound, the indexes are in range and the bytes lie within the file. Returns
// 0, or -1 after a report under the word given.
int AvwCheckSeries(AVW *avw, const char *word, int row, int slice, int n);

// 1 when the machine stores the low byte of an int first, else 0.
int IsBackwardOrder(void);
// Reverse the bytes of count items of 2, 4 or 8 bytes, in place.
void Reverse2(void *buffer, long count);
void Reverse4(void *buffer, long count);
void Reverse8(void *buffer, long count);

// Where the library's reports go: standard error unless a program that
// embeds the library chooses another stream (null: standard error again).
void AvwSetReportStream(FILE *stream);
// The library's report: "word: text\n" on standard error.
void AvwReport(const char *word, const std::string &text);
// The system-error form: "word: <system's text for err>\n".
void AvwSysError(const char *word, int err);
