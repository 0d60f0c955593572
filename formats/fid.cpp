#include "formats/fid.h"

#include "common/bigendian.h"
#include "common/fileops.h"
#include "common/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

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

datafilehead fid_processed_head(const datafilehead &in, int32_t nblocks)
{
    datafilehead h = in;
    h.nblocks = nblocks;
    h.ntraces = 1;
    h.bbytes = in.np * in.ebytes + static_cast<int32_t>(BLOCKHEAD_SIZE);
    h.nbheaders = in.nbheaders | FID_PROCESSED;
    return h;
}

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
    int32_t nh = fid_header_count(h);
    if (nh != 1 && nh != 2)
        return strprintf("header field nbheaders (%d) holds %d block headers, not 1 or 2", h.nbheaders, nh);
    long long bbytes = static_cast<long long>(BLOCKHEAD_SIZE) * nh + static_cast<long long>(h.ntraces) * tbytes;
    if (h.bbytes != bbytes)
        return strprintf("header field bbytes (%d) is not %d * 28 + ntraces * tbytes (%lld)", h.bbytes, nh, bbytes);
    if (file_size >= 0) {
        long long need = static_cast<long long>(FILEHEAD_SIZE) + static_cast<long long>(h.nblocks) * bbytes;
        if (need > file_size)
            return strprintf("header field nblocks (%d) needs %lld bytes, the file holds %lld", h.nblocks, need,
                             file_size);
    }
    return {};
}

// ---------------------------------------------------------------- reading

namespace {
constexpr size_t IO_CHUNK = 1 << 20;
// Largest block accepted from a stream whose size cannot be checked.
constexpr long long STREAM_BLOCK_MAX = 1LL << 28;
} // namespace

FidReader::~FidReader() { close(); }

void FidReader::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int FidReader::fail(const char *call, int err, std::string msg)
{
    call_ = call;
    errno_ = err;
    error_ = path_ + ": " + msg;
    return -1;
}

int FidReader::open(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        path_ = path;
        int err = errno;
        return fail("open", err, std::strerror(err));
    }
    return open_fd(fd, path);
}

int FidReader::open_fd(int fd, const std::string &name)
{
    close();
    fd_ = fd;
    path_ = name;
    next_block_ = 0;
    buf_pos_ = buf_len_ = 0;
    error_.clear();
    errno_ = 0;

    unsigned char raw[FILEHEAD_SIZE];
    ssize_t r = read_full(fd_, raw, sizeof raw);
    if (r < 0) {
        int err = errno;
        return fail("read", err, std::strerror(err));
    }
    if (r != static_cast<ssize_t>(sizeof raw))
        return fail("read", 0, strprintf("short file header (%zd of 32 bytes)", r));
    head_ = decode_datafilehead(raw);

    long long size = -1;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
        size = static_cast<long long>(st.st_size);
    std::string bad = fid_check_head(head_, size);
    if (!bad.empty())
        return fail("read", 0, bad);
    if (size < 0 && head_.bbytes > STREAM_BLOCK_MAX)
        return fail("read", 0, strprintf("header field bbytes (%d) is too large for a stream", head_.bbytes));

    data_bytes_ = static_cast<size_t>(head_.ntraces) * static_cast<size_t>(head_.tbytes);
    size_t cap = IO_CHUNK > static_cast<size_t>(head_.bbytes) ? IO_CHUNK : static_cast<size_t>(head_.bbytes);
    buf_.resize(cap);
    return 0;
}

// Makes at least need bytes available at buf_pos_; returns the bytes there.
int FidReader::fill(size_t need)
{
    size_t have = buf_len_ - buf_pos_;
    if (have >= need)
        return 0;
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
    if (fd_ < 0)
        return fail("read", EBADF, "not open");
    if (next_block_ >= head_.nblocks)
        return 0;
    size_t bb = static_cast<size_t>(head_.bbytes);
    if (fill(bb) < 0)
        return -1;
    if (buf_len_ - buf_pos_ < bb)
        return fail("read", 0,
                    strprintf("short read in block %d (%zu of %zu bytes)", next_block_ + 1,
                              buf_len_ - buf_pos_, bb));
    const unsigned char *p = buf_.data() + buf_pos_;
    bh = decode_datablockhead(p);
    int32_t nh = fid_header_count(head_);
    if (nh == 2 && bh2)
        *bh2 = decode_hypercmplxbhead(p + BLOCKHEAD_SIZE);
    size_t hb = BLOCKHEAD_SIZE * static_cast<size_t>(nh);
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
    size_t n = static_cast<size_t>(head_.ntraces) * static_cast<size_t>(head_.np);
    data.resize(n);
    if (head_.ebytes == 2)
        be::load_i16_array(raw.data(), data.data(), n);
    else
        be::load_i32_array(raw.data(), data.data(), n);
    return 1;
}

// ---------------------------------------------------------------- writing

FidWriter::~FidWriter()
{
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
    std::string bad = fid_check_head(head, -1);
    if (!bad.empty())
        return fail("write", 0, bad);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd_ < 0) {
        int err = errno;
        return fail("open", err, std::strerror(err));
    }
    size_t cap = IO_CHUNK > static_cast<size_t>(head.bbytes) ? IO_CHUNK : static_cast<size_t>(head.bbytes);
    buf_.resize(cap);
    datafilehead h = head_;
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
        return fail("write", err, std::strerror(err));
    }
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
    if (blocks_ == INT32_MAX)
        return fail("write", 0, "too many blocks");
    if (buf_.size() - buf_len_ < static_cast<size_t>(head_.bbytes) && flush() < 0)
        return -1;
    datablockhead h = bh;
    if (renumber_)
        h.index = static_cast<int16_t>(blocks_ + 1);
    encode_datablockhead(h, buf_.data() + buf_len_);
    buf_len_ += BLOCKHEAD_SIZE;
    if (fid_header_count(head_) == 2) {
        hypercmplxbhead h2;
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
    unsigned char *o = buf_.data() + buf_len_;
    if (head_.ebytes == 2)
        be::store_i16_array(o, data.data(), data.size());
    else
        be::store_i32_array(o, data.data(), data.size());
    buf_len_ += data.size() * static_cast<size_t>(head_.ebytes);
    blocks_++;
    return 0;
}

int FidWriter::write_block_f(const datablockhead &bh, std::span<const float> data, const hypercmplxbhead *bh2)
{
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
    if (fd_ < 0)
        return fail("write", EBADF, "not open");
    if (flush() < 0)
        return -1;
    datafilehead h = head_;
    h.nblocks = blocks_;
    unsigned char raw[FILEHEAD_SIZE];
    encode_datafilehead(h, raw);
    ssize_t w;
    do
        w = ::pwrite(fd_, raw, sizeof raw, 0);
    while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(sizeof raw)) {
        int err = w < 0 ? errno : EIO;
        return fail("write", err, std::strerror(err));
    }
    if (::fsync(fd_) < 0) {
        int err = errno;
        return fail("write", err, std::strerror(err));
    }
    int fd = fd_;
    fd_ = -1;
    if (close_checked(fd) < 0) {
        int err = errno;
        return fail("close", err, std::strerror(err));
    }
    return 0;
}

void FidWriter::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
    }
}
