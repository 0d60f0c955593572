// slabft's run, from the command line to the replaced files. The data set is
// held once, as floats in the order of the transform; the new fid and procpar
// are written next to the old ones and flushed, and only then do the old
// ones become fid.orig and procpar.orig. A failure before that leaves the
// experiment as it was.
#include "slabft/slabft.h"

#include "common/bigendian.h"
#include "common/fileops.h"
#include "common/report.h"
#include "formats/fid.h"
#include "formats/procpar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Progress and errors go to stdout; only the transform's start and end notes go to stderr.
const reporter out{"", stdout};
const reporter err_out{"", stderr};

// Converts n big-endian values (int16 or int32) to float.
void load_floats(const unsigned char *src, float *dst, size_t n, int ebytes)
{
    // A size of 4 reads int32 values; any other size is read as int16.
    if (ebytes == 4) {
        for (size_t i = 0; i < n; i++)
            dst[i] = static_cast<float>(be::load_i32(src + 4 * i));
    } else {
        for (size_t i = 0; i < n; i++)
            dst[i] = static_cast<float>(be::load_i16(src + 2 * i));
    }
}

// One run of the program. run fills the state in a fixed order: procpar, read_fid, remove_dc, the
// tables and transform, the procpar rewrite, write_fid, then commit. data_ holds out_blocks_
// blocks of ntraces*np floats, and the slab slots added by zero filling lie around the read ones.
class SlabFt {
public:
    explicit SlabFt(const slabft_build &b) : b_(b) {}
    ~SlabFt();
    int run(int argc, char **argv);

private:
    int fail(slab_reason r) { return slab_status(r); }
    int bad_params(const std::string &what);
    int read_fid();
    // Name rules, checked in order: a name not ending in 'k' (the empty name included) means 1
    // segment; otherwise the character before the 'k' must be a digit 1 to 9 and is the count, so
    // "ep4k" gives 4, while "k" alone or "ep0k" gives -1.
    void remove_dc();
    int write_fid();
    int commit();

    const slabft_build &b_;
    std::string dir_, fid_path_, procpar_path_, temp_path_, procpar_new_path_;
    // These flags tell the destructor which temporaries still belong to this run; commit clears
    // them once the files have been moved.
    bool temp_made_ = false, procpar_new_made_ = false;
    FidReader in_;
    FidWriter out_;

    ProcparText pp_;
    slab_params p_;
    // offset_ is the first slot within each group of nv2out_ that the read steps fill.
    int nv2out_ = 0, offset_ = 0, nelem_ = 0;
    int32_t out_blocks_ = 0;
    datafilehead head_;
    std::vector<datablockhead> headers_;
    std::unique_ptr<float[]> data_;
    size_t total_ = 0;
    float largest_ = 0;
};

// Runs on every exit from run, including unwinding from bad_alloc, so a failed run leaves no
// temporaries it still owns.
SlabFt::~SlabFt()
{
    out_.discard();
    if (temp_made_)
        ::unlink(temp_path_.c_str());
    if (procpar_new_made_)
        ::unlink(procpar_new_path_.c_str());
}

int SlabFt::bad_params(const std::string &what)
{
    report(out, "%s: %s: %s.\n", b_.name, procpar_path_.c_str(), what.c_str());
    return fail(SLAB_BAD_PARAMS);
}

int SlabFt::run(int argc, char **argv)
{
    if (argc < 2) {
        report(out, "Usage: %s origfid \n", argc > 0 ? argv[0] : b_.name);
        return fail(SLAB_USAGE);
    }
    dir_ = argv[1];
    // Only read access to the directory is checked here; the files inside are opened later.
    if (::access(dir_.c_str(), R_OK) != 0) {
        report_syserr("Access", errno);
        report(out, "Can not access file: %s\n", dir_.c_str());
        return fail(SLAB_ACCESS);
    }
    fid_path_ = dir_ + "/fid";
    procpar_path_ = dir_ + "/procpar";
    // The temporary is named after the build: slabft.temp or slabft_b.temp.
    temp_path_ = dir_ + "/" + b_.name + ".temp";
    procpar_new_path_ = dir_ + "/procpar.new";

    if (procpar_read(procpar_path_, pp_) < 0) {
        report_syserr("Open", errno);
        report(out, "unable to open %s\n", procpar_path_.c_str());
        return fail(SLAB_OPEN_PROCPAR);
    }
    p_ = slab_read_params(pp_, b_);
    nv2out_ = slab_nv2out(p_.nv2, b_.zero_fill);
    report(out, "nv2 = %d\n", p_.nv2);
    if (b_.zero_fill && nv2out_ > 0 && nv2out_ != p_.nv2)
        report(out, "...zero filling up to nv2 = %d\n", nv2out_);
    if (b_.read_nt)
        report(out, "nt = %d\n", p_.nt);
    report(out, "nv = %d\n", p_.nv);
    report(out, "lpe = %f\n", static_cast<double>(p_.lpe));
    report(out, "lpe2 = %f\n", static_cast<double>(p_.lpe2));
    report(out, "pss = %f\n", static_cast<double>(p_.pss));
    report(out, "thk (cm) = %f\n", static_cast<double>(p_.thk / 10));

    if (p_.nv2 < 1)
        return bad_params(strprintf("nv2 = %d: the slab needs at least one encode step", p_.nv2));
    if (nv2out_ == 0)
        return bad_params(strprintf(b_.zero_fill ? "nv2 = %d is above 256 and not a power of two; the slab "
                                                   "transform needs one"
                                                 : "nv2 = %d is not a power of two; the slab transform needs one",
                                    p_.nv2));
    if (p_.nv < 1)
        return bad_params(strprintf("nv = %d: the data need at least one phase-encode line", p_.nv));
    // Written as !(lpe2 > 0) so that NaN is refused along with 0 and negatives.
    if (!(p_.lpe2 > 0)) {
        report(out, "%s: %s: lpe2 = %f: the slab thickness must be positive.\n", b_.name, procpar_path_.c_str(),
               static_cast<double>(p_.lpe2));
        return fail(SLAB_BAD_PARAMS);
    }
    // Centres the read steps in the output group: nv2=24 zero-filled to 32 gives offset 4, so the
    // steps fill slots 4 to 27.
    offset_ = (nv2out_ - p_.nv2) / 2;

    int rc;
    if ((rc = read_fid()) != 0)
        return rc;
    remove_dc();

    // The tables are sized to the data; the in-plane window can be large.
    std::vector<float> positions, sin_t, cos_t;
    std::vector<double> swin, iwin;
    try {
        positions = slab_positions(p_, nv2out_, b_.descending_positions);
        swin = slab_window(nv2out_);
        iwin = slab_inplane_window(p_.nv, head_.np);
        slab_ramp(p_.pss, p_.lpe2, nv2out_, b_.ramp_sign, sin_t, cos_t);
    } catch (const std::bad_alloc &) {
        report_syserr("malloc", ENOMEM);
        report(out, "%s: no memory for the filter tables of %d lines of %d values.\n", b_.name, p_.nv, head_.np);
        return fail(SLAB_MALLOC);
    }
    report(out, "number of arrayed elements (other than slice) = %d\n", nelem_);
    report(err_out, "Starting 3rd dimension FT\n");
    slab_transform(data_.get(), p_.nv, nelem_, nv2out_, head_.np, swin, iwin, sin_t, cos_t);
    report(err_out, "Done\n");

    report(out, "Data scaling and conversion back to ints\n");
    largest_ = slab_max_abs(std::span<const float>(data_.get(), total_));
    // A largest value of 0, NaN or infinity all stop the run here, before anything is written.
    if (!(largest_ > 0) || !std::isfinite(largest_)) {
        report(out, "%s: %s: every value of the data is 0; there is nothing to scale.\n", b_.name, fid_path_.c_str());
        return fail(SLAB_ALL_ZERO);
    }

    std::string text = slab_rewrite_procpar(pp_, b_, p_, nv2out_, nelem_, positions);
    // The flag is set before the write and cleared if the write fails, so the destructor then
    // leaves that path alone.
    procpar_new_made_ = true;
    if (procpar_write_file(procpar_new_path_, text) < 0) {
        procpar_new_made_ = false;
        report_syserr("write", errno);
        report(out, "unable to open %s\n", procpar_new_path_.c_str());
        return fail(SLAB_WRITE);
    }
    report(out, "Writing output data file\n");
    if ((rc = write_fid()) != 0)
        return rc;
    if ((rc = commit()) != 0)
        return rc;
    report(out, "All done!\n\n");
    return 0;
}

int SlabFt::read_fid()
{
    // O_NONBLOCK keeps the open from waiting on a special file, which fstat then refuses.
    int fd = ::open(fid_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report_syserr("Open", errno);
        report(out, "Can't open input fid file.\n");
        return fail(SLAB_OPEN_FID);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        report(out, "%s: %s: not a regular file.\n", b_.name, fid_path_.c_str());
        return fail(SLAB_BAD_FID);
    }
    // A failed read: the system's error, or where the file ended.
    auto read_failed = [&]() {
        if (in_.sys_errno() != 0)
            report_syserr("read", in_.sys_errno());
        else
            report(out, "read: %s\n", in_.error().c_str());
        return fail(SLAB_READ);
    };
    if (in_.open_fd(fd, fid_path_, false) < 0)
        return read_failed();
    head_ = in_.head();
    auto bad = [&](const std::string &what) {
        report(out, "%s: %s: %s.\n", b_.name, fid_path_.c_str(), what.c_str());
        return fail(SLAB_BAD_FID);
    };
    std::string why = fid_check_head(head_, -1);
    if (!why.empty())
        return bad(why);
    // A file shorter than its header says is a short read, found before
    // anything is allocated for it.
    const long long need = static_cast<long long>(FILEHEAD_SIZE) +
                           static_cast<long long>(head_.nblocks) * static_cast<long long>(head_.bbytes);
    if (static_cast<long long>(st.st_size) < need) {
        report(out, "read: %s: the header describes %lld bytes, the file holds %lld\n", fid_path_.c_str(), need,
               static_cast<long long>(st.st_size));
        return fail(SLAB_READ);
    }
    if (head_.np % 2 != 0)
        return bad(strprintf("header field np (%d) is odd, not a count of complex points", head_.np));
    if (fid_header_count(head_) != 1)
        return bad(strprintf("header field nbheaders (%d): only data with one block header per block are read",
                             head_.nbheaders));
    // p_.nv2 is at least 1 here, because run checked it before calling.
    if (head_.nblocks % p_.nv2 != 0)
        return bad(strprintf("%d blocks are not whole groups of nv2 = %d slab steps", head_.nblocks, p_.nv2));
    const long long groups = head_.nblocks / p_.nv2;
    // Example: 48 blocks with nv2=24 make 2 groups; zero filled to 32 steps, that gives 64 output
    // blocks.
    const long long out_blocks = groups * nv2out_;
    if (out_blocks > INT32_MAX)
        return bad(strprintf("%lld output blocks do not fit the header", out_blocks));
    out_blocks_ = static_cast<int32_t>(out_blocks);
    // Traces per block times output blocks, divided by nv and nv2out, with each division
    // truncating. ntraces=128, 64 output blocks, nv=128 and nv2out=32 give 2 elements.
    long long nelem = static_cast<long long>(head_.ntraces) * out_blocks / p_.nv / nv2out_;
    if (nelem < 1)
        return bad(strprintf("%d traces of %d blocks hold fewer than nv x nv2 = %lld slab steps", head_.ntraces,
                             head_.nblocks, static_cast<long long>(p_.nv) * p_.nv2));
    nelem_ = static_cast<int>(nelem);

    const size_t np = static_cast<size_t>(head_.np);
    const size_t block_values = static_cast<size_t>(head_.ntraces) * np;
    unsigned long long total = static_cast<unsigned long long>(out_blocks) * block_values;
    if (total > SIZE_MAX / sizeof(float) / 2)
        return bad("the data do not fit the address space");
    total_ = static_cast<size_t>(total);
    data_.reset(new (std::nothrow) float[total_]);
    if (!data_) {
        report_syserr("malloc", ENOMEM);
        report(out, "%s: no memory for %zu data values.\n", b_.name, total_);
        return fail(SLAB_MALLOC);
    }
    // Clearing is needed only when zero filling leaves slots that no block fills; otherwise every
    // slot is overwritten by a read.
    if (nv2out_ != p_.nv2)
        std::fill(data_.get(), data_.get() + total_, 0.0f);
    try {
        headers_.resize(static_cast<size_t>(head_.nblocks));
    } catch (const std::bad_alloc &) {
        report_syserr("malloc", ENOMEM);
        report(out, "%s: no memory for %d block headers.\n", b_.name, head_.nblocks);
        return fail(SLAB_MALLOC);
    }
    report(out, "Reading data from fid file\n");

    const size_t nv2 = static_cast<size_t>(p_.nv2);
    const size_t n2o = static_cast<size_t>(nv2out_), off = static_cast<size_t>(offset_);
    for (size_t blk = 0; blk < headers_.size(); blk++) {
        std::span<const unsigned char> src;
        if (in_.read_block_raw(headers_[blk], src) != 1) {
            if (in_.sys_errno() != 0)
                return read_failed();
            report(out, "read: %s: block %d: unexpected end of file\n", fid_path_.c_str(), in_.failed_block());
            return fail(SLAB_READ);
        }
        // Input block blk goes to group blk/nv2, at step blk%nv2 plus the offset. With blk=30,
        // nv2=24, nv2out=32 and offset 4, that is 1*32+6+4 = 42.
        const size_t ob = blk / nv2 * n2o + blk % nv2 + off;
        load_floats(src.data(), data_.get() + ob * block_values, block_values, head_.ebytes);
    }
    in_.close();
    report(out, "Data conversion from int to float\n");
    return 0;
}

void SlabFt::remove_dc()
{
    const size_t np = static_cast<size_t>(head_.np);
    const size_t block_values = static_cast<size_t>(head_.ntraces) * np;
    // Header mode takes lvl and tlt from block 0's header. It subtracts them only when nt is odd,
    // and only from the slots filled by read blocks, so zero-filled slots stay 0.
    if (b_.dc == slab_dc_mode::HeaderWhenOddNt) {
        const int flag = p_.nt % 2 != 0 ? 1 : 0;
        const float rdc = headers_[0].lvl, idc = headers_[0].tlt;
        report(out, "Reading DC offset values\n");
        report(out, "rdc = %f\n", static_cast<double>(rdc));
        report(out, "idc = %f\n", static_cast<double>(idc));
        report(out, "DC removal flag = %d\n", flag);
        if (flag != 1)
            return;
        const size_t nv2 = static_cast<size_t>(p_.nv2), n2o = static_cast<size_t>(nv2out_);
        for (size_t blk = 0; blk < static_cast<size_t>(head_.nblocks); blk++) {
            const size_t ob = blk / nv2 * n2o + blk % nv2 + static_cast<size_t>(offset_);
            float *d = data_.get() + ob * block_values;
            for (size_t i = 0; i < block_values; i += 2) {
                d[i] -= rdc;
                d[i + 1] -= idc;
            }
        }
        return;
    }
    // Measured: the mean of the first four and the last four complex points
    // of every trace.
    report(out, "Starting DC offset removal\n");
    // Measured mode averages over all traces, zero-filled slots included, and subtracts the mean
    // from every value. Each point is counted at most once even when a trace has fewer than 8
    // points.
    const size_t cols = np / 2, ntr = total_ / np;
    double sr = 0, si = 0;
    size_t count = 0;
    for (size_t t = 0; t < ntr; t++) {
        const float *tr = data_.get() + t * np;
        for (size_t k = 0; k < cols; k++) {
            if (k < 4 || k + 4 >= cols) {
                sr += tr[2 * k];
                si += tr[2 * k + 1];
                count++;
            }
        }
    }
    const float rdc = count ? static_cast<float>(sr / static_cast<double>(count)) : 0.0f;
    const float idc = count ? static_cast<float>(si / static_cast<double>(count)) : 0.0f;
    report(out, "rdc = %f\n", static_cast<double>(rdc));
    report(out, "idc = %f\n", static_cast<double>(idc));
    float *d = data_.get();
    // i+1 < total_ keeps the pair read inside the array.
    for (size_t i = 0; i + 1 < total_; i += 2) {
        d[i] -= rdc;
        d[i + 1] -= idc;
    }
}

// Output block i takes input header i. Blocks past the input count reuse the last one, and unless
// headers_as_read is set they get index i+1 and every block's lvl and tlt become 0. For example,
// 48 input and 64 output blocks give block 50 header 47 with index 51.
int SlabFt::write_fid()
{
    datafilehead oh = head_;
    oh.nblocks = out_blocks_;
    if (out_.create(temp_path_, oh, false, 0644) < 0) {
        report_syserr("Open", out_.sys_errno());
        report(out, "%s: unable to create %s.\n", b_.name, temp_path_.c_str());
        return fail(SLAB_WRITE);
    }
    temp_made_ = true;
    auto write_failed = [&](int e) {
        report_syserr("write", e);
        report(out, "%s: unable to write %s.\n", b_.name, temp_path_.c_str());
        return fail(SLAB_WRITE);
    };

    // The largest absolute value maps to the full positive range of the element size.
    const double full = head_.ebytes == 4 ? 2147483647.0 : 32767.0;
    const size_t block_values = static_cast<size_t>(head_.ntraces) * static_cast<size_t>(head_.np);
    const size_t nin = headers_.size(), nout = static_cast<size_t>(out_blocks_);
    for (size_t i = 0; i < nout; i++) {
        datablockhead bh = i < nin ? headers_[i] : headers_[nin - 1];
        if (!b_.headers_as_read) {
            if (i >= nin)
                bh.index = static_cast<int16_t>(i + 1);
            bh.lvl = 0.0f;
            bh.tlt = 0.0f;
        }
        std::span<unsigned char> block = out_.begin_block(bh);
        if (block.empty())
            return write_failed(out_.sys_errno());
        unsigned char *dst = block.data();
        const float *src = data_.get() + i * block_values;
        if (head_.ebytes == 4) {
            for (size_t k = 0; k < block_values; k++)
                be::store_i32(dst + 4 * k, slab_scale_value(src[k], largest_, full));
        } else {
            for (size_t k = 0; k < block_values; k++)
                be::store_i16(dst + 2 * k, static_cast<int16_t>(slab_scale_value(src[k], largest_, full)));
        }
    }
    // The floats are released before finish, once every block has been converted.
    data_.reset();
    if (out_.finish() < 0)
        return write_failed(out_.sys_errno());
    return 0;
}

// fid and procpar are replaced together; the old ones stay as fid.orig and
// procpar.orig.
int SlabFt::commit()
{
    const std::string fid_orig = fid_path_ + ".orig", procpar_orig = procpar_path_ + ".orig";
    std::vector<file_swap> swaps = {
        {procpar_new_path_, procpar_path_, procpar_orig},
        {temp_path_, fid_path_, fid_orig},
    };
    std::string failed;
    swap_result r = commit_swaps_or_undo(swaps, &failed);
    // errno is saved right away, before reporting calls can change it.
    int e = errno;
    // Unless the swaps were undone, the temporaries have been moved, so the destructor must not
    // unlink those paths.
    if (r != swap_result::undone)
        temp_made_ = procpar_new_made_ = false;
    if (r == swap_result::done)
        return 0;
    if (r == swap_result::not_flushed) {
        report_syserr("fsync", e);
        report(out, "%s: the new fid and procpar are in place, but %s was not flushed to disk.\n", b_.name,
               failed.c_str());
        return fail(SLAB_REPLACE);
    }
    report_syserr("rename", e);
    report(out, "%s: unable to replace %s; the experiment is left as it was.\n", b_.name, failed.c_str());
    return fail(SLAB_REPLACE);
}

} // namespace

// The SlabFt destructor runs while a bad_alloc unwinds, so the temporaries are gone before the
// status is returned.
int slabft_main(const slabft_build &b, int argc, char **argv)
{
    // A buffer that cannot be had ends the run like any other failure: the
    // temporaries go, the experiment stays as it was.
    try {
        SlabFt run(b);
        return run.run(argc, argv);
    } catch (const std::bad_alloc &) {
        report_syserr("malloc", ENOMEM);
        report(out, "%s: out of memory.\n", b.name);
        return slab_status(SLAB_MALLOC);
    }
}
