// slabgen: multi-slab 3-D experiments of a known phantom, in the layout
// slabft reads: one trace per block, the blocks ordered phase-encode line,
// then arrayed element, then slab encode step (innermost). The phantom is a
// few ellipsoids cut into nv2 partitions across the slab; each partition's
// k-space is the closed-form transform of its cross-section, and the slab
// encoding is the discrete transform over the partitions, so that the
// transform along the slab gives every partition back exactly.
#pragma once

#include "fsegen/fsegen.h"

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

struct slabgen_spec {
    int np = 128;            // values per trace
    int nv = 64;             // phase-encode lines
    int nv2 = 16;            // slab encode steps
    int nelem = 1;           // arrayed elements other than slices
    int ebytes = 2;
    int nt = 1;              // transients (odd: slabft A removes the DC offsets)
    int ni = -1;             // ni written to procpar (-1: the value of nv)
    double lpe = 25.6;       // in-plane field of view along the phase encoding, cm
    double lpe2 = 6.4;       // slab thickness, cm
    double pss = 0;          // slab centre, cm
    double thk = 64;         // slab thickness as the excitation sees it, mm
    double amplitude = 0;    // peak k-space magnitude; 0: 8000 (16-bit) or 2e6 (32-bit)
    double noise = 0;        // Gaussian noise, standard deviation
    uint32_t seed = 1;
    float lvl = 0, tlt = 0;  // DC offsets added to the data and written in the headers
    // When not empty: only these partitions (0 ... nv2-1) hold an object, a
    // disc whose place in the plane tells which entry of the list it is.
    std::vector<int> partitions;
    std::string array;       // procpar "array" value; empty: "" for one element, "te" else
};

// The ellipses of partition p (0 ... nv2-1; its centre lies at
// (p - nv2/2) / nv2 of the slab thickness from the slab centre).
std::vector<fse_ellipse> slabgen_partition(const slabgen_spec &s, int p);
// Where the disc of entry i of a partition list lies (field-of-view units).
void slabgen_marker_place(int i, double &x0, double &y0);
// The gain of arrayed element e.
double slabgen_gain(int e);

// The sample of read point j (0 ... np/2-1), line y (0 ... nv-1), slab step
// k (0 ... nv2-1), element e, before rounding, DC and noise.
std::complex<double> slabgen_sample(const slabgen_spec &s, int y, int e, int k, int j);

std::string slabgen_check(const slabgen_spec &s);
// Writes dir/fid and dir/procpar. 0, or -1 with *err.
int slabgen_experiment(const std::string &dir, const slabgen_spec &s, std::string *err);

// After a slab transform: the magnitude image (nv rows of np/2) of slice z,
// element e, by the 2-D transform of its k-space (nv and np/2 powers of
// two). The slice count is t_ns (else ns) of procpar. 0, or -1 with *err.
int slabgen_slice_image(const std::string &dir, int z, int e, std::vector<float> &img, int &rows, int &cols,
                        int &nslices, std::string *err);

int slabgen_main(int argc, char **argv);
