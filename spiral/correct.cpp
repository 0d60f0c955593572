// Off-resonance corrections: the field map from the first two echoes with
// its plane fit, and the navigator phase correction of every view.
#include "spiral/spirecon.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double pi = 3.14159265358979323846;

// Determinant of a 3x3 matrix by cofactor expansion along the first row; b0map calls it for the
// system matrix and for each column-replaced copy under Cramer's rule.
double det3(const double m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

} // namespace

int b0map(spirecon_ctx &c)
{
    spiral_params &p = c.p;
    if (p.printflag > 1) {
        std::fputs("Calculating Bo map .. ", c.out);
        std::fflush(c.out);
    }
    // dw is the inverse of the map's echo spacing (mapdt in microseconds), so a phase difference
    // times dw gives rad/s and times hz gives Hz: mapdt 1000 gives dw 1000 and hz about 159.2, so
    // a phase of pi maps to about 500 Hz.
    const float dw = 1.0f / (p.mapdt * 1e-6f);
    const float hz = static_cast<float>(dw / (2.0 * pi));

    // The field terms are cleared before the trajectory is rebuilt, so both map images are gridded
    // without a previous estimate; the final set_traj uses the new fit.
    p.wx = p.wy = p.foff = 0;
    set_traj(c);
    if (load_ft(c, 0) < 0)
        return -1;
    ft2d(c);
    // The first image is copied because the second ft2d overwrites c.img.
    const std::vector<cfloat> first = c.img;
    if (load_ft(c, 0) < 0)
        return -1;
    ft2d(c);

    const size_t np = static_cast<size_t>(p.npix) * p.npix;
    std::vector<float> mag(np), phase(np);
    for (size_t k = 0; k < np; k++) {
        // The angle of first times conj(second) is the phase of the first image minus that of the
        // second, wrapped to (-pi, pi].
        const cfloat P = first[k] * std::conj(c.img[k]);
        mag[k] = std::abs(c.img[k]);
        float phi;
        // A zero real part, including a zero product, is set to +pi when the imaginary part is not
        // negative and to -pi otherwise, not passed through atan2.
        if (P.real() == 0)
            phi = P.imag() >= 0 ? static_cast<float>(pi) : -static_cast<float>(pi);
        else
            phi = std::atan2(P.imag(), P.real());
        phase[k] = phi;
        // Only the real part is replaced, by the frequency in Hz (phase 0.5 with hz 159.2 gives
        // 79.6 Hz); the imaginary part keeps the second image's.
        c.img[k].real(phi * hz);
    }

    std::string base = "B0";
    // With bmapflag 2 the frequency map goes to outfile plus ".B0" and the magnitude goes to
    // outfile; otherwise the frequency map goes to "B0".
    if (p.bmapflag == 2) {
        if (!write_image(c, p.outfile + ".B0", 1, 1, c.isl + 1, 20))
            return -1;
        for (size_t k = 0; k < np; k++)
            c.img[k].real(mag[k]);
        base = p.outfile;
    }
    if (!write_image(c, base, 1, 1, c.isl + 1, 20))
        return -1;

    // Plane fit of the phase difference, weighted by the squared magnitude.
    double s[9] = {};  // w, wR, wK, wR2, wK2, wRK, wphi, wRphi, wKphi
    for (int r = 0; r < p.npix; r++) {
        // R and K are pixel-centre coordinates about npixo2; with npix 4 and npixo2 2 they run
        // -1.5, -0.5, 0.5, 1.5.
        const double R = r - p.npixo2 + 0.5;
        for (int q = 0; q < p.npix; q++) {
            const double K = q - p.npixo2 + 0.5;
            const size_t k = static_cast<size_t>(r) * p.npix + q;
            // Weighting by squared magnitude makes pixels with little signal, whose phase is
            // mostly noise, count little.
            const double w = static_cast<double>(mag[k]) * mag[k];
            const double ph = phase[k];
            s[0] += w;
            s[1] += w * R;
            s[2] += w * K;
            s[3] += w * R * R;
            s[4] += w * K * K;
            s[5] += w * R * K;
            s[6] += w * ph;
            s[7] += w * R * ph;
            s[8] += w * K * ph;
        }
    }
    // Normal equations of the weighted least-squares fit phase = sol0 + sol1 R + sol2 K; the
    // matrix is symmetric, built from the weighted moments.
    const double A[3][3] = {{s[0], s[1], s[2]}, {s[1], s[3], s[5]}, {s[2], s[5], s[4]}};
    const double rhs[3] = {s[6], s[7], s[8]};
    double sol[3] = {0, 0, 0};
    const double det = det3(A);
    // An image without signal has no plane: the terms stay zero.
    if (det != 0 && std::isfinite(det)) {
        // Cramer's rule: each unknown is the determinant with its column replaced by the
        // right-hand side, over det.
        for (int col = 0; col < 3; col++) {
            double m[3][3];
            for (int r = 0; r < 3; r++)
                for (int q = 0; q < 3; q++)
                    m[r][q] = q == col ? rhs[r] : A[r][q];
            sol[col] = det3(m) / det;
        }
    }
    p.w0 = static_cast<float>(sol[0]);
    // The slopes are radians per pixel, scaled by dw to rad/s per pixel; the x sign follows
    // imtran, which also picks the transform sign in ft2d.
    p.wx = static_cast<float>(p.imtran != 0 ? dw * sol[1] : -dw * sol[1]);
    p.wy = static_cast<float>(dw * sol[2]);
    // The offset in Hz adds the intercept, converted by hz, to the frequency offset given as an
    // option.
    p.foff = p.foffin + p.w0 * hz;
    if (p.printflag >= 2)
        std::fprintf(c.out, "foff = %5.1f Hz  wx, wy = %4.1f %4.1f rad/s/pix\n", p.foff, p.wx, p.wy);
    set_traj(c);
    return 1;
}

// With il below zero, builds a per-interleave reference from the views at the current read
// position; otherwise rotates the view in dbuf by the phase that brings its navigator point onto
// the reference of interleave il. Returns -1 only when a view cannot be loaded.
int navcor(spirecon_ctx &c, int il)
{
    const spiral_params &p = c.p;
    if (il < 0) {
        if (p.printflag > 1)
            std::fputs("Generating navcor ref ", c.out);
        // The read position is not restored here; the driver resets it after the reference is
        // built.
        if (!p.mode3d)
            c.pos += p.nbpi;
        cfloat S(0, 0);
        float peak = 0;
        for (int v = 0; v < p.nl; v++) {
            c.refr[v] = c.refi[v] = 0;
            if (load_view(c, v) < 0)
                return -1;
            // peak is reset per view, so after the loop it holds only the last view's maximum.
            peak = 0;
            c.refpt[v] = 0;
            for (int k = 0; k < p.nsamp; k++) {
                const float a = std::abs(c.dbuf[k]);
                if (a > peak) {
                    peak = a;
                    c.refpt[v] = k;
                }
            }
            // S sums the first two samples of every view.
            S += c.dbuf[0] + c.dbuf[1];
            const cfloat r = c.dbuf[c.refpt[v]] + c.dbuf[c.refpt[v] + 1];
            c.refr[v] = r.real();
            c.refi[v] = r.imag();
        }
        // When the summed first samples exceed half of nl times the last peak (nl 4, peak 100:
        // threshold 200), every interleave uses S at sample 0; "0" or ">" tells which reference
        // was chosen.
        if (std::abs(S) > 0.5f * p.nl * peak) {
            for (int v = 0; v < p.nl; v++) {
                c.refr[v] = S.real();
                c.refi[v] = S.imag();
                c.refpt[v] = 0;
            }
            if (p.printflag > 1)
                std::fputs("0\n", c.out);
        } else if (p.printflag > 1) {
            std::fputs(">\n", c.out);
        }
        return 1;
    }
    const cfloat a = c.dbuf[c.refpt[il]] + c.dbuf[c.refpt[il] + 1];
    // The phase of q is the reference phase minus the view's; multiplying by the unit value q/|q|
    // turns the view onto the reference without changing magnitudes.
    const cfloat q = std::conj(a) * cfloat(c.refr[il], c.refi[il]);
    const float mq = std::abs(q);
    // A view without signal at the navigator point, or a reference of zero,
    // has no phase to match: the view stays as it is.
    if (!(mq > 0) || !std::isfinite(mq))
        return 1;
    const cfloat u = q / mq;
    for (int k = 0; k < p.nsamp; k++)
        c.dbuf[k] *= u;
    return 1;
}
