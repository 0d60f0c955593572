// The pieces of slabft that do not touch files: parameters, derived values,
// windows, the transform, the scaling and the procpar rewrite.
#include "slabft/slabft.h"

#include "common/report.h"
#include "fidtools/fourn.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Settings of the "slabft" build, given by position in the order of the slabft_build fields: DC
// from the header when nt is odd, a factor of 1.0 and the Full procpar rewrite.
const slabft_build slabft_build_a = {
    "slabft", true, true, true, false, slab_dc_mode::HeaderWhenOddNt, 1.0f, slab_procpar_mode::Full, false,
};

// Settings of the "slabft_b" build: measured DC always, a factor of -1.0 and the Reduced procpar
// rewrite, with each flag the opposite of slabft_build_a.
const slabft_build slabft_build_b = {
    "slabft_b", false, false, false, true, slab_dc_mode::MeasuredAlways, -1.0f, slab_procpar_mode::Reduced, true,
};

// slab_status reads this table by index, so each row must stay at the position of its slab_reason
// value; the middle column is the status returned for it.
const slab_exit_entry slab_exit_table[SLAB_REASON_COUNT] = {
    {SLAB_OK, 0, "success"},
    {SLAB_USAGE, 1, "no experiment directory on the command line"},
    {SLAB_ACCESS, 2, "the experiment directory is not readable"},
    {SLAB_OPEN_PROCPAR, 3, "procpar does not open"},
    {SLAB_OPEN_FID, 4, "fid does not open"},
    {SLAB_READ, 5, "the file header, a block header or block data read short"},
    {SLAB_BAD_PARAMS, 6, "procpar parameters the transform cannot work with"},
    {SLAB_BAD_FID, 7, "a fid whose header does not fit the file or the parameters"},
    {SLAB_ALL_ZERO, 8, "every value is 0: nothing to scale"},
    {SLAB_MALLOC, 9, "no memory for the data"},
    {SLAB_WRITE, 10, "the new procpar or fid cannot be written"},
    {SLAB_REPLACE, 11, "the new files cannot be moved into place"},
};

// r is used as an index with no check, so it must lie below SLAB_REASON_COUNT.
int slab_status(slab_reason r)
{
    return slab_exit_table[r].status;
}

// Runs procpar_rewrite with callbacks that only parse a value into a field of p and never set the
// output value, so the rewritten text is thrown away; a missing key leaves its field at the
// slab_params default.
slab_params slab_read_params(const ProcparText &pp, const slabft_build &b)
{
    slab_params p;
    std::vector<pp_rewrite_key> keys;
    // Each callback holds a pointer into p, which stays valid because keys is gone before p is
    // returned.
    auto int_key = [&](const char *k, int *v) {
        keys.push_back({k, PP_WHOLE_KEY, [v](const std::string &, const std::string &val, std::string &, std::string &) {
                            pp_scan_count_int(val, *v);
                        }});
    };
    auto float_key = [&](const char *k, float *v) {
        keys.push_back({k, PP_WHOLE_KEY, [v](const std::string &, const std::string &val, std::string &, std::string &) {
                            pp_scan_count_float(val, *v);
                        }});
    };
    if (b.read_nt)
        int_key("nt ", &p.nt);
    // keys_with_space picks "nv2 " or "nv2" and "lpe2 " or "lpe2" as the key text; the other keys
    // always carry the trailing space.
    int_key(b.keys_with_space ? "nv2 " : "nv2", &p.nv2);
    int_key("nv ", &p.nv);
    int_key("ni ", &p.ni);
    float_key(b.keys_with_space ? "lpe2 " : "lpe2", &p.lpe2);
    float_key("lpe ", &p.lpe);
    float_key("pss ", &p.pss);
    float_key("thk ", &p.thk);
    (void)procpar_rewrite(pp, keys);
    // A zero ni takes nv: nv 64 and ni 0 give ni 64.
    if (p.ni == 0)
        p.ni = p.nv;
    return p;
}

// Gives 0 when nv2 cannot be used. Without zero filling, or above 256, nv2 must itself be a power
// of two; with it, nv2 is raised to a power of two of at least 16, so 8 gives 16, 20 gives 32 and
// 256 stays 256.
int slab_nv2out(int nv2, bool zero_fill)
{
    auto pow2 = [](int n) { return n > 0 && (n & (n - 1)) == 0; };
    if (nv2 < 1)
        return 0;
    if (!zero_fill || nv2 > 256)
        return pow2(nv2) ? nv2 : 0;
    int n = 16;
    while (n < nv2)
        n *= 2;
    return n;
}

// Positions spaced lpe2 / nv2out apart around pss: with pss 0, lpe2 4 and nv2out 4, ascending
// gives -1.5, -0.5, 0.5, 1.5 and descending gives 1, 0, -1, -2.
std::vector<float> slab_positions(const slab_params &p, int nv2out, bool descending)
{
    std::vector<float> pos(static_cast<size_t>(nv2out));
    float step = p.lpe2 / static_cast<float>(nv2out);
    for (int i = 0; i < nv2out; i++) {
        float fi = static_cast<float>(i);
        pos[static_cast<size_t>(i)] = descending ? p.pss + p.lpe2 / 2 - (fi + 1) * step
                                                 : p.pss - p.lpe2 / 2 + fi * step + step / 2;
    }
    return pos;
}

// Symmetric logistic taper around n / 2: the two values at distance i from the middle get 1 / (1 +
// e^((i/h - 0.45) * 3)), about 0.79 beside the middle and 0.16 at the ends for large h. For odd n
// the last value stays 0: n 5 fills indices 0 to 3.
std::vector<double> slab_window(int n)
{
    std::vector<double> w(static_cast<size_t>(n), 0.0);
    const int h = n / 2;
    for (int i = 1; i <= h; i++) {
        double f = 1.0 / (1.0 + std::exp((static_cast<double>(i) / h - 0.45) * 3.0));
        w[static_cast<size_t>(h - i)] = f;
        w[static_cast<size_t>(h + i - 1)] = f;
    }
    return w;
}

// Taper of nv rows by np / 2 complex columns, row by row as slab_transform reads iwin. Each cell
// gets 1 / (1 + e^((a² + c² - 0.9) * 5)) from its fractional distances a and c from the middle,
// about 0.99 at the centre and 0.004 at a corner, copied into all four quadrants.
std::vector<double> slab_inplane_window(int nv, int np)
{
    const int cols = np / 2, hv = nv / 2, hp = np / 4;
    std::vector<double> w(static_cast<size_t>(nv) * static_cast<size_t>(cols), 0.0);
    for (int i = 1; i <= hv; i++)
        for (int j = 1; j <= hp; j++) {
            double a = static_cast<double>(i) / hv, c = static_cast<double>(j) / hp;
            double f = 1.0 / (1.0 + std::exp((a * a + c * c - 0.9) * 5.0));
            for (int r : {hv - i, hv + i - 1})
                for (int col : {hp + j - 1, hp - j})
                    w[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(col)] = f;
        }
    return w;
}

// Linear phase k * (z - n / 2) with k = sign * 2π * pss / lpe2, so point n / 2 has phase 0; for n
// 4 the multipliers of k are -2, -1, 0, 1.
void slab_ramp(float pss, float lpe2, int n, float sign, std::vector<float> &sin_t, std::vector<float> &cos_t)
{
    sin_t.assign(static_cast<size_t>(n), 0.0f);
    cos_t.assign(static_cast<size_t>(n), 0.0f);
    const float k = sign * 6.2831852f * pss / lpe2;
    for (int z = 0; z < n; z++) {
        float t = k * static_cast<float>(z - n / 2);
        sin_t[static_cast<size_t>(z)] = std::sin(t);
        cos_t[static_cast<size_t>(z)] = std::cos(t);
    }
}

// data holds nv * nelem blocks of n rows of np floats. For every complex column x the n points
// down a block are weighted by swin[z] * iwin[y * cols + x], turned by the phase ramp, transformed
// along z by fourn and written back in place.
void slab_transform(float *data, int nv, int nelem, int n, int np, std::span<const double> swin,
                    std::span<const double> iwin, std::span<const float> sin_t, std::span<const float> cos_t)
{
    const size_t snp = static_cast<size_t>(np), sn = static_cast<size_t>(n), cols = snp / 2;
    // The half-size shift before and after the transform (n is a power of
    // two, so it is its own inverse) is done while gathering and scattering:
    // point z sits at (z + n/2) % n of the line. The line is addressed from 1
    // for fourn, so it starts one float into the buffer.
    const size_t h = sn / 2;
    std::vector<float> buf(2 * sn + 1);
    float *line = buf.data() + 1;
    // With indexing from 1, nn[1] carries n and nn[0] is only filler.
    const int nn[2] = {0, n};
    for (size_t y = 0; y < static_cast<size_t>(nv); y++)
        for (size_t e = 0; e < static_cast<size_t>(nelem); e++) {
            // Blocks follow each other with y outer and e inner.
            float *slab = data + (y * static_cast<size_t>(nelem) + e) * sn * snp;
            for (size_t x = 0; x < cols; x++) {
                const double iw = iwin[y * cols + x];
                for (size_t z = 0; z < sn; z++) {
                    const double w = swin[z] * iw;
                    const float re = static_cast<float>(slab[z * snp + 2 * x] * w);
                    const float im = static_cast<float>(slab[z * snp + 2 * x + 1] * w);
                    // With n 8, z 0 goes to point 4 and z 5 to point 1.
                    const size_t at = 2 * ((z + h) % sn);
                    // Complex product of (re, im) and (cos t, sin t).
                    line[at] = re * cos_t[z] - im * sin_t[z];
                    line[at + 1] = re * sin_t[z] + im * cos_t[z];
                }
                fourn(buf.data(), nn, 1, 1);
                for (size_t z = 0; z < sn; z++) {
                    const size_t at = 2 * ((z + h) % sn);
                    slab[z * snp + 2 * x] = line[at];
                    slab[z * snp + 2 * x + 1] = line[at + 1];
                }
            }
        }
}

// Returns 0 for empty data or data of NaN only.
float slab_max_abs(std::span<const float> data)
{
    // Eight running maxima, branch-free, so that the loop vectorises; a NaN
    // is passed over.
    float m[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // n8 is n rounded down to a multiple of 8: n 19 gives 16, and values 16 to 18 go into m[0].
    const size_t n = data.size(), n8 = n & ~static_cast<size_t>(7);
    for (size_t i = 0; i < n8; i += 8)
        for (size_t k = 0; k < 8; k++) {
            float a = std::fabs(data[i + k]);
            m[k] = a > m[k] ? a : m[k];
        }
    for (size_t i = n8; i < n; i++) {
        float a = std::fabs(data[i]);
        m[0] = a > m[0] ? a : m[0];
    }
    float top = 0;
    for (float v : m)
        top = v > top ? v : top;
    return top;
}

// Scales v so that largest maps to full, truncating toward zero: full 32767, largest 2 and v 1
// give 16383. A magnitude of at least largest, infinity included, is clamped, so v -3 gives
// -32767.
int32_t slab_scale_value(float v, float largest, double full)
{
    const double a = std::fabs(static_cast<double>(v));
    if (!(a == a))
        return 0;   // not a number: nothing to scale
    if (a >= largest)
        return v < 0 ? static_cast<int32_t>(-full) : static_cast<int32_t>(full);
    double t = static_cast<double>(v) * full / static_cast<double>(largest);
    return static_cast<int32_t>(t);
}

namespace {

using rewrite_fn = std::function<void(const std::string &, const std::string &, std::string &, std::string &)>;

// Callback that sets the value to text whatever it was before.
rewrite_fn fixed(std::string text)
{
    return [text](const std::string &, const std::string &, std::string &, std::string &v) { v = text; };
}

} // namespace

// Collects one callback per key and applies them in one procpar_rewrite pass; Full writes ns 1,
// nv2 0, ni as nv and a new thk, while Reduced writes ns as nv2out and ni as read.
std::string slab_rewrite_procpar(const ProcparText &pp, const slabft_build &b, const slab_params &p, int nv2out,
                                 int nelem, std::span<const float> positions)
{
    const bool full = b.procpar == slab_procpar_mode::Full;
    const int nv2 = p.nv2, nv = p.nv;
    std::vector<pp_rewrite_key> keys;
    auto add = [&](const char *k, rewrite_fn f, size_t len = PP_WHOLE_KEY) { keys.push_back({k, len, std::move(f)}); };

    add("celem", [=](const std::string &, const std::string &val, std::string &, std::string &v) {
        int old = 0;
        pp_scan_count_int(val, old);
        // Full with no old count gives nv2out; otherwise the count is multiplied, so nv2out 32 and
        // old 4 give 128.
        int n = (full && old == 0) ? nv2out : nv2out * old;
        v = strprintf("1 %d \n", n);
    });
    add("arrayelem", [](const std::string &, const std::string &val, std::string &, std::string &v) {
        int old;
        if (pp_scan_count_int(val, old))
            v = strprintf("1 %d \n", old);
    });
    add("arraydim", [=](const std::string &, const std::string &val, std::string &, std::string &v) {
        int old;
        // Divides before multiplying: old 512, nv2 16, nv2out 32 and nv 64 give 1024 Reduced and
        // 65536 Full; a remainder of old / nv2 is lost.
        if (pp_scan_count_int(val, old))
            v = strprintf("1 %d \n", full ? old / nv2 * nv2out * nv : old / nv2 * nv2out);
    });
    if (full)
        add("seqcon ", fixed("1 \"ncsnn\"\n"));
    add(
        "array",
        [=](const std::string &, const std::string &val, std::string &, std::string &v) {
            std::string tok;
            if (!pp_scan_count_token(val, tok))
                return;
            // Drops the closing quote and appends pss: with nelem 2 the token "ne" becomes
            // "ne,pss".
            tok.pop_back();
            tok += nelem < 2 ? "pss\"" : ",pss\"";
            v = strprintf("1 %s \n", tok.c_str());
        },
        5);
    if (full) {
        add("nf ", fixed("1 1\n"));
        add("nD ", fixed("1 2\n"));
    }
    add("nv ", fixed(strprintf("1 %d\n", nv)));
    add("ns ", fixed(full ? std::string("1 1\n") : strprintf("1 %d\n", nv2out)));
    if (full) {
        add("nv2 ", fixed("1 0\n"));
        add("ni ", fixed(strprintf("1 %d\n", nv)));
        add("t_ns ", fixed(strprintf("1 %d\n", nv2out)));
        // lpe2 3.2 and nv2out 32 give thk 1.0, written as 1.0000.
        float thk = p.lpe2 * 10.0f / static_cast<float>(nv2out);
        add("thk ", fixed(strprintf("1 %.4f\n", static_cast<double>(thk))));
        add("t_thk ", fixed(strprintf("1 %.4f\n", static_cast<double>(thk))));
    } else {
        add("ni", fixed(strprintf("1 %d\n", p.ni)));
    }
    // Count first, then each position: nv2out 2 with positions -0.5 and 0.5 gives "2 -0.500 0.500
    // \n".
    std::string pss = strprintf("%d ", nv2out);
    for (float x : positions)
        pss += strprintf("%5.3f ", static_cast<double>(x));
    pss += "\n";
    add("pss ", fixed(pss));
    return procpar_rewrite(pp, keys);
}
