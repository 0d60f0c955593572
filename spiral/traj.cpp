// The spiral trajectory: design of one interleave, the tables built once per
// run, scaling to grid coordinates with the linear field terms, the
// demodulation table, the concomitant-field phase and the view loader.
#include "spiral/spirecon.h"

#include "common/bigendian.h"
#include "common/fileops.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double pi = 3.14159265358979323846;

} // namespace

// Designs one interleave at a design step of dt/2: a slew-limited segment up to Ts, then, if that
// segment would end above gamp (Gmax), an amplitude-limited one until theta reaches pi*N/nl.
// Returns 0 with a message when a segment needs longer than Tmax or more than SPIRAL_MAX_GRAD
// points, else 1 with gx, gy, Kx and Ky filled and c.designed set.
int genspiral(spirecon_ctx &c, float D, int N, float Tmax, float dt)
{
    const spiral_params &p = c.p;
    float *gx = c.gx.data();
    float *gy = c.gy.data();
    // Clearing first leaves every point past the design at zero, so later readers of these
    // fixed-size arrays see zeros there.
    std::fill(c.gx.begin(), c.gx.end(), 0.0f);
    std::fill(c.gy.begin(), c.gy.end(), 0.0f);
    std::fill(c.Kx.begin(), c.Kx.end(), 0.0f);
    std::fill(c.Ky.begin(), c.Ky.end(), 0.0f);

    const float nl = static_cast<float>(p.nl);
    const float Gamma = p.Gamma;
    const float gamp = p.gamp;
    const float S = p.gslew * 100.0f;
    // The decimal constants are those of the design, not the exact fractions.
    const float Ts = static_cast<float>((0.666667 / nl) *
                                        std::sqrt(std::pow(pi * N, 3.0) / (Gamma * D * S)));
    // Written as a negated comparison so that a NaN duration also fails.
    if (!(Ts <= Tmax)) {
        std::fputs("slew limited readout too long", c.err);
        return 0;
    }
    const float a2 = static_cast<float>(pi * N / (nl * std::pow(Ts, 0.666667)));
    const float a1 = 1.5f * S / a2;
    const float beta = S * Gamma * D / nl;
    const float Gmax = static_cast<float>(a1 * std::pow(Ts, 0.333333));

    int i = 0;
    float t = 0, gmax = 0, tlast = 0, thetalast = 0;
    bool limited = false;
    auto too_long = [&]() {
        std::fprintf(c.err, "spirecon: the spiral design needs more than %d gradient points",
                     SPIRAL_MAX_GRAD);
        return 0;
    };
    // The gradient is the derivative of a path proportional to theta*exp(i*theta): F carries
    // theta' and the bracketed terms are the real and imaginary parts of exp(i*theta)*(1+i*theta).
    while (t <= Ts) {
        if (i >= SPIRAL_MAX_GRAD)
            return too_long();
        const float q = static_cast<float>(beta / (2.0f * a2) * std::pow(t, 1.333333));
        const float theta = static_cast<float>(0.5 * beta * t * t / (5.0 + q));
        const float c5 = static_cast<float>(5.0 + q);
        const float c5sq = c5 * c5;
        const float thetap = static_cast<float>(
            beta * t * (5.0 + 0.166667 * beta / a2 * std::pow(t, 1.333333)) / c5sq);
        const float F = nl / (D * Gamma) * thetap;
        gx[i] = static_cast<float>(F * (std::cos(theta) - theta * std::sin(theta)));
        gy[i] = static_cast<float>(F * (std::sin(theta) + theta * std::cos(theta)));
        const float g = std::hypot(gx[i], gy[i]);
        // The cap gmax is fixed at the first point whose amplitude reaches gamp; the loop goes on
        // until an amplitude exceeds that cap, and tlast and thetalast keep the last point that
        // did not.
        if (g >= gamp) {
            if (!limited) {
                limited = true;
                gmax = std::hypot(gamp, gamp / theta);
            }
            if (g > gmax)
                break;
        }
        tlast = t;
        thetalast = theta;
        t += dt / 2;
        i++;
    }

    // Here theta*theta' is held constant, so theta squared grows linearly in time; Ta is the time
    // at which theta climbs from thetalast to thmax, and this segment starts one design step after
    // tlast.
    if (Gmax > gamp) {
        const double thmax = pi * N / nl;
        const float Ta = static_cast<float>(
            tlast + (thmax * thmax - static_cast<double>(thetalast) * thetalast) /
                        (2.0 * Gamma * gamp * D / nl));
        if (!(Ta <= Tmax)) {
            std::fputs("gmax limited readout too long", c.err);
            return 0;
        }
        t = tlast + dt / 2;
        while (t <= Ta) {
            if (i >= SPIRAL_MAX_GRAD)
                return too_long();
            const float theta = static_cast<float>(std::sqrt(
                static_cast<double>(thetalast) * thetalast +
                2.0 * Gamma * gamp * D * (t - tlast) / nl));
            // This is gamp*exp(i*theta)*(1/theta+i), the path's derivative when theta*theta'
            // equals Gamma*gamp*D/nl.
            gx[i] = static_cast<float>(gamp * (std::cos(theta) / theta - std::sin(theta)));
            gy[i] = static_cast<float>(gamp * (std::sin(theta) / theta + std::cos(theta)));
            i++;
            t += dt / 2;
        }
    }

    // Integration on the sample raster (two design points per sample), with
    // the waveform compacted in place to one point per sample.
    const float s = static_cast<float>(p.Gamma * p.gfov * dt / (2.0 * pi));
    float *Kx = c.Kx.data();
    float *Ky = c.Ky.data();
    Kx[0] = Ky[0] = 0;
    // Each sample step sums two design points and half rounds up, so i=5 design points give 3
    // steps and 4 k-space points counting the origin.
    const int half = (i + 1) / 2;
    for (int j = 0; j < half; j++) {
        Kx[j + 1] = Kx[j] + s * (gx[2 * j] + gx[2 * j + 1]);
        Ky[j + 1] = Ky[j] + s * (gy[2 * j] + gy[2 * j + 1]);
        // The in-place order works because for j>=1 the sources 2j and 2j+1 lie at or beyond j+1
        // and are not yet overwritten, and for j=0 gx[1] is read for Kx before being replaced.
        gx[j + 1] = gx[2 * j];
        gy[j + 1] = gy[2 * j];
    }
    // Counts the k-space points including the origin at Kx[0].
    c.designed = half + 1;
    return 1;
}

// Allocates every per-run buffer, designs the spiral, computes densities and builds the rotated
// per-interleave tables, then the grid coordinates and demodulation table; returns -1 if the
// design fails, else 0.
int init(spirecon_ctx &c)
{
    spiral_params &p = c.p;
    const int nl = p.nl, ns = p.nsamp;
    c.gx.assign(SPIRAL_MAX_GRAD + 2, 0.0f);
    c.gy.assign(SPIRAL_MAX_GRAD + 2, 0.0f);
    c.Kx.assign(SPIRAL_MAX_NSAMP + 2, 0.0f);
    c.Ky.assign(SPIRAL_MAX_NSAMP + 2, 0.0f);
    c.Dens.assign(SPIRAL_MAX_NSAMP + 2, 0.0f);
    c.phim.assign(static_cast<size_t>(ns), 0.0f);
    c.cosbf.assign(static_cast<size_t>(ns), 0.0f);
    c.pbuf.assign(static_cast<size_t>(ns), cfloat());
    c.datab.assign(static_cast<size_t>(SPIRAL_MAX_SLICES) * 10, 0.0f);
    c.ibuf.assign(static_cast<size_t>(p.rhfrsize) * 4, 0);
    c.fbuf.assign(static_cast<size_t>(ns) * 2, 0.0f);
    c.dbuf.assign(static_cast<size_t>(ns) + 1, cfloat());

    // dts is scaled by 1e-6 for the sample step, and the time limit of 1.0 is in those same scaled
    // units.
    if (!genspiral(c, p.gfov, p.N, 1.0f, p.dts * 1e-6f)) {
        std::fputs("genspiral failed!\n", c.out);
        std::fflush(c.out);
        return -1;
    }
    // Densities use the first ns points of Kx and Ky whatever c.designed is; points past the
    // design read as zero.
    calcden(ns, c.Kx.data(), c.Ky.data(), c.Dens.data());

    const size_t tab = static_cast<size_t>(nl) * static_cast<size_t>(ns);
    c.kx0.assign(tab, 0.0f);
    c.ky0.assign(tab, 0.0f);
    c.dens.assign(tab, 0.0f);
    c.kx.assign(tab, 0.0f);
    c.ky.assign(tab, 0.0f);
    // Interleave il is the base spiral rotated by 2*pi*il/nl; with nl=4 the angles are 0, 90, 180
    // and 270 degrees, and every interleave copies the same density row.
    for (int il = 0; il < nl; il++) {
        const float a = static_cast<float>(2.0f * static_cast<float>(pi) * il / nl);
        const float ca = std::cos(a), sa = std::sin(a);
        float *x0 = &c.kx0[static_cast<size_t>(il) * ns];
        float *y0 = &c.ky0[static_cast<size_t>(il) * ns];
        float *d = &c.dens[static_cast<size_t>(il) * ns];
        for (int i = 0; i < ns; i++) {
            x0[i] = ca * c.Kx[i] - sa * c.Ky[i];
            y0[i] = sa * c.Kx[i] + ca * c.Ky[i];
            d[i] = c.Dens[i];
        }
    }
    kernel_tables(c);
    // phim is still all zero here, so pbuf holds no concomitant-field phase; a later maxwell call
    // reaches pbuf only through another set_traj call.
    set_traj(c);
    // load_view reads cosbf only when frcvr is nonzero, the same condition under which it is
    // filled.
    if (p.frcvr != 0)
        for (int i = 0; i < ns; i++)
            c.cosbf[i] = static_cast<float>(std::cos(2.0 * pi * i / ns));
    return 0;
}

// Maps each interleave's k-space table to grid coordinates and rebuilds pbuf from kx0, ky0 and
// phim, so it has to run again whenever any of those or zoomf, wx, wy, foff, frcvr, gain or
// domaxwell change.
void set_traj(spirecon_ctx &c)
{
    const spiral_params &p = c.p;
    const int nl = p.nl, ns = p.nsamp;
    // Sample i is shifted by w*wx*i and w*wy*i grid units, a drift linear in the sample index.
    const float w = p.dts * 1e-6f * static_cast<float>(p.npix) / 4.0f;
    // Integer halving: an ngrid of 257 puts the centre at 128.
    const float h = static_cast<float>(p.ngrid / 2);
    std::vector<float> r(static_cast<size_t>(ns), 0.0f);
    c.fermir = 0;
    for (int il = 0; il < nl; il++) {
        const size_t o = static_cast<size_t>(il) * ns;
        for (int i = 0; i < ns; i++) {
            const float x0 = c.kx0[o + i], y0 = c.ky0[o + i];
            c.kx[o + i] = p.zoomf * x0 + h - w * p.wx * static_cast<float>(i);
            // The y axis is flipped: a larger ky0 gives a smaller grid coordinate.
            c.ky[o + i] = h - p.zoomf * y0 - w * p.wy * static_cast<float>(i);
            // Rotation keeps the radius, so the radii left in r by the last interleave stand for
            // every interleave.
            r[i] = p.zoomf * std::hypot(x0, y0);
            if (r[i] > c.fermir)
                c.fermir = r[i];
        }
    }
    const float amp0 = p.gain / 64.0f;
    // The window falls to half amplitude at fermir with width 0.078125*fermir; with fermir=100, a
    // sample at radius 90 gets amp0/(1+exp(-1.28)), about 0.78*amp0.
    c.fermiw = 0.078125f * c.fermir;
    // Per-sample phase step of the frequency offset; foff+frcvr=1000 and dts=4 give about -0.0251
    // rad per sample.
    const double dphi = -2.0 * pi * (static_cast<double>(p.foff) + p.frcvr) * p.dts * 1e-6;
    for (int i = 0; i < ns; i++) {
        // A trajectory that never leaves the centre has no width to the window:
        // every sample then sits at its edge.
        const double x = c.fermiw > 0 ? (r[i] - c.fermir) / c.fermiw : 0.0;
        const double A = amp0 / (1.0 + std::exp(x));
        const double phi = dphi * i + p.domaxwell * static_cast<double>(c.phim[i]);
        c.pbuf[i] = cfloat(static_cast<float>(A * std::cos(phi)), static_cast<float>(A * std::sin(phi)));
    }
}

// Fills phim with the cumulative concomitant-field phase of slice c.isl. It reads the compacted
// waveform in gx and gy, so genspiral must have run first.
void maxwell(spirecon_ctx &c)
{
    const spiral_params &p = c.p;
    const float *g = &c.datab[static_cast<size_t>(c.isl % SPIRAL_MAX_SLICES) * 10];
    // Elements 1 to 9 of the slice's ten-value record form the rows of m; element 0 is not read
    // here.
    const double m[3][3] = {{g[1], g[2], g[3]}, {g[4], g[5], g[6]}, {g[7], g[8], g[9]}};
    auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double x0 = 0, y0 = 0, z0 = 0;
    const double det = det3(m);
    // Cramer's rule solves m*v=(1,1,1), so every row of m lies on the plane v.x=1 and v/|v|^2 is
    // that plane's point nearest the origin; the offset is 0.1 times that point. A determinant
    // below 0.01 in magnitude leaves the offset zero and every phim value zero.
    if (std::fabs(det) >= 0.01) {
        double v[3];
        for (int col = 0; col < 3; col++) {
            double mc[3][3];
            std::memcpy(mc, m, sizeof mc);
            for (int row = 0; row < 3; row++)
                mc[row][col] = 1.0;
            v[col] = det3(mc) / det;
        }
        const double n2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        x0 = 0.1 * v[0] / n2;
        y0 = 0.1 * v[1] / n2;
        z0 = 0.1 * v[2] / n2;
    }
    const float *R = p.rotmat;
    double acc = 0;
    for (int i = 0; i < p.nsamp; i++) {
        const double gxi = c.gx[i], gyi = c.gy[i];
        // The first six entries of rotmat map the two in-plane gradients onto three axes, two
        // entries per axis.
        const double GX = R[0] * gxi + R[1] * gyi;
        const double GY = R[2] * gxi + R[3] * gyi;
        const double GZ = R[4] * gxi + R[5] * gyi;
        const double num = 0.25 * GZ * GZ * (x0 * x0 + y0 * y0) + (GX * GX + GY * GY) * z0 * z0 -
                           (GX * x0 + GY * y0) * z0 * GZ;
        // Without an offset there is no term (and no field strength is needed).
        const double Bc = (num == 0 || p.B0 == 0) ? 0.0 : num / (2.0 * p.B0);
        // A running sum, so phim[i] includes the term of every sample up to and including i.
        acc += Bc * p.Gamma * p.dts * 1e-6;
        c.phim[i] = static_cast<float>(acc);
    }
}

// Fills dbuf with view il: raw samples from the file at c.pos in 2D or from fbuf3d in 3D,
// optionally minus a stored view, minus a DC estimate when frcvr is set, and times pbuf. Returns
// -1 on short data, else 0; each call advances c.pos or c.fbufptr by one view.
int load_view(spirecon_ctx &c, int il)
{
    const spiral_params &p = c.p;
    const int ns = p.nsamp;
    float *f = c.fbuf.data();
    if (!p.mode3d) {
        // Each frame holds rhfrsize samples of two big-endian 16-bit values, real then imaginary,
        // and only the first ns are used.
        const size_t bytes = static_cast<size_t>(p.rhfrsize) * 4;
        const ssize_t got = pread_full(c.fd, c.ibuf.data(), bytes, c.pos);
        if (got < 0 || static_cast<size_t>(got) != bytes) {
            // errno is saved before fputs can change it.
            const int e = errno;
            std::fputs("Short of data!\n", c.err);
            if (got < 0)
                std::fprintf(c.err, "spirecon: %s: %s\n", p.pfile.c_str(), std::strerror(e));
            return -1;
        }
        c.pos += static_cast<long long>(bytes);
        const unsigned char *b = c.ibuf.data();
        if (p.subkn != 0 && c.subk_loaded) {
            // The stored view is subtracted exactly (a 16-bit difference would wrap).
            const int32_t *s = &c.subkbuf[static_cast<size_t>(il) * p.rhfrsize * 2];
            for (int i = 0; i < ns; i++) {
                f[2 * i] = static_cast<float>(be::load_i16(b + 4 * i) - s[2 * i]);
                f[2 * i + 1] = static_cast<float>(be::load_i16(b + 4 * i + 2) - s[2 * i + 1]);
            }
        } else {
            for (int i = 0; i < ns; i++) {
                f[2 * i] = be::load_i16(b + 4 * i);
                f[2 * i + 1] = be::load_i16(b + 4 * i + 2);
            }
        }
    } else {
        // 3D views are taken in order from fbuf3d, so the calls must come in the stored order of
        // the views.
        if (c.fbufptr + static_cast<size_t>(ns) > c.fbuf3d.size()) {
            std::fputs("Short of 3D data!\n", c.err);
            return -1;
        }
        const cfloat *src = &c.fbuf3d[c.fbufptr];
        for (int i = 0; i < ns; i++) {
            f[2 * i] = src[i].real();
            f[2 * i + 1] = src[i].imag();
        }
        c.fbufptr += static_cast<size_t>(ns);
    }

    float dcr = 0, dci = 0;
    // The DC estimate is sum(x)/ns minus sum(x*cos)/ns over one cosine period, using values
    // truncated toward zero.
    if (p.frcvr != 0) {
        float sr = 0, si = 0, cr = 0, ci = 0;
        for (int i = 0; i < ns; i++) {
            const float re = std::trunc(f[2 * i]), im = std::trunc(f[2 * i + 1]);
            sr += re;
            si += im;
            cr += re * c.cosbf[i];
            ci += im * c.cosbf[i];
        }
        dcr = (sr - cr) / static_cast<float>(ns);
        dci = (si - ci) / static_cast<float>(ns);
    }
    for (int i = 0; i < ns; i++) {
        // Samples are truncated toward zero after the DC shift, e.g. 3.7 with dcr 0.5 gives 3,
        // then multiplied by pbuf as complex numbers.
        const float a = std::trunc(f[2 * i] - dcr);
        const float bb = std::trunc(f[2 * i + 1] - dci);
        const cfloat pb = c.pbuf[i];
        c.dbuf[i] = cfloat(a * pb.real() - bb * pb.imag(), a * pb.imag() + bb * pb.real());
    }
    return 0;
}
