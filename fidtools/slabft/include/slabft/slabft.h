// slabft: Fourier transform of multi-slab 3-D data along the slab direction.
// Every partition-encode step becomes one slice; procpar is rewritten so that
// the host reconstructs the result as a stack of 2-D slices.
//
// Two builds share this code: build A (slabft) and the earlier build B
// (slabft_b). What differs between them is one slabft_build record of
// explicit settings; the run itself is the same function.
#pragma once

#include "formats/procpar.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// ------------------------------------------------------------ the builds

enum class slab_dc_mode {
    HeaderWhenOddNt,   // lvl/tlt of block header 0, subtracted when nt is odd
    MeasuredAlways,    // measured from the trace ends, always subtracted
};

enum class slab_procpar_mode {
    Full,      // the whole table (build A)
    Reduced,   // celem, arrayelem, arraydim, array, nv, ns, ni, pss (build B)
};

struct slabft_build {
    const char *name;            // "slabft", "slabft_b"
    bool read_nt;                // nt is read (and printed)
    bool keys_with_space;        // "nv2 " and "lpe2 " (else "nv2", "lpe2")
    bool zero_fill;              // the slab size goes up to a power of two
    bool descending_positions;   // pss + lpe2/2 - (i+1) step, else ascending centres
    slab_dc_mode dc;
    float ramp_sign;             // +1: theta = +2 pi pss/lpe2 (z - n/2); -1: the opposite
    slab_procpar_mode procpar;
    bool headers_as_read;        // output block headers unchanged (else DC fields 0, extra ones numbered)
};

extern const slabft_build slabft_build_a;
extern const slabft_build slabft_build_b;

// The whole program for one build: returns the exit status.
int slabft_main(const slabft_build &b, int argc, char **argv);

// ------------------------------------------------------------ exit reasons

enum slab_reason {
    SLAB_OK,
    SLAB_USAGE,
    SLAB_ACCESS,          // the directory is not readable
    SLAB_OPEN_PROCPAR,    // procpar does not open
    SLAB_OPEN_FID,
    SLAB_READ,            // header, block header or data read short
    SLAB_BAD_PARAMS,      // parameters the transform cannot work with
    SLAB_BAD_FID,         // a fid header that does not fit the file or the parameters
    SLAB_ALL_ZERO,        // nothing to scale: every value is 0
    SLAB_MALLOC,
    SLAB_WRITE,           // the new procpar or fid cannot be written
    SLAB_REPLACE,         // the new files cannot be moved into place
    SLAB_REASON_COUNT
};

struct slab_exit_entry {
    slab_reason reason;
    int status;
    const char *what;
};

// One line per reason, in the order of slab_reason.
extern const slab_exit_entry slab_exit_table[SLAB_REASON_COUNT];
int slab_status(slab_reason r);

// ------------------------------------------------------------ parameters

struct slab_params {
    int nt = 0, nv2 = 0, nv = 0, ni = 0;
    float lpe2 = 0, lpe = 0, pss = 0, thk = 0;
};

// Reads the parameters with the build's keys, walking the file as the
// rewrite pass does (the line after a value line is tested against the
// later keys only).
slab_params slab_read_params(const ProcparText &pp, const slabft_build &b);

// The zero-filled slab size: nv2 when it is 16, 32, 64, 128 or 256; else the
// smallest of those not below nv2; above 256 nv2 itself. Without zero
// filling, nv2. Returns 0 where no power of two results (nv2 < 1, or above
// 256 and not a power of two).
int slab_nv2out(int nv2, bool zero_fill);

// The nv2out slice positions (cm).
std::vector<float> slab_positions(const slab_params &p, int nv2out, bool descending);

// Windows and ramp.
std::vector<double> slab_window(int nv2out);
// nv rows of np/2 columns; cells the construction does not reach stay 0.
std::vector<double> slab_inplane_window(int nv, int np);
void slab_ramp(float pss, float lpe2, int nv2out, float sign, std::vector<float> &sin_t, std::vector<float> &cos_t);

// The rewritten procpar. nv2 is the slab size read, nv2out the output size,
// nelem the arrayed elements other than slices.
std::string slab_rewrite_procpar(const ProcparText &pp, const slabft_build &b, const slab_params &p,
                                 int nv2out, int nelem, std::span<const float> positions);

// ------------------------------------------------------------ data steps

// The transform of the whole array held as [y < nv][e < nelem][z < nv2out][np].
void slab_transform(float *data, int nv, int nelem, int nv2out, int np, std::span<const double> swin,
                    std::span<const double> iwin, std::span<const float> sin_t, std::span<const float> cos_t);

// The largest absolute value.
float slab_max_abs(std::span<const float> data);
// A value scaled so that largest maps to full (32767 or 2147483647),
// truncated toward zero; the largest itself maps to +-full exactly.
int32_t slab_scale_value(float v, float largest, double full);
