/*
 * Builds the phantom, its k-space and the files of a multi-slab experiment, and reads transformed
 * slices back for display. slabgen_partition cuts the ellipsoids, or the marker discs, into the
 * ellipses of each partition. SlabKspace evaluates each partition's in-plane transform with
 * fsegen_kspace and applies the discrete slab encoding with an offset phase. slabgen_experiment
 * fills a table for element 0 once, scales it by each element's gain, adds DC and noise,
 * quantises, and hands the blocks and procpar entries to fidgen_experiment. slabgen_slice_image
 * reads the fid after a slab transform and returns one slice's 2-D magnitude image.
 */
#include "slabgen/slabgen.h"

#include "common/report.h"
#include "fidtools/fourn.h"
#include "fidtools/shiftc.h"
#include "formats/fid.h"
#include "formats/procpar.h"
#include "tools/fidgen.h"

#include <cmath>
#include <random>

namespace {

constexpr double PI = 3.14159265358979323846;

// One phantom object: centre (x0, y0, z0), in-plane semi-axes a and b, semi-axis c along the slab,
// and the value rho it adds. The second entry's negative rho hollows out the first.
struct ellipsoid {
    double x0, y0, z0, a, b, c, rho;
};

// The default phantom, z in units of the slab thickness (-0.5 ... 0.5).
const ellipsoid phantom[] = {
    {0.0, 0.0, 0.0, 0.36, 0.44, 0.42, 1.0},
    {0.0, -0.02, 0.0, 0.32, 0.40, 0.38, -0.6},
    {-0.14, 0.10, -0.15, 0.08, 0.12, 0.20, 0.5},
    {0.15, 0.08, 0.18, 0.10, 0.07, 0.15, 0.7},
    {0.0, -0.22, 0.05, 0.05, 0.05, 0.30, 0.4},
};

// A requested amplitude wins; otherwise the default depends on the sample width, 2e6 for 4-byte
// values and 8000 for 2-byte ones.
double amplitude_of(const slabgen_spec &s)
{
    return s.amplitude > 0 ? s.amplitude : (s.ebytes == 4 ? 2e6 : 8000.0);
}

} // namespace

// The place repeats every four entries. Even i goes to x = -0.22 and odd i to +0.22; i / 2 even
// goes to y = -0.22, else +0.22. For example, i = 3 gives (0.22, 0.22), and i = 7 lands on the
// same spot.
void slabgen_marker_place(int i, double &x0, double &y0)
{
    x0 = (i % 2 == 0) ? -0.22 : 0.22;
    y0 = ((i / 2) % 2 == 0) ? -0.22 : 0.22;
}

// Falls with the element index: e = 0 gives 1, e = 1 gives 0.8, e = 2 gives about 0.667.
double slabgen_gain(int e)
{
    return 1.0 / (1.0 + 0.25 * e);
}

// With a partition list, each entry equal to p adds a disc of radius 0.12 at its entry's place.
// Repeated entries add overlapping discs, and partitions not listed stay empty.
std::vector<fse_ellipse> slabgen_partition(const slabgen_spec &s, int p)
{
    std::vector<fse_ellipse> out;
    if (!s.partitions.empty()) {
        for (size_t i = 0; i < s.partitions.size(); i++)
            if (s.partitions[i] == p) {
                double x0, y0;
                slabgen_marker_place(static_cast<int>(i), x0, y0);
                out.push_back({x0, y0, 0.12, 0.12, 0.0, 1.0});
            }
        return out;
    }
    // The partition centre as a fraction of the slab, using integer nv2 / 2. For nv2 = 16, p = 8
    // gives z = 0 and p = 0 gives -0.5.
    const double z = static_cast<double>(p - s.nv2 / 2) / s.nv2;
    for (const auto &q : phantom) {
        // Cross-section of an ellipsoid at height z: the in-plane semi-axes shrink by sqrt(1 -
        // u^2). Planes with |u| >= 1 miss the ellipsoid entirely. For example, at z = -0.5 the
        // first ellipsoid has u = -0.5 / 0.42 and is skipped; at z = 0, f = 1.
        double u = (z - q.z0) / q.c;
        if (std::fabs(u) >= 1)
            continue;
        double f = std::sqrt(1 - u * u);
        out.push_back({q.x0, q.y0, q.a * f, q.b * f, 0.0, q.rho});
    }
    return out;
}

namespace {

// The k-space of every partition at one in-plane frequency, then the slab
// encoding: step k is sum_p F_p exp(-2 pi i m (p - nv2/2)/nv2) with
// m = k - nv2/2, times the phase of the slab offset.
struct SlabKspace {
    // Held by reference: a SlabKspace must not outlive the spec it was built from.
    const slabgen_spec &s;
    double scale;
    std::vector<std::vector<fse_ellipse>> parts;
    // Builds every partition once. scale maps the sum of the partitions' values at in-plane
    // frequency (0, 0) onto the amplitude. That sum is slab step m = 0 at the k-space centre, so
    // the peak magnitude there equals the amplitude. With no object at all, the sum is 0, scale is
    // 0, and all data are zero.
    explicit SlabKspace(const slabgen_spec &spec) : s(spec)
    {
        for (int p = 0; p < s.nv2; p++)
            parts.push_back(slabgen_partition(s, p));
        std::complex<double> peak = 0;
        for (const auto &e : parts)
            peak += fsegen_kspace(e, 0, 0);
        scale = std::abs(peak) > 0 ? amplitude_of(s) / std::abs(peak) : 0.0;
    }
    // Centres the indices: the read frequency is j - np/4 and the phase frequency is y - nv/2. For
    // np = 128, j = 0 ... 63 runs from -32 to 31. Each call costs nv2 partition transforms plus an
    // nv2 x nv2 sum.
    void steps(int y, int j, std::vector<std::complex<double>> &out) const
    {
        std::vector<std::complex<double>> f(static_cast<size_t>(s.nv2));
        for (int p = 0; p < s.nv2; p++)
            f[static_cast<size_t>(p)] = fsegen_kspace(parts[static_cast<size_t>(p)], j - s.np / 4, y - s.nv / 2);
        out.assign(static_cast<size_t>(s.nv2), 0);
        for (int k = 0; k < s.nv2; k++) {
            const int m = k - s.nv2 / 2;
            std::complex<double> sum = 0;
            for (int p = 0; p < s.nv2; p++) {
                double ph = -2 * PI * m * static_cast<double>(p - s.nv2 / 2) / s.nv2;
                sum += f[static_cast<size_t>(p)] * std::complex<double>(std::cos(ph), std::sin(ph));
            }
            // The slab-centre shift as a phase linear in m. pss and lpe2 are both in cm, so pss =
            // 0 leaves the steps unchanged.
            double ph = -2 * PI * m * s.pss / s.lpe2;
            out[static_cast<size_t>(k)] = scale * sum * std::complex<double>(std::cos(ph), std::sin(ph));
        }
    }
};

} // namespace

// Rebuilds every partition and all nv2 steps for a single sample. k must lie in 0 ... nv2-1, since
// it indexes the step vector.
std::complex<double> slabgen_sample(const slabgen_spec &s, int y, int e, int k, int j)
{
    SlabKspace ks(s);
    std::vector<std::complex<double>> v;
    ks.steps(y, j, v);
    return slabgen_gain(e) * v[static_cast<size_t>(k)];
}

// Returns the first broken rule as a message, or an empty string when the spec is usable. np must
// split into np/2 complex points with a centre at np/4, hence the multiple of 4.
std::string slabgen_check(const slabgen_spec &s)
{
    if (s.np < 4 || s.np % 4 != 0)
        return "np must be a positive multiple of 4";
    if (s.nv < 2 || s.nv % 2 != 0)
        return "nv must be a positive even number";
    if (s.nv2 < 2 || s.nv2 % 2 != 0)
        return "nv2 must be a positive even number";
    if (s.nelem < 1)
        return "nelem must be at least 1";
    if (s.ebytes != 2 && s.ebytes != 4)
        return "ebytes must be 2 or 4";
    if (!(s.lpe2 > 0) || !(s.lpe > 0))
        return "lpe and lpe2 must be positive";
    for (int p : s.partitions)
        if (p < 0 || p >= s.nv2)
            return strprintf("partition %d is outside 0 ... nv2-1", p);
    // The product is taken in long long, so large sizes cannot overflow int before the comparison.
    long long blocks = static_cast<long long>(s.nv) * s.nelem * s.nv2;
    if (blocks > 32767)
        return "nv x nelem x nv2 must stay within 32767 blocks";
    return "";
}

int slabgen_experiment(const std::string &dir, const slabgen_spec &s, std::string *err)
{
    std::string bad = slabgen_check(s);
    if (!bad.empty()) {
        if (err)
            *err = bad;
        return -1;
    }
    const size_t cols = static_cast<size_t>(s.np / 2), nv2 = static_cast<size_t>(s.nv2);
    // k-space of element 0 as [y][k][j]; the elements differ by their gain.
    std::vector<std::complex<double>> ks(static_cast<size_t>(s.nv) * nv2 * cols);
    SlabKspace gen(s);
    std::vector<std::complex<double>> steps;
    // The k-space is computed once for element 0. The elements differ only by slabgen_gain, so
    // they reuse this table instead of recomputing it.
    for (int y = 0; y < s.nv; y++)
        for (size_t j = 0; j < cols; j++) {
            gen.steps(y, static_cast<int>(j), steps);
            for (size_t k = 0; k < nv2; k++)
                ks[(static_cast<size_t>(y) * nv2 + k) * cols + j] = steps[k];
        }
    const size_t nvals = static_cast<size_t>(s.nv) * static_cast<size_t>(s.nelem) * nv2 * static_cast<size_t>(s.np);
    std::vector<int32_t> vals(nvals);
    // One generator seeded once, with noise drawn in output order, so the same seed and spec give
    // the same data.
    std::mt19937 rng(s.seed);
    // The standard deviation of 1 when noise is off only keeps the distribution valid; quant draws
    // from it only when noise > 0.
    std::normal_distribution<double> gauss(0.0, s.noise > 0 ? s.noise : 1.0);
    // Clamps to the signed range of the sample width: -32768 ... 32767 for 2 bytes, and the full
    // int32 range for 4.
    const double lim = s.ebytes == 4 ? 2147483647.0 : 32767.0;
    auto quant = [&](double v) {
        if (s.noise > 0)
            v += gauss(rng);
        v = std::nearbyint(v);
        return static_cast<int32_t>(std::fmax(-lim - 1, std::fmin(lim, v)));
    };
    // Writes blocks in the order line, element, slab step, each block being np values of
    // interleaved real and imaginary parts. So block b = (y * nelem + e) * nv2 + k, as the value
    // callback below expects.
    size_t at = 0;
    for (int y = 0; y < s.nv; y++)
        for (int e = 0; e < s.nelem; e++)
            for (size_t k = 0; k < nv2; k++)
                for (size_t j = 0; j < cols; j++) {
                    std::complex<double> v = slabgen_gain(e) * ks[(static_cast<size_t>(y) * nv2 + k) * cols + j];
                    // The DC offsets go into the data before quantisation and also into the
                    // headers through f.lvl and f.tlt.
                    vals[at++] = quant(v.real() + s.lvl);
                    vals[at++] = quant(v.imag() + s.tlt);
                }

    fidgen_spec f;
    f.nblocks = s.nv * s.nelem * s.nv2;
    f.ntraces = 1;
    f.np = s.np;
    f.ebytes = s.ebytes;
    f.lvl = s.lvl;
    f.tlt = s.tlt;
    const size_t np = static_cast<size_t>(s.np);
    // Reads from vals by reference. That holds because fidgen_experiment is called before this
    // function returns. The trace argument is ignored, since every block has one trace.
    f.value = [&vals, np](int32_t b, int32_t, int32_t i) {
        return vals[static_cast<size_t>(b) * np + static_cast<size_t>(i)];
    };
    // For example, nelem = 3 with no -array gives array "te" and te values 0.01, 0.015 and 0.02.
    std::string array = s.array.empty() ? (s.nelem > 1 ? "te" : "") : s.array;
    std::vector<double> te;
    for (int e = 0; e < s.nelem; e++)
        te.push_back(0.01 + 0.005 * e);
    std::vector<double> pss_list = {s.pss};
    // arraydim and celem count the blocks of one phase-encode line: elements times slab steps. For
    // example, nelem = 2 and nv2 = 16 give 32.
    f.params = {
        fidgen_string("array", array),
        fidgen_real("arraydim", s.nelem * s.nv2),
        fidgen_real("arrayelem", 1),
        fidgen_real("celem", s.nelem * s.nv2),
        fidgen_real("lpe", s.lpe),
        fidgen_real("lpe2", s.lpe2),
        fidgen_real("nD", 3),
        fidgen_real("nf", 1),
        fidgen_real("ni", s.ni < 0 ? s.nv : s.ni),
        fidgen_real("ns", 1),
        fidgen_real("nt", s.nt),
        fidgen_real("nv", s.nv),
        fidgen_real("nv2", s.nv2),
        fidgen_reals("pss", pss_list),
        fidgen_string("seqcon", "nscsn"),
        fidgen_real("t_ns", 1),
        fidgen_real("t_thk", s.thk),
        fidgen_reals("te", te),
        fidgen_real("thk", s.thk),
    };
    return fidgen_experiment(dir, f, err);
}

int slabgen_slice_image(const std::string &dir, int z, int e, std::vector<float> &img, int &rows, int &cols,
                        int &nslices, std::string *err)
{
    auto fail = [&](const std::string &m) {
        if (err)
            *err = m;
        return -1;
    };
    ProcparText pp;
    if (procpar_read(dir + "/procpar", pp) < 0)
        return fail(dir + "/procpar: cannot be read");
    int nv = 0, tns = 0, ns = 0;
    // Each count starts at 0; an nv or slice count still below 1 after these reads fails the check
    // below.
    procpar_get_int(pp, "nv ", nv);
    procpar_get_int(pp, "t_ns ", tns);
    procpar_get_int(pp, "ns ", ns);
    // t_ns is used when it is above 1; otherwise ns gives the slice count.
    nslices = tns > 1 ? tns : ns;
    FidReader r;
    if (r.open(dir + "/fid") < 0)
        return fail(r.error());
    const datafilehead &h = r.head();
    const int n2 = h.np / 2;
    auto pow2 = [](int n) { return n > 0 && (n & (n - 1)) == 0; };
    if (nv < 1 || nslices < 1 || !pow2(nv) || !pow2(n2) || h.ntraces != 1)
        return fail(dir + ": not a slab-transformed experiment with power-of-two nv and np/2");
    // Elements per line, by integer division. For example, 2048 blocks with nv = 64 and 16 slices
    // give 2.
    const int nelem = h.nblocks / (nv * nslices);
    if (nelem < 1 || z < 0 || z >= nslices || e < 0 || e >= nelem)
        return fail(strprintf("%s: slice %d, element %d not in the data (%d slices, %d elements)", dir.c_str(), z + 1,
                              e + 1, nslices, nelem));
    std::vector<float> buf(static_cast<size_t>(nv) * static_cast<size_t>(n2) * 2, 0.0f);
    datablockhead bh;
    std::vector<int32_t> data;
    for (int b = 0; b < h.nblocks; b++) {
        if (r.read_block(bh, data) != 1)
            return fail(r.error());
        int zz = b % nslices, ee = (b / nslices) % nelem, y = b / nslices / nelem;
        if (zz != z || ee != e)
            continue;
        // Copies the trace's np values, interleaved real and imaginary, into row y of the complex
        // buffer.
        for (int j = 0; j < 2 * n2; j++)
            buf[static_cast<size_t>(y) * static_cast<size_t>(2 * n2) + static_cast<size_t>(j)] =
                static_cast<float>(data[static_cast<size_t>(j)]);
    }
    // The shifts before and after the 2-D transform move the k-space centre, and then the image
    // centre, to the array middle. fourn follows 1-based indexing, hence data - 1 and the unused
    // nn[0].
    int dims[2] = {n2, nv};
    shiftc(buf.data(), dims, 2);
    int nn[3] = {0, nv, n2};
    fourn(buf.data() - 1, nn, 2, 1);
    shiftc(buf.data(), dims, 2);
    rows = nv;
    cols = n2;
    img.resize(static_cast<size_t>(nv) * static_cast<size_t>(n2));
    // Magnitude of each complex point, row by row.
    for (size_t i = 0; i < img.size(); i++)
        img[i] = std::hypot(buf[2 * i], buf[2 * i + 1]);
    return 0;
}
