// The steps of segmerge that work on values in memory: petable, procpar
// rewrite table, uncompressing, the two corrections and the resort.
#include "segmerge/segmerge.h"

#include "common/report.h"
#include "fidtools/fourn.h"
#include "formats/petable.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ------------------------------------------------------------------ exits

const std::vector<seg_exit_row> &seg_exit_table()
{
    static const std::vector<seg_exit_row> table = {
        {seg_exit::ok, 0, "finished successfully"},
        {seg_exit::usage, 1, "no argument: usage text"},
        {seg_exit::processed, 1, "file already processed"},
        {seg_exit::not_compressed, 1, "data acquired without compression"},
        {seg_exit::fid_open, 2, "fid does not open"},
        {seg_exit::bad_argument, 3, "optional argument not an integer, too many arguments, or no such slice"},
        {seg_exit::header_short, 4, "file header cannot be read"},
        {seg_exit::bad_header, 5, "header fields do not fit the data"},
        {seg_exit::petable_short, 6, "petable shorter than nv"},
        {seg_exit::petable_bad, 7, "petable name or entries do not fit the data"},
        {seg_exit::procpar_open, 8, "procpar does not open"},
        {seg_exit::petable_open, 8, "petable does not open"},
        {seg_exit::no_memory, 8, "no memory for the data"},
        {seg_exit::rewrite_in_open, 8, "procpar does not open for the rewrite"},
        {seg_exit::rewrite_out_open, 8, "procpar.new cannot be written"},
        {seg_exit::procpar_values, 9, "nv, ns or petable missing or unusable"},
        {seg_exit::block_header_short, 10, "block header cannot be read"},
        {seg_exit::block_write, 10, "output block cannot be written"},
        {seg_exit::block_data_short, 11, "block data cannot be read"},
        {seg_exit::input_close, 13, "closing the input fails"},
        {seg_exit::temp_open, 14, "segmerge.temp does not open"},
        {seg_exit::header_write, 15, "output file header cannot be written"},
        {seg_exit::listing_write, 16, "navigator listing file cannot be written"},
        {seg_exit::output_close, 18, "closing the output fails"},
        {seg_exit::rename_fid, 19, "fid cannot be kept as fid.orig"},
        {seg_exit::rename_new, 20, "segmerge.temp cannot become fid"},
        {seg_exit::procpar_replace, 21, "procpar.new cannot become procpar"},
    };
    return table;
}

int seg_status(seg_exit what)
{
    for (const auto &r : seg_exit_table())
        if (r.what == what)
            return r.status;
    return 1;
}

// ------------------------------------------------------------------ petable

int seg_nseg_from_name(std::string_view name)
{
    if (name.empty() || name.back() != 'k')
        return 1;
    if (name.size() < 2)
        return -1;
    char c = name[name.size() - 2];
    if (c < '1' || c > '9')
        return -1;
    return c - '0';
}

// A non-positive want is passed on as 0, and petable_parse's result is narrowed to int for the
// caller.
int seg_parse_petable(std::string_view text, int want, std::vector<int> &out)
{
    // The first line, read into a buffer of 100: at most 99 characters, the
    // newline included when it comes within them.
    return static_cast<int>(petable_parse(text, want > 0 ? static_cast<size_t>(want) : 0, 99, out));
}

// Smallest of the first nv entries, starting from 0, so the result is never above 0; entries past
// tab.size() are not read. With nav nonzero, the entry at the start of each segment is skipped:
// nv=8, nseg=2 gives lines=4, and entries 0 and 4 are left out.
int seg_petable_min(const std::vector<int> &tab, int nv, int nseg, int nav)
{
    int lines = nseg > 0 ? nv / nseg : nv;
    int mn = 0;
    for (int i = 0; i < nv && i < static_cast<int>(tab.size()); i++) {
        if (nav && lines > 0 && i % lines == 0)
            continue;
        mn = std::min(mn, tab[static_cast<size_t>(i)]);
    }
    return mn;
}

// Returns an empty string when the table fits, else a message. Entries up to index nv-1 are read
// without a size check, so tab must hold at least nv. Example: nv=66, nseg=2, nav=1 gives lines=33
// and nv_out=64, and 1-based entries 2..33 and 35..66 must each be one of the 64 lines.
std::string seg_check_petable(const std::vector<int> &tab, int nv, int nseg, int nav)
{
    if (nseg < 1 || nv % nseg != 0)
        return strprintf("nv (%d) is not a multiple of the %d segments", nv, nseg);
    int lines = nv / nseg;
    // This also keeps nv_out = nseg*(lines-nav) above 0 before the seen table is sized from it.
    if (lines <= nav)
        return strprintf("segments of %d line(s) hold no imaging line", lines);
    int nv_out = nv - nav * nseg;
    std::vector<unsigned char> seen(static_cast<size_t>(nv_out), 0);
    for (int g = 0; g < nseg; g++)
        for (int l = nav; l < lines; l++) {
            int i = l + g * lines;
            int p = tab[static_cast<size_t>(i)];
            if (p < 0 || p >= nv_out)
                return strprintf("entry %d (%d) is outside the %d phase-encode lines", i + 1, p, nv_out);
            // The post-increment tests the old count, so the second use of a line is reported.
            // Exactly nv_out entries are checked against nv_out slots, so passing means every line
            // appears once.
            if (seen[static_cast<size_t>(p)]++)
                return strprintf("phase-encode line %d appears twice (entry %d)", p, i + 1);
        }
    return {};
}

// ------------------------------------------------------------------ procpar

namespace {

int scan_old_int(const std::string &value)
{
    int v = 0; // a value line that does not parse leaves the start value
    pp_scan_int(value, v);
    return v;
}

// Value line of one integer: the count 1, the value, then a space and a newline, as the other
// rewritten value lines are written.
std::string int_line(long long v)
{
    return strprintf("1 %lld \n", v);
}

} // namespace

// Each key's callback gets the name line and the old value line and writes a new name line or
// value line. nv_out is worked out in long long, so nav*nseg cannot overflow int: nv=66, nav=1,
// nseg=2 gives ni = 64.
std::vector<pp_rewrite_key> seg_rewrite_keys(const seg_rewrite_values &v)
{
    using S = const std::string &;
    const long long nv_out = static_cast<long long>(v.nv) - static_cast<long long>(v.nav) * v.nseg;
    const long long ns = v.ns;
    std::vector<pp_rewrite_key> keys;
    keys.push_back({"seqcon", PP_WHOLE_KEY, [](S, S, std::string &, std::string &nv) { nv = "1 \"nscnn\" \n"; }});
    keys.push_back({"ns", PP_WHOLE_KEY, [](S, S, std::string &, std::string &nv) { nv = "1 1 \n"; }});
    // For pss only the name line changes, through pp_set_char_after_spaces with 6 and '2'; its
    // value line is left as it was.
    keys.push_back({"pss", PP_WHOLE_KEY, [](S name, S, std::string &nn, std::string &) {
                        nn = pp_set_char_after_spaces(name, 6, '2');
                    }});
    keys.push_back({"ni", PP_WHOLE_KEY, [nv_out](S, S, std::string &, std::string &nv) { nv = int_line(nv_out); }});
    keys.push_back({"nf", PP_WHOLE_KEY, [](S, S, std::string &, std::string &nv) { nv = "1 1 \n"; }});
    // The completed elements count the acquired lines, navigators included,
    // as the host has always been told.
    const long long nv_acq = v.nv;
    // celem uses all nv acquired lines and arraydim uses nv_out. With an old value of 1, ns=3,
    // nv=66 and nv_out=64, celem becomes 198 and arraydim 192.
    keys.push_back({"celem", PP_WHOLE_KEY, [ns, nv_acq](S, S old, std::string &, std::string &nv) {
                        nv = int_line(scan_old_int(old) * ns * nv_acq);
                    }});
    keys.push_back({"arrayelem", PP_WHOLE_KEY, [](S, S old, std::string &, std::string &nv) {
                        nv = int_line(static_cast<long long>(scan_old_int(old)) + 1);
                    }});
    keys.push_back({"arraydim", PP_WHOLE_KEY, [ns, nv_out](S, S old, std::string &, std::string &nv) {
                        nv = int_line(scan_old_int(old) * ns * nv_out);
                    }});
    // The first token of the old value decides: an empty token or "" gives an empty array;
    // otherwise the closing quote is dropped and ,pss" appended, so "ne" becomes "ne,pss".
    keys.push_back({"array ", PP_WHOLE_KEY, [](S, S old, std::string &, std::string &nv) {
                        std::string tok;
                        pp_scan_count_token(old, tok);
                        if (tok.empty() || tok == "\"\"") {
                            nv = "1 \"\"\n";
                            return;
                        }
                        if (tok.back() == '"')
                            tok.pop_back();
                        nv = "1 " + tok + ",pss\" \n";
                    }});
    return keys;
}

// ------------------------------------------------------------------ data

void seg_reverse_trace(int32_t *t, int np)
{
    // Reverses the order of the np/2 complex points and keeps each re/im pair together. np=8 gives
    // n=4 and swaps points 0 with 3 and 1 with 2; with odd n the middle point stays put.
    int n = np / 2;
    for (int k = 0; k < n / 2; k++) {
        int j = n - 1 - k;
        std::swap(t[2 * k], t[2 * j]);
        std::swap(t[2 * k + 1], t[2 * j + 1]);
    }
}

// Copies each trace of one acquired block to its place given by trace_index. Interleaved input
// runs segment, slice, line from outer to inner; otherwise it runs slice, segment, line. With
// ns=2, lines=4, nv=8 and s=0, g=1, l=1, the source trace is 9 when interleaved and 5 when not.
// Every odd line of a segment is reversed point by point. src must hold ns*nv traces of np values.
void seg_uncompress_block(seg_data &d, int block, const int32_t *src, bool interleaved)
{
    const size_t np = static_cast<size_t>(d.np);
    const int lines = d.nv / d.nseg;
    for (int s = 0; s < d.ns; s++)
        for (int g = 0; g < d.nseg; g++)
            for (int l = 0; l < lines; l++) {
                size_t from = interleaved
                                  ? static_cast<size_t>(l) + static_cast<size_t>(g) * lines * d.ns +
                                        static_cast<size_t>(s) * lines
                                  : static_cast<size_t>(l) + static_cast<size_t>(g) * lines +
                                        static_cast<size_t>(s) * d.nv;
                int32_t *to = d.trace(d.trace_index(block, s, g, l));
                std::memcpy(to, src + from * np, np * sizeof(int32_t));
                if (l & 1)
                    seg_reverse_trace(to, d.np);
            }
}

namespace {

// Centred forward transform of one trace into buf (n complex points).
void forward(const int32_t *t, float *buf, int n)
{
    for (int i = 0; i < 2 * n; i++)
        buf[i] = static_cast<float>(t[i]);
    fft_centered(buf, n, +1, FournPrecision::Double);
}

// Centred inverse transform of buf, scaled by 1/n so that a round trip keeps
// the values, stored into the trace.
void backward(float *buf, int32_t *t, int n)
{
    fft_centered(buf, n, -1, FournPrecision::Double);
    const double scale = 1.0 / n;
    for (int i = 0; i < 2 * n; i++)
        t[i] = seg_to_int(static_cast<double>(buf[i]) * scale);
}

} // namespace

// For slice s, the reference for each line j comes from block 0: its spectrum's unit phasors,
// conjugated. Every block's line j is multiplied by that reference, which takes block 0's phase
// off the line in every block, block 0 included. Line j belongs to segment j/lines and line
// j%lines.
void seg_epi_phase_cor(seg_data &d, int s)
{
    const int n = d.np / 2;
    const size_t np = static_cast<size_t>(d.np);
    std::vector<float> ref(static_cast<size_t>(d.nv) * np);
    std::vector<float> buf(np);
    const int lines = d.nv / d.nseg;

    // Reference: unit conjugate phasors of every line of volume 0.
    for (int j = 0; j < d.nv; j++) {
        float *r = ref.data() + static_cast<size_t>(j) * np;
        forward(d.trace(d.trace_index(0, s, j / lines, j % lines)), r, n);
        for (int k = 0; k < n; k++) {
            float re = r[2 * k], im = r[2 * k + 1];
            float m = std::sqrt(re * re + im * im);
            // A point with no magnitude gets a zero phasor, so that point becomes 0 in every
            // block.
            if (m > 0) {
                r[2 * k] = re / m;
                r[2 * k + 1] = -im / m;
            } else {
                r[2 * k] = r[2 * k + 1] = 0;
            }
        }
    }

    // The references are all built before any trace is changed, because block 0 is corrected in
    // this loop as well.
    for (int b = 0; b < d.nblocks; b++)
        for (int j = 0; j < d.nv; j++) {
            int32_t *t = d.trace(d.trace_index(b, s, j / lines, j % lines));
            const float *r = ref.data() + static_cast<size_t>(j) * np;
            forward(t, buf.data(), n);
            for (int k = 0; k < n; k++) {
                float re = buf[2 * k], im = buf[2 * k + 1];
                // Complex product of the trace point and the reference phasor.
                buf[2 * k] = re * r[2 * k] - im * r[2 * k + 1];
                buf[2 * k + 1] = re * r[2 * k + 1] + im * r[2 * k];
            }
            backward(buf.data(), t, n);
        }
}

// One complex mean over the first and last edge points of every trace in d.v is subtracted from
// every point and handed back to the caller. Each trace adds 2*edge samples, and when n is below 8
// the two ends overlap: n=6 counts points 2 and 3 twice.
void seg_dc_cor(seg_data &d, double &re_mean, double &im_mean)
{
    const size_t ntr = d.v.size() / static_cast<size_t>(d.np);
    const int n = d.np / 2;
    const int edge = std::min(4, n);
    double sre = 0, sim = 0;
    size_t count = 0;
    for (size_t t = 0; t < ntr; t++) {
        const int32_t *x = d.trace(t);
        for (int k = 0; k < edge; k++) {
            sre += x[2 * k];
            sim += x[2 * k + 1];
            sre += x[2 * (n - 1 - k)];
            sim += x[2 * (n - 1 - k) + 1];
            count += 2;
        }
    }
    // With no data the means are 0 and the subtraction changes nothing.
    re_mean = count ? sre / static_cast<double>(count) : 0;
    im_mean = count ? sim / static_cast<double>(count) : 0;
    for (size_t t = 0; t < ntr; t++) {
        int32_t *x = d.trace(t);
        for (int k = 0; k < n; k++) {
            x[2 * k] = seg_to_int(x[2 * k] - re_mean);
            x[2 * k + 1] = seg_to_int(x[2 * k + 1] - im_mean);
        }
    }
}

std::string seg_listing_line(const seg_listing_row &r)
{
    // Fields are separated by tabs; seg_parse_listing reads this format back.
    return strprintf("%d \t %d \t %f \t %f \t %f \t %f\n", r.volume, r.segment, r.mag, r.phase, r.re, r.im);
}

// Returns the number of rows, or -1 at the first line that fails, with a message in bad when one
// is given; rows then holds the lines read before it. Empty text gives 0. A final newline adds no
// line, but a blank line anywhere else fails.
int seg_parse_listing(std::string_view text, std::vector<seg_listing_row> &rows, std::string *bad)
{
    rows.clear();
    size_t pos = 0;
    int lineno = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string line(text.substr(pos, end - pos));
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        lineno++;
        seg_listing_row r;
        int used = -1;
        // The trailing space before %n lets white space end the line. used stays -1 when sscanf
        // stops early, so a line with extra text fails as well.
        if (std::sscanf(line.c_str(), "%d %d %lf %lf %lf %lf %n", &r.volume, &r.segment, &r.mag, &r.phase, &r.re,
                        &r.im, &used) != 6 ||
            used != static_cast<int>(line.size())) {
            if (bad)
                *bad = strprintf("line %d does not hold volume, segment and four numbers", lineno);
            return -1;
        }
        rows.push_back(r);
    }
    return static_cast<int>(rows.size());
}

void seg_nav_cor(seg_data &d, int b, int s, bool phase_cor, std::vector<seg_listing_row> *listing)
{
    const int n = d.np / 2;
    const size_t np = static_cast<size_t>(d.np);
    const int lines = d.nv / d.nseg;
    std::vector<float> spec(static_cast<size_t>(d.nseg) * np);
    std::vector<double> avg(static_cast<size_t>(n), 0.0);
    std::vector<float> buf(np);
    std::vector<double> w(static_cast<size_t>(n)), ph(static_cast<size_t>(n)), fac(2 * static_cast<size_t>(n));

    // Average navigator magnitude over the segments, per point and overall.
    for (int g = 0; g < d.nseg; g++) {
        float *x = spec.data() + static_cast<size_t>(g) * np;
        forward(d.trace(d.trace_index(b, s, g, 0)), x, n);
        for (int k = 0; k < n; k++)
            {
            double re = x[2 * k], im = x[2 * k + 1];
            avg[static_cast<size_t>(k)] += std::sqrt(re * re + im * im);
        }
    }
    double mall = 0;
    for (int k = 0; k < n; k++) {
        avg[static_cast<size_t>(k)] /= d.nseg;
        mall += avg[static_cast<size_t>(k)];
    }
    mall /= n;

    for (int g = 0; g < d.nseg; g++) {
        const float *x = spec.data() + static_cast<size_t>(g) * np;
        double mg = 0;
        for (int k = 0; k < n; k++) {
            double re = x[2 * k], im = x[2 * k + 1];
            double m = std::sqrt(re * re + im * im);
            w[static_cast<size_t>(k)] = m;
            ph[static_cast<size_t>(k)] = m > 0 ? std::atan2(im, re) : 0.0;
            mg += m;
        }
        mg /= n;
        if (listing) {
            // Listing rows hold the uncorrected navigator's centre point n/2. volume is the
            // 0-based block and segment is 1-based.
            const int c = n / 2;
            seg_listing_row r;
            r.volume = b;
            r.segment = g + 1;
            r.re = x[2 * c];
            r.im = x[2 * c + 1];
            r.mag = std::hypot(r.re, r.im);
            r.phase = ph[static_cast<size_t>(c)];
            listing->push_back(r);
        }
        // Weights: the average magnitude over this segment's, point by point
        // where the navigator carries signal, else the overall ratio. A
        // navigator without any signal leaves its segment as it is.
        const double ratio = mg > 0 ? mall / mg : 1.0;
        // Example mg=10: a point whose magnitude is at least 10/1.1, about 9.09, gets avg/m, and m
        // is positive there because mg is; weaker points get mall/mg.
        for (int k = 0; k < n; k++) {
            double m = w[static_cast<size_t>(k)];
            if (mg <= 0)
                w[static_cast<size_t>(k)] = 1.0;
            else if (m >= mg / 1.1)
                w[static_cast<size_t>(k)] = avg[static_cast<size_t>(k)] / m;
            else
                w[static_cast<size_t>(k)] = ratio;
        }
        // One complex factor per point: the weight, turned back by the
        // navigator's phase when asked.
        for (int k = 0; k < n; k++) {
            double wk = w[static_cast<size_t>(k)];
            // Phase is turned back only when asked and when the navigator has signal; otherwise
            // the factor is the real weight alone.
            double a = phase_cor && mg > 0 ? -ph[static_cast<size_t>(k)] : 0.0;
            fac[static_cast<size_t>(2 * k)] = wk * std::cos(a);
            fac[static_cast<size_t>(2 * k + 1)] = wk * std::sin(a);
        }
        // l starts at 0, so the navigator line is multiplied as well.
        for (int l = 0; l < lines; l++) {
            int32_t *t = d.trace(d.trace_index(b, s, g, l));
            forward(t, buf.data(), n);
            for (int k = 0; k < n; k++) {
                double re = buf[2 * k], im = buf[2 * k + 1];
                double c = fac[static_cast<size_t>(2 * k)], sn = fac[static_cast<size_t>(2 * k + 1)];
                buf[2 * k] = static_cast<float>(re * c - im * sn);
                buf[2 * k + 1] = static_cast<float>(re * sn + im * c);
            }
            backward(buf.data(), t, n);
        }
    }
}

// Gives, for each output slot, the input trace index. Slots run line p outermost, then block, then
// slice: with nb=2 and ns=3, slot (p=5, b=1, s=2) is (5*2+1)*3+2 = 35. Navigator lines are left
// out. tab must have passed seg_check_petable so that each p lies below nv_out; each slot is then
// filled, and unfilled slots would keep SIZE_MAX.
std::vector<size_t> seg_output_order(const seg_data &d, const std::vector<int> &tab, int nav)
{
    const int lines = d.nv / d.nseg;
    const size_t nv_out = static_cast<size_t>(d.nv - nav * d.nseg);
    const size_t nb = static_cast<size_t>(d.nblocks), ns = static_cast<size_t>(d.ns);
    std::vector<size_t> order(nv_out * nb * ns, SIZE_MAX);
    for (int b = 0; b < d.nblocks; b++)
        for (int s = 0; s < d.ns; s++)
            for (int g = 0; g < d.nseg; g++)
                for (int l = nav; l < lines; l++) {
                    size_t p = static_cast<size_t>(tab[static_cast<size_t>(l + g * lines)]);
                    order[(p * nb + static_cast<size_t>(b)) * ns + static_cast<size_t>(s)] =
                        d.trace_index(b, s, g, l);
                }
    return order;
}

std::string seg_home_dir()
{
    // The home directory of the real user, from the password database.
    if (const struct passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    // Empty when the password database has no entry or no directory for the user.
    return {};
}
