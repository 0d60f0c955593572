// Segmented EPI experiments from an ellipse phantom with analytic k-space.
#include "epigen/epigen.h"
#include "segmerge/segmerge.h"

#include "common/report.h"
#include "formats/procpar.h"
#include "tools/fidgen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr double PI = 3.14159265358979323846;

// The ellipses of slice 0: a body, two inner structures of higher and lower
// density, and two small spots; nothing symmetric, so flips and shifts show.
const epigen_ellipse BASE[] = {
    {0.00, 0.00, 0.38, 0.30, 10.0, 1.0},
    {0.10, 0.06, 0.12, 0.17, 25.0, 0.6},
    {-0.13, -0.07, 0.10, 0.06, -30.0, -0.5},
    {0.02, -0.19, 0.05, 0.04, 0.0, 0.8},
    {-0.16, 0.15, 0.04, 0.07, 50.0, 0.5},
};

// n & (n-1) clears the lowest set bit, which leaves zero only for a power of two: 8&7 is 0, but
// 12&11 is 8.
bool pow2(int n) { return n > 0 && (n & (n - 1)) == 0; }

} // namespace

// Returns an empty string when the spec is valid, otherwise the first failing rule. Example: np
// 128 passes because 64 is a power of two, np 96 fails, and nv 64 with nseg 3 fails on nv % nseg.
std::string epigen_check(const epigen_spec &s)
{
    if (s.np < 4 || s.np % 2 || !pow2(s.np / 2))
        return strprintf("np (%d) must be twice a power of two, at least 4", s.np);
    if (s.nseg < 1 || s.nseg > 9)
        return strprintf("nseg (%d) must be 1 to 9", s.nseg);
    if (s.nv < 32 || s.nv % 32 || s.nv % s.nseg)
        return strprintf("nv (%d) must be a multiple of 32 and of nseg (%d)", s.nv, s.nseg);
    if (s.ns < 1 || s.nvol < 1)
        return strprintf("ns (%d) and nvol (%d) must be at least 1", s.ns, s.nvol);
    if (s.ebytes != 2 && s.ebytes != 4)
        return strprintf("ebytes (%d) must be 2 or 4", s.ebytes);
    double traces = static_cast<double>(s.ns) * epigen_nv_acquired(s);
    // One volume's data bytes plus 28 must fit in a signed 32-bit value, and the sample count over
    // all volumes must not exceed 4e9.
    if (traces * s.np * s.ebytes + 28 > 2147483647.0 || traces * s.nvol * s.np > 4.0e9)
        return "the experiment is too large";
    // The negated test also rejects NaN. The upper limit keeps the peak inside the 16-bit or
    // 32-bit sample range.
    if (!(s.peak > 0) || s.peak > (s.ebytes == 2 ? 30000.0 : 1.0e9))
        return strprintf("peak (%g) out of range", s.peak);
    return {};
}

// Slice n is slice 0 rotated by 9n degrees about the origin and shrunk by 3% for each step of n
// mod 8. Example: slice 2 turns 18 degrees at 0.94 scale, and slice 8 turns 72 degrees at full
// size. Centres and ellipse angles turn together.
std::vector<epigen_ellipse> epigen_phantom(int slice)
{
    std::vector<epigen_ellipse> ph;
    const double turn = 9.0 * slice, shrink = 1.0 - 0.03 * (slice % 8);
    const double c = std::cos(turn * PI / 180), sn = std::sin(turn * PI / 180);
    for (const auto &e : BASE) {
        epigen_ellipse f = e;
        f.x0 = shrink * (c * e.x0 - sn * e.y0);
        f.y0 = shrink * (sn * e.x0 + c * e.y0);
        f.a = e.a * shrink;
        f.b = e.b * shrink;
        f.theta_deg = e.theta_deg + turn;
        ph.push_back(f);
    }
    return ph;
}

// Rotates the point into each ellipse's own frame and adds rho for every ellipse that contains it;
// boundary points count. Overlaps add up, and negative rho subtracts.
double epigen_density(const std::vector<epigen_ellipse> &ph, double x, double y)
{
    double v = 0;
    for (const auto &e : ph) {
        double t = e.theta_deg * PI / 180;
        double dx = x - e.x0, dy = y - e.y0;
        double u = std::cos(t) * dx + std::sin(t) * dy;
        double w = -std::sin(t) * dx + std::cos(t) * dy;
        if ((u / e.a) * (u / e.a) + (w / e.b) * (w / e.b) <= 1.0)
            v += e.rho;
    }
    return v;
}

// Sums each ellipse's analytic transform: its area pi*a*b times rho, times the jinc of the scaled
// radius, times the phase from its centre offset. At k = 0 this is the sum of rho*pi*a*b; the body
// ellipse alone gives about 0.358.
std::complex<double> epigen_kspace(const std::vector<epigen_ellipse> &ph, double kx, double ky)
{
    std::complex<double> sum = 0;
    for (const auto &e : ph) {
        double t = e.theta_deg * PI / 180;
        double u = std::cos(t) * kx + std::sin(t) * ky;
        double w = -std::sin(t) * kx + std::cos(t) * ky;
        double q = std::sqrt((e.a * u) * (e.a * u) + (e.b * w) * (e.b * w));
        // 2 J1(2 pi q) / (2 pi q), 1 at the origin.
        double z = 2 * PI * q;
        // 2*J1(z)/z tends to 1 as z goes to 0; the threshold avoids computing 0/0.
        double jinc = z < 1e-9 ? 1.0 : 2.0 * std::cyl_bessel_j(1.0, z) / z;
        double amp = e.rho * PI * e.a * e.b * jinc;
        double arg = -2 * PI * (kx * e.x0 + ky * e.y0);
        sum += amp * std::complex<double>(std::cos(arg), std::sin(arg));
    }
    return sum;
}

double epigen_scale(const epigen_spec &s)
{
    // The k-space origin of every slice, the largest value of a phantom
    // of positive total density; the segment and odd-line errors may add
    // up to (1 + amp_err).
    double top = 0;
    // Rotation leaves the value at the origin unchanged, and the shrink repeats every 8 slices, so
    // slices from 8 on add nothing new.
    for (int sl = 0; sl < s.ns && sl < 8; sl++)
        top = std::max(top, std::abs(epigen_kspace(epigen_phantom(sl), 0, 0)));
    return s.peak / top;
}

// Example: nv 64, nseg 4 and -nav give 17 lines per segment and 68 acquired lines.
int epigen_lines_per_segment(const epigen_spec &s) { return s.nv / s.nseg + (s.nav ? 1 : 0); }
int epigen_nv_acquired(const epigen_spec &s) { return s.nv + (s.nav ? s.nseg : 0); }

int epigen_pe_line(const epigen_spec &s, int g, int l) { return l * s.nseg + g; }

// Gives a fixed amplitude and phase per volume and segment. -static uses volume 0's pattern for
// every volume, and zero error amounts return exactly 1.
std::complex<double> epigen_segment_error(const epigen_spec &s, int v, int g)
{
    if (s.static_err)
        v = 0;
    double a = 1.0 + s.amp_err * std::sin(1.7 * g + 0.9 * v + 0.3);
    double p = s.phase_err * std::cos(2.3 * g + 1.1 * v + 0.5);
    return a * std::complex<double>(std::cos(p), std::sin(p));
}

// The default name is, for example, "epi64_4k" for nv 64 and nseg 4.
std::string epigen_petable_name(const epigen_spec &s)
{
    return s.petable.empty() ? strprintf("epi%d_%dk", s.nv, s.nseg) : s.petable;
}

// Writes each line's ky offset from the centre row as a 5-wide field, ten to a text line, with 0
// for navigator lines. With nv 64 and nseg 4, segment 0 starts -32, -28 and so on, and segment 1
// starts -31.
std::string epigen_petable_text(const epigen_spec &s)
{
    std::string t = "t1 =\n";
    const int lines = epigen_lines_per_segment(s);
    int col = 0;
    for (int g = 0; g < s.nseg; g++)
        for (int l = 0; l < lines; l++) {
            int e = 0;
            if (!(s.nav && l == 0))
                e = epigen_pe_line(s, g, l - (s.nav ? 1 : 0)) - s.nv / 2;
            t += strprintf("%5d", e);
            if (++col % 10 == 0)
                t += "\n";
        }
    if (col % 10)
        t += "\n";
    return t;
}

// Gives one error-free sample at phase row p and read index k, centred like the experiment's
// k-space. The scale is recomputed on every call.
std::complex<double> epigen_clean_sample(const epigen_spec &s, int slice, int p, int k)
{
    return epigen_scale(s) * epigen_kspace(epigen_phantom(slice), k - s.np / 4, p - s.nv / 2);
}

// Validates the spec, fills one int32 buffer with every volume, trace and sample, and hands it to
// fidgen with the parameter set. Only then does it write the petable under the home directory. A
// failure in that last step returns -1 after the FID has already been written.
int epigen_experiment(const std::string &dir, const epigen_spec &s, std::string *err)
{
    auto fail = [&](const std::string &m) {
        if (err)
            *err = m;
        return -1;
    };
    std::string bad = epigen_check(s);
    if (!bad.empty())
        return fail(bad);

    const int n = s.np / 2;
    const int lines = epigen_lines_per_segment(s);
    const int nvacq = epigen_nv_acquired(s);
    const size_t np = static_cast<size_t>(s.np);
    const size_t ntr = static_cast<size_t>(s.ns) * static_cast<size_t>(nvacq);
    const double scale = epigen_scale(s);
    // Samples are clamped to the signed range of the chosen word size.
    const double lo = s.ebytes == 2 ? -32768.0 : -2147483648.0, hi = s.ebytes == 2 ? 32767.0 : 2147483647.0;

    // Holds all volumes at once, 4 bytes per sample; epigen_check caps the sample count.
    std::vector<int32_t> raw(static_cast<size_t>(s.nvol) * ntr * np);
    // k-space of a slice: row r = ky index (0 ... nv-1; ky = 0 is row nv/2),
    // for the even (unshifted) and the odd (shifted) read-out.
    std::vector<std::complex<double>> even(static_cast<size_t>(s.nv) * n), odd(static_cast<size_t>(s.nv) * n);
    for (int sl = 0; sl < s.ns; sl++) {
        const auto ph = epigen_phantom(sl);
        for (int r = 0; r < s.nv; r++)
            for (int k = 0; k < n; k++) {
                size_t at = static_cast<size_t>(r) * n + static_cast<size_t>(k);
                even[at] = scale * epigen_kspace(ph, k - n / 2, r - s.nv / 2);
                // The odd read-out is sampled with kx shifted by odd_shift; with no shift it
                // simply copies the even value.
                odd[at] = s.odd_shift == 0 ? even[at]
                                           : scale * epigen_kspace(ph, k - n / 2 + s.odd_shift, r - s.nv / 2);
            }
        const std::complex<double> oddf(std::cos(s.odd_phase), std::sin(s.odd_phase));
        for (int v = 0; v < s.nvol; v++)
            for (int g = 0; g < s.nseg; g++) {
                const std::complex<double> e = epigen_segment_error(s, v, g);
                for (int l = 0; l < lines; l++) {
                    const bool is_nav = s.nav && l == 0;
                    // Navigator lines, and every line of volume 0 when a reference scan is on,
                    // sample the ky = 0 row.
                    int row = s.nv / 2; // ky = 0
                    if (!is_nav && !(s.reference && v == 0))
                        row = epigen_pe_line(s, g, l - (s.nav ? 1 : 0));
                    // Lines alternate read direction, so the odd read-out, odd phase factor and
                    // time reversal apply only to odd l.
                    const bool rev = l & 1;
                    const auto &ks = rev ? odd : even;
                    const std::complex<double> f = rev ? e * oddf : e;
                    // Interleaved order puts the segment outermost, then the slice, then the line;
                    // otherwise the slice is outermost. Example with nseg 2, 16 lines and ns 3: g
                    // 0, sl 1, l 5 is trace 21 interleaved and 37 otherwise.
                    size_t trace = s.intlv ? static_cast<size_t>(l) + static_cast<size_t>(g) * lines * s.ns +
                                                 static_cast<size_t>(sl) * lines
                                           : static_cast<size_t>(l) + static_cast<size_t>(g) * lines +
                                                 static_cast<size_t>(sl) * nvacq;
                    int32_t *out = raw.data() + (static_cast<size_t>(v) * ntr + trace) * np;
                    for (int k = 0; k < n; k++) {
                        std::complex<double> x = ks[static_cast<size_t>(row) * n + static_cast<size_t>(k)] * f;
                        int at = rev ? n - 1 - k : k; // odd lines stored time-reversed
                        // The DC offset is added before rounding and clamping.
                        double re = std::clamp(std::round(x.real() + s.dc_re), lo, hi);
                        double im = std::clamp(std::round(x.imag() + s.dc_im), lo, hi);
                        out[2 * at] = static_cast<int32_t>(re);
                        out[2 * at + 1] = static_cast<int32_t>(im);
                    }
                }
            }
    }

    fidgen_spec f;
    f.nblocks = s.nvol;
    f.ntraces = static_cast<int32_t>(ntr);
    f.np = s.np;
    f.ebytes = s.ebytes;
    f.lvl = static_cast<float>(s.dc_re);
    f.tlt = static_cast<float>(s.dc_im);
    // Captures raw by reference, which is valid because raw lives until this function returns,
    // after fidgen_experiment.
    f.value = [&raw, ntr, np](int32_t b, int32_t t, int32_t i) {
        return raw[(static_cast<size_t>(b) * ntr + static_cast<size_t>(t)) * np + static_cast<size_t>(i)];
    };
    std::vector<double> pss;
    // Slice positions are centred on 0: ns 3 gives -1, 0, 1, and ns 2 gives -0.5, 0.5.
    for (int sl = 0; sl < s.ns; sl++)
        pss.push_back(-0.5 * (s.ns - 1) + sl);
    const std::string petable = epigen_petable_name(s);
    // nv is recorded as the acquired count including navigators, and nf as the trace count of one
    // volume.
    f.params = {
        fidgen_string("array", ""),
        fidgen_real("arraydim", s.nvol),
        fidgen_real("arrayelem", 1),
        fidgen_real("celem", s.nvol),
        fidgen_string("intlv", s.intlv ? "y" : "n"),
        fidgen_real("lpe", 25.6),
        fidgen_real("lro", 25.6),
        fidgen_real("nf", static_cast<double>(ntr)),
        fidgen_real("ni", 1),
        fidgen_real("np", s.np),
        fidgen_real("ns", s.ns),
        fidgen_real("nv", nvacq),
        fidgen_string("petable", petable),
        fidgen_reals("pss", pss),
        fidgen_string("seqcon", "nccnn"),
        fidgen_real("thk", 2),
    };
    if (fidgen_experiment(dir, f, err) < 0)
        return -1;

    // By default the petable goes where segmerge reads it: under the real
    // user's home directory.
    std::string home = s.home.empty() ? seg_home_dir() : s.home;
    if (home.empty())
        return fail("the user has no home directory: no place for the petable");
    const std::string tablib = home + "/zeltsys/tablib";
    std::error_code ec;
    // create_directories reports through ec instead of throwing, and it succeeds when the
    // directory already exists.
    std::filesystem::create_directories(tablib, ec);
    if (ec)
        return fail(tablib + ": " + ec.message());
    if (procpar_write_file(tablib + "/" + petable, epigen_petable_text(s)) < 0)
        return fail(tablib + "/" + petable + ": " + std::strerror(errno));
    return 0;
}
