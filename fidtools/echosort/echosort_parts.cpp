// The steps of echosort that work on values alone: arguments, the petable,
// the procpar rewrite table, the DC correction, the Fermi filter and the
// navigator phase correction.
#include "echosort/echosort.h"

#include "fidtools/fourn.h"
#include "common/numparse.h"
#include "formats/petable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

// es_status indexes this table by es_reason, so the entries must stay in enum order; the texts
// only describe each case. ES_STATUS_ARGC stands for the argument count as exit status.
const es_exit_entry es_exit_table[ES_REASON_COUNT] = {
    {ES_OK, 0, "finished successfully"},
    {ES_USAGE, 1, "no argument: usage text"},
    {ES_BAD_ARGUMENT, 1, "an optional argument is not a number, or too many arguments"},
    {ES_NO_FID_FILE, ES_STATUS_ARGC, "neither <input>/fid nor <input>.fid/fid opens"},
    {ES_OPEN_FID, 2, "fid does not open"},
    {ES_READ_HEAD, 4, "fid header read short"},
    {ES_PROCESSED, 1, "fid carries the processed mark"},
    {ES_BAD_HEAD, 21, "fid header fields contradict each other or the file size"},
    {ES_OPEN_PROCPAR, 8, "procpar does not open"},
    {ES_BAD_PROCPAR, 22, "a procpar parameter is missing or unusable"},
    {ES_OPEN_PETABLE, 8, "petable does not open"},
    {ES_PETABLE_SHORT, 6, "petable has fewer than nv integers"},
    {ES_PETABLE_RANGE, 6, "petable step outside the output lines"},
    {ES_NOT_COMPRESSED, 1, "data acquired without compression"},
    {ES_DATA_MISMATCH, 23, "fid does not hold the traces procpar and the petable describe"},
    {ES_MALLOC, 8, "data buffers not allocated"},
    {ES_READ_BLOCKHEAD, 10, "block header read short"},
    {ES_READ_BLOCK, 11, "block data read short"},
    {ES_OPEN_PROCPAR_RW, 8, "procpar does not open for the rewrite"},
    {ES_OPEN_PROCPAR_NEW, 8, "procpar.new does not open"},
    {ES_WRITE_PROCPAR_NEW, 8, "procpar.new not written"},
    {ES_OPEN_OUTPUT, 14, "temporary output file does not open"},
    {ES_WRITE_MAINHEAD, 15, "output file header not written"},
    {ES_WRITE_BLOCKHEAD, 10, "output block header not written"},
    {ES_WRITE_DATA, 10, "output data not written"},
    {ES_CLOSE_INPUT, 13, "input close fails"},
    {ES_CLOSE_OUTPUT, 18, "output close fails"},
    {ES_RENAME_FID, 19, "fid not kept as fid.orig"},
    {ES_RENAME_NEW, 20, "new fid not moved into place"},
    {ES_REPLACE_PROCPAR, 24, "procpar not kept as procpar.orig or not replaced"},
    {ES_SYNC_DIR, 25, "experiment directory not flushed after the renames"},
};

int es_status(es_reason r, int argc)
{
    // For example, ES_BAD_HEAD exits 21, and ES_NO_FID_FILE with argc 3 exits 3.
    int s = es_exit_table[r].status;
    return s == ES_STATUS_ARGC ? argc : s;
}

const char *const es_usage_text = "\nUsage: echosort [Input_file fermi wiener alpha] \n\n"
                                  "Input_file: FSE fid file to be corrected (without .fid) \n"
                                  "fermi_filter: Default 1 (=Yes) \n"
                                  "wiener_filter: Default 0 (=No) \n"
                                  "alpha (noise variance) est: Default alpha = 0.10 \n";

// argc below 2 asks for usage, and argc above 5 is refused. Each optional argument overwrites its
// field in o only when given, so the values o already holds stand otherwise. A negative alpha is
// refused like a non-number.
es_reason es_parse_args(int argc, char **argv, es_options &o, std::string *bad)
{
    if (argc < 2)
        return ES_USAGE;
    // The reason text is stored only when the caller passed somewhere to put it.
    auto fail = [&](std::string what) {
        if (bad)
            *bad = std::move(what);
        return ES_BAD_ARGUMENT;
    };
    if (argc > 5)
        return fail("too many arguments");
    o.input = argv[1];
    if (argc > 2 && !parse_int(argv[2], o.fermi))
        return fail(std::string("fermi is not an integer: ") + argv[2]);
    if (argc > 3 && !parse_int(argv[3], o.wiener))
        return fail(std::string("wiener is not an integer: ") + argv[3]);
    if (argc > 4 && (!parse_double(argv[4], o.alpha) || o.alpha < 0))
        return fail(std::string("alpha is not a non-negative number: ") + argv[4]);
    return ES_OK;
}

// ------------------------------------------------------------ petable

namespace {

// atoi on the text after pos: blanks and tabs, an optional sign, then
// digits whose magnitude fits an int.
bool leading_int(std::string_view s, size_t pos, int &v)
{
    // A pos past the end scans an empty view instead of letting substr throw. end 0 means no
    // digits were found, and INT_MIN is refused because its magnitude does not fit an int.
    scanned_int n = scan_leading_int(s.substr(std::min(pos, s.size())), " \t");
    if (n.end == 0 || !n.in_range || n.value == INT_MIN)
        return false;
    v = n.value;
    return true;
}


} // namespace

// Both numbers must parse, but they may come from the same underscore: tab_8_4 gives etl 8 and
// eff_echo 4, while tab_16 gives 16 for both. On failure, etl and eff_echo are left untouched.
bool es_petable_name(std::string_view name, int &etl, int &eff_echo)
{
    size_t first = name.find('_');
    size_t last = name.rfind('_');
    if (first == std::string_view::npos)
        return false;
    int a, b;
    if (!leading_int(name, first + 1, a) || !leading_int(name, last + 1, b))
        return false;
    etl = a;
    eff_echo = b;
    return true;
}

std::string es_tablib_dir()
{
    const char *sys = std::getenv("zeltsystem");
    // An unset or empty variable falls back to the built-in base.
    std::string base = sys && *sys ? sys : "/zelt";
    return base + "/tablib";
}

size_t es_petable_parse(std::string_view text, size_t want, std::vector<int> &table)
{
    return petable_parse(text, want, SIZE_MAX, table);
}

// minimum starts at 0, so a table with no negative entry is not shifted. Example with etl 4:
// {0,0,0,0,-2,1,-1,2} has a zero sum of squares over its first train, so nav is 1, and the shift
// by 2 gives {2,2,2,2,0,3,1,4}. An empty table also yields nav 1.
int es_petable_prepare(std::vector<int> &table, int etl)
{
    int minimum = 0;
    for (int v : table)
        if (v < minimum)
            minimum = v;
    long long sumsq = 0;
    for (int i = 0; i < etl && i < static_cast<int>(table.size()); i++)
        sumsq += static_cast<long long>(table[i]) * table[i];
    int nav = sumsq == 0 ? 1 : 0;
    // Entries are within int range and minimum <= 0, but v - minimum may
    // exceed it; such an entry lies outside any output and is caught later.
    for (int &v : table) {
        long long d = static_cast<long long>(v) - minimum;
        v = d > INT_MAX ? INT_MAX : static_cast<int>(d);
    }
    return nav;
}

// ------------------------------------------------------------ procpar

std::string es_rewrite_procpar(const ProcparText &pp, int nv, int ns, int etl, int nav_flag)
{
    using str = std::string;
    // Counts go through long long, so products such as v * ns * nv cannot overflow an int.
    long long nvl = nv, nsl = ns;
    // Multiplies the old count by ns and nv: celem 1 with ns 5 and nv 136 becomes 680.
    auto scaled = [nvl, nsl](const str &old) {
        int v = 0;
        pp_scan_int(old, v);
        return strprintf("1 %lld \n", static_cast<long long>(v) * nsl * nvl);
    };
    // Each entry names a key and how it matches. Its function receives the name line, the old
    // value, and the new name line and new value to set.
    const pp_rewrite_key keys[] = {
        {"seqcon ", PP_WHOLE_KEY, [](const str &, const str &, str &, str &v) { v = "1 \"nscnn\" \n"; }},
        {"ns ", PP_WHOLE_KEY, [](const str &, const str &, str &, str &v) { v = "1 1 \n"; }},
        {"pss ", PP_WHOLE_KEY,
         [](const str &name, const str &, str &n, str &) { n = pp_set_char_after_spaces(name, 6, '2'); }},
        {"ni ", PP_WHOLE_KEY,
         [=](const str &, const str &, str &, str &v) {
             // ni becomes the output lines per slice: nv 136 and etl 8 with a navigator give 128.
             v = strprintf("1 %lld \n", nvl - static_cast<long long>(etl) * nav_flag);
         }},
        {"nf ", PP_WHOLE_KEY, [](const str &, const str &, str &, str &v) { v = "1 1 \n"; }},
        {"celem ", PP_WHOLE_KEY, [&](const str &, const str &old, str &, str &v) { v = scaled(old); }},
        {"arrayelem ", PP_WHOLE_KEY,
         [](const str &, const str &old, str &, str &v) {
             int x = 0;
             pp_scan_int(old, x);
             v = strprintf("1 %lld \n", static_cast<long long>(x) + 1);
         }},
        {"arraydim ", PP_WHOLE_KEY, [&](const str &, const str &old, str &, str &v) { v = scaled(old); }},
        {"array ", PP_WHOLE_KEY,
         [](const str &, const str &old, str &, str &v) {
             // v is not set when no token scans. A quoted list gets ,pss before its closing quote,
             // so "tr" becomes "tr,pss", while an empty "" stays empty.
             str tok;
             if (!pp_scan_token(old, tok))
                 return;
             if (tok == "\"\"")
                 v = "1 \"\"\n";
             else
                 v = "1 " + tok.substr(0, tok.size() - 1) + ",pss\" \n";
         }},
    };
    return procpar_rewrite(pp, keys);
}

// ------------------------------------------------------------ corrections

void es_dc_correct(std::span<int32_t> trace, double re_dc, double im_dc)
{
    // An offset that is not a number corrects nothing.
    const double add[2] = {std::isfinite(re_dc) ? 2.0 * re_dc : 0.0, std::isfinite(im_dc) ? 2.0 * im_dc : 0.0};
    // Values alternate real and imaginary, so add[i & 1] picks the offset. n is rounded down to
    // even, which leaves a trailing odd value alone.
    const size_t n = trace.size() & ~static_cast<size_t>(1);
    int32_t *v = trace.data();
    // Branch-free so that it vectorises: clamp, then truncate toward zero.
    for (size_t i = 0; i < n; i++) {
        // Each value goes through float and gets twice its offset added in double, then is clamped
        // to the int32 range and truncated toward zero: 100 with re_dc 1.5 gives 103, and a sum of
        // -2.5 gives -2.
        double d = static_cast<double>(static_cast<float>(v[i])) + add[i & 1];
        d = d < -2147483648.0 ? -2147483648.0 : d;
        d = d > 2147483647.0 ? 2147483647.0 : d;
        v[i] = static_cast<int32_t>(d);
    }
}

// Builds nv rows by np/2 columns of weights 1 / (1 + exp(50 (x^2 + y^2 - 0.9))), with x and y
// running from the centre out to 1. The weight is 0.5 where x^2 + y^2 = 0.9, near 1 inside and
// near 0 at the corners.
std::vector<double> es_fermi_table(int nv, int np)
{
    size_t rows = nv > 0 ? static_cast<size_t>(nv) : 0;
    size_t cols = np > 1 ? static_cast<size_t>(np / 2) : 0;
    std::vector<double> t(rows * cols, 0.0);
    int half_nv = nv / 2, quarter_np = np / 4;
    for (int i = 1; i <= half_nv; i++) {
        double x = i / (nv * 0.5);
        for (int j = 1; j <= quarter_np; j++) {
            double y = j / (np * 0.25);
            double f = 1.0 / (1.0 + std::exp(50.0 * (x * x + y * y - 0.9)));
            auto at = [&](int r, int c) -> double & {
                return t[static_cast<size_t>(r) * cols + static_cast<size_t>(c)];
            };
            // Each (i, j) fills the four cells mirrored about (half_nv, quarter_np). For nv 4 and
            // np 8, i = j = 1 give x = y = 0.5 and f about 1, in cells (1,2), (2,1), (1,1) and
            // (2,2).
            at(half_nv - i, quarter_np + j - 1) = f;
            at(half_nv + i - 1, quarter_np - j) = f;
            at(half_nv - i, quarter_np - j) = f;
            at(half_nv + i - 1, quarter_np + j - 1) = f;
        }
    }
    return t;
}

void es_fermi_apply(std::span<int32_t> trace, std::span<const double> row)
{
    // Weight k scales both values of complex point k. Only as many points as both spans cover are
    // touched, and each product is truncated toward zero.
    size_t n = trace.size() / 2 < row.size() ? trace.size() / 2 : row.size();
    int32_t *v = trace.data();
    for (size_t k = 0; k < n; k++) {
        // Weights lie in [0, 1]: the product stays within int32.
        double w = row[k];
        v[2 * k] = static_cast<int32_t>(static_cast<double>(v[2 * k]) * w);
        v[2 * k + 1] = static_cast<int32_t>(static_cast<double>(v[2 * k + 1]) * w);
    }
}

double es_fse_cor(int32_t *slice, const es_fse_cor_params &p, int slice_number, const reporter &out)
{
    // The slice holds nv traces of np values in echo order, the first etl being the navigator
    // train; n is the number of complex points per trace.
    const int n = p.np / 2;
    const size_t np = static_cast<size_t>(p.np);
    const size_t etl = static_cast<size_t>(p.etl);
    constexpr double PI = 3.14159265359, TWO_PI = 6.28318530718;
    std::vector<float> buf(np);
    std::vector<double> phase(etl * static_cast<size_t>(n));
    std::vector<double> maxmag(etl, 0.0);

    // Navigator analysis: the phase of each navigator echo along the read
    // direction, where the signal is strong enough to carry one.
    for (size_t e = 0; e < etl; e++) {
        const int32_t *tr = slice + e * np;
        for (size_t v = 0; v < np; v++)
            buf[v] = static_cast<float>(tr[v]);
        fft_centered(buf.data(), n, 1, FournPrecision::Single);
        for (int k = 0; k < n; k++) {
            double re = buf[2 * k], im = buf[2 * k + 1];
            double m = std::sqrt(re * re + im * im);
            // Points with magnitude 100 or less get phase 0 and so no turn; maxmag keeps each
            // echo's peak for the T2 fit.
            phase[e * n + k] = m > 100.0 ? std::atan2(im, re) : 0.0;
            if (m > maxmag[e])
                maxmag[e] = m;
        }
    }

    // T2 from the decay of the navigator maxima, and the Wiener weights.
    std::vector<double> h(etl, 1.0);
    double t2 = 0;
    // The least-squares slope of log(peak) against echo time t = (e+1) esp gives -r. Example: etl
    // 2, esp 0.01 and peaks 1000 and 500 give tbar 0.015, num 0.005 ln 0.5 = -0.00347, den
    // 0.00005, r = 69.3 and t2 = 14.4.
    if (p.wiener) {
        double tbar = 0;
        for (size_t e = 0; e < etl; e++)
            tbar += (e + 1) * p.esp;
        tbar /= static_cast<double>(etl);
        double num = 0, den = 0;
        bool usable = true;
        for (size_t e = 0; e < etl; e++) {
            if (!(maxmag[e] > 0)) {
                usable = false;
                break;
            }
            double t = (e + 1) * p.esp;
            num += (t - tbar) * std::log(maxmag[e]);
            den += (t - tbar) * (t - tbar);
        }
        // A zero peak or a single echo (den 0) gives NaN, and h then stays 1 for every echo.
        double r = usable && den > 0 ? -num / den : NAN;
        if (std::isfinite(r)) {
            t2 = 1000.0 / r;
            report(out, "FSE_COR: T2 = %lf ms for slice %d. \n", t2, slice_number);
            for (size_t i = 1; i <= etl; i++) {
                double w = std::exp((p.eff_echo * p.esp - static_cast<double>(i) * p.esp) * r);
                // w is 1 at the effective echo, so that echo's weight is 1 / (1 + alpha); echoes
                // before it get w > 1 when r > 0.
                h[i - 1] = w / (w * w + p.alpha);
            }
        } else {
            report(out, "FSE_COR: no T2 estimate for slice %d (navigator without signal), "
                        "Wiener filter not applied. \n",
                   slice_number);
        }
    }

    // Each imaging echo loses the phase of its navigator echo: the turn of
    // each echo and point, the same for every train.
    std::vector<double> turn_c(etl * static_cast<size_t>(n)), turn_s(etl * static_cast<size_t>(n));
    for (size_t i = 0; i < turn_c.size(); i++) {
        // The phase is wrapped into [-pi, pi], negated and moved into [0, 2 pi). Multiplying by
        // cos psi + i sin psi takes the navigator phase off that echo and point.
        double phi = phase[i];
        if (phi < -PI)
            phi += TWO_PI;
        if (phi > PI)
            phi -= TWO_PI;
        double psi = -phi;
        if (psi < 0)
            psi += TWO_PI;
        turn_c[i] = std::cos(psi);
        turn_s[i] = std::sin(psi);
    }
    const double norm = p.keep_factor ? 1.0 : 1.0 / n;
    // g starts at 1, so the navigator train itself is left unchanged.
    for (int g = 1; g < p.nseg; g++) {
        for (size_t e = 0; e < etl; e++) {
            int32_t *tr = slice + (static_cast<size_t>(g) * etl + e) * np;
            // The Wiener weight of echo position e scales the trace before the forward transform.
            for (size_t v = 0; v < np; v++)
                buf[v] = p.wiener ? static_cast<float>(tr[v] * h[e]) : static_cast<float>(tr[v]);
            fft_centered(buf.data(), n, 1, FournPrecision::Single);
            const double *tc = turn_c.data() + e * n, *ts = turn_s.data() + e * n;
            for (int k = 0; k < n; k++) {
                double re = buf[2 * k], im = buf[2 * k + 1];
                buf[2 * k] = static_cast<float>(re * tc[k] - im * ts[k]);
                buf[2 * k + 1] = static_cast<float>(re * ts[k] + im * tc[k]);
            }
            fft_centered(buf.data(), n, -1, FournPrecision::Single);
            // With keep_factor the result is truncated as it stands; otherwise it is first scaled
            // by 1/n and rounded with nearbyint.
            for (size_t v = 0; v < np; v++)
                tr[v] = p.keep_factor ? es_trunc_i32(buf[v]) : es_trunc_i32(std::nearbyint(buf[v] * norm));
        }
    }
    // Returns 0 when no Wiener filter ran or no T2 could be estimated.
    return t2;
}
