// The fid data file: a 32-byte file header, then nblocks blocks, each of one
// or two 28-byte block headers and ntraces traces of np values. Every field
// and value is big-endian. Records are host-order structs coded field by field.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct datafilehead {
    int32_t nblocks = 0;    //  0: number of data blocks
    int32_t ntraces = 0;    //  4: traces per block
    int32_t np = 0;         //  8: values per trace (real and imaginary counted separately)
    int32_t ebytes = 0;     // 12: bytes per value, 2 or 4
    int32_t tbytes = 0;     // 16: bytes per trace, np * ebytes
    int32_t bbytes = 0;     // 20: bytes per block, block headers included
    int16_t vers_id = 0;    // 24: format version, carried over
    int16_t status = 0;     // 26: status flags, carried over
    int32_t nbheaders = 0;  // 28: block headers per block; bit value 8 is the processed mark
};

struct datablockhead {
    int16_t scale = 0;      //  0
    int16_t status = 0;     //  2
    int16_t index = 0;      //  4: block number, from 1
    int16_t mode = 0;       //  6
    int32_t ctcount = 0;    //  8: completed transients
    float lpval = 0;        // 12
    float rpval = 0;        // 16
    float lvl = 0;          // 20: DC offset of the real channel
    float tlt = 0;          // 24: DC offset of the imaginary channel
};

// The second block header of hypercomplex data; nobody interprets it.
struct hypercmplxbhead {
    int16_t s_spare1 = 0;   //  0
    int16_t status = 0;     //  2
    int16_t s_spare2 = 0;   //  4
    int16_t s_spare3 = 0;   //  6
    int32_t l_spare1 = 0;   //  8
    float lpval1 = 0;       // 12
    float rpval1 = 0;       // 16
    float f_spare1 = 0;     // 20
    float f_spare2 = 0;     // 24
};

inline constexpr size_t FILEHEAD_SIZE = 32;
inline constexpr size_t BLOCKHEAD_SIZE = 28;
// The processed mark shares the word of the header count.
inline constexpr int32_t FID_PROCESSED = 8;

void encode_datafilehead(const datafilehead &h, unsigned char out[FILEHEAD_SIZE]);
datafilehead decode_datafilehead(const unsigned char in[FILEHEAD_SIZE]);
void encode_datablockhead(const datablockhead &h, unsigned char out[BLOCKHEAD_SIZE]);
datablockhead decode_datablockhead(const unsigned char in[BLOCKHEAD_SIZE]);
void encode_hypercmplxbhead(const hypercmplxbhead &h, unsigned char out[BLOCKHEAD_SIZE]);
hypercmplxbhead decode_hypercmplxbhead(const unsigned char in[BLOCKHEAD_SIZE]);

inline bool fid_is_processed(const datafilehead &h) { return (h.nbheaders & FID_PROCESSED) != 0; }
// Number of block headers in front of each block's data, the mark left out.
inline int32_t fid_header_count(const datafilehead &h) { return h.nbheaders & ~FID_PROCESSED; }

// The header of a new file of one trace per block, written by the tools that
// rewrite an experiment: ntraces 1, bbytes for one header and one trace,
// the processed mark set, the rest as in the input.
datafilehead fid_processed_head(const datafilehead &in, int32_t nblocks);

// Checks that a header describes a file the readers can walk: sizes
// positive, ebytes 2 or 4, tbytes and bbytes consistent, and (when
// file_size >= 0) the blocks within the file. Returns an empty string when
// the header is sound, else what is wrong, naming the field.
std::string fid_check_head(const datafilehead &h, long long file_size);

// n values as stored (big-endian, ebytes 2 or 4) widened to int32 (2: sign
// extended).
void fid_load_values(const unsigned char *raw, int32_t *out, size_t n, int32_t ebytes);
// n values narrowed to ebytes (2: the low 16 bits) and stored big-endian.
void fid_store_values(const int32_t *in, unsigned char *raw, size_t n, int32_t ebytes);

// The part of a fid a failed read or write concerns.
enum class fid_part { none, file_header, block_header, block_data };

// The first block of a file shorter than its header says: its number (from
// 1), whether its header is whole (part block_data, index its block number
// as the header holds it) or not (part block_header, index the block's
// number), and the bytes the header needs.
struct fid_short_block {
    int32_t block = 0;
    fid_part part = fid_part::none;
    int index = 0;
    long long need = 0;
};

// Reads a fid block by block. Data values are widened to int32 (ebytes 2,
// sign extended) or taken as int32 (ebytes 4); raw access serves float data.
class FidReader {
public:
    FidReader() = default;
    FidReader(const FidReader &) = delete;
    FidReader &operator=(const FidReader &) = delete;
    ~FidReader();

    // Opens path and reads and checks the file header. Returns 0, or -1 with
    // error() naming the file and the problem (errno() holds the system
    // error for failed calls, 0 for a bad header). With check false the
    // header is only read: the caller checks it (with its own messages)
    // before any block is read, and the first read checks it again.
    int open(const std::string &path, bool check = true);
    // The same on a descriptor that the reader takes over.
    int open_fd(int fd, const std::string &name, bool check = true);
    void close();
    // Closes the file and reports a failed close (-1, errno set).
    int close_checked();

    const datafilehead &head() const { return head_; }
    const std::string &error() const { return error_; }
    int sys_errno() const { return errno_; }
    // The step that failed: "open", "read" (for perror-style reports).
    const char *failed_call() const { return call_; }
    // The part a failed read concerns, and for a block its number from 1.
    fid_part failed_part() const { return part_; }
    int32_t failed_block() const { return failed_block_; }
    // The size of a regular file, -1 for anything else.
    long long file_size() const { return size_; }
    // True when a regular file is shorter than its header says, with the
    // first block it cuts (its header read where it is whole).
    bool short_block(fid_short_block &s);

    // Reads the next block: its first header (and the second, when there
    // are two), and its data widened to ntraces * np int32 values.
    // Returns 1 for a block, 0 after the last block, -1 on error.
    int read_block(datablockhead &bh, std::vector<int32_t> &data, hypercmplxbhead *bh2 = nullptr);
    // The same with the data bytes as stored (big-endian), for float files;
    // the bytes stay valid until the next read.
    int read_block_raw(datablockhead &bh, std::span<const unsigned char> &data, hypercmplxbhead *bh2 = nullptr);
    // The same into data (data_bytes() of them, as stored), read straight
    // from the file: the block headers with one read, the data with
    // another. When the data fail, bh already holds the block's header.
    // A short file fails with "block N: unexpected end of file".
    int read_block_into(datablockhead &bh, unsigned char *data, hypercmplxbhead *bh2 = nullptr);

    int32_t blocks_read() const { return next_block_; }
    size_t data_bytes() const { return data_bytes_; }

private:
    int fail(const char *call, int err, std::string msg, fid_part part = fid_part::none);
    int ready();
    int block_follows();
    int fill(size_t need);
    ssize_t take(unsigned char *dst, size_t n);

    int fd_ = -1;
    std::string path_;
    datafilehead head_;
    bool checked_ = false;
    long long size_ = -1;
    size_t data_bytes_ = 0;         // data bytes of one block
    int32_t next_block_ = 0;
    std::vector<unsigned char> buf_;
    size_t buf_pos_ = 0, buf_len_ = 0;
    std::string error_;
    int errno_ = 0;
    const char *call_ = "";
    fid_part part_ = fid_part::none;
    int32_t failed_block_ = 0;
};

// Writes a fid: the file header as given, then blocks of one header and the
// data narrowed to the file's ebytes (int16: the low 16 bits, no clipping).
// With renumber, block index runs 1, 2, 3, ... The block count in the file
// header is set to the number of blocks written when the file is finished.
class FidWriter {
public:
    FidWriter() = default;
    FidWriter(const FidWriter &) = delete;
    FidWriter &operator=(const FidWriter &) = delete;
    ~FidWriter();

    // Creates (or truncates) path with the given mode.
    int create(const std::string &path, const datafilehead &head, bool renumber = true, mode_t mode = 0755);
    // One block: data holds ntraces * np values.
    int write_block(const datablockhead &bh, std::span<const int32_t> data,
                    const hypercmplxbhead *bh2 = nullptr);
    // Starts a block and gives the place of its data (ntraces * tbytes
    // bytes), which the caller fills as stored (big-endian) before the next
    // call. An empty span on failure.
    std::span<unsigned char> begin_block(const datablockhead &bh, const hypercmplxbhead *bh2 = nullptr);
    // One block of data as stored (big-endian, ntraces * tbytes bytes).
    int write_block_raw(const datablockhead &bh, std::span<const unsigned char> data,
                        const hypercmplxbhead *bh2 = nullptr);
    // One block of float values (ebytes 4).
    int write_block_f(const datablockhead &bh, std::span<const float> data,
                      const hypercmplxbhead *bh2 = nullptr);
    // Flushes, patches the block count, syncs to disk and closes. Every
    // write, flush and close is checked.
    int finish();
    // finish in two steps: flush, patch and sync; then the checked close.
    int sync();
    int close();
    // Abandons the file: closes and removes it.
    void discard();

    const std::string &error() const { return error_; }
    int sys_errno() const { return errno_; }
    const char *failed_call() const { return call_; }
    // A failed write concerns the file header when the file did not get
    // its first 32 bytes (the header goes out with the first blocks), else
    // the blocks.
    fid_part failed_part() const { return part_; }
    int32_t blocks_written() const { return blocks_; }

private:
    int fail(const char *call, int err, std::string msg);
    int put_headers(const datablockhead &bh, const hypercmplxbhead *bh2, size_t nvalues);
    int flush();

    int fd_ = -1;
    std::string path_;
    datafilehead head_;
    bool renumber_ = true;
    int32_t blocks_ = 0;
    std::vector<unsigned char> buf_;
    size_t buf_len_ = 0;
    off_t written_ = 0;             // bytes flushed to the file
    std::string error_;
    int errno_ = 0;
    const char *call_ = "";
    fid_part part_ = fid_part::none;
};
