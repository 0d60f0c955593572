// echosort's run from the command line to the renamed files. The data set
// is held once: as stored without a navigator train, as int32 values in
// acquisition order with one (the phase correction works on them). The
// resort, the DC correction, the Fermi filter and the narrowing happen trace
// by trace while the new file is written.
#include "echosort/echosort.h"

#include "common/fileops.h"
#include "common/report.h"
#include "formats/fid.h"
#include "formats/petable.h"
#include "formats/procpar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <span>
#include <new>
#include <string>
#include <vector>

namespace {

// All progress and error text goes to stdout with no prefix; the system error line of
// report_syserr goes to stderr.
const reporter out{"", stdout};

// The perror line of a failed call; err 0 (a short read) gets detail instead.
void syserr(const char *word, int err, const std::string &detail)
{
    if (err != 0) {
        report_syserr(word, err);
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", word, detail.c_str());
    std::fflush(stderr);
}

// n & (n - 1) clears the lowest set bit, so it is zero only with one bit set: 256 passes, while
// 192 (11000000 & 10111111 = 10000000) fails. n > 0 refuses 0 and negatives.
bool is_pow2(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// The state of one run. run calls read_input, check_layout, uncompress, write_procpar,
// phase_correction (navigator data only), write_output and commit in that order, each step reading
// fields the earlier ones set. The first nonzero status ends the run, and the destructor removes
// what the run created.
class EchoSort {
public:
    ~EchoSort();
    int run(int argc, char **argv);

private:
    // es_status needs argc because one reason exits with the argument count as its status.
    int fail(es_reason r) { return es_status(r, argc_); }
    int read_input();
    int check_layout();
    int uncompress();
    int write_procpar();
    void phase_correction();
    int write_output();
    int commit();

    int argc_ = 0;
    es_options opt_;
    std::string dir_, fid_path_, procpar_path_, temp_path_, procpar_new_path_;
    FidReader in_;
    FidWriter out_;
    // Set right after echosort.temp and procpar.new exist, and cleared by commit once they have
    // moved into place, so the destructor unlinks only leftovers of this run.
    bool temp_made_ = false, procpar_new_made_ = false;

    datafilehead head_;
    datablockhead block_header_;
    hypercmplxbhead second_header_;
    // Headers per data block; with 2, the second (hypercomplex) header is read into second_header_
    // and written again with each output block.
    int nh_ = 1;
    ProcparText pp_;
    // nseg_ is the number of echo trains (nv_ / etl_). nav_flag_ is 1 when the first train is a
    // navigator. nv_out_ is the number of lines written per slice: nv_ less the navigator train.
    int nv_ = 0, ns_ = 0, etl_ = 0, eff_echo_ = 0, nseg_ = 0, nav_flag_ = 0, nv_out_ = 0;
    double esp_ = 0;
    // Taken from every block header read, so the last block's offsets are the ones write_output
    // applies.
    double re_dc_corr_ = 0, im_dc_corr_ = 0;
    std::string seqcon_, petable_;
    // The output line of each acquired echo, indexed by train * etl_ + echo, shifted by
    // es_petable_prepare so that the smallest entry is 0.
    std::vector<int> petable_steps_;

    std::unique_ptr<int32_t[]> data_;       // with a navigator: int32 traces in acquisition order
    std::unique_ptr<unsigned char[]> raw_;  // without: the blocks as stored
};

EchoSort::~EchoSort()
{
    // A run that did not finish leaves the experiment as it found it.
    out_.discard();
    // Only files this run made are removed; after commit the flags are clear and the moved files
    // stay.
    if (temp_made_)
        ::unlink(temp_path_.c_str());
    if (procpar_new_made_)
        ::unlink(procpar_new_path_.c_str());
}

int EchoSort::run(int argc, char **argv)
{
    argc_ = argc;
    std::string bad;
    es_reason pr = es_parse_args(argc, argv, opt_, &bad);
    if (pr == ES_USAGE) {
        report(out, "%s", es_usage_text);
        return fail(ES_USAGE);
    }
    report(out, "\nECHOSORT: Reading procpar\n");
    if (pr != ES_OK) {
        report(out, "ECHOSORT: %s\n%s", bad.c_str(), es_usage_text);
        return fail(pr);
    }
    report(out, "ECHOSORT: processing with Fermi Filter=%d \n", opt_.fermi);
    if (opt_.wiener == 1) {
        report(out, "ECHOSORT: processing with Weiner Filter \n");
        report(out, "ECHOSORT: alpha set to %lf \n", opt_.alpha);
    }

    // The experiment directory: <input>, else <input>.fid. (Non-blocking,
    // so that a fid that is a pipe cannot hang the run; it is refused below.)
    dir_ = opt_.input;
    // For input exp1 this tries exp1/fid, then exp1.fid/fid. The descriptor only picks the
    // directory and is closed at once; read_input opens the file again.
    int probe = ::open((dir_ + "/fid").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        dir_ = opt_.input + ".fid";
        probe = ::open((dir_ + "/fid").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            report(out, "Cannot open fid file %s\n", dir_.c_str());
            return fail(ES_NO_FID_FILE);
        }
    }
    ::close(probe);
    fid_path_ = dir_ + "/fid";
    procpar_path_ = dir_ + "/procpar";
    temp_path_ = dir_ + "/echosort.temp";
    procpar_new_path_ = dir_ + "/procpar.new";

    // Each step returns 0 or the exit status from fail; later steps rely on fields that earlier
    // ones checked, so the order cannot change.
    int rc;
    if ((rc = read_input()) != 0)
        return rc;
    if ((rc = check_layout()) != 0)
        return rc;
    if ((rc = uncompress()) != 0)
        return rc;
    if ((rc = write_procpar()) != 0)
        return rc;
    // Only with a navigator does uncompress fill data_, which the correction works on.
    if (nav_flag_)
        phase_correction();
    if ((rc = write_output()) != 0)
        return rc;
    if ((rc = commit()) != 0)
        return rc;
    report(out, "\nECHOSORT finished successfully\n");
    return 0;
}

// The file header, procpar and the petable.
int EchoSort::read_input()
{
    int fd = ::open(fid_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report_sys(out, "Open", errno, "ECHOSORT: can't open input file %s.\n", fid_path_.c_str());
        return fail(ES_OPEN_FID);
    }
    // Only a regular file has a size to check the header against, and
    // nothing is allocated from an unchecked header.
    struct stat st;
    // fd is closed here by hand because it has not yet been passed to in_.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        report(out, "ECHOSORT: %s: not a regular file.\n", fid_path_.c_str());
        return fail(ES_BAD_HEAD);
    }
    // A failure with sys_errno 0 is a short read; syserr then prints in_'s own error text.
    if (in_.open_fd(fd, fid_path_, false) < 0) {
        syserr("read", in_.sys_errno(), in_.error());
        report(out, "ECHOSORT: can't open input file %s header.\n", fid_path_.c_str());
        return fail(ES_READ_HEAD);
    }
    head_ = in_.head();
    if (fid_is_processed(head_)) {
        report(out, "ECHOSORT: File already processed by ECHOSORT\n");
        return fail(ES_PROCESSED);
    }
    // An empty result means the header agrees with itself and with the file size. np counts
    // values, real and imaginary alternating, so it must be even.
    std::string bad = fid_check_head(head_, in_.file_size());
    if (bad.empty() && head_.np % 2 != 0)
        bad = strprintf("header field np (%d) is odd, not a count of complex points", head_.np);
    if (!bad.empty()) {
        report(out, "ECHOSORT: %s: %s.\n", fid_path_.c_str(), bad.c_str());
        return fail(ES_BAD_HEAD);
    }
    nh_ = fid_header_count(head_);

    if (procpar_read(procpar_path_, pp_) < 0) {
        report_sys(out, "Open", errno, "ECHOSORT: Can't open input procpar file %s/procpar.\n", dir_.c_str());
        return fail(ES_OPEN_PROCPAR);
    }
    bool have_nv = procpar_get_int(pp_, "nv ", nv_);
    // Each lookup reports whether its key was there. esp is optional at this point and stays 0
    // when absent, which matters only to the Wiener check in check_layout.
    bool have_ns = procpar_get_int(pp_, "ns 1", ns_);
    bool have_seqcon = procpar_get_string(pp_, "seqcon", seqcon_);
    bool have_petable = procpar_get_string(pp_, "petable ", petable_);
    procpar_get_real(pp_, "esp 3", esp_);
    // A name that does not yield an echo train length of at least 1 leaves named false; it is
    // refused below, after the values are printed.
    bool named = have_petable && es_petable_name(petable_, etl_, eff_echo_) && etl_ >= 1;
    if (named) {
        // Integer division; check_layout rejects an nv_ that is not a whole number of trains.
        nseg_ = nv_ / etl_;
        report(out, "ECHOSORT: The # of PE's are %d \n", nv_);
        report(out, "ECHOSORT: Data acquired with etl of %d \n", etl_);
        report(out, "ECHOSORT: Effective echo is %d \n", eff_echo_);
    }
    report(out, "ECHOSORT: Data acquired with esp = %lf\n", esp_);
    // te is eff_echo_ times esp_, e.g. echo 4 at esp 10 gives 40.
    report(out, "ECHOSORT: Data acquired with te = %lf\n", eff_echo_ * esp_);

    auto bad_param = [&](const char *what) {
        report(out, "ECHOSORT: %s: %s.\n", procpar_path_.c_str(), what);
        return fail(ES_BAD_PROCPAR);
    };
    if (!have_nv || nv_ < 1)
        return bad_param("nv is missing or not a positive integer");
    if (!have_ns || ns_ < 1)
        return bad_param("ns is missing or not a positive integer");
    if (!have_seqcon)
        return bad_param("seqcon is missing");
    if (!have_petable || petable_.empty())
        return bad_param("petable is missing");
    if (!named)
        return bad_param(strprintf("the petable name %s does not give the echo train length "
                                   "(a positive integer after its first underscore)",
                                   petable_.c_str())
                             .c_str());

    report(out, "\nECHOSORT: Reading petable\n");
    std::string table_path = es_tablib_dir() + "/" + petable_;
    int err = 0;
    size_t found = 0;
    // Asks for nv_ integers. On a parse shortfall err is 0, so syserr prints the count found
    // instead, e.g. 96 of 128 phase-encode steps.
    switch (petable_load(table_path, static_cast<size_t>(nv_), SIZE_MAX, 0, petable_steps_, err, found)) {
    case petable_step::ok:
        break;
    case petable_step::open:
        report_sys(out, "Open", err, "ECHOSORT: Can't open petable %s. Check your tablib.\n", petable_.c_str());
        return fail(ES_OPEN_PETABLE);
    case petable_step::read:
        report_sys(out, "fscanf", err, "ECHOSORT: %s length inconsistent with data.\n", petable_.c_str());
        return fail(ES_PETABLE_SHORT);
    case petable_step::parse:
        syserr("fscanf", 0, strprintf("%s: %zu of %d phase-encode steps", table_path.c_str(), found, nv_));
        report(out, "ECHOSORT: %s length inconsistent with data.\n", petable_.c_str());
        return fail(ES_PETABLE_SHORT);
    }
    // nav_flag_ is 1 when the first etl_ entries are all zero; the table is also shifted so that
    // its smallest entry is 0.
    nav_flag_ = es_petable_prepare(petable_steps_, etl_);
    report(out, "ECHOSORT: Navigator flag = %d.\n", nav_flag_);

    if (!seqcon_compressed(seqcon_, ns_)) {
        report(out, "ECHOSORT: Data acquired without compression...can't process \n");
        return fail(ES_NOT_COMPRESSED);
    }
    return 0;
}

// Everything the data must fit before any memory is sized from them.
int EchoSort::check_layout()
{
    auto mismatch = [&](const std::string &what) {
        report(out, "ECHOSORT: %s: %s.\n", fid_path_.c_str(), what.c_str());
        return fail(ES_DATA_MISMATCH);
    };
    // The name check ensures etl_ >= 1, so this cannot divide by zero. nv 136 with etl 8 passes
    // and, with a navigator, leaves nv_out_ at 128.
    if (nv_ % etl_ != 0)
        return mismatch(strprintf("nv %d is not a whole number of echo trains of %d echoes", nv_, etl_));
    nv_out_ = nv_ - etl_ * nav_flag_;
    if (nv_out_ < 1)
        return mismatch("the petable holds no echo train besides the navigator");
    // Every block must hold ns x nv traces, e.g. 680 for ns 5 and nv 136. The product is computed
    // in long long so it cannot wrap an int.
    long long traces = static_cast<long long>(ns_) * nv_;
    if (head_.ntraces != traces)
        return mismatch(strprintf("a block holds %d traces, procpar gives ns %d x nv %d = %lld", head_.ntraces, ns_,
                                  nv_, traces));
    int pp_np = 0;
    // np in procpar is optional and is compared only when present.
    if (procpar_get_int(pp_, "np ", pp_np) && pp_np != head_.np)
        return mismatch(strprintf("the header gives np %d, procpar %d", head_.np, pp_np));
    if (head_.nblocks < 1)
        return mismatch("the file holds no data blocks");
    // es_fse_cor transforms np/2 complex points per trace: np 512 gives 256 and passes, while np
    // 384 gives 192 and is refused.
    if (nav_flag_ && !is_pow2(head_.np / 2))
        return mismatch(strprintf("np/2 = %d is not a power of two, which the navigator correction needs",
                                  head_.np / 2));
    // Each output trace becomes its own block, and the block count must fit the int32 header
    // field.
    long long out_blocks = static_cast<long long>(head_.nblocks) * ns_ * nv_out_;
    if (out_blocks > INT32_MAX)
        return mismatch(strprintf("%lld output traces do not fit a file header", out_blocks));
    // Bounds the widened data (one int32 per value) before uncompress sizes any buffer from these
    // fields.
    unsigned long long values =
        static_cast<unsigned long long>(head_.nblocks) * static_cast<unsigned long long>(head_.ntraces) *
        static_cast<unsigned long long>(head_.np);
    if (values > SIZE_MAX / sizeof(int32_t))
        return mismatch("the data do not fit the address space");
    // !(esp_ > 0) also refuses a NaN esp.
    if (opt_.wiener == 1 && nav_flag_ && !(esp_ > 0)) {
        report(out, "ECHOSORT: %s: esp is missing or not positive; the Wiener filter needs it.\n",
               procpar_path_.c_str());
        return fail(ES_BAD_PROCPAR);
    }
    // The navigator train maps to no line and is skipped. Entries are already >= 0, so only the
    // upper bound is checked.
    for (int g = nav_flag_; g < nseg_; g++)
        for (int e = 0; e < etl_; e++) {
            int step = petable_steps_[static_cast<size_t>(g * etl_ + e)];
            if (step >= nv_out_) {
                report(out, "ECHOSORT: petable %s: echo %d of train %d goes to line %d, beyond the %d lines.\n",
                       petable_.c_str(), e + 1, g + 1, step, nv_out_);
                return fail(ES_PETABLE_RANGE);
            }
        }
    return 0;
}

// Reads the blocks. With a navigator train the traces are spread out and
// widened at once (trace g*ns*etl + s*etl + e of block b becomes trace
// e + g*etl + s*nv + b*ns*nv), since the phase correction works on them;
// otherwise the blocks stay as stored, and each trace is widened when it
// is written, which halves the memory and the copying of 16-bit data.
int EchoSort::uncompress()
{
    report(out, "\nECHOSORT: Reading data\n");
    // tbytes is one stored trace in bytes, and block_data is one block's traces without its
    // header.
    const size_t np = static_cast<size_t>(head_.np);
    const size_t tbytes = static_cast<size_t>(head_.tbytes);
    const size_t block_data = static_cast<size_t>(head_.ntraces) * tbytes;
    const size_t nblocks = static_cast<size_t>(head_.nblocks);
    std::unique_ptr<unsigned char[]> block;
    // new (std::nothrow) yields null instead of throwing, so a failed allocation takes the
    // ES_MALLOC path below. With a navigator, one block buffer is reused for every block.
    if (nav_flag_) {
        data_.reset(new (std::nothrow) int32_t[nblocks * static_cast<size_t>(head_.ntraces) * np]);
        block.reset(new (std::nothrow) unsigned char[block_data]);
    } else {
        raw_.reset(new (std::nothrow) unsigned char[nblocks * block_data]);
    }
    if (nav_flag_ ? (!data_ || !block) : !raw_) {
        report_sys(out, "malloc", ENOMEM,
                   "ECHOSORT: uncompression routine: unable to malloc space for input data.\n");
        return fail(ES_MALLOC);
    }
    report(out, "ECHOSORT: Uncompressing data \n");
    const size_t ns = static_cast<size_t>(ns_), nv = static_cast<size_t>(nv_), etl = static_cast<size_t>(etl_);
    for (size_t b = 0; b < nblocks; b++) {
        unsigned char *dst_block = nav_flag_ ? block.get() : raw_.get() + b * block_data;
        // Any result other than 1 is a failure; failed_part tells a short block header from short
        // trace data.
        if (in_.read_block_into(block_header_, dst_block, &second_header_) != 1) {
            syserr("read", in_.sys_errno(), in_.error());
            if (in_.failed_part() == fid_part::block_header) {
                report(out, "ECHOSORT: unable to read data block headers.\n");
                return fail(ES_READ_BLOCKHEAD);
            }
            report(out, "ECHOSORT: uncompression routine: Error reading original data block #%d! \n",
                   block_header_.index);
            return fail(ES_READ_BLOCK);
        }
        re_dc_corr_ = block_header_.lvl;
        im_dc_corr_ = block_header_.tlt;
        if (b == 0)
            report(out, "ECHOSORT: DC offsets %f, %f\n", re_dc_corr_, im_dc_corr_);
        if (!nav_flag_)
            continue;
        // Example with ns 2, etl 4 and nv 8: stored trace g 1, s 0, e 2 is t = 8 + 0 + 2 = 10, and
        // it lands at 2 + 4 = 6. Each slice thus holds its nv traces contiguously in echo order g
        // * etl + e, the navigator train first.
        for (size_t g = 0; g < static_cast<size_t>(nseg_); g++)
            for (size_t s = 0; s < ns; s++)
                for (size_t e = 0; e < etl; e++) {
                    size_t t = g * ns * etl + s * etl + e;
                    size_t dst = e + g * etl + s * nv + b * ns * nv;
                    // Widens each stored value of ebytes bytes to int32.
                    fid_load_values(block.get() + t * tbytes, data_.get() + dst * np, np, head_.ebytes);
                }
    }
    return 0;
}

int EchoSort::write_procpar()
{
    // procpar is read again here rather than reusing pp_. The new file keeps the old permission
    // bits, or 0644 when stat fails. step names the failing stage, and "open" is told apart from
    // write failures.
    ProcparText pp;
    if (procpar_read(procpar_path_, pp) < 0) {
        report_sys(out, "Open", errno, "ECHOSORT: Can't open input procpar file %s.\n", procpar_path_.c_str());
        return fail(ES_OPEN_PROCPAR_RW);
    }
    std::string text = es_rewrite_procpar(pp, nv_, ns_, etl_, nav_flag_);
    struct stat st;
    mode_t mode = ::stat(procpar_path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const char *step = "";
    if (procpar_write_file(procpar_new_path_, text, mode, &step) < 0) {
        if (std::strcmp(step, "open") == 0) {
            report_sys(out, "Open", errno, "ECHOSORT: Can't open output procpar file %s.\n",
                       procpar_new_path_.c_str());
            return fail(ES_OPEN_PROCPAR_NEW);
        }
        report_sys(out, "write", errno, "ECHOSORT: unable to write output procpar file %s.\n",
                   procpar_new_path_.c_str());
        return fail(ES_WRITE_PROCPAR_NEW);
    }
    // From here on, the destructor removes procpar.new unless commit moves it.
    procpar_new_made_ = true;
    return 0;
}

void EchoSort::phase_correction()
{
    const int nvol = head_.nblocks;
    report(out, "\nFSE_COR: Starting PHASE CORRECTION...\n");
    report(out, "FSE_COR: nblock: %d ntrace: %d  np: %d \n", head_.nblocks, head_.ntraces, head_.np);
    report(out, "FSE_PHASE_COR: nv: %d nvol: %d  nslices: %d \n", nv_, nvol, ns_);
    report(out, "FSE_PHASE_COR: %d slices to process\n", nvol * ns_);
    es_fse_cor_params p;
    p.np = head_.np;
    p.etl = etl_;
    p.nseg = nseg_;
    p.eff_echo = eff_echo_;
    p.esp = esp_;
    p.wiener = opt_.wiener == 1;
    p.alpha = opt_.alpha;
    // With 32-bit stored data the corrected values are written back unscaled; otherwise es_fse_cor
    // multiplies them by 1/(np/2) and rounds.
    p.keep_factor = head_.ebytes == 4;
    const size_t np = static_cast<size_t>(head_.np), nv = static_cast<size_t>(nv_);
    for (int v = 0; v < nvol; v++) {
        report(out, "FSE_COR: Correcting volume %d \n", v + 1);
        for (int s = 0; s < ns_; s++) {
            // Slices lie one after another in data_, nv traces each, as uncompress laid them out:
            // with nv 136 and ns 5, volume index 1, slice index 2 starts at trace (5 + 2) x 136 =
            // 952. The T2 that es_fse_cor returns is not used here.
            size_t first = (static_cast<size_t>(v) * static_cast<size_t>(ns_) + static_cast<size_t>(s)) * nv;
            es_fse_cor(data_.get() + first * np, p, s + 1, out);
        }
    }
}

// Resort, DC correction, Fermi filter and narrowing, trace by trace, into
// echosort.temp.
int EchoSort::write_output()
{
    report(out, "\nECHOSORT: RESORTING PE ORDER (tabc)...\n");
    // The acquired echo of each output line; a later echo for the same line wins.
    std::vector<int> line_src(static_cast<size_t>(nv_out_), -1);
    // Starting g at nav_flag_ leaves the navigator train out; -1 marks a line that no echo fills.
    for (int g = nav_flag_; g < nseg_; g++)
        for (int e = 0; e < etl_; e++)
            line_src[static_cast<size_t>(petable_steps_[static_cast<size_t>(g * etl_ + e)])] = g * etl_ + e;
    int empty = 0;
    for (int s : line_src)
        empty += s < 0;
    if (empty > 0)
        report(out, "ECHOSORT: %d phase-encode lines hold no echo of the petable; they are written as zeros.\n",
               empty);

    report(out, "\nECHOSORT: DOING A DC CORRECTION...\n");
    std::vector<double> fermi;
    if (opt_.fermi == 1) {
        report(out, "\nECHOSORT: Generating FERMI FILTER...\n");
        // One row of np/2 weights per output line.
        fermi = es_fermi_table(nv_out_, head_.np);
        report(out, "\nECHOSORT: Applying FERMI FILTER...\n");
    }
    report(out, "ECHOSORT: Shifting data into short words.\n");
    report(out, "\nECHOSORT: Writing data to file \n");

    // check_layout already bounded this count to the int32 range.
    const int32_t out_blocks = head_.nblocks * ns_ * nv_out_;
    datafilehead oh = fid_processed_head(head_, out_blocks);
    // Each output block holds one trace and its nh_ headers.
    oh.bbytes = oh.tbytes + static_cast<int32_t>(BLOCKHEAD_SIZE) * nh_;
    if (out_.create(temp_path_, oh, true, 0755) < 0) {
        report_sys(out, "open", out_.sys_errno(), "ECHOSORT: unable to open output file %s.\n", temp_path_.c_str());
        return fail(ES_OPEN_OUTPUT);
    }
    temp_made_ = true;
    auto write_failed = [&]() {
        report_sys(out, "write", out_.sys_errno(),
                   out_.failed_part() == fid_part::file_header ? "ECHOSORT: unable to write main output data header.\n"
                                                               : "ECHOSORT: unable to write data block.\n");
        return fail(out_.failed_part() == fid_part::file_header ? ES_WRITE_MAINHEAD : ES_WRITE_DATA);
    };

    const size_t np = static_cast<size_t>(head_.np);
    std::vector<int32_t> scratch(np, 0);
    const size_t etl = static_cast<size_t>(etl_), tbytes = static_cast<size_t>(head_.tbytes);
    const size_t block_data = static_cast<size_t>(head_.ntraces) * tbytes;
    // Every written block repeats the last input block header, with the DC offsets lvl and tlt
    // cleared.
    datablockhead bh = block_header_;
    bh.lvl = 0.0f;
    bh.tlt = 0.0f;
    const hypercmplxbhead *bh2 = nh_ == 2 ? &second_header_ : nullptr;
    const size_t ns = static_cast<size_t>(ns_), nv = static_cast<size_t>(nv_), cols = np / 2;
    // 16-bit values survive widening and narrowing unchanged, so a stored
    // trace that no correction changes is copied as it stands. The DC
    // correction changes nothing when both offsets are exactly 0.
    const bool dc_zero = (!std::isfinite(re_dc_corr_) || re_dc_corr_ == 0.0) &&
                         (!std::isfinite(im_dc_corr_) || im_dc_corr_ == 0.0);
    // copy_even holds on the no-navigator path for 16-bit data without a Fermi filter. Odd lines
    // also get the DC correction, so they are copied only when both offsets count as zero; a
    // non-finite offset counts as zero because es_dc_correct ignores it.
    const bool copy_even = !data_ && head_.ebytes == 2 && fermi.empty();
    const bool copy_odd = copy_even && dc_zero;
    for (int p = 0; p < nv_out_; p++) {
        int src = line_src[static_cast<size_t>(p)];
        for (int32_t b = 0; b < head_.nblocks; b++)
            for (size_t s = 0; s < ns; s++) {
                if (src >= 0 && (p % 2 == 1 ? copy_odd : copy_even)) {
                    size_t g = static_cast<size_t>(src) / etl, e = static_cast<size_t>(src) % etl;
                    const unsigned char *stored =
                        raw_.get() + static_cast<size_t>(b) * block_data + (g * ns * etl + s * etl + e) * tbytes;
                    if (out_.write_block_raw(bh, std::span<const unsigned char>(stored, tbytes), bh2) < 0)
                        return write_failed();
                    continue;
                }
                // Each acquired echo feeds one line only, so the corrections
                // may work on the held data in place.
                int32_t *tr = scratch.data();
                // scratch may still hold the previous trace, so a line without an echo is zeroed
                // explicitly.
                if (src < 0) {
                    std::fill(scratch.begin(), scratch.end(), 0);
                } else if (data_) {
                    // Echo src of slice s in block b, in the layout uncompress built.
                    size_t t = static_cast<size_t>(src) + s * nv + static_cast<size_t>(b) * ns * nv;
                    tr = data_.get() + t * np;
                } else {
                    // Echo e of train g is trace g*ns*etl + s*etl + e of the stored block.
                    size_t g = static_cast<size_t>(src) / etl, e = static_cast<size_t>(src) % etl;
                    fid_load_values(raw_.get() + static_cast<size_t>(b) * block_data +
                                        (g * ns * etl + s * etl + e) * tbytes,
                                    scratch.data(), np, head_.ebytes);
                }
                std::span<int32_t> trace(tr, np);
                if (p % 2 == 1)
                    es_dc_correct(trace, re_dc_corr_, im_dc_corr_);
                if (!fermi.empty())
                    es_fermi_apply(trace, std::span<const double>(fermi.data() + static_cast<size_t>(p) * cols, cols));
                if (out_.write_block(bh, trace, bh2) < 0)
                    return write_failed();
            }
    }
    // Data are flushed before the buffers are freed and both files closed; a failing sync is
    // reported as a data write failure.
    if (out_.sync() < 0)
        return write_failed();
    data_.reset();
    raw_.reset();
    if (in_.close_checked() < 0) {
        report_sys(out, "close", errno, "ECHOSORT: problems closing input file.\n");
        return fail(ES_CLOSE_INPUT);
    }
    if (out_.close() < 0) {
        report_sys(out, "close", out_.sys_errno(), "ECHOSORT: problems closing output file.\n");
        return fail(ES_CLOSE_OUTPUT);
    }
    return 0;
}

// fid and procpar are replaced together; the old ones stay as fid.orig
// and procpar.orig. A failure leaves both as they were.
int EchoSort::commit()
{
    const std::string fid_orig = fid_path_ + ".orig", procpar_orig = procpar_path_ + ".orig";
    std::vector<file_swap> swaps = {
        {temp_path_, fid_path_, fid_orig},
        {procpar_new_path_, procpar_path_, procpar_orig},
    };
    std::string failed;
    // errno is saved at once, before any later call can change it. Unless the swaps were undone,
    // the files have moved, so the flags are cleared to keep the destructor off them.
    swap_result r = commit_swaps_or_undo(swaps, &failed);
    int err = errno;
    if (r != swap_result::undone)
        temp_made_ = procpar_new_made_ = false;
    if (r == swap_result::done)
        return 0;
    // Both files are in place, but the directory flush failed, so the run still ends with an error
    // status.
    if (r == swap_result::not_flushed) {
        report_sys(out, "fsync", err, "ECHOSORT: the new fid and procpar are in place, but %s was not flushed to disk.\n",
                   failed.c_str());
        return fail(ES_SYNC_DIR);
    }
    // failed names the path whose step failed, which picks the message and status: fid.orig, the
    // fid itself, or else a procpar step, reported as cp for procpar.orig and as mv otherwise.
    if (failed == fid_orig) {
        report_sys(out, "rename", err, "ECHOSORT: unable to rename original fid file.\n");
        return fail(ES_RENAME_FID);
    }
    if (failed == fid_path_) {
        report_sys(out, "rename", err, "ECHOSORT: unable to rename new fid file.\n");
        return fail(ES_RENAME_NEW);
    }
    report_sys(out, failed == procpar_orig ? "cp" : "mv", err,
               "ECHOSORT: unable to replace %s (the old one kept as procpar.orig).\n", procpar_path_.c_str());
    return fail(ES_REPLACE_PROCPAR);
}

} // namespace

int echosort_main(int argc, char **argv)
{
    // The run object lives on the stack, so its destructor cleans up on every return path.
    EchoSort run;
    return run.run(argc, argv);
}
