// Gridding: the Kaiser-Bessel kernel and deapodisation tables, the
// convolution of the views of one image onto the two-fold oversampled grid
// with normalisation by the accumulated weights, the image shift, and the
// centred two-dimensional transform that keeps the central npix x npix.
#include "spiral/spirecon.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double pi = 3.14159265358979323846;

// The window of one sample along one axis: the grid lines from ceil(X - dwin)
// up to floor(X + dwin), ending at the grid's end; a window that starts below
// line 0 (or is not a number) gives nothing. Fills the lines and their
// kernel weights; returns how many.
int kernel_window(float X, float dwin, int ngrid, const float *gf, int *lines, float *wts)
{
    const float lo = std::ceil(X - dwin);
    const float hi = std::floor(X + dwin);
    if (!(lo >= 0.0f) || lo >= static_cast<float>(ngrid))
        return 0;
    int n = 0;
    for (int ix = static_cast<int>(lo); static_cast<float>(ix) <= hi && ix < ngrid && n < 8; ix++) {
        const float dist = std::fabs(X - static_cast<float>(ix));
        lines[n] = ix;
        wts[n] = gf[std::lrint(dist)];
        n++;
    }
    return n;
}

} // namespace

void kernel_tables(spirecon_ctx &c)
{
    const spiral_params &p = c.p;
    const int ng = static_cast<int>(p.dwin) + 1;
    c.gf.assign(static_cast<size_t>(ng) + 2, 0.0f);
    const float i0b = bessi0(p.b);
    for (int i = 0; i <= p.dwin; i++) {
        const double u = 0.5 * i / p.dwin;
        c.gf[i] = bessi0(p.b * std::sqrt(1.0 - u * u)) / i0b;
    }
    c.igf.assign(static_cast<size_t>(p.npix), 0.0f);
    const double b = p.b;
    for (int i = 0; i < p.npix; i++) {
        const float u = static_cast<float>(pi * 1.5 * p.dwin * (i - p.npix / 2 + 0.5) / p.npix);
        const double d = static_cast<double>(u) * u - b * b;
        if (d > 0)
            c.igf[i] = static_cast<float>(b * std::sin(std::sqrt(d)) / std::sqrt(d) / std::sinh(b));
        else
            c.igf[i] = static_cast<float>(b * std::sinh(std::sqrt(-d)) / std::sqrt(-d) / std::sinh(b));
    }
}

void grid_view(spirecon_ctx &c, int il)
{
    const spiral_params &p = c.p;
    const int ng = p.ngrid;
    const size_t o = static_cast<size_t>(il) * p.nsamp;
    const float *X = &c.kx[o];
    const float *Y = &c.ky[o];
    const float *D = &c.dens[o];
    const float *gf = c.gf.data();
    cfloat *raw = c.raw.data();
    float *ws = c.ws.data();
    int xl[8], yl[8];
    float xw[8], yw[8];
    for (int i = 0; i < p.nsamp; i++) {
        const float d = D[i];
        if (d == 0)
            continue;  // a weight of 0 adds nothing
        const int nx = kernel_window(X[i], p.dwin, ng, gf, xl, xw);
        if (nx == 0)
            continue;
        const int ny = kernel_window(Y[i], p.dwin, ng, gf, yl, yw);
        const cfloat v = c.dbuf[i];
        for (int a = 0; a < nx; a++) {
            const size_t row = static_cast<size_t>(xl[a]) * ng;
            const float dx = d * xw[a];
            for (int bq = 0; bq < ny; bq++) {
                const float w = dx * yw[bq];
                raw[row + yl[bq]] += w * v;
                ws[row + yl[bq]] += w;
            }
        }
    }
}

int load_ft(spirecon_ctx &c, int nav)
{
    const spiral_params &p = c.p;
    if (p.printflag > 1) {
        std::fputs("Gridding .. ", c.out);
        std::fflush(c.out);
    }
    const size_t cells = static_cast<size_t>(p.ngrid) * p.ngrid;
    c.raw.assign(cells, cfloat());
    c.ws.assign(cells, 0.001f);
    for (int il = 0; il < p.nl; il++) {
        if (load_view(c, il) < 0)
            return -1;
        if (p.loopmode == 1 && !p.mode3d)
            c.pos += static_cast<long long>(p.nprep - 1) * 4 * p.rhfrsize;
        if (nav)
            navcor(c, il);
        grid_view(c, il);
    }
    for (size_t k = 0; k < cells; k++)
        c.raw[k] /= c.ws[k];
    if (p.xoff != 0 || p.yoff != 0) {
        const double px = p.xoff * pi / p.rawimsize;
        const double py = -p.yoff * pi / p.rawimsize;
        for (int ix = 0; ix < p.ngrid; ix++)
            for (int iy = 0; iy < p.ngrid; iy++) {
                const double th = ix * px + iy * py;
                c.raw[static_cast<size_t>(ix) * p.ngrid + iy] *=
                    cfloat(static_cast<float>(std::cos(th)), static_cast<float>(std::sin(th)));
            }
    }
    return 0;
}

void ft2d(spirecon_ctx &c)
{
    const spiral_params &p = c.p;
    if (p.printflag > 1) {
        std::fputs("2DFT .. ", c.out);
        std::fflush(c.out);
    }
    const int ng = p.ngrid;
    float *raw = reinterpret_cast<float *>(c.raw.data());
    for (int ix = 0; ix < ng; ix++) {
        float *row = raw + 2 * static_cast<size_t>(ix) * ng;
        // A row that no sample reached transforms to zeros.
        bool empty = true;
        for (int k = 0; k < 2 * ng && empty; k++)
            empty = row[k] == 0.0f;
        if (!empty)
            fftc(row, ng, 2, 1, c.work);
    }
    const int sign = p.imtran != 0 ? 1 : -1;
    for (int q = p.npixo2; q < 3 * p.npixo2; q++)
        fftc(raw + 2 * static_cast<size_t>(q), ng, 2 * ng, sign, c.work);
    c.img.assign(static_cast<size_t>(p.npix) * p.npix, cfloat());
    for (int pr = 0; pr < p.npix; pr++)
        for (int q = 0; q < p.npix; q++) {
            const float s = 1.0f / (c.igf[pr] * c.igf[q]);
            c.img[static_cast<size_t>(pr) * p.npix + q] =
                c.raw[static_cast<size_t>(pr + p.npixo2) * ng + q + p.npixo2] * s;
        }
}
