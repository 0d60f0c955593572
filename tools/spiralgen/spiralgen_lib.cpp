// The phantom, its analytic Fourier transform at the spiral positions, and
// the raw data and header files.
#include "spiralgen/spiralgen.h"

#include "common/bigendian.h"
#include "common/fileops.h"
#include "common/report.h"
#include "spiral/spirecon.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <random>

namespace {

// Builds simulated spiral raw data for a phantom made of ellipses of constant intensity.
// sg_trajectory designs one spiral interleave through genspiral and calcden, then rotates it into
// nl interleaves. sg_image_samples evaluates the phantom's analytic Fourier transform at each of
// those k-space positions, with shift, drift and echo phases applied. sg_write runs the trajectory
// first and scales the data so that the phantom's magnitude bound equals the requested peak.
// view_extras then adds drift, receiver frequency, DC offset and noise, and quantises to
// big-endian 16-bit I/Q. For recotype 2, each view is placed at its kz step in a 3D layout, and at
// the end the raw data and the text header each replace their file as a whole.
constexpr double pi = 3.14159265358979323846;
using cd = std::complex<double>;

} // namespace

// Positions and semi-axes scale with gfov, so the phantom keeps its shape in any field of view.
// Overlapping ellipses add, so inside the body the dark ellipse (-0.5) leaves 0.5.
std::vector<sg_ellipse> sg_default_phantom(double gfov)
{
    // Sizes in fractions of the field of view.
    const double f = gfov;
    return {
        {0.0, 0.0, 0.36 * f, 0.28 * f, 0, 1.0},             // body
        {-0.12 * f, 0.06 * f, 0.09 * f, 0.05 * f, 30, 0.8},   // bright, tilted
        {0.13 * f, 0.02 * f, 0.06 * f, 0.11 * f, -15, -0.5},  // dark
        {0.02 * f, -0.16 * f, 0.05 * f, 0.05 * f, 0, 0.6},    // small disc, off centre in y
        {0.20 * f, -0.10 * f, 0.03 * f, 0.03 * f, 0, 0.9},    // smaller disc
    };
}

// sg_image_samples adds this ellipse from repetition extra_rep onwards. sg_write counts it in the
// scale bound whenever extra_rep is positive, so the scale is the same for every repetition.
sg_ellipse sg_extra_ellipse(double gfov)
{
    return {-0.05 * gfov, -0.05 * gfov, 0.05 * gfov, 0.04 * gfov, 0, 1.5};
}

// Each ellipse is mapped onto the unit disc by rotating k by its angle and stretching by a and b.
// The disc's transform is weighted by a*b and the ellipse's value, then shifted in phase by the
// centre (x0, y0).
cd sg_ellipse_ft(const std::vector<sg_ellipse> &els, double kx, double ky)
{
    cd sum = 0;
    for (const sg_ellipse &e : els) {
        // Angles are stored in degrees.
        const double th = e.angle * pi / 180.0;
        const double ct = std::cos(th), st = std::sin(th);
        // u and v are k in the ellipse's own axes, scaled by the semi-axes: for an unrotated
        // ellipse and kx = 1/a, ky = 0, u is 1 and rho is 1.
        const double u = e.a * (kx * ct + ky * st);
        const double v = e.b * (-kx * st + ky * ct);
        const double rho = std::hypot(u, v);
        // The disc of radius 1: J1(2 pi rho) / rho, pi at the centre.
        const double g = rho < 1e-12 ? pi : std::cyl_bessel_j(1.0, 2 * pi * rho) / rho;
        // The Fourier shift theorem: moving the ellipse to (x0, y0) multiplies its transform by
        // exp(-2 pi i (kx x0 + ky y0)).
        const double ph = -2 * pi * (kx * e.x0 + ky * e.y0);
        // At k = 0 the term is value * pi * a * b, the area times the intensity, which is the
        // per-ellipse bound that sg_write scales by.
        sum += e.value * e.a * e.b * g * cd(std::cos(ph), std::sin(ph));
    }
    return sum;
}

// The image-domain counterpart of sg_ellipse_ft: the sum of the values of every ellipse containing
// (x, y), boundary included, using the same rotation convention.
double sg_phantom_value(const std::vector<sg_ellipse> &els, double x, double y)
{
    double v = 0;
    for (const sg_ellipse &e : els) {
        const double th = e.angle * pi / 180.0;
        const double dx = x - e.x0, dy = y - e.y0;
        // (u, w) are the point's offsets in the ellipse's rotated frame divided by the semi-axes,
        // so the point is inside when it falls within the unit circle.
        const double u = (dx * std::cos(th) + dy * std::sin(th)) / e.a;
        const double w = (-dx * std::sin(th) + dy * std::cos(th)) / e.b;
        if (u * u + w * w <= 1.0)
            v += e.value;
    }
    return v;
}

// Fills t with nl rotated copies of one designed interleave, interleave-major (index il * nsamp +
// i), plus each sample's density weight. Returns 0, or -1 with a message in err when err is
// non-null; on the nsamp check, t.designed and t.nsamp are already set.
int sg_trajectory(const spiralgen_spec &spec, sg_traj &t, std::string *err)
{
    spirecon_ctx c;
    c.err = stderr;
    c.p.nl = spec.nl;
    c.p.gamp = static_cast<float>(spec.gamp);
    c.p.gslew = static_cast<float>(spec.gslew);
    c.p.gfov = static_cast<float>(spec.gfov);
    // N falls back to rawimsize when not positive; sg_header_text writes the same choice, so the
    // header names the N used here.
    c.p.N = spec.N > 0 ? spec.N : spec.rawimsize;
    c.p.dts = static_cast<float>(spec.dts);
    if (spec.nl < 1 || spec.nl > SPIRAL_MAX_NL || !(spec.dts > 0) || !(spec.gfov > 0) ||
        !(spec.gamp > 0) || !(spec.gslew > 0) || c.p.N < 1) {
        if (err)
            *err = "the trajectory needs 1 to 128 interleaves and positive dts, gfov, gamp, gslew and N";
        return -1;
    }
    // The buffers are sized before genspiral and calcden write into them; dts is given in
    // microseconds and converted to seconds for genspiral.
    c.gx.assign(SPIRAL_MAX_GRAD + 2, 0.0f);
    c.gy.assign(SPIRAL_MAX_GRAD + 2, 0.0f);
    c.Kx.assign(SPIRAL_MAX_NSAMP + 2, 0.0f);
    c.Ky.assign(SPIRAL_MAX_NSAMP + 2, 0.0f);
    c.Dens.assign(SPIRAL_MAX_NSAMP + 2, 0.0f);
    if (!genspiral(c, c.p.gfov, c.p.N, 1.0f, c.p.dts * 1e-6f)) {
        std::fputc('\n', stderr);
        if (err)
            *err = "the spiral design fails for these gfov, N, nl, gamp, gslew and dts";
        return -1;
    }
    t.designed = c.designed;
    // A positive spec.nsamp overrides the designed length. Samples past the designed length read
    // the zeros the buffers were filled with, and the cap keeps the count within those buffers.
    t.nsamp = spec.nsamp > 0 ? spec.nsamp : c.designed;
    if (t.nsamp > SPIRAL_MAX_NSAMP) {
        if (err)
            *err = strprintf("the design has %d samples, more than %d", t.nsamp, SPIRAL_MAX_NSAMP);
        return -1;
    }
    // Density weights are computed once, for the first nsamp samples of the single interleave, and
    // shared by every rotated copy.
    calcden(t.nsamp, c.Kx.data(), c.Ky.data(), c.Dens.data());
    const size_t n = static_cast<size_t>(spec.nl) * t.nsamp;
    t.kx.assign(n, 0.0f);
    t.ky.assign(n, 0.0f);
    t.dens.assign(n, 0.0f);
    for (int il = 0; il < spec.nl; il++) {
        // The interleave angle as the acquisition computes it, in single precision.
        const float a = static_cast<float>(2.0f * static_cast<float>(pi) * il / spec.nl);
        // Interleave il is the first one rotated by 2 pi il / nl: with nl 4, interleave 1 turns 90
        // degrees and maps (Kx, Ky) to (-Ky, Kx).
        const float ca = std::cos(a), sa = std::sin(a);
        for (int i = 0; i < t.nsamp; i++) {
            const size_t k = static_cast<size_t>(il) * t.nsamp + i;
            t.kx[k] = ca * c.Kx[i] - sa * c.Ky[i];
            t.ky[k] = sa * c.Kx[i] + ca * c.Ky[i];
            t.dens[k] = c.Dens[i];
        }
    }
    return 0;
}

// Smallest power of two not below zres, the number of kz planes: zres 24 gives 32, zres 1 or less
// gives 1.
int sg_nzp(const spiralgen_spec &spec)
{
    int nzp = 1;
    while (nzp < spec.zres)
        nzp *= 2;
    return nzp;
}

// Weight of plane z among nzp. It is 1 in 2D; otherwise it is 0 at both ends and 0.5 + z/nzp
// between, so with nzp 4 the planes weigh 0, 0.75, 1.0, 0. sg_write sums these weights for the
// scale and transforms them into the kz factors.
double sg_plane_scale(int z, int nzp)
{
    if (nzp == 1)
        return 1.0;
    // Empty end planes, a ramp in between.
    if (z == 0 || z == nzp - 1)
        return 0.0;
    return 0.5 + static_cast<double>(z) / nzp;
}

// A linear ramp over slices that reaches 1 at the last slice, times an exp(-0.3 echo) decay. With
// nslc 3, slice 0 gets 1/1.5, about 0.667, and echo 1 multiplies that by about 0.741.
double sg_image_scale(const spiralgen_spec &spec, int slice, int echo)
{
    (void)spec;
    return (1.0 + 0.25 * slice) / (1.0 + 0.25 * (spec.nslc - 1)) * std::exp(-0.3 * echo);
}

// One "value<TAB>name" line per field, in a fixed order. %.9g keeps enough digits for a
// single-precision value to read back unchanged.
std::string sg_header_text(const spiralgen_spec &s)
{
    std::string h;
    h += strprintf("%d\tnslc\n", s.nslc);
    h += strprintf("%d\tnecho\n", s.necho);
    // sg_write passes a copy whose nsamp is the trajectory's, so this is the sample count actually
    // written per view.
    h += strprintf("%d\tnsamp\n", s.nsamp);
    h += strprintf("%d\tnl\n", s.nl);
    h += strprintf("%d\treps\n", s.reps);
    h += strprintf("%d\trawimsize\n", s.rawimsize);
    h += strprintf("%d\timrot\n", s.imrot);
    h += strprintf("%d\timtran\n", s.imtran);
    h += strprintf("%.9g\txoff\n", s.xoff);
    h += strprintf("%.9g\tyoff\n", s.yoff);
    h += strprintf("%.9g\tdts\n", s.dts);
    h += strprintf("%d\tbmapflag\n", s.bmapflag);
    h += strprintf("%.9g\tmapdt\n", s.mapdt);
    h += strprintf("%.9g\tgfov\n", s.gfov);
    h += strprintf("%d\tN\n", s.N > 0 ? s.N : s.rawimsize);
    h += strprintf("%d\trecotype\n", s.recotype);
    h += strprintf("%.9g\tgamp\n", s.gamp);
    h += strprintf("%.9g\tgslew\n", s.gslew);
    h += strprintf("%d\tbline\n", s.bline);
    h += strprintf("%.9g\tfrcvr\n", s.frcvr);
    h += strprintf("%d\tetl\n", s.etl);
    h += strprintf("%d\tzres\n", s.zres);
    h += strprintf("%d\tzpat\n", s.zpat);
    h += strprintf("%.9g\tB0\n", s.B0);
    return h;
}

// Fills out with one image's k-space samples, in the same interleave-major order as t. phasex and
// phasey (radians) move the k origin, fx and fy shift k in proportion to the sample time T, and f0
// and phase0 add a global phase ramp.
void sg_image_samples(const spiralgen_spec &spec, const sg_traj &t, int slice, int echo, int rep,
                      std::vector<cd> &out)
{
    std::vector<sg_ellipse> els = spec.ellipses.empty() ? sg_default_phantom(spec.gfov) : spec.ellipses;
    // Repetitions count from 0, so extra_rep 3 adds the ellipse to repetitions 2 and later.
    if (spec.extra_rep > 0 && rep + 1 >= spec.extra_rep)
        els.push_back(sg_extra_ellipse(spec.gfov));
    const double scale = sg_image_scale(spec, slice, echo);
    // Echo e is moved back in time by e * mapdt microseconds, so the f0 phase and the fx and fy
    // terms differ between echoes.
    const double tau = -echo * spec.mapdt * 1e-6;
    const size_t n = static_cast<size_t>(spec.nl) * t.nsamp;
    out.assign(n, cd());
    // Trajectory k values are multiplied by 1/(2 gfov) to give the frequencies that sg_ellipse_ft
    // is evaluated at.
    const double to_cycles = 1.0 / (2.0 * spec.gfov);
    for (int il = 0; il < spec.nl; il++)
        for (int i = 0; i < t.nsamp; i++) {
            const size_t k = static_cast<size_t>(il) * t.nsamp + i;
            // T is the sample's time in seconds (i * dts microseconds) plus the echo offset.
            const double T = i * spec.dts * 1e-6 + tau;
            const double kx = t.kx[k] * to_cycles - spec.phasex / (2 * pi) - spec.fx * T;
            const double ky = t.ky[k] * to_cycles - spec.phasey / (2 * pi) - spec.fy * T;
            const double ph = spec.phase0 + 2 * pi * spec.f0 * T;
            out[k] = scale * cd(std::cos(ph), std::sin(ph)) * sg_ellipse_ft(els, kx, ky);
        }
}

namespace {

// Rounds with the current rounding mode (ties to even by default) and clamps to the int16 range.
// The first test is written negated so that NaN enters it; r != r then tells NaN apart and gives
// 0.
int16_t quantise(double v)
{
    const double r = std::nearbyint(v);
    if (!(r < 32767.0))
        return r != r ? 0 : 32767;
    if (r < -32768.0)
        return -32768;
    return static_cast<int16_t>(r);
}

// Everything that is added per view and per sample on top of the phantom.
struct view_extras {
    // Held by reference, so the spec must outlive this object, as the copy s in sg_write does.
    const spiralgen_spec &spec;
    // Seeded from spec.seed and drawn in view order, so the same spec and seed reproduce the same
    // drift and noise.
    std::mt19937 rng;
    std::normal_distribution<double> gauss{0.0, 1.0};
    std::uniform_real_distribution<double> uni{-1.0, 1.0};

    explicit view_extras(const spiralgen_spec &s) : spec(s), rng(s.seed) {}

    // One view: samples of interleave il of an image, scaled, into 4-byte I/Q.
    void put(const cd *samples, int nsamp, double scale, cd factor, unsigned char *o)
    {
        // Each view gets one random phase, uniform in [-drift, drift) radians. With drift 0
        // nothing is drawn, so the noise sequence matches a run without drift.
        const double drift = spec.drift != 0 ? spec.drift * uni(rng) : 0.0;
        const cd rot = factor * cd(std::cos(drift), std::sin(drift));
        for (int i = 0; i < nsamp; i++) {
            const double t = i * spec.dts * 1e-6;
            // The receiver offset adds a phase of 2 pi frcvr t, restarting at 0 at the start of
            // each view.
            const double pr = 2 * pi * spec.frcvr * t;
            cd v = scale * rot * samples[i] * cd(std::cos(pr), std::sin(pr));
            v += cd(spec.dc_re, spec.dc_im);
            if (spec.noise > 0)
                v += cd(spec.noise * gauss(rng), spec.noise * gauss(rng));
            // Each sample is 4 bytes: the real part, then the imaginary part, each a big-endian
            // int16.
            be::store_i16(o + 4 * i, quantise(v.real()));
            be::store_i16(o + 4 * i + 2, quantise(v.imag()));
        }
    }
};

} // namespace

// Checks the counts, designs the trajectory, builds the whole raw file in memory and then writes
// raw data and header. Returns 0, or -1 with err set when err is non-null.
int sg_write(const spiralgen_spec &spec, const std::string &rawfile, const std::string &hdrfile,
             std::string *err)
{
    auto fail = [&](const std::string &m) {
        if (err)
            *err = m;
        return -1;
    };
    if (spec.nslc < 1 || spec.necho < 1 || spec.reps < 1)
        return fail("nslc, necho and reps must be at least 1");
    if (spec.recotype == 2 && (spec.etl < 1 || spec.zres < 1 || spec.zres > SPIRAL_MAX_FFT))
        return fail("3D data need etl of at least 1 and zres from 1 to 4096");
    sg_traj t;
    std::string terr;
    if (sg_trajectory(spec, t, &terr) < 0)
        return fail(terr);
    // s carries the nsamp actually written per view, used both to generate the samples and to
    // write the header.
    spiralgen_spec s = spec;
    s.nsamp = t.nsamp;

    // The sample magnitude is bounded by the sum of the ellipses' areas
    // times their intensities: scaled so that this bound is `peak`.
    std::vector<sg_ellipse> els = s.ellipses.empty() ? sg_default_phantom(s.gfov) : s.ellipses;
    // The extra ellipse counts whenever extra_rep is set, even for repetitions that lack it, so
    // one scale serves every repetition.
    if (s.extra_rep > 0)
        els.push_back(sg_extra_ellipse(s.gfov));
    double bound = 0;
    // For example, the default body alone contributes pi * 0.36 * 0.28 * gfov squared.
    for (const sg_ellipse &e : els)
        bound += std::fabs(e.value) * pi * e.a * e.b;
    if (!(bound > 0))
        return fail("the phantom is empty");
    // Since each transform's magnitude is at most the sum of these area terms, and the slice and
    // echo factors are at most 1, samples stay within peak before drift, DC and noise are added.
    double scale = s.peak / bound;

    const size_t view_bytes = static_cast<size_t>(t.nsamp) * 4;
    std::string data;
    view_extras extras(s);
    std::vector<cd> samples;
    try {
        if (s.recotype != 2) {
            // 2D order, outermost first: repetition, slice, echo, interleave; o advances one view
            // at a time.
            data.resize(view_bytes * s.nl * s.necho * s.nslc * s.reps);
            unsigned char *o = reinterpret_cast<unsigned char *>(data.data());
            for (int r = 0; r < s.reps; r++)
                for (int sl = 0; sl < s.nslc; sl++)
                    for (int e = 0; e < s.necho; e++) {
                        // The samples are computed once per image and shared by its nl views.
                        sg_image_samples(s, t, sl, e, r, samples);
                        for (int il = 0; il < s.nl; il++) {
                            extras.put(&samples[static_cast<size_t>(il) * t.nsamp], t.nsamp, scale, 1.0, o);
                            o += view_bytes;
                        }
                    }
        } else {
            // nz = zres / etl (integer division) is the number of kz steps each echo covers per
            // interleave.
            const int nzp = sg_nzp(s), half = nzp / 2;
            const int nz = s.zres / s.etl;
            double zsum = 0;
            for (int z = 0; z < nzp; z++)
                zsum += sg_plane_scale(z, nzp);
            // |Z[j]| is at most the sum of the plane weights, so dividing by that sum keeps the
            // peak bound.
            scale /= zsum;
            // kz step j: the plane profile's transform.
            std::vector<cd> Z(static_cast<size_t>(nzp));
            // Z[j] is the discrete Fourier transform of the plane weights at kz step j - half,
            // with both indices centred on half. With nzp 1, Z[0] is 1 and the data equal the 2D
            // data.
            for (int j = 0; j < nzp; j++)
                for (int z = 0; z < nzp; z++) {
                    const double ph = -2 * pi * (j - half) * static_cast<double>(z - half) / nzp;
                    Z[j] += sg_plane_scale(z, nzp) * cd(std::cos(ph), std::sin(ph));
                }
            // There are etl blocks, each of reps * nl * nz used views plus one in front; nviews /
            // etl is the block length used for src below.
            const size_t nviews = (static_cast<size_t>(s.reps) * s.nl * nz + 1) * s.etl;
            // SPIRAL_3D_SKIP bytes come before the first view.
            data.assign(static_cast<size_t>(SPIRAL_3D_SKIP) + nviews * view_bytes, '\0');
            // The skipped header and the views that are never read carry
            // patterns of their own, so that a reader that takes them shows it.
            for (long k = 0; k < SPIRAL_3D_SKIP; k++)
                data[k] = static_cast<char>(0x5a);
            unsigned char *base = reinterpret_cast<unsigned char *>(data.data()) + SPIRAL_3D_SKIP;
            // Every 16-bit field starts as 20000; views that receive data are overwritten below.
            for (size_t k = 0; k < nviews * view_bytes; k += 2)
                be::store_i16(base + k, 20000);
            for (int r = 0; r < s.reps; r++) {
                // In 3D only slice 0, echo 0 is computed; the echo index e selects a kz plane
                // instead.
                sg_image_samples(s, t, 0, 0, r, samples);
                for (int il = 0; il < s.nl; il++)
                    for (int iz = 0; iz < nz; iz++)
                        for (int e = 0; e < s.etl; e++) {
                            int kz0, zstep;
                            // zpat 0 or 1 is centre-out: iz 0, 1, 2, 3 start at half, half-1,
                            // half+1, half-2, and each echo moves nz/2 further the same way. With
                            // nzp 8 and etl 2 (nz 4), iz 1 gives planes 3 and 1, and iz 2 gives 5
                            // and 7.
                            if (s.zpat < 2) {
                                const int sgn = iz % 2 == 0 ? 1 : -1;
                                kz0 = half + ((iz + 1) / 2) * sgn;
                                zstep = (nz / 2) * sgn;
                            } else {
                                // zpat 2 or more is linear: with zres 8 and etl 2, iz 0 to 3 cover
                                // planes 0 to 3 with echo 0 and planes 4 to 7 with echo 1.
                                kz0 = iz;
                                zstep = nz;
                            }
                            const int kz = kz0 + e * zstep;
                            // Echo e's views form a block of their own,
                            // one unused view in front.
                            const size_t src = static_cast<size_t>(e) * (nviews / s.etl) +
                                               static_cast<size_t>(r) * s.nl * nz +
                                               static_cast<size_t>(il) * nz + iz + 1;
                            // A plane outside 0 to nzp-1 ends sg_write with an error before
                            // anything is written to disk.
                            if (kz < 0 || kz >= nzp || src >= nviews)
                                return fail(strprintf("zres %d with etl %d puts a view outside the %d planes",
                                                      s.zres, s.etl, nzp));
                            extras.put(&samples[static_cast<size_t>(il) * t.nsamp], t.nsamp, scale,
                                       Z[static_cast<size_t>(kz)], base + src * view_bytes);
                        }
            }
        }
    } catch (const std::bad_alloc &) {
        return fail("not enough memory for the raw data");
    }
    // The raw file is written before the header, each replacing its file as a whole.
    if (replace_file_atomic(rawfile, data) < 0)
        return fail(strprintf("%s: %s", rawfile.c_str(), std::strerror(errno)));
    if (replace_file_atomic(hdrfile, sg_header_text(s)) < 0)
        return fail(strprintf("%s: %s", hdrfile.c_str(), std::strerror(errno)));
    return 0;
}
