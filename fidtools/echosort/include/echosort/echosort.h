// echosort: turns the compressed data of a fast-spin-echo acquisition into
// an ordinary fid of one trace per block, in phase-encode order, with the
// navigator phase correction, the DC correction of odd lines and the
// optional Fermi filter. The program's main is echosort_main; the pieces
// below are its steps, callable on their own.
#pragma once

#include "common/report.h"
#include "formats/procpar.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The whole program: returns the exit status (it never calls exit()).
int echosort_main(int argc, char **argv);

// ------------------------------------------------------------ exit reasons

enum es_reason {
    ES_OK,
    ES_USAGE,              // no argument
    ES_BAD_ARGUMENT,       // an optional argument that is not a number
    ES_NO_FID_FILE,        // neither <input>/fid nor <input>.fid/fid opens
    ES_OPEN_FID,
    ES_READ_HEAD,
    ES_PROCESSED,
    ES_BAD_HEAD,           // header fields that contradict each other or the file size
    ES_OPEN_PROCPAR,
    ES_BAD_PROCPAR,        // a parameter echosort needs is missing or unusable
    ES_OPEN_PETABLE,
    ES_PETABLE_SHORT,
    ES_PETABLE_RANGE,      // a phase-encode step outside the lines of the output
    ES_NOT_COMPRESSED,
    ES_DATA_MISMATCH,      // the fid does not hold the traces procpar and the petable describe
    ES_MALLOC,
    ES_READ_BLOCKHEAD,
    ES_READ_BLOCK,
    ES_OPEN_PROCPAR_RW,
    ES_OPEN_PROCPAR_NEW,
    ES_WRITE_PROCPAR_NEW,
    ES_OPEN_OUTPUT,
    ES_WRITE_MAINHEAD,
    ES_WRITE_BLOCKHEAD,
    ES_WRITE_DATA,
    ES_CLOSE_INPUT,
    ES_CLOSE_OUTPUT,
    ES_RENAME_FID,
    ES_RENAME_NEW,
    ES_REPLACE_PROCPAR,
    ES_SYNC_DIR,
    ES_REASON_COUNT
};

// Status ES_STATUS_ARGC stands for the count of command-line words.
inline constexpr int ES_STATUS_ARGC = -1;

struct es_exit_entry {
    es_reason reason;
    int status;
    const char *what;
};

// One line per exit reason, in the order of es_reason.
extern const es_exit_entry es_exit_table[ES_REASON_COUNT];

// The status of a reason (argc is used for ES_NO_FID_FILE).
int es_status(es_reason r, int argc = 0);

// ------------------------------------------------------------ arguments

struct es_options {
    std::string input;
    int fermi = 0;         // 1: Fermi filter
    int wiener = 0;        // 1: Wiener filter in the phase correction
    double alpha = 0.10;   // noise power estimate of the Wiener filter
};

// Reads the command line. Missing optional arguments keep the defaults of
// a command line with the input alone. Returns ES_OK, ES_USAGE or
// ES_BAD_ARGUMENT (with *bad naming the argument).
es_reason es_parse_args(int argc, char **argv, es_options &o, std::string *bad);

extern const char *const es_usage_text;

// ------------------------------------------------------------ petable

// etl is the integer after the first underscore of the name, eff_echo the
// integer after the last ("base_8_4": 8 and 4). False when the name holds
// no underscore or no number after it.
bool es_petable_name(std::string_view name, int &etl, int &eff_echo);

// The directory of the tables: $zeltsystem/tablib, or /zelt/tablib.
std::string es_tablib_dir();

// Parses a petable: the first line is skipped, then whitespace-separated
// integers follow. Reads at most want integers into table; returns how many
// it found (fewer than want when the text ends or holds something else).
size_t es_petable_parse(std::string_view text, size_t want, std::vector<int> &table);

// Makes the entries 0-based: subtracts the smallest entry (taken as 0 when
// all are positive). Returns the navigator flag: 1 when the first etl
// entries are all 0 before the subtraction.
int es_petable_prepare(std::vector<int> &table, int etl);

// ------------------------------------------------------------ procpar

// The rewritten procpar for the new layout. nv is the value read from
// procpar (the navigator train included).
std::string es_rewrite_procpar(const ProcparText &pp, int nv, int ns, int etl, int nav_flag);

// ------------------------------------------------------------ corrections

// float -> int32 truncated toward zero, saturated at the int32 range (NaN: 0).
inline int32_t es_trunc_i32(double v)
{
    if (v != v)
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// DC correction of one trace of an odd phase-encode line: each value plus
// twice the DC offset of its channel, through single precision, truncated
// toward zero and held within int32. An offset that is not finite adds 0.
void es_dc_correct(std::span<int32_t> trace, double re_dc, double im_dc);

// The Fermi table for nv lines and np values (np/2 complex points): a row of
// np/2 weights per line. Cells the construction does not reach (the last
// line or point of an odd size) stay 0.
std::vector<double> es_fermi_table(int nv, int np);

// Multiplies both values of each point by its weight (0 ... 1, as the
// table holds), truncated toward zero.
void es_fermi_apply(std::span<int32_t> trace, std::span<const double> row);

struct es_fse_cor_params {
    int np = 0;          // values per trace
    int etl = 0;
    int nseg = 0;        // echo trains per slice, the navigator train included
    int eff_echo = 0;
    double esp = 0;      // echo spacing, s
    bool wiener = false;
    double alpha = 0.10;
    // The way back is not divided by the point count, so 32-bit data come
    // out multiplied by np/2, as they always have. 16-bit data cannot hold
    // that factor (their values would wrap when narrowed), so for them the
    // round trip is divided by the point count instead.
    bool keep_factor = false;
};

// Navigator phase correction of one slice of one volume: slice holds the
// nseg * etl traces of the slice in acquisition order (train 0, the
// navigator, first). Every echo of the imaging trains gets the phase of its
// navigator echo removed along the read direction. With the Wiener filter
// the T2 line goes to out (FSE_COR: T2 = ...); slice_number counts from 1.
// Returns the T2 estimate in ms (0 without the filter or without a fit).
double es_fse_cor(int32_t *slice, const es_fse_cor_params &p, int slice_number, const reporter &out);
