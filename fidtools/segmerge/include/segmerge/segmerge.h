// segmerge: segmented echo-planar data acquired in compressed form, rewritten
// in place as one trace per block in phase-encode order, with the phase of
// the reference volume removed and the segments equalised from their
// navigator echoes.
//
// The program is segmerge_main; the pieces below are its testable steps.
#pragma once

#include "formats/fid.h"
#include "formats/procpar.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ------------------------------------------------------------------ exits

// Every way segmerge ends, with its status. Several conditions share a status
// (the classes of the original tool); tests refer to this table.
enum class seg_exit {
    ok,
    usage,              // no argument
    processed,          // the processed mark is set
    not_compressed,     // seqcon does not describe compressed loops
    fid_open,           // <dir>/fid does not open
    bad_argument,       // an optional argument is not an integer, or too many
    header_short,       // the file header cannot be read whole
    bad_header,         // header fields that do not fit the data
    petable_short,      // fewer than nv integers in the petable
    petable_bad,        // petable name or entries that do not fit the data
    procpar_open,       // procpar does not open (first read)
    petable_open,       // the petable does not open
    no_memory,          // the data cannot be held in memory
    rewrite_in_open,    // procpar does not open for the rewrite
    rewrite_out_open,   // procpar.new cannot be written
    procpar_values,     // nv, ns or petable missing or unusable
    block_header_short, // a block header cannot be read whole
    block_write,        // an output block cannot be written
    block_data_short,   // the data of a block cannot be read whole
    input_close,        // closing the input fails
    temp_open,          // segmerge.temp does not open
    header_write,       // the output file header cannot be written
    listing_write,      // the navigator listing file cannot be written
    output_close,       // closing (flushing) the output fails
    rename_fid,         // fid cannot be kept as fid.orig
    rename_new,         // segmerge.temp cannot become fid
    procpar_replace,    // procpar.new cannot become procpar
};

struct seg_exit_row {
    seg_exit what;
    int status;
    const char *reason;
};

// The whole table, one row per seg_exit value, in enum order.
const std::vector<seg_exit_row> &seg_exit_table();
int seg_status(seg_exit what);

// ------------------------------------------------------------------ options

struct seg_options {
    std::string dir;
    int mag_cor = 1;
    int phase_cor = 1;
    int dc_cor = 0;
    int print_nav = 0;
    int slice = 1; // from 1
};

// ------------------------------------------------------------------ petable

// The segment count carried by a petable name: the digit before a final "k"
// ("epi64_4k" gives 4); 1 for a name that does not end in "k". Returns -1 for
// a name that ends in "k" without a digit from 1 to 9 before it.
int seg_nseg_from_name(std::string_view name);

// Reads a petable: the first line (at most 99 characters of it) is skipped,
// then integers are read one after the other, as a "%d" conversion does, up to
// want of them. Returns the number read (less than want when the text ends or
// holds something else first).
int seg_parse_petable(std::string_view text, int want, std::vector<int> &out);

// The smallest of 0 and the entries (without navigators), or of 0 and the
// entries that are not the first line of a segment (with navigators).
int seg_petable_min(const std::vector<int> &tab, int nv, int nseg, int nav);

// Checks that the imaging lines of the 0-based table fill the nv_out output
// lines exactly once. Returns an empty string, or what is wrong.
std::string seg_check_petable(const std::vector<int> &tab, int nv, int nseg, int nav);

// ------------------------------------------------------------------ procpar

struct seg_rewrite_values {
    int nv = 0;   // lines per slice as acquired, navigators included
    int ns = 0;
    int nseg = 1;
    int nav = 0;
};

// The rewrite table of segmerge, in its order (seqcon, ns, pss, ni, nf,
// celem, arrayelem, arraydim, array).
std::vector<pp_rewrite_key> seg_rewrite_keys(const seg_rewrite_values &v);

// ------------------------------------------------------------------ data

// The data set in memory: traces of np int32 values, trace
// l + g*nv/nseg + s*nv + b*ns*nv for line l of segment g, slice s, block b.
struct seg_data {
    int nblocks = 0;
    int ns = 0;
    int nv = 0;
    int nseg = 1;
    int np = 0;
    std::vector<int32_t> v;

    size_t lines_per_seg() const { return static_cast<size_t>(nv / nseg); }
    size_t trace_index(int b, int s, int g, int l) const
    {
        return static_cast<size_t>(l) + static_cast<size_t>(g) * lines_per_seg() +
               static_cast<size_t>(s) * static_cast<size_t>(nv) +
               static_cast<size_t>(b) * static_cast<size_t>(ns) * static_cast<size_t>(nv);
    }
    int32_t *trace(size_t t) { return v.data() + t * static_cast<size_t>(np); }
    const int32_t *trace(size_t t) const { return v.data() + t * static_cast<size_t>(np); }
};

// Spreads one block (ns*nv traces of np values, as stored) into the data set:
// the source trace is l + g*nv/nseg + s*nv, or with interleaved slices
// (intlv "y") l + g*nv*ns/nseg + s*nv/nseg; odd lines have their complex
// points reversed.
void seg_uncompress_block(seg_data &d, int block, const int32_t *src, bool interleaved);

// Reverses the order of the np/2 complex points of a trace.
void seg_reverse_trace(int32_t *t, int np);

// A float value stored back: truncated toward zero, held to the int32 range
// (NaN gives 0).
inline int32_t seg_to_int(double x)
{
    if (x > -2147483649.0 && x < 2147483648.0)
        return static_cast<int32_t>(x); // truncates toward zero
    if (x != x)
        return 0;
    return x > 0 ? INT32_MAX : INT32_MIN;
}

// Removes the phase of volume 0 from every volume, line by line, slice s.
void seg_epi_phase_cor(seg_data &d, int s);

// Subtracts the mean of the first and last four complex points of every
// trace from every value. Returns the two means.
void seg_dc_cor(seg_data &d, double &re_mean, double &im_mean);

// One navigator listing line: volume (from 0), segment (from 1), and the
// navigator's spectrum at its centre point.
struct seg_listing_row {
    int volume = 0;
    int segment = 0;
    double mag = 0, phase = 0, re = 0, im = 0;
};
std::string seg_listing_line(const seg_listing_row &r);
// Reads a listing file's text; returns the number of lines read, or -1 with
// *bad (if given) naming the first line that does not parse.
int seg_parse_listing(std::string_view text, std::vector<seg_listing_row> &rows, std::string *bad = nullptr);

// Equalises magnitude (and, with phase_cor, phase) of the segments of block
// b, slice s from their navigators (line 0 of each segment). When listing is
// given, the navigator of each segment is appended to it.
void seg_nav_cor(seg_data &d, int b, int s, bool phase_cor, std::vector<seg_listing_row> *listing);

// The output order: for output trace (p*nblocks + b)*ns + s the data trace it
// takes, p = tab[l + g*nv/nseg] over the imaging lines (l from nav).
std::vector<size_t> seg_output_order(const seg_data &d, const std::vector<int> &tab, int nav);

// ------------------------------------------------------------------ program

// The home directory whose zeltsys/tablib holds the petables: that of the
// password database entry of the real user.
std::string seg_home_dir();

int segmerge_main(int argc, char **argv);
