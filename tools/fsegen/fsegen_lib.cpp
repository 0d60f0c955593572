/*
 * Builds a fast-spin-echo experiment from a phantom of ellipses. fsegen_phantom gives the ellipses
 * of a slice and volume, and fsegen_kspace gives their exact Fourier transform. fsegen_scale fixes
 * the factor that brings the centre of k-space of slice 0, volume 0 to the chosen amplitude.
 * fsegen_petable decides which phase-encode line each echo of each train acquires.
 * fsegen_experiment checks the spec, then hands fidgen a parameter list and a value callback
 * backed by Traces, which precomputes each slice's k-space once and forms traces on demand with
 * gain, T2 decay, phase error, noise and clipping. The fid, the procpar and the petable are
 * written in that order.
 */
#include "fsegen/fsegen.h"

#include "common/report.h"
#include "fidtools/fourn.h"
#include "formats/procpar.h"
#include "tools/fidgen.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

constexpr double PI = 3.14159265358979323846;

double fsegen_gain(int v);

// A non-positive amplitude picks a default well inside the 16-bit or 32-bit integer range.
double amplitude_of(const fsegen_spec &s)
{
    if (s.amplitude > 0)
        return s.amplitude;
    return s.ebytes == 2 ? 8000.0 : 2.0e6;
}

} // namespace

std::vector<fse_ellipse> fsegen_phantom(const fsegen_spec &, int s, int v)
{
    // Each slice shrinks the outer ellipses by 3 % and moves the fourth one by 0.015, so slice 2
    // has shrink 0.94; the volume only scales every rho, by 1 + 0.15 v.
    double shrink = 1.0 - 0.03 * s;
    double gain = fsegen_gain(v);
    // The second ellipse has a negative rho, so it hollows the first into a rim of 1.0 around an
    // inside of 0.55.
    std::vector<fse_ellipse> e = {
        {0.0, 0.0, 0.36 * shrink, 0.42 * shrink, 0.0, 1.0},
        {0.0, -0.015, 0.30 * shrink, 0.36 * shrink, 0.0, -0.45},
        {0.11, 0.09, 0.07, 0.12, 0.35, 0.55},
        {-0.12 + 0.015 * s, -0.08, 0.06, 0.06, 0.0, 0.75},
        {0.0, 0.24 * shrink, 0.06, 0.035, -0.2, 0.4},
    };
    for (auto &x : e)
        x.rho *= gain;
    return e;
}

// For each ellipse, kx and ky are rotated into its axes and scaled by a and b to give q. Near q 0,
// the limit of J1(2 pi q) / q, which is pi, takes the place of the division by zero. The centre's
// offset becomes a linear phase.
std::complex<double> fsegen_kspace(const std::vector<fse_ellipse> &els, double kx, double ky)
{
    std::complex<double> sum = 0;
    for (const auto &e : els) {
        double c = std::cos(e.angle), s = std::sin(e.angle);
        double u = e.a * (kx * c + ky * s);
        double w = e.b * (-kx * s + ky * c);
        double q = std::sqrt(u * u + w * w);
        double mag = q < 1e-12 ? PI * e.a * e.b : e.a * e.b * std::cyl_bessel_j(1.0, 2.0 * PI * q) / q;
        double ph = -2.0 * PI * (kx * e.x0 + ky * e.y0);
        sum += e.rho * mag * std::complex<double>(std::cos(ph), std::sin(ph));
    }
    return sum;
}

// A point gains an ellipse's rho when it lies inside or on its edge, so overlapping ellipses add.
double fsegen_image(const std::vector<fse_ellipse> &els, double x, double y)
{
    double v = 0;
    for (const auto &e : els) {
        double c = std::cos(e.angle), s = std::sin(e.angle);
        double dx = x - e.x0, dy = y - e.y0;
        double u = (dx * c + dy * s) / e.a, w = (-dx * s + dy * c) / e.b;
        if (u * u + w * w <= 1.0)
            v += e.rho;
    }
    return v;
}

// Built from slice 0, volume 0, so one factor serves every slice and volume and their relative
// sizes stay visible in the data.
double fsegen_scale(const fsegen_spec &spec)
{
    return amplitude_of(spec) / std::abs(fsegen_kspace(fsegen_phantom(spec, 0, 0), 0, 0));
}

std::vector<int> fsegen_petable(const fsegen_spec &spec)
{
    // nseg is the count of imaging trains; fsegen_check makes nv a multiple of etl, so this
    // division is exact.
    const int etl = spec.etl, nseg = spec.nv / spec.etl;
    std::vector<int> t;
    if (spec.navigator)
        t.assign(static_cast<size_t>(etl), 0);
    for (int g = 0; g < nseg; g++)
        for (int e = 0; e < etl; e++) {
            // band picks a run of nseg consecutive ky values, rotated so that echo eff_echo lands
            // on band etl/2, which holds ky 0. With etl 8, nv 64 and eff_echo 4, echo index 3
            // gives band 4 and ky = 4*8 + g - 32 = g, while echo index 0 gives band 1, ky = -24 +
            // g. The double modulo keeps band non-negative.
            int band = ((e - (spec.eff_echo - 1) + etl / 2) % etl + etl) % etl;
            t.push_back(band * nseg + g - spec.nv / 2);
        }
    return t;
}

std::string fsegen_petable_name(const fsegen_spec &spec)
{
    // The defaults without a navigator give fse64_8_4; fsegen_check bars '_' and '/' from the base
    // so the fields stay apart and the name stays one file.
    return strprintf("%s%d%s_%d_%d", spec.base.c_str(), spec.nv, spec.navigator ? "nav" : "", spec.etl,
                     spec.eff_echo);
}

std::string fsegen_petable_text(const fsegen_spec &spec)
{
    std::vector<int> t = fsegen_petable(spec);
    std::string s = "t1 =\n";
    for (size_t i = 0; i < t.size(); i++) {
        s += strprintf("%d", t[i]);
        // A line break after every etl steps gives one train per line, the navigator train
        // included.
        s += (i + 1) % static_cast<size_t>(spec.etl) == 0 ? "\n" : " ";
    }
    return s;
}

double fsegen_phase_error(const fsegen_spec &spec, int e, int m)
{
    // n is the read-point count, and x runs from -1 at m 0 to just below 1: np 128 gives n 64, x 0
    // at m 32 and x 0.97 at m 63. The error is an offset per echo plus a ramp along read, both
    // varying with the echo index.
    double n = spec.np / 2;
    double x = (m - n / 2) / (n / 2);
    return spec.phase_error * (std::sin(1.3 * e + 0.5) + 0.6 * std::cos(0.7 * e + 0.2) * x);
}

namespace {
double fsegen_gain(int v)
{
    return 1.0 + 0.15 * v;
}
} // namespace

std::complex<double> fsegen_sample(const fsegen_spec &spec, int s, int v, int j, int ky)
{
    // Mirrors the arithmetic of Traces so that stored values can be predicted; the read axis is
    // centred at np/4.
    return fsegen_gain(v) * (fsegen_scale(spec) * fsegen_kspace(fsegen_phantom(spec, s, 0), j - spec.np / 4, ky));
}

std::string fsegen_check(const fsegen_spec &s)
{
    // np must hold an even count of complex points, so np/2 points have their centre at np/4.
    if (s.np < 4 || s.np % 4 != 0)
        return strprintf("np %d is not a positive multiple of 4", s.np);
    int n = s.np / 2;
    // The phase error is applied in image space through fft_centered on np/2 points, so that
    // length must be a power of two.
    if (s.phase_error != 0 && (n & (n - 1)) != 0)
        return strprintf("np/2 = %d must be a power of two for a phase error", n);
    if (s.etl < 1 || s.nv < s.etl || s.nv % s.etl != 0)
        return strprintf("nv %d is not a positive multiple of etl %d", s.nv, s.etl);
    if (s.nv % 2 != 0)
        return strprintf("nv %d is odd", s.nv);
    if (s.eff_echo < 1 || s.eff_echo > s.etl)
        return strprintf("effective echo %d is not within 1 ... etl %d", s.eff_echo, s.etl);
    if (s.ns < 1 || s.nvol < 1)
        return "ns and nvol must be positive";
    if (s.ebytes != 2 && s.ebytes != 4)
        return strprintf("ebytes %d is neither 2 nor 4", s.ebytes);
    // One block holds every slice's traces, navigator included, so ns * (nv + etl) * np * ebytes
    // plus 28 must stay within INT32_MAX; long long keeps the product from overflowing first.
    long long traces = static_cast<long long>(s.ns) * (s.nv + (s.navigator ? s.etl : 0));
    if (traces * s.np * s.ebytes + 28 > INT32_MAX)
        return "a block would exceed 2 GiB";
    // Written as a negated comparison so that a NaN esp is refused too.
    if (!(s.esp > 0))
        return "esp must be positive";
    if (s.t2 < 0)
        return "t2 must not be negative";
    if (s.base.find('_') != std::string::npos || s.base.find('/') != std::string::npos)
        return "the petable base name must hold neither '_' nor '/'";
    return {};
}

namespace {

// The traces of one experiment, made block by block.
class Traces {
public:
    // Precomputes per slice the scaled k-space of all nv imaging lines at n_ read points, kx from
    // -n_/2, so make only indexes into it. s_ is a reference, so the spec must outlive this
    // object.
    explicit Traces(const fsegen_spec &s) : s_(s), rng_(s.seed)
    {
        n_ = s.np / 2;
        table_ = fsegen_petable(s);
        scale_ = fsegen_scale(s);
        // The k-space of every slice, line by line (volumes differ by a gain).
        lines_.resize(static_cast<size_t>(s.ns));
        for (int sl = 0; sl < s.ns; sl++) {
            auto ph = fsegen_phantom(s, sl, 0);
            auto &L = lines_[static_cast<size_t>(sl)];
            L.resize(static_cast<size_t>(s.nv) * n_);
            for (int ky = -s.nv / 2; ky < s.nv / 2; ky++)
                for (int j = 0; j < n_; j++)
                    L[static_cast<size_t>(ky + s.nv / 2) * n_ + j] = scale_ * fsegen_kspace(ph, j - n_ / 2, ky);
        }
        trace_.resize(static_cast<size_t>(s.np));
        buf_.resize(static_cast<size_t>(s.np));
        etl_ = s.etl;
    }

    // The trace is rebuilt only when the block or trace changes, so reading one trace's values in
    // a row costs a single make. The noise drawn depends on the order in which make runs, since
    // rng_ advances each time.
    int32_t value(int32_t b, int32_t t, int32_t i)
    {
        if (b != cur_b_ || t != cur_t_)
            make(b, t);
        return trace_[static_cast<size_t>(i)];
    }

    long long clipped() const { return clipped_; }

private:
    void make(int32_t b, int32_t t)
    {
        cur_b_ = b;
        cur_t_ = t;
        // Trace t of a block is train g, slice s, echo e: t = g*ns*etl + s*etl + e.
        int g = t / (s_.ns * etl_), s = (t / etl_) % s_.ns, e = t % etl_;
        // With a navigator the first etl table entries are 0, so train 0 reads ky 0 and the
        // imaging trains follow.
        int ky = table_[static_cast<size_t>(g * etl_ + e)];
        // The block index is the volume, so volume b gets gain 1 + 0.15 b on top of the
        // precomputed slice lines.
        double gain = fsegen_gain(b);
        if (s_.t2 > 0)
            gain *= std::exp(-(e + 1) * s_.esp / s_.t2);
        const auto &L = lines_[static_cast<size_t>(s)];
        std::vector<std::complex<double>> line(static_cast<size_t>(n_));
        for (int j = 0; j < n_; j++)
            line[static_cast<size_t>(j)] = gain * L[static_cast<size_t>(ky + s_.nv / 2) * n_ + j];
        if (s_.phase_error != 0) {
            // The error lives along the read direction of the image: to the
            // image, turn each point, and back (normalised).
            for (int j = 0; j < n_; j++) {
                buf_[2 * j] = static_cast<float>(line[static_cast<size_t>(j)].real());
                buf_[2 * j + 1] = static_cast<float>(line[static_cast<size_t>(j)].imag());
            }
            fft_centered(buf_.data(), n_, 1, FournPrecision::Double);
            for (int m = 0; m < n_; m++) {
                std::complex<double> z(buf_[2 * m], buf_[2 * m + 1]);
                double ph = fsegen_phase_error(s_, e, m);
                z *= std::complex<double>(std::cos(ph), std::sin(ph));
                buf_[2 * m] = static_cast<float>(z.real());
                buf_[2 * m + 1] = static_cast<float>(z.imag());
            }
            fft_centered(buf_.data(), n_, -1, FournPrecision::Double);
            for (int j = 0; j < n_; j++)
                line[static_cast<size_t>(j)] = std::complex<double>(buf_[2 * j], buf_[2 * j + 1]) / double(n_);
        }
        // Sigma falls back to 1 when noise is off because the distribution needs a positive one;
        // nothing is drawn from it then.
        std::normal_distribution<double> noise(0.0, s_.noise > 0 ? s_.noise : 1.0);
        // Two's-complement ranges: 16-bit values span -32768 ... 32767, 32-bit ones the int32
        // range.
        double lim = s_.ebytes == 2 ? 32767.0 : 2147483647.0;
        for (int j = 0; j < n_; j++) {
            double re = line[static_cast<size_t>(j)].real(), im = line[static_cast<size_t>(j)].imag();
            if (s_.noise > 0) {
                re += noise(rng_);
                im += noise(rng_);
            }
            trace_[2 * static_cast<size_t>(j)] = clip(std::nearbyint(re), lim);
            trace_[2 * static_cast<size_t>(j) + 1] = clip(std::nearbyint(im), lim);
        }
    }

    // Counts every value beyond the range of the stored width, so fsegen_experiment can refuse the
    // result.
    int32_t clip(double v, double lim)
    {
        if (v > lim) {
            clipped_++;
            return static_cast<int32_t>(lim);
        }
        if (v < -lim - 1) {
            clipped_++;
            return static_cast<int32_t>(-lim - 1);
        }
        return static_cast<int32_t>(v);
    }

    const fsegen_spec &s_;
    std::mt19937 rng_;
    int n_ = 0, etl_ = 1;
    double scale_ = 1;
    std::vector<int> table_;
    std::vector<std::vector<std::complex<double>>> lines_;
    std::vector<int32_t> trace_;
    std::vector<float> buf_;
    // -1 means no trace has been made yet, so the first value call always builds one.
    int32_t cur_b_ = -1, cur_t_ = -1;
    long long clipped_ = 0;
};

} // namespace

// The spec is checked before anything touches the disk.
int fsegen_experiment(const std::string &dir, const std::string &tablib, const fsegen_spec &spec, std::string *err)
{
    auto fail = [&](const std::string &m) {
        if (err)
            *err = m;
        return -1;
    };
    std::string bad = fsegen_check(spec);
    if (!bad.empty())
        return fail(bad);
    const int nv_total = spec.nv + (spec.navigator ? spec.etl : 0);

    fidgen_spec f;
    f.nblocks = spec.nvol;
    f.ntraces = spec.ns * nv_total;
    f.np = spec.np;
    f.ebytes = spec.ebytes;
    f.lvl = spec.lvl;
    f.tlt = spec.tlt;
    f.status = 0x1d;
    f.vers_id = 0;
    std::vector<double> pss;
    // Slice positions are centred on 0, one unit apart: ns 3 gives -1, 0 and 1.
    for (int s = 0; s < spec.ns; s++)
        pss.push_back(-0.5 * (spec.ns - 1) + s);
    // nv here is the acquired line count, navigator included, and arraydim and celem equal nvol,
    // one block per volume.
    f.params = {
        fidgen_string("array", ""),
        fidgen_real("arraydim", spec.nvol),
        fidgen_real("arrayelem", 1),
        fidgen_real("celem", spec.nvol),
        fidgen_real("esp", spec.esp),
        fidgen_real("etl", spec.etl),
        fidgen_real("nf", spec.ns * nv_total),
        fidgen_real("ni", 1),
        fidgen_real("np", spec.np),
        fidgen_real("ns", spec.ns),
        fidgen_real("nv", nv_total),
        fidgen_string("petable", fsegen_petable_name(spec)),
        fidgen_reals("pss", pss),
        fidgen_string("seqcon", "nccnn"),
        fidgen_real("te", spec.eff_echo * spec.esp),
    };
    // traces must stay alive through fidgen_write_fid, which pulls every value through this
    // lambda.
    Traces traces(spec);
    f.value = [&traces](int32_t b, int32_t t, int32_t i) { return traces.value(b, t, i); };

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return fail(dir + ": " + ec.message());
    std::filesystem::create_directories(tablib, ec);
    if (ec)
        return fail(tablib + ": " + ec.message());
    if (fidgen_write_fid(dir + "/fid", f, err) < 0)
        return -1;
    // The fid is already on disk when clipping is reported; no procpar or petable is written then.
    if (traces.clipped() > 0)
        return fail(strprintf("%lld values do not fit %d bytes; lower -amplitude or -noise", traces.clipped(),
                              spec.ebytes));
    // The echo spacing is a delay parameter (subtype 3).
    std::string text = fidgen_procpar_text(f);
    // The name line starts "esp 1 1 "; at + 5 is the first 1 after the name, which becomes 3.
    size_t at = text.find("\nesp 1 1 ");
    if (at != std::string::npos)
        text[at + 5] = '3';
    if (procpar_write_file(dir + "/procpar", text) < 0)
        return fail(dir + "/procpar: " + std::strerror(errno));
    // The petable is written under the same name that the procpar's petable parameter carries.
    std::string table = tablib + "/" + fsegen_petable_name(spec);
    if (procpar_write_file(table, fsegen_petable_text(spec)) < 0)
        return fail(table + ": " + std::strerror(errno));
    return 0;
}
