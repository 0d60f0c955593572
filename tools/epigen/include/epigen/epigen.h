// Generator of segmented echo-planar experiments from a phantom of ellipses
// whose k-space is known in closed form. Each slice is acquired as nseg
// segments (shots); a segment is an echo train whose odd lines are read
// with a reversed gradient and stored time-reversed; optionally each segment
// starts with a navigator line without phase encoding. Volume 0 is a
// reference scan without phase encoding (the phase reference of segmerge)
// unless told otherwise. Known errors: per volume and segment an amplitude
// and a phase, and for the odd lines a k-space shift and a phase.
#pragma once

#include <complex>
#include <string>
#include <vector>

struct epigen_ellipse {
    double x0, y0;     // centre, in units of the field of view (-0.5 ... 0.5)
    double a, b;       // semi-axes
    double theta_deg;  // rotation of the a axis from x, degrees
    double rho;        // density added inside
};

struct epigen_spec {
    int np = 128;           // values per trace: np/2 complex points, a power of two
    int nv = 64;            // phase-encode lines per slice (a multiple of 32)
    int nseg = 4;           // segments per slice, 1 ... 9
    bool nav = false;       // a navigator line in front of each segment
    int ns = 1;             // slices
    int nvol = 2;           // volumes, one block each
    bool reference = true;  // volume 0 without phase encoding
    bool intlv = false;     // intlv "y": segments outermost within a block
    int ebytes = 2;         // 2 or 4
    double amp_err = 0;     // size of the segment amplitude error (0.2: +-20 %)
    double phase_err = 0;   // size of the segment phase error, radians
    bool static_err = false; // the segment error of volume 0 in every volume
    double odd_shift = 0;   // k-space shift of odd lines, in samples
    double odd_phase = 0;   // phase of odd lines, radians
    double dc_re = 0;       // receiver offsets added to every raw value
    double dc_im = 0;       //   (and written as lvl and tlt)
    double peak = 12000;    // the largest magnitude of the clean k-space
    std::string home;       // holds zeltsys/tablib; empty: $HOME
    std::string petable;    // empty: "epi<nv>_<nseg>k"
};

// Checks a spec; an empty string when it is sound, else what is wrong.
std::string epigen_check(const epigen_spec &s);

// The phantom of slice s (from 0): the same ellipses turned and shrunk a
// little from slice to slice.
std::vector<epigen_ellipse> epigen_phantom(int slice);

// Density of the phantom at (x, y).
double epigen_density(const std::vector<epigen_ellipse> &ph, double x, double y);

// Fourier transform of the phantom, integral of rho(r) exp(-2 pi i k.r),
// with kx, ky in cycles per field of view.
std::complex<double> epigen_kspace(const std::vector<epigen_ellipse> &ph, double kx, double ky);

// Factor from the phantom's k-space to stored values (same for all slices).
double epigen_scale(const epigen_spec &s);

// Lines per segment as acquired (navigator included) and per slice.
int epigen_lines_per_segment(const epigen_spec &s);
int epigen_nv_acquired(const epigen_spec &s);

// Phase-encode line (0 ... nv-1, ky = p - nv/2) of imaging line l
// (0-based, navigator not counted) of segment g: l * nseg + g.
int epigen_pe_line(const epigen_spec &s, int g, int l);

// Error of volume v, segment g: (1 + amp_err sin(1.7 g + 0.9 v + 0.3)) *
// exp(i phase_err cos(2.3 g + 1.1 v + 0.5)); with static_err v is taken as 0.
std::complex<double> epigen_segment_error(const epigen_spec &s, int v, int g);

// The petable name and its text: a title line, then one entry per acquired
// line, p - nv/2 for imaging lines and 0 for navigators, ten to a line.
std::string epigen_petable_name(const epigen_spec &s);
std::string epigen_petable_text(const epigen_spec &s);

// The clean k-space of slice s at output line p (ky = p - nv/2), complex
// point k (kx = k - np/4), scaled as stored: what a perfect correction and
// resort give back (up to one factor).
std::complex<double> epigen_clean_sample(const epigen_spec &s, int slice, int p, int k);

// Writes dir/fid, dir/procpar and home/zeltsys/tablib/<petable>.
// Returns 0, or -1 with *err naming the file and the problem.
int epigen_experiment(const std::string &dir, const epigen_spec &s, std::string *err);


// The magnitude image of volume and slice (from 0) of the experiment dir as
// a PNG: segmerge's output as it is, raw compressed data put in phase-encode
// order without any correction. The brightest pixel is white.
int epigen_view(const std::string &dir, int volume, int slice, const std::string &png, std::string *err);

int epigen_main(int argc, char **argv);
