// fsegen: a compressed fast-spin-echo experiment made from a known phantom.
// The phantom is a few ellipses whose k-space is known in closed form; the
// lines are spread over echo trains by a petable, written to tablib in the
// form echosort reads. Optionally the first train is a navigator train
// (acquired without phase encoding) and every echo carries a known phase
// error along the read direction, the same in every train.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

struct fse_ellipse {
    double x0, y0;   // centre, in units of the field of view (-0.5 ... 0.5)
    double a, b;     // semi-axes along x and y before the rotation
    double angle;    // rotation, radians
    double rho;      // intensity added inside
};

struct fsegen_spec {
    int np = 128;            // values per trace (np/2 complex read points)
    int nv = 64;             // imaging phase-encode lines
    int etl = 8;             // echoes per train
    int eff_echo = 4;        // echo (from 1) that acquires the centre of k-space
    int ns = 2;              // slices
    int nvol = 2;            // volumes (blocks)
    int ebytes = 2;          // 2 or 4
    bool navigator = false;  // first train without phase encoding
    double phase_error = 0;  // amplitude (radians) of the per-echo phase error
    double amplitude = 0;    // peak k-space magnitude; 0: 8000 (16-bit) or 2e6 (32-bit)
    double noise = 0;        // standard deviation of added Gaussian noise
    double t2 = 0;           // T2 decay along the echo train, s (0: none)
    uint32_t seed = 1;
    float lvl = 0, tlt = 0;  // DC offsets written in every block header
    double esp = 0.012;      // echo spacing, s
    std::string base = "fse";
};

// The ellipses of slice s, volume v: sizes change with the slice, the
// intensity with the volume, so that every slice and volume differ.
std::vector<fse_ellipse> fsegen_phantom(const fsegen_spec &spec, int s, int v);

// Closed-form 2-D Fourier transform of the ellipses at spatial frequency
// (kx, ky), cycles per field of view: sum of rho * a * b * J1(2 pi q) / q *
// exp(-2 pi i (kx x0 + ky y0)), q = |(a kx', b ky')|.
std::complex<double> fsegen_kspace(const std::vector<fse_ellipse> &e, double kx, double ky);

// The phantom's value at (x, y) in field-of-view units.
double fsegen_image(const std::vector<fse_ellipse> &e, double x, double y);

// k-space scale: the peak magnitude of slice 0, volume 0 becomes amplitude.
double fsegen_scale(const fsegen_spec &spec);

// The phase-encode step (ky, -nv/2 ... nv/2-1) of every echo in acquisition
// order, train by train; the navigator train's steps are 0.
std::vector<int> fsegen_petable(const fsegen_spec &spec);
// Its name: base, line count, "nav" for a navigator table, _etl_effecho.
std::string fsegen_petable_name(const fsegen_spec &spec);
// Its file text: a title line, then one train per line.
std::string fsegen_petable_text(const fsegen_spec &spec);

// The phase error (radians) of echo e (from 0) at read point m of the
// image along the read direction (0 ... np/2-1).
double fsegen_phase_error(const fsegen_spec &spec, int e, int m);

// The value of read point j (0 ... np/2-1, centre np/4) of line ky for
// slice s, volume v, before any decay, error and rounding: the volume's
// gain times scale times the k-space of slice s (the generator's own
// arithmetic, so that rounding it gives the stored value exactly).
std::complex<double> fsegen_sample(const fsegen_spec &spec, int s, int v, int j, int ky);

// Checks a spec; empty when it is usable, else what is wrong.
std::string fsegen_check(const fsegen_spec &spec);

// Writes dir/fid, dir/procpar and tablib/<petable name>. 0, or -1 with *err.
int fsegen_experiment(const std::string &dir, const std::string &tablib, const fsegen_spec &spec, std::string *err);


// The magnitude image of slice, volume (from 0) of a resorted experiment
// (one trace per block, lines from ni, slices from pss) written to png,
// each read point zoom pixels wide. 0, or -1 with *err.
int fsegen_view(const std::string &dir, int slice, int volume, int zoom, const std::string &png, std::string *err);

int fsegen_main(int argc, char **argv);
