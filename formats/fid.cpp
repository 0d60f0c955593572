/*
 * Reads and writes fid data files, turning each header struct into its big-endian bytes and back,
 * and checks a file header against itself and, when known, the file size. FidReader reads the
 * 32-byte file header when it opens the file. It checks that header no later than the first block
 * read. It then walks the blocks in order, either through its buffer (read_block_raw, read_block)
 * or straight from the file (read_block_into). take drains the buffer first, so the two ways can
 * be mixed. FidWriter checks the header in create and stores it with nblocks 0. It appends blocks
 * to a buffer that is flushed whenever the next block would not fit. sync writes the real block
 * count into the header and fsyncs. A writer destroyed while still open removes its file.
 */
#include "formats/fid.h"

#include "common/bigendian.h"
#include "common/fileops.h"
#include "common/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

// o must hold FILEHEAD_SIZE bytes; the offsets match the field comments of datafilehead.
void encode_datafilehead(const datafilehead &h, unsigned char *o)
{
    be::store_i32(o + 0, h.nblocks);
    be::store_i32(o + 4, h.ntraces);
    be::store_i32(o + 8, h.np);
    be::store_i32(o + 12, h.ebytes);
    be::store_i32(o + 16, h.tbytes);
    be::store_i32(o + 20, h.bbytes);
    be::store_i16(o + 24, h.vers_id);
    be::store_i16(o + 26, h.status);
    be::store_i32(o + 28, h.nbheaders);
}

datafilehead decode_datafilehead(const unsigned char *i)
{
    datafilehead h;
    h.nblocks = be::load_i32(i + 0);
    h.ntraces = be::load_i32(i + 4);
    h.np = be::load_i32(i + 8);
    h.ebytes = be::load_i32(i + 12);
    h.tbytes = be::load_i32(i + 16);
    h.bbytes = be::load_i32(i + 20);
    h.vers_id = be::load_i16(i + 24);
    h.status = be::load_i16(i + 26);
    h.nbheaders = be::load_i32(i + 28);
    return h;
}

// Fills the first 28 bytes of o; the hypercomplex header below uses the same offsets and field
// widths.
void encode_datablockhead(const datablockhead &h, unsigned char *o)
{
    be::store_i16(o + 0, h.scale);
    be::store_i16(o + 2, h.status);
    be::store_i16(o + 4, h.index);
    be::store_i16(o + 6, h.mode);
    be::store_i32(o + 8, h.ctcount);
    be::store_f32(o + 12, h.lpval);
    be::store_f32(o + 16, h.rpval);
    be::store_f32(o + 20, h.lvl);
    be::store_f32(o + 24, h.tlt);
}

datablockhead decode_datablockhead(const unsigned char *i)
{
    datablockhead h;
    h.scale = be::load_i16(i + 0);
    h.status = be::load_i16(i + 2);
    h.index = be::load_i16(i + 4);
    h.mode = be::load_i16(i + 6);
    h.ctcount = be::load_i32(i + 8);
    h.lpval = be::load_f32(i + 12);
    h.rpval = be::load_f32(i + 16);
    h.lvl = be::load_f32(i + 20);
    h.tlt = be::load_f32(i + 24);
    return h;
}

void encode_hypercmplxbhead(const hypercmplxbhead &h, unsigned char *o)
{
    be::store_i16(o + 0, h.s_spare1);
    be::store_i16(o + 2, h.status);
    be::store_i16(o + 4, h.s_spare2);
    be::store_i16(o + 6, h.s_spare3);
    be::store_i32(o + 8, h.l_spare1);
    be::store_f32(o + 12, h.lpval1);
    be::store_f32(o + 16, h.rpval1);
    be::store_f32(o + 20, h.f_spare1);
    be::store_f32(o + 24, h.f_spare2);
}

hypercmplxbhead decode_hypercmplxbhead(const unsigned char *i)
{
    hypercmplxbhead h;
    h.s_spare1 = be::load_i16(i + 0);
    h.status = be::load_i16(i + 2);
    h.s_spare2 = be::load_i16(i + 4);
    h.s_spare3 = be::load_i16(i + 6);
    h.l_spare1 = be::load_i32(i + 8);
    h.lpval1 = be::load_f32(i + 12);
    h.rpval1 = be::load_f32(i + 16);
    h.f_spare1 = be::load_f32(i + 20);
    h.f_spare2 = be::load_f32(i + 24);
    return h;
}

// Example: np 1024 and ebytes 4 give bbytes 4096 + 28 = 4124, and nbheaders 1 becomes 9; tbytes,
// vers_id and status stay as in the input.
datafilehead fid_processed_head(const datafilehead &in, int32_t nblocks)
{
    datafilehead h = in;
    h.nblocks = nblocks;
    h.ntraces = 1;
    h.bbytes = in.np * in.ebytes + static_cast<int32_t>(BLOCKHEAD_SIZE);
    h.nbheaders = in.nbheaders | FID_PROCESSED;
    return h;
}

// Checks run in order and the first failure is returned. Products are formed in long long so that
// large fields cannot wrap. Example: ntraces 1, np 2048, ebytes 4 and one header need tbytes 8192
// and bbytes 28 + 8192 = 8220, and nblocks 10 needs a file of at least 32 + 82200 bytes.
std::string fid_check_head(const datafilehead &h, long long file_size)
{
    if (h.nblocks < 0)
        return strprintf("header field nblocks (%d) is negative", h.nblocks);
    if (h.ntraces < 1)
        return strprintf("header field ntraces (%d) is not positive", h.ntraces);
    if (h.np < 1)
        return strprintf("header field np (%d) is not positive", h.np);
    if (h.ebytes != 2 && h.ebytes != 4)
        return strprintf("header field ebytes (%d) is neither 2 nor 4", h.ebytes);
    long long tbytes = static_cast<long long>(h.np) * h.ebytes;
    if (h.tbytes != tbytes)
        return strprintf("header field tbytes (%d) is not np * ebytes (%lld)", h.tbytes, tbytes);
    // The processed mark is stripped first, so nbheaders 9 counts as 1 header, while nbheaders 3
    // is rejected.
    int32_t nh = fid_header_count(h);
    if (nh != 1 && nh != 2)
        return strprintf("header field nbheaders (%d) holds %d block headers, not 1 or 2", h.nbheaders, nh);
    long long bbytes = static_cast<long long>(BLOCKHEAD_SIZE) * nh + static_cast<long long>(h.ntraces) * tbytes;
    if (h.bbytes != bbytes)
        return strprintf("header field bbytes (%d) is not %d * 28 + ntraces * tbytes (%lld)", h.bbytes, nh, bbytes);
    // A negative file_size means the size is unknown, as for a stream or a file not yet written,
    // so only the header's own consistency is checked.
    if (file_size >= 0) {
        long long need = static_cast<long long>(FILEHEAD_SIZE) + static_cast<long long>(h.nblocks) * bbytes;
        if (need > file_size)
            return strprintf("header field nblocks (%d) needs %lld bytes, the file holds %lld", h.nblocks, need,
                             file_size);
    }
    return {};
}

// Any ebytes other than 2 is read as 4-byte values, which is why callers check ebytes first.
void fid_load_values(const unsigned char *raw, int32_t *out, size_t n, int32_t ebytes)
{
    if (ebytes == 2)
        be::load_i16_array(raw, out, n);
    else
        be::load_i32_array(raw, out, n);
}

void fid_store_values(const int32_t *in, unsigned char *raw, size_t n, int32_t ebytes)
{
    if (ebytes == 2)
        be::store_i16_array(raw, in, n);
    else
        be::store_i32_array(raw, in, n);
}

// ---------------------------------------------------------------- reading

namespace {
// The smallest buffer for both reader and writer, 1 MiB; the buffers grow to bbytes when a block
// is larger.
constexpr size_t IO_CHUNK = 1 << 20;
// Largest block accepted from a stream whose size cannot be checked.
constexpr long long STREAM_BLOCK_MAX = 1LL << 28;
} // namespace

FidReader::~FidReader() { close(); }

// Errors from close are ignored here; fd_ becomes -1, so repeated calls do nothing.
void FidReader::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// fd_ is cleared before the close, so a second call returns 0 instead of closing a descriptor
// number that may have been reused.
int FidReader::close_checked()
{
    if (fd_ < 0)
        return 0;
    int fd = fd_;
    fd_ = -1;
    return ::close_checked(fd);
}

// next_block_ counts the blocks already read, so the failing block's number from 1 is next_block_
// + 1; after 3 blocks, block 4 failed.
int FidReader::fail(const char *call, int err, std::string msg, fid_part part)
{
    call_ = call;
    errno_ = err;
    part_ = part;
    failed_block_ = part == fid_part::block_header || part == fid_part::block_data ? next_block_ + 1 : 0;
    error_ = path_ + ": " + msg;
    return -1;
}

// path_ is set before fail so that the message names the file; on success open_fd sets it.
int FidReader::open(const std::string &path, bool check)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        path_ = path;
        int err = errno;
        return fail("open", err, std::strerror(err));
    }
    return open_fd(fd, path, check);
}

int FidReader::open_fd(int fd, const std::string &name, bool check)
{
    // Resets every piece of state, so one reader can be opened again on another file.
    close();
    fd_ = fd;
    path_ = name;
    next_block_ = 0;
    buf_pos_ = buf_len_ = 0;
    error_.clear();
    errno_ = 0;
    part_ = fid_part::none;
    failed_block_ = 0;
    checked_ = false;
    size_ = -1;

    unsigned char raw[FILEHEAD_SIZE];
    ssize_t r = read_full(fd_, raw, sizeof raw);
    if (r < 0) {
        int err = errno;
        return fail("read", err, std::strerror(err), fid_part::file_header);
    }
    // A short count without an error means the file ends before 32 bytes.
    if (r != static_cast<ssize_t>(sizeof raw))
        return fail("read", 0, strprintf("short file header (%zd of 32 bytes)", r), fid_part::file_header);
    head_ = decode_datafilehead(raw);

    // Only a regular file gets a size; pipes keep -1, which skips the size check and brings in the
    // STREAM_BLOCK_MAX limit.
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
        size_ = static_cast<long long>(st.st_size);
    // With check false, the first block_follows runs ready.
    return check ? ready() : 0;
}

// The header checked before anything is sized from it.
int FidReader::ready()
{
    if (checked_)
        return 0;
    std::string bad = fid_check_head(head_, size_);
    if (!bad.empty())
        return fail("read", 0, bad, fid_part::file_header);
    // Without a file size nothing bounds bbytes, and fill would size its buffer from it, so
    // streams are limited to 1 << 28 = 268435456 bytes per block.
    if (size_ < 0 && head_.bbytes > STREAM_BLOCK_MAX)
        return fail("read", 0, strprintf("header field bbytes (%d) is too large for a stream", head_.bbytes),
                    fid_part::file_header);
    // Data bytes of one block, block headers excluded.
    data_bytes_ = static_cast<size_t>(head_.ntraces) * static_cast<size_t>(head_.tbytes);
    checked_ = true;
    return 0;
}

// Before a block: 1 when one follows, 0 after the last, -1 on error.
int FidReader::block_follows()
{
    if (fd_ < 0)
        return fail("read", EBADF, "not open");
    if (ready() < 0)
        return -1;
    return next_block_ < head_.nblocks ? 1 : 0;
}

// Example: bbytes 8220, nblocks 10, size 24792. need is 82232, avail 24760, so b is 3 and block 4
// is cut. Its 100 remaining bytes hold its whole header, so pread reads the index at offset 24692.
// pread leaves the file offset of the block reads unchanged.
bool FidReader::short_block(fid_short_block &s)
{
    const long long bb = head_.bbytes;
    // Streams (size_ -1) and headers without positive block sizes never report a short block.
    if (size_ < static_cast<long long>(FILEHEAD_SIZE) || bb <= 0 || head_.nblocks < 0)
        return false;
    const long long need = static_cast<long long>(FILEHEAD_SIZE) + bb * head_.nblocks;
    if (size_ >= need)
        return false;
    const long long avail = size_ - static_cast<long long>(FILEHEAD_SIZE);
    const long long b = avail / bb;
    s.block = static_cast<int32_t>(b + 1);
    s.index = static_cast<int>(b + 1);
    s.need = need;
    s.part = fid_part::block_header;
    // With fewer than 28 bytes of the cut block present, index stays b + 1.
    if (avail - b * bb < static_cast<long long>(BLOCKHEAD_SIZE))
        return true;
    s.part = fid_part::block_data;
    unsigned char raw[BLOCKHEAD_SIZE];
    if (::pread(fd_, raw, sizeof raw, static_cast<off_t>(FILEHEAD_SIZE + b * bb)) == static_cast<ssize_t>(sizeof raw))
        s.index = decode_datablockhead(raw).index;
    return true;
}

// n bytes to dst: what the buffer holds first, the rest read straight from
// the file. Returns the bytes got, or -1.
ssize_t FidReader::take(unsigned char *dst, size_t n)
{
    size_t k = std::min(buf_len_ - buf_pos_, n);
    if (k > 0) {
        std::memcpy(dst, buf_.data() + buf_pos_, k);
        buf_pos_ += k;
    }
    if (k == n)
        return static_cast<ssize_t>(n);
    // At end of file read_full returns fewer bytes, and the caller compares the total with n.
    ssize_t r = read_full(fd_, dst + k, n - k);
    return r < 0 ? -1 : static_cast<ssize_t>(k) + r;
}

int FidReader::read_block_into(datablockhead &bh, unsigned char *data, hypercmplxbhead *bh2)
{
    if (int r = block_follows(); r <= 0)
        return r;
    const int32_t nh = fid_header_count(head_);
    // ready has limited the header count to 1 or 2, so raw holds any count.
    const size_t hb = BLOCKHEAD_SIZE * static_cast<size_t>(nh);
    unsigned char raw[2 * BLOCKHEAD_SIZE];
    ssize_t r = take(raw, hb);
    if (r != static_cast<ssize_t>(hb)) {
        // A plain end of file leaves errno 0 in the report.
        int err = r < 0 ? errno : 0;
        return fail("read", err, strprintf("block %d: unexpected end of file", next_block_ + 1),
                    fid_part::block_header);
    }
    // bh is set before the data are read, so a data failure still leaves the block's header with
    // the caller.
    bh = decode_datablockhead(raw);
    if (nh == 2 && bh2)
        *bh2 = decode_hypercmplxbhead(raw + BLOCKHEAD_SIZE);
    r = take(data, data_bytes_);
    if (r != static_cast<ssize_t>(data_bytes_)) {
        int err = r < 0 ? errno : 0;
        return fail("read", err, strprintf("block %d: unexpected end of file", next_block_ + 1),
                    fid_part::block_data);
    }
    // Only a fully read block advances the count.
    next_block_++;
    return 1;
}

// Makes at least need bytes available at buf_pos_; returns the bytes there.
int FidReader::fill(size_t need)
{
    // Returns 0 even when end of file leaves fewer than need bytes, or -1 on a read error; callers
    // compare buf_len_ - buf_pos_ with what they need.
    size_t have = buf_len_ - buf_pos_;
    if (have >= need)
        return 0;
    if (buf_.empty()) {
        // Allocated once, at least bbytes, so a whole block fits once the leftover bytes are moved
        // to the front.
        size_t cap = IO_CHUNK > static_cast<size_t>(head_.bbytes) ? IO_CHUNK : static_cast<size_t>(head_.bbytes);
        buf_.resize(cap);
    }
    // Moving the unread bytes to the front frees the tail of the buffer for the read that follows.
    if (buf_pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + buf_pos_, have);
        buf_pos_ = 0;
        buf_len_ = have;
    }
    ssize_t r = read_full(fd_, buf_.data() + buf_len_, buf_.size() - buf_len_);
    if (r < 0) {
        int err = errno;
        return fail("read", err, std::strerror(err));
    }
    buf_len_ += static_cast<size_t>(r);
    return 0;
}

int FidReader::read_block_raw(datablockhead &bh, std::span<const unsigned char> &data, hypercmplxbhead *bh2)
{
    if (int r = block_follows(); r <= 0)
        return r;
    size_t bb = static_cast<size_t>(head_.bbytes);
    int32_t nh = fid_header_count(head_);
    size_t hb = BLOCKHEAD_SIZE * static_cast<size_t>(nh);
    // fill reports no part, so the part and block are set here: block_data when the headers are
    // already buffered.
    if (fill(bb) < 0) {
        part_ = buf_len_ - buf_pos_ >= hb ? fid_part::block_data : fid_part::block_header;
        failed_block_ = next_block_ + 1;
        return -1;
    }
    if (buf_len_ - buf_pos_ < bb)
        return fail("read", 0,
                    strprintf("short read in block %d (%zu of %zu bytes)", next_block_ + 1,
                              buf_len_ - buf_pos_, bb),
                    buf_len_ - buf_pos_ >= hb ? fid_part::block_data : fid_part::block_header);
    const unsigned char *p = buf_.data() + buf_pos_;
    bh = decode_datablockhead(p);
    if (nh == 2 && bh2)
        *bh2 = decode_hypercmplxbhead(p + BLOCKHEAD_SIZE);
    // The span points into buf_, which the next fill moves and overwrites.
    data = std::span<const unsigned char>(p + hb, data_bytes_);
    buf_pos_ += bb;
    next_block_++;
    return 1;
}

int FidReader::read_block(datablockhead &bh, std::vector<int32_t> &data, hypercmplxbhead *bh2)
{
    std::span<const unsigned char> raw;
    int r = read_block_raw(bh, raw, bh2);
    if (r <= 0)
        return r;
    // With ebytes 2, n values come from 2n bytes, which is data_bytes_.
    size_t n = static_cast<size_t>(head_.ntraces) * static_cast<size_t>(head_.np);
    data.resize(n);
    fid_load_values(raw.data(), data.data(), n, head_.ebytes);
    return 1;
}

// ---------------------------------------------------------------- writing

FidWriter::~FidWriter()
{
    // A file neither finished nor closed is removed.
    if (fd_ >= 0)
        discard();
}

int FidWriter::fail(const char *call, int err, std::string msg)
{
    call_ = call;
    errno_ = err;
    error_ = path_ + ": " + msg;
    return -1;
}

int FidWriter::create(const std::string &path, const datafilehead &head, bool renumber, mode_t mode)
{
    path_ = path;
    head_ = head;
    renumber_ = renumber;
    blocks_ = 0;
    buf_len_ = 0;
    written_ = 0;
    part_ = fid_part::none;
    // Without a file size, nblocks is checked only for being non-negative.
    std::string bad = fid_check_head(head, -1);
    if (!bad.empty())
        return fail("write", 0, bad);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd_ < 0) {
        int err = errno;
        return fail("open", err, std::strerror(err));
    }
    // At least bbytes, so an empty buffer always holds a whole block.
    size_t cap = IO_CHUNK > static_cast<size_t>(head.bbytes) ? IO_CHUNK : static_cast<size_t>(head.bbytes);
    buf_.resize(cap);
    datafilehead h = head_;
    // The file header goes out with nblocks 0 and the first flush. sync writes the real count, so
    // a file left before sync claims no blocks.
    h.nblocks = 0;
    encode_datafilehead(h, buf_.data());
    buf_len_ = FILEHEAD_SIZE;
    return 0;
}

int FidWriter::flush()
{
    if (buf_len_ == 0)
        return 0;
    if (write_all(fd_, buf_.data(), buf_len_) < 0) {
        int err = errno;
        fail("write", err, std::strerror(err));
        // What reached the file before the failure (a full disk may take
        // part of a write) tells whether the file header is there.
        off_t at = ::lseek(fd_, 0, SEEK_CUR);
        // An lseek failure returns -1, which counts as the file header not written.
        part_ = at >= static_cast<off_t>(FILEHEAD_SIZE) ? fid_part::block_data : fid_part::file_header;
        return -1;
    }
    // The disk starts on this part while the next one is made.
    start_writeback(fd_, written_, static_cast<off_t>(buf_len_));
    written_ += static_cast<off_t>(buf_len_);
    buf_len_ = 0;
    return 0;
}

int FidWriter::put_headers(const datablockhead &bh, const hypercmplxbhead *bh2, size_t nvalues)
{
    if (fd_ < 0)
        return fail("write", EBADF, "not open");
    size_t want = static_cast<size_t>(head_.ntraces) * static_cast<size_t>(head_.np);
    if (nvalues != want)
        return fail("write", 0, strprintf("block of %zu values, the header says %zu", nvalues, want));
    // blocks_ is int32_t, so it stops at the largest value the header's nblocks can hold.
    if (blocks_ == INT32_MAX)
        return fail("write", 0, "too many blocks");
    // A flush happens only when less than one block's room is left.
    if (buf_.size() - buf_len_ < static_cast<size_t>(head_.bbytes) && flush() < 0)
        return -1;
    datablockhead h = bh;
    // index is int16_t, so past 32767 only the low 16 bits of the count are kept.
    if (renumber_)
        h.index = static_cast<int16_t>(blocks_ + 1);
    encode_datablockhead(h, buf_.data() + buf_len_);
    buf_len_ += BLOCKHEAD_SIZE;
    if (fid_header_count(head_) == 2) {
        hypercmplxbhead h2;
        // Without bh2, a file of two headers gets a second header of default-initialised fields.
        if (bh2)
            h2 = *bh2;
        encode_hypercmplxbhead(h2, buf_.data() + buf_len_);
        buf_len_ += BLOCKHEAD_SIZE;
    }
    return 0;
}

int FidWriter::write_block(const datablockhead &bh, std::span<const int32_t> data, const hypercmplxbhead *bh2)
{
    if (put_headers(bh, bh2, data.size()) < 0)
        return -1;
    fid_store_values(data.data(), buf_.data() + buf_len_, data.size(), head_.ebytes);
    // put_headers has checked that data holds ntraces * np values, so this adds ntraces * tbytes
    // bytes, one block's data.
    buf_len_ += data.size() * static_cast<size_t>(head_.ebytes);
    blocks_++;
    return 0;
}

std::span<unsigned char> FidWriter::begin_block(const datablockhead &bh, const hypercmplxbhead *bh2)
{
    // The expected count is passed, so the size check always passes; the open, block limit and
    // flush checks still apply.
    if (put_headers(bh, bh2, static_cast<size_t>(head_.ntraces) * static_cast<size_t>(head_.np)) < 0)
        return {};
    const size_t n = static_cast<size_t>(head_.ntraces) * static_cast<size_t>(head_.tbytes);
    // The span lies in buf_, and the flush within the next block call writes the buffer out, so it
    // must be filled before then.
    std::span<unsigned char> data(buf_.data() + buf_len_, n);
    buf_len_ += n;
    blocks_++;
    return data;
}

int FidWriter::write_block_raw(const datablockhead &bh, std::span<const unsigned char> data,
                               const hypercmplxbhead *bh2)
{
    const size_t want = static_cast<size_t>(head_.ntraces) * static_cast<size_t>(head_.tbytes);
    if (data.size() != want)
        return fail("write", 0, strprintf("block of %zu bytes, the header says %zu", data.size(), want));
    std::span<unsigned char> dst = begin_block(bh, bh2);
    if (dst.empty())
        return -1;
    std::memcpy(dst.data(), data.data(), want);
    return 0;
}

int FidWriter::write_block_f(const datablockhead &bh, std::span<const float> data, const hypercmplxbhead *bh2)
{
    // The floats take 4 bytes each, which the header must match.
    if (head_.ebytes != 4)
        return fail("write", 0, "float data need ebytes 4");
    if (put_headers(bh, bh2, data.size()) < 0)
        return -1;
    be::store_f32_array(buf_.data() + buf_len_, data.data(), data.size());
    buf_len_ += data.size() * 4;
    blocks_++;
    return 0;
}

int FidWriter::finish()
{
    if (sync() < 0)
        return -1;
    return close();
}

int FidWriter::sync()
{
    if (fd_ < 0)
        return fail("write", EBADF, "not open");
    if (flush() < 0)
        return -1;
    datafilehead h = head_;
    h.nblocks = blocks_;
    unsigned char raw[FILEHEAD_SIZE];
    encode_datafilehead(h, raw);
    ssize_t w;
    // The header is rewritten at offset 0 and retried on EINTR. pwrite leaves the append position
    // alone, so blocks written after a sync still go to the end.
    do
        w = ::pwrite(fd_, raw, sizeof raw, 0);
    while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(sizeof raw)) {
        // A short write sets no errno, so it is reported as EIO.
        int err = w < 0 ? errno : EIO;
        return fail("write", err, std::strerror(err));
    }
    // fsync follows the header patch, so the data and the block count both reach the disk.
    if (::fsync(fd_) < 0) {
        int err = errno;
        return fail("write", err, std::strerror(err));
    }
    return 0;
}

int FidWriter::close()
{
    if (fd_ < 0)
        return fail("close", EBADF, "not open");
    int fd = fd_;
    // fd_ is cleared first, so the destructor does not remove the file even when the close fails.
    fd_ = -1;
    if (close_checked(fd) < 0) {
        int err = errno;
        return fail("close", err, std::strerror(err));
    }
    return 0;
}

// Close errors are ignored. The path is removed by name, so whatever path_ names at this point
// goes.
void FidWriter::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
    }
}
