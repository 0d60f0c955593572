// segmerge_main: the run from the command line to the renamed files.
//
// Nothing in the experiment changes until every new file is written and
// flushed: procpar.new and segmerge.temp are staged, then fid and procpar are
// replaced together (their old versions kept as hard links to fid.orig and
// procpar.orig for the moment of the renames), and after success the two
// backups are removed. A failure at any step removes what this run staged and
// leaves fid and procpar as they were.
#include "segmerge/segmerge.h"

#include "common/fileops.h"
#include "common/report.h"
#include "common/numparse.h"
#include "formats/petable.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <utility>

namespace {

// Each stage prints under its own prefix; every report, like the usage text, goes to standard
// output.
const reporter SEG = {"SEGMERGE: ", stdout};
const reporter EPI = {"EPI_PHASE_COR: ", stdout};
const reporter NAV = {"NAV_ECHO_COR: ", stdout};
const reporter PLAIN = {"", stdout};

// Prints the argument help and flushes it; segmerge_main calls it when the directory is missing,
// when there are too many arguments, or when one is not an integer.
void usage()
{
    static const char *const lines[] = {
        "\nUSAGE: segmerge Input_file [Mag_cor Phase_cor DC_cor Print_nav_echo_data Slice_#] \n\n",
        "Mag_cor:     controls whether the navigator echo magnitude is used to correct amplitudes between "
        "segments. Default 1 (=YES) \n\n",
        "Phase_cor:     controls whether the navigator echo is used to adjust the phase between segments. "
        "Default 1 (=YES) \n\n",
        "DC_cor:     controls whether DC correction is done on the echos. Default 0 (=NO) \n\n",
        "Print_nav_echo_data:     controls whether a navigator echo file is written out. Default 0 (=NO) \n\n",
        "Slice#:     is the slice from which the navigator echo info is written out. Default 1 (=slice number "
        "1) \n\n",
    };
    for (const char *l : lines)
        std::fputs(l, stdout);
    std::fflush(stdout);
}

// One run: the files it stages and removes again when it fails.
class SegMerge {
public:
    explicit SegMerge(seg_options o) : opt_(std::move(o)) {}
    // staged_procpar_ is still true on every failure after rewrite_procpar succeeded, so
    // procpar.new goes away with the object; commit clears the flag once procpar.new has been
    // renamed.
    ~SegMerge()
    {
        if (staged_procpar_)
            ::unlink(procpar_new().c_str());
        // An unfinished writer removes its temporary itself.
    }
    // Runs the steps in order and returns 0 or the exit status of the first step that fails.
    int run();

private:
    std::string path(const char *name) const { return opt_.dir + "/" + name; }
    std::string procpar_new() const { return path("procpar.new"); }
    int status(seg_exit e) const { return seg_status(e); }

    int read_input();
    int check_sizes();
    int read_blocks();
    int rewrite_procpar();
    int correct();
    int write_output();
    int write_failed();
    int commit();

    // last_bh_ keeps the header of the last block read and becomes the header of every output
    // block; tab_ holds the petable shifted to start at 0; listing_ collects navigator rows for
    // the chosen slice only.
    seg_options opt_;
    FidReader in_;
    datafilehead head_;
    datablockhead last_bh_;
    int nv_ = 0, ns_ = 0, nseg_ = 1, nav_ = 0;
    std::string intlv_, seqcon_, petable_;
    std::vector<int> tab_;
    seg_data data_;
    bool staged_procpar_ = false;
    FidWriter out_;
    std::vector<seg_listing_row> listing_;
    bool listing_wanted_ = false;
};

// Each step returns 0 or a status, and the first nonzero one ends the run. The blocks are read
// before procpar is rewritten, so procpar.new is staged only once the data are held in memory.
int SegMerge::run()
{
    if (int rc = read_input())
        return rc;
    if (int rc = read_blocks())
        return rc;
    if (int rc = rewrite_procpar())
        return rc;
    if (int rc = correct())
        return rc;
    if (int rc = write_output())
        return rc;
    return commit();
}

int SegMerge::read_input()
{
    const std::string fid = path("fid");
    // A failed open is classified by the part that failed: a file header that could not be read
    // whole gets its own status; anything else counts as the file not opening.
    if (in_.open(fid, false) < 0) {
        if (in_.failed_part() != fid_part::file_header) {
            report_sys(SEG, "Open", in_.sys_errno(), "can't open input file %s.\n", fid.c_str());
            return status(seg_exit::fid_open);
        }
        report_sys(SEG, "read", in_.sys_errno(), "can't open input file %s header.\n", fid.c_str());
        return status(seg_exit::header_short);
    }
    head_ = in_.head();
    // Data already marked processed are refused before any parameter is read.
    if (fid_is_processed(head_)) {
        report(SEG, "File already processed by EPI\n");
        return status(seg_exit::processed);
    }
    std::string bad = fid_check_head(head_, -1);
    if (bad.empty() && fid_header_count(head_) != 1)
        bad = strprintf("header field nbheaders (%d) holds %d block headers; only 1 is supported", head_.nbheaders,
                        fid_header_count(head_));
    if (bad.empty() && head_.nblocks < 1)
        bad = strprintf("header field nblocks (%d) holds no block", head_.nblocks);
    // np must be twice a power of two; points & (points - 1) clears the lowest set bit. For
    // example, np 128 gives 64 & 63 = 0 (accepted), while np 96 gives 48 & 47 = 32 (refused). np <
    // 2 is refused first because 0 would pass the bit test.
    const int points = head_.np / 2;
    if (bad.empty() && (head_.np < 2 || head_.np % 2 != 0 || (points & (points - 1)) != 0))
        bad = strprintf("header field np (%d) is not twice a power of two", head_.np);
    if (!bad.empty()) {
        report(SEG, "%s: %s.\n", fid.c_str(), bad.c_str());
        return status(seg_exit::bad_header);
    }

    // Parameters.
    const std::string pp_path = path("procpar");
    ProcparText pp;
    if (procpar_read(pp_path, pp) < 0) {
        report_sys(SEG, "Open", errno, "Can't open input procpar file %s/procpar.\n", opt_.dir.c_str());
        return status(seg_exit::procpar_open);
    }
    // Missing values leave nv_ and ns_ at 0, which the check below refuses, so the return values
    // are not needed here.
    procpar_get_int(pp, "nv ", nv_);
    procpar_get_string(pp, "intlv ", intlv_);
    procpar_get_string(pp, "seqcon", seqcon_);
    procpar_get_int(pp, "ns", ns_);
    bool have_petable = procpar_get_string(pp, "petable", petable_, 5);
    if (have_petable) {
        // A name ending in "k" without a digit gives -1; it is refused below, after nv and ns have
        // been checked.
        nseg_ = seg_nseg_from_name(petable_);
        if (nseg_ > 0)
            report(SEG, "Data acquired in %d segment(s)\n", nseg_);
    }
    // The navigator count shown is nv mod 32, but nav_ is only 0 or 1, meaning one navigator line
    // per segment. For example, nv 68 with 4 segments reports 4 and leaves 68 - 4 = 64 imaging
    // lines.
    report(SEG, "Data acquired with %d navigator(s)\n", nv_ > 0 ? nv_ % 32 : 0);
    nav_ = (nv_ > 0 && nv_ % 32 != 0) ? 1 : 0;

    if (nv_ < 1 || ns_ < 1) {
        report(SEG, "%s: nv (%d) and ns (%d) must both be at least 1.\n", pp_path.c_str(), nv_, ns_);
        return status(seg_exit::procpar_values);
    }
    if (!have_petable || petable_.empty()) {
        report(SEG, "%s: no petable is named.\n", pp_path.c_str());
        return status(seg_exit::procpar_values);
    }
    if (nseg_ < 1) {
        report(SEG, "petable %s: no segment count before the final \"k\".\n", petable_.c_str());
        return status(seg_exit::petable_bad);
    }
    // The name is joined to tablib below, so it must be a plain file name that cannot reach
    // outside that directory.
    if (petable_.find('/') != std::string::npos || petable_ == "." || petable_ == "..") {
        report(SEG, "petable %s: not a file name.\n", petable_.c_str());
        return status(seg_exit::petable_bad);
    }

    // The petable.
    const std::string tab_path = seg_home_dir() + "/zeltsys/tablib/" + petable_;
    // nv_ integers are read after a first line of at most 99 characters. Open and read failures
    // share one status, and too few integers give another.
    int err = 0;
    size_t found = 0;
    // A petable is a short text; a file far beyond any table is not one.
    switch (petable_load(tab_path, static_cast<size_t>(nv_), 99, 64u << 20, tab_, err, found)) {
    case petable_step::ok:
        break;
    case petable_step::open:
    case petable_step::read:
        report_sys(SEG, "Open", err, "Can't open petable %s. Check your tablib.\n", petable_.c_str());
        return status(seg_exit::petable_open);
    case petable_step::parse:
        report_sys(SEG, "fscanf", 0, "%s length inconsistent with data.\n", petable_.c_str());
        return status(seg_exit::petable_short);
    }
    // Subtracting the minimum (0 or below) makes the table 0-based: a table running from -32 to 31
    // becomes 0 to 63. The sum is formed in long long because e - mn can pass INT_MAX.
    int mn = seg_petable_min(tab_, nv_, nseg_, nav_);
    for (int &e : tab_) {
        // Entries far beyond any line stay beyond it (and are refused below).
        long long v = static_cast<long long>(e) - mn;
        e = v > INT_MAX ? INT_MAX : static_cast<int>(v);
    }

    // Loop order: compressed phase encoding, slices compressed too.
    if (!seqcon_compressed(seqcon_, ns_)) {
        report(SEG, "Data acquired without compression...can't process \n");
        return status(seg_exit::not_compressed);
    }

    // The check runs on the shifted, 0-based table.
    bad = seg_check_petable(tab_, nv_, nseg_, nav_);
    if (!bad.empty()) {
        report(SEG, "petable %s does not fit the data: %s.\n", petable_.c_str(), bad.c_str());
        return status(seg_exit::petable_bad);
    }
    // ntraces must equal ns * nv, because the data layout in memory assumes it; the product is
    // formed in long long so that it cannot overflow.
    if (static_cast<long long>(head_.ntraces) != static_cast<long long>(ns_) * nv_) {
        report(SEG, "%s: header field ntraces (%d) is not ns * nv (%d * %d) of procpar.\n", fid.c_str(),
               head_.ntraces, ns_, nv_);
        return status(seg_exit::bad_header);
    }
    // Each block yields ns * (nv - nseg) traces with navigators and ns * nv without them. The
    // total becomes a 32-bit header count in write_output, so it must fit.
    long long nout = static_cast<long long>(head_.nblocks) * ns_ * (nv_ - nav_ * nseg_);
    if (nout > INT32_MAX) {
        report(SEG, "%s: %lld output traces do not fit the header field nblocks.\n", fid.c_str(), nout);
        return status(seg_exit::bad_header);
    }
    // The slice number matters only when a listing is asked for, so it is checked only then.
    if (opt_.print_nav == 1 && (opt_.slice < 1 || opt_.slice > ns_)) {
        report(SEG, "Slice_# %d is not a slice of the data (1 to %d).\n", opt_.slice, ns_);
        return status(seg_exit::bad_argument);
    }

    // The size check comes last, just before read_blocks takes memory for the data.
    return check_sizes();
}

// The blocks must be in the file before memory is taken for them: a short
// file is reported as the read of its first incomplete block would be.
int SegMerge::check_sizes()
{
    // A negative size means the file is not regular, so the length of the data cannot be checked
    // against the header.
    if (in_.file_size() < 0) {
        // The size of the data must be known before memory is taken for it.
        report(SEG, "%s is not a regular file.\n", path("fid").c_str());
        return status(seg_exit::bad_header);
    }
    fid_short_block cut;
    // short_block returns false when every block is in the file whole; otherwise cut names the
    // first incomplete block, its part and the bytes it needs.
    if (!in_.short_block(cut))
        return 0;
    const std::string fid = path("fid");
    if (cut.part == fid_part::block_header) {
        report_sys(SEG, "read", 0, "unable to read data block headers.\n");
        report(SEG, "%s ends after %lld bytes, the header needs %lld.\n", fid.c_str(), in_.file_size(), cut.need);
        return status(seg_exit::block_header_short);
    }
    report_sys(SEG, "read", 0, "uncompression routine: Error reading original data block #%d! \n", cut.index);
    report(SEG, "%s ends after %lld bytes, the header needs %lld.\n", fid.c_str(), in_.file_size(), cut.need);
    return status(seg_exit::block_data_short);
}

int SegMerge::read_blocks()
{
    // raw holds the bytes of one block (ntraces * tbytes), and block holds its np values per trace
    // as int32. Both are reused for every block.
    const size_t np = static_cast<size_t>(head_.np);
    const size_t ntr = static_cast<size_t>(head_.ntraces);
    const size_t data_bytes = ntr * static_cast<size_t>(head_.tbytes);
    std::vector<unsigned char> raw;
    std::vector<int32_t> block;
    try {
        raw.resize(data_bytes);
        block.resize(ntr * np);
    } catch (const std::bad_alloc &) {
        report_sys(SEG, "malloc", ENOMEM, "uncompression routine: unable to malloc space for input data.\n");
        return status(seg_exit::no_memory);
    }
    report(SEG, "Uncompressing and time reversing \n");
    data_.nblocks = head_.nblocks;
    data_.ns = ns_;
    data_.nv = nv_;
    data_.nseg = nseg_;
    data_.np = head_.np;
    try {
        // The whole data set is nblocks * ns * nv traces of np values, the layout that seg_data
        // indexes.
        data_.v.resize(static_cast<size_t>(head_.nblocks) * ntr * np);
    } catch (const std::bad_alloc &) {
        report_sys(SEG, "malloc", ENOMEM, "uncompression routine: unable to malloc space for input data.\n");
        return status(seg_exit::no_memory);
    }
    // Slices count as interleaved only when intlv begins with 'y'; an empty or missing value means
    // they are not.
    const bool interleaved = !intlv_.empty() && intlv_[0] == 'y';
    const size_t nvalues = ntr * np;
    for (int b = 0; b < head_.nblocks; b++) {
        // read_block_into returns 1 on success and leaves the block header in last_bh_, so after
        // the loop last_bh_ holds the header of the final block.
        if (in_.read_block_into(last_bh_, raw.data()) != 1) {
            if (in_.failed_part() == fid_part::block_header) {
                report_sys(SEG, "read", in_.sys_errno(), "unable to read data block headers.\n");
                return status(seg_exit::block_header_short);
            }
            report_sys(SEG, "read", in_.sys_errno(),
                       "uncompression routine: Error reading original data block #%d! \n", last_bh_.index);
            return status(seg_exit::block_data_short);
        }
        // fid_load_values turns the raw elements, each ebytes wide, into int32 values before they
        // are spread into data_.
        fid_load_values(raw.data(), block.data(), nvalues, head_.ebytes);
        seg_uncompress_block(data_, b, block.data(), interleaved);
    }
    // A failed close is an error of its own, even though every block was read.
    if (in_.close_checked() < 0) {
        report_sys(SEG, "close", errno, "problems closing input file.\n");
        return status(seg_exit::input_close);
    }
    return 0;
}

int SegMerge::rewrite_procpar()
{
    const std::string in = path("procpar"), out = procpar_new();
    ProcparText pp;
    // procpar is read a second time here, with a separate status for failing to open it.
    if (procpar_read(in, pp) < 0) {
        report_sys(SEG, "Open", errno, "Can't open input procpar file %s.\n", in.c_str());
        return status(seg_exit::rewrite_in_open);
    }
    seg_rewrite_values v;
    v.nv = nv_;
    v.ns = ns_;
    v.nseg = nseg_;
    v.nav = nav_;
    std::vector<pp_rewrite_key> keys = seg_rewrite_keys(v);
    std::string text = procpar_rewrite(pp, keys);
    if (procpar_write_file(out, text) < 0) {
        report_sys(SEG, "Open", errno, "Can't open output procpar file %s.\n", out.c_str());
        return status(seg_exit::rewrite_out_open);
    }
    // The flag is set only after procpar.new has been written, so the destructor removes it if any
    // later step fails.
    staged_procpar_ = true;
    report(SEG, "DATA INPUT done !\n");
    return 0;
}

// Slices are independent in both corrections: they are spread over the
// processor's cores. The results do not depend on the number of threads.
int worker_count(int jobs)
{
    // The processors this process may run on, at most 8.
    int n = 1;
    // If the affinity query fails, n stays 1 and the work runs on the calling thread alone.
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    // Capped at 8 and at the number of jobs, and never below 1: 16 allowed processors with 3
    // slices gives 3.
    n = std::min(n, 8);
    return std::max(1, std::min(n, jobs));
}

template <class F>
void for_each_slice(int first, int count, int threads, F f)
{
    // With one thread or one slice, f runs in slice order on the calling thread.
    if (threads <= 1 || count <= 1) {
        for (int s = first; s < first + count; s++)
            f(s);
        return;
    }
    // Each thread takes the next slice from the shared counter until the range is used up, so each
    // slice runs exactly once. The calling thread works too, so threads - 1 extra threads are
    // started. f runs for several slices at once, so it may touch only the data of its own slice.
    std::atomic<int> next{first};
    auto work = [&] {
        for (int s = next++; s < first + count; s = next++)
            f(s);
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; i++)
        pool.emplace_back(work);
    work();
    for (auto &t : pool)
        t.join();
}

int SegMerge::correct()
{
    const int threads = worker_count(ns_);
    report(PLAIN, "\n");
    report(EPI, "Starting PHASE CORRECTION...\n");
    report(EPI, "%d slices to process\n", ns_);
    // A group of slices at a time, announced in order before it starts.
    for (int first = 0; first < ns_; first += threads) {
        int count = std::min(threads, ns_ - first);
        for (int s = first; s < first + count; s++)
            report(EPI, "Correcting slice %d \n", s + 1);
        for_each_slice(first, count, threads, [this](int s) { seg_epi_phase_cor(data_, s); });
    }
    report(EPI, "PHASE CORRECTION DONE \n");

    // Mag_cor other than 1 skips the DC and navigator corrections entirely, whatever DC_cor and
    // Phase_cor say.
    if (opt_.mag_cor != 1)
        return 0;
    report(PLAIN, "\n");
    report(NAV, "Starting NAVIGATOR CORRECTION...\n");
    if (opt_.dc_cor == 1) {
        report(NAV, "Starting DC CORRECTION...\n");
        double re, im;
        // The two means are not used here.
        seg_dc_cor(data_, re, im);
        report(NAV, "DC CORRECTION done !\n");
    }
    if (!nav_) {
        // Without navigator echoes the first line of a segment is an
        // ordinary phase-encoded line: equalising segments from it would
        // spoil the data.
        report(NAV, "no navigator echoes in the data: segments left as they are\n");
    } else {
        // A listing is kept only when navigators exist and Print_nav_echo_data is 1; commit writes
        // the navigator file only when this flag is set.
        listing_wanted_ = opt_.print_nav == 1;
        // One slice per task, its blocks in order, so that the listing of
        // the chosen slice comes out volume by volume.
        for_each_slice(0, ns_, threads, [this](int s) {
            for (int b = 0; b < data_.nblocks; b++)
                seg_nav_cor(data_, b, s, opt_.phase_cor == 1,
                                 listing_wanted_ && s == opt_.slice - 1 ? &listing_ : nullptr);
        });
    }
    report(NAV, "NAVIGATOR CORRECTION Done !\n");
    return 0;
}

int SegMerge::write_output()
{
    report(PLAIN, "\n");
    report(SEG, "RESORTING PE ORDER (tabc)...\n");
    // order has one entry per output trace, each the index of a data trace, in phase-encode order.
    std::vector<size_t> order = seg_output_order(data_, tab_, nav_);
    report(SEG, "RESORTING PE ORDER done !\n");
    report(SEG, "Shifting data into short words.\n");

    const std::string temp = path("segmerge.temp");
    // The count fits int32_t because read_input refused any larger total.
    datafilehead h = fid_processed_head(head_, static_cast<int32_t>(order.size()));
    if (out_.create(temp, h, true, 0755) < 0) {
        report_sys(SEG, "open", out_.sys_errno(), "unable to open output file %s.\n", temp.c_str());
        return status(seg_exit::temp_open);
    }
    const size_t np = static_cast<size_t>(head_.np);
    // Each output trace is written as a block of np values under the header of the last input
    // block.
    for (size_t t : order) {
        if (out_.write_block(last_bh_, std::span<const int32_t>(data_.trace(t), np)) < 0)
            return write_failed();
    }
    // A failure in any call other than close is treated as a failed write. If only the close
    // failed, the temporary file is removed here before returning.
    if (out_.finish() < 0) {
        if (std::strcmp(out_.failed_call(), "close") != 0)
            return write_failed();
        report_sys(SEG, "close", out_.sys_errno(), "problems closing output file.\n");
        ::unlink(temp.c_str());
        return status(seg_exit::output_close);
    }
    return 0;
}

// A write of the output failed (in a block or in the final flush). The
// writer keeps blocks in a buffer; the first buffer that reaches the disk
// carries the file header, so the writer tells which part could not be
// written from what reached the file.
int SegMerge::write_failed()
{
    // The error number is read before discard, so the report gives the error of the failed write.
    int err = out_.sys_errno();
    bool head_written = out_.failed_part() != fid_part::file_header;
    out_.discard();
    if (!head_written) {
        report_sys(SEG, "write", err, "unable to write main output data header.\n");
        return status(seg_exit::header_write);
    }
    report_sys(SEG, "write", err, "unable to write data block.\n");
    return status(seg_exit::block_write);
}

// The navigator file is written before anything is renamed, and a failure there leaves fid and
// procpar untouched.
int SegMerge::commit()
{
    const std::string temp = path("segmerge.temp");
    auto drop_temp = [&] { ::unlink(temp.c_str()); };

    if (listing_wanted_) {
        // The listing goes to nav<slice>.dat in the experiment directory, with the slice numbered
        // from 1.
        const std::string name = opt_.dir + strprintf("/nav%d.dat", opt_.slice);
        std::string text;
        for (const auto &r : listing_)
            text += seg_listing_line(r);
        if (replace_file_atomic(name, text, 0644) < 0) {
            report_sys(SEG, "write", errno, "unable to write navigator file %s.\n", name.c_str());
            // Only the temporary output is removed here; procpar.new goes with the destructor,
            // because staged_procpar_ is still set.
            drop_temp();
            return status(seg_exit::listing_write);
        }
    }

    const std::string fid = path("fid"), fid_orig = path("fid.orig");
    const std::string pp = path("procpar"), pp_orig = path("procpar.orig");
    // Each entry moves the staged file to its target and keeps the old target under the .orig
    // name.
    std::vector<file_swap> swaps = {{temp, fid, fid_orig}, {procpar_new(), pp, pp_orig}};
    struct stat st;
    // Whether each .orig existed before this run is recorded, so a failure removes only backups
    // this run made.
    const bool had_fid_orig = ::lstat(fid_orig.c_str(), &st) == 0;
    const bool had_pp_orig = ::lstat(pp_orig.c_str(), &st) == 0;
    std::string failed;
    if (commit_swaps(swaps, &failed) < 0) {
        int err = errno;
        // failed names the path that could not be handled. Any of these four means the replacement
        // did not take place; any other name is a directory whose flush failed after the renames.
        if (failed == fid_orig || failed == fid || failed == pp_orig || failed == pp) {
            // Nothing was replaced (or the renames done were undone): drop
            // the staged files and any backup made for this run.
            if (!had_fid_orig)
                file_remove(fid_orig, true);
            if (!had_pp_orig)
                file_remove(pp_orig, true);
            drop_temp();
            if (failed == fid_orig)
                report_sys(SEG, "rename", err, "unable to rename original fid file.\n");
            else if (failed == fid)
                report_sys(SEG, "rename", err, "unable to rename new fid file.\n");
            else
                report_sys(SEG, "rename", err, "unable to replace procpar file %s.\n", pp.c_str());
            // A failure on fid.orig gives rename_fid and one on fid gives rename_new; a failure on
            // procpar.orig or procpar gives procpar_replace.
            return status(failed == fid_orig ? seg_exit::rename_fid
                          : failed == fid    ? seg_exit::rename_new
                                             : seg_exit::procpar_replace);
        }
        // The renames are done; only flushing the directory failed.
        report_sys(SEG, "fsync", err, "unable to flush directory %s; the new files are in place.\n",
                   failed.c_str());
    }
    // After the renames procpar.new no longer names the staged file, so the destructor must leave
    // that path alone.
    staged_procpar_ = false;
    // A backup that cannot be removed is only reported; the run still succeeds.
    if (file_remove(pp_orig, false) < 0)
        report_sys(SEG, "rm", errno, "unable to remove %s.\n", pp_orig.c_str());
    if (file_remove(fid_orig, false) < 0)
        report_sys(SEG, "rm", errno, "unable to remove %s.\n", fid_orig.c_str());
    report(PLAIN, "\nEPI finished successfully\n");
    return 0;
}

} // namespace

int segmerge_main(int argc, char **argv)
{
    if (argc < 2) {
        usage();
        return seg_status(seg_exit::usage);
    }
    report(PLAIN, "\n");
    report(SEG, "Starting DATA INPUT...\n");

    // The directory is taken as given. fid, procpar and the temporary files are all found under
    // it.
    seg_options o;
    o.dir = argv[1];
    // Beyond the directory, at most five optional arguments are accepted.
    if (argc > 7) {
        report(SEG, "too many arguments.\n");
        usage();
        return seg_status(seg_exit::bad_argument);
    }
    // argv[2] to argv[6] fill the options in this order, and any argument not given keeps its
    // default. For example, "segmerge dir 0" turns off only Mag_cor.
    int *const slots[] = {&o.mag_cor, &o.phase_cor, &o.dc_cor, &o.print_nav, &o.slice};
    for (int i = 2; i < argc; i++) {
        if (!parse_int(argv[i], *slots[i - 2])) {
            report(SEG, "argument %d (%s) is not an integer.\n", i - 1, argv[i]);
            usage();
            return seg_status(seg_exit::bad_argument);
        }
    }
    report(SEG, "processing with Mag_cor=%d, Phase_cor=%d, DC_cor=%d, Print_nav_echo_data=%d, Slice_#=%d \n",
           o.mag_cor, o.phase_cor, o.dc_cor, o.print_nav, o.slice);

    // The destructor runs when run returns, which removes any procpar.new left staged.
    SegMerge r(o);
    return r.run();
}
