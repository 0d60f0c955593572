// spiralgen: spiral raw data and the 24-line header from a known phantom.
//
// The phantom is a set of ellipses in the plane (cm, centred in the field of
// view) with a smooth phase and an optional off-resonance plane. Each sample
// is the analytic Fourier transform of the ellipses at the position the
// trajectory design gives that sample, with the off-resonance and phase
// terms folded into the exact shifts they cause, then quantised to 16-bit
// big-endian I/Q in the 2D layout (repetition, slice, echo, interleave) or
// the 3D layout (a skipped header, then the kz-interleaved views).
//
// Conventions (those the reconstruction assumes):
//  * sample = sum over the object of f(x, y) exp(-2 pi i (kx x + ky y)),
//    k in cycles/cm, k = K / (2 gfov) with K the trajectory position in
//    cells of the two-fold oversampled grid;
//  * an off-resonance of f Hz advances the phase by +2 pi f t, t counted
//    from the start of the readout plus the echo's time shift; the echo pair
//    of a field map has echo 1 mapdt microseconds after echo 2 (the header's
//    mapdt is the first echo's time minus the second's);
//  * the receiver offset frcvr adds +2 pi frcvr t along the readout;
//  * 3D: plane z (0 .. nzp-1) holds the 2D phantom times plane_scale(z);
//    kz step j carries sum_z plane_scale(z) exp(-2 pi i (j-nzp/2)(z-nzp/2)/nzp).
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

struct sg_ellipse {
    double x0 = 0, y0 = 0;    // centre, cm
    double a = 1, b = 1;      // semi-axes, cm
    double angle = 0;         // rotation of the a axis from x, degrees
    double value = 1;         // intensity added inside
};

struct spiralgen_spec {
    // Header values.
    int nslc = 1, necho = 1, nsamp = 0, nl = 8, reps = 1, rawimsize = 64;
    int imrot = 0, imtran = 1;
    double xoff = 0, yoff = 0, dts = 4.0;
    int bmapflag = 0;
    double mapdt = 0, gfov = 24.0;
    int N = 0;                // 0: rawimsize
    int recotype = 1;
    double gamp = 4.0, gslew = 150.0;
    int bline = 0;
    double frcvr = 0;
    int etl = 1, zres = 1, zpat = 0;
    double B0 = 15000.0;

    // Phantom.
    std::vector<sg_ellipse> ellipses;   // empty: the default phantom
    double phase0 = 0;                  // constant phase, rad
    double phasex = 0, phasey = 0;      // linear phase, rad/cm
    double f0 = 0, fx = 0, fy = 0;      // off-resonance: Hz, Hz/cm, Hz/cm
    double drift = 0;                   // per-view phase drift: uniform in [-drift, drift] rad
    double dc_re = 0, dc_im = 0;        // receiver offset added to every sample
    double noise = 0;                   // standard deviation, integer units
    uint32_t seed = 1;
    double peak = 12000;                // bound of the sample magnitude, integer units
    int extra_rep = 0;                  // from this repetition on (1-based) a small extra ellipse
};

// The default phantom: a few ellipses of different intensities inside 80%
// of the field of view gfov.
std::vector<sg_ellipse> sg_default_phantom(double gfov);

// The extra ellipse of extra_rep.
sg_ellipse sg_extra_ellipse(double gfov);

// Analytic Fourier transform of the ellipses at k (cycles/cm).
std::complex<double> sg_ellipse_ft(const std::vector<sg_ellipse> &e, double kx, double ky);

// Phantom value at (x, y) cm: the sum of the ellipses containing the point.
double sg_phantom_value(const std::vector<sg_ellipse> &e, double x, double y);

// The trajectory of one run: positions of every interleave in cells of the
// oversampled grid (nl x nsamp, interleave-major) and the sample count.
struct sg_traj {
    int nsamp = 0;
    int designed = 0;
    std::vector<float> kx, ky;
    std::vector<float> dens;   // density compensation of every sample
};

// Designs the trajectory for spec. Returns 0, or -1 with *err.
int sg_trajectory(const spiralgen_spec &spec, sg_traj &t, std::string *err);

// The number of kz planes of a 3D spec (power of two not below zres).
int sg_nzp(const spiralgen_spec &spec);

// The intensity of slice `slice` and echo `echo` (0-based) relative to the
// phantom: slices grow brighter, later echoes darker.
double sg_image_scale(const spiralgen_spec &spec, int slice, int echo);

// The intensity of 3D plane z.
double sg_plane_scale(int z, int nzp);

// The 24 header lines.
std::string sg_header_text(const spiralgen_spec &spec);

// The complex samples of one image (slice, echo, repetition, all 0-based)
// before scaling and quantisation, nl x nsamp, interleave-major; without
// drift, noise and receiver offset.
void sg_image_samples(const spiralgen_spec &spec, const sg_traj &t, int slice, int echo, int rep,
                      std::vector<std::complex<double>> &out);

// Writes the raw data file and the header file. Returns 0, or -1 with *err
// naming the file and the problem.
int sg_write(const spiralgen_spec &spec, const std::string &rawfile, const std::string &hdrfile,
             std::string *err);

int spiralgen_main(int argc, char **argv);
