// The command line, the 24-line header and the run parameters derived from them.
#include "spiral/spirecon.h"

#include "common/numparse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// How an option's argument is taken: an integer, a real number, or no argument.
enum class opt_kind { Int, Real, Flag };

// The option table, walked in this order for every argument.
struct option_entry {
    // Option text, matched as a prefix of the argument, so any argument starting with it matches.
    const char *text;
    opt_kind kind;
    // Stores the parsed value: n for Int, f for Real, neither for Flag.
    void (*store)(spiral_params &p, int n, float f);
};

// -sl1 is stored counted from 0, so "-sl1 1" gives isl1 0, and INT_MIN is kept as it is so the
// subtraction cannot overflow. -zoomf stores the reciprocal: "-zoomf 2" gives 0.5, and 0 gives
// infinity, which check_params refuses.
const option_entry options[] = {
    {"-sl1", opt_kind::Int, [](spiral_params &p, int n, float) { p.isl1 = n == INT_MIN ? INT_MIN : n - 1; }},
    {"-sl2", opt_kind::Int, [](spiral_params &p, int n, float) { p.isl2 = n; }},
    {"-reps", opt_kind::Int, [](spiral_params &p, int n, float) { p.nf2do = n; }},
    {"-b0map", opt_kind::Int, [](spiral_params &p, int n, float) { p.bmapflag = n; }},
    {"-foffset", opt_kind::Real, [](spiral_params &p, int, float f) { p.foffin = f; }},
    {"-navc", opt_kind::Int, [](spiral_params &p, int n, float) { p.navc = n; }},
    {"-imgtype", opt_kind::Int, [](spiral_params &p, int n, float) { p.imgtyp = n; }},
    {"-npix", opt_kind::Int, [](spiral_params &p, int n, float) { p.npix = n; }},
    {"-zoomf", opt_kind::Real, [](spiral_params &p, int, float f) { p.zoomf = 1.0f / f; }},
    {"-maxwell", opt_kind::Int, [](spiral_params &p, int n, float) { p.domaxwell = n; }},
    {"-print", opt_kind::Int, [](spiral_params &p, int n, float) { p.printflag = n; }},
    {"-subk", opt_kind::Int, [](spiral_params &p, int n, float) { p.subkn = n; }},
    {"-float", opt_kind::Flag, [](spiral_params &p, int, float) { p.outfloat = 1; }},
    {"-scale", opt_kind::Real, [](spiral_params &p, int, float f) { p.outscale = f; }},
};

// The leading decimal integer of s, 0 when it does not start with one;
// values beyond the int range are held at its ends.
int leading_int(const char *s)
{
    return scan_leading_int(s).value;
}

// The leading decimal floating-point number of s, 0 when there is none.
float leading_float(const char *s)
{
    const char *q = s;
    while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\f' || *q == '\v')
        q++;
    // Decimal numbers only: no hexadecimal forms, no "inf" or "nan" words.
    const char *d = q;
    if (*d == '+' || *d == '-')
        d++;
    // A number must begin with a digit, or with a point followed by a digit, after an optional
    // sign. So "-.5e2" gives -50, while "e5" or "." give 0.
    if (!(std::isdigit(static_cast<unsigned char>(*d)) ||
          (*d == '.' && std::isdigit(static_cast<unsigned char>(d[1])))))
        return 0;
    if (d[0] == '0' && (d[1] == 'x' || d[1] == 'X'))
        return 0;
    // strtof starts at the sign, so the sign is kept; a value too large for a float comes back as
    // infinity.
    return std::strtof(q, nullptr);
}

// A header value as an integer: truncated toward zero, held inside the int
// range (a value that is not a number counts as 0).
int trunc_int(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0f)
        return INT_MAX;
    if (v <= -2147483648.0f)
        return INT_MIN;
    // Truncates toward zero within range: 3.9 gives 3, -3.9 gives -3, and 1e10 gives INT_MAX.
    return static_cast<int>(v);
}

// Short form of std::isfinite for the many checks in check_params.
bool finite(float v) { return std::isfinite(v); }

// Lets a unique_ptr close the header file on every return from open_files.
struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};

} // namespace

// Prints the usage, the option list with defaults and the revision to f; a null argv0 prints the
// name spirecon.
void instructions(FILE *f, const char *argv0)
{
    std::fprintf(f, "\nGeneral reconstruction for spep spiral data.");
    std::fprintf(f, "\nUsage: %s [options] raw_data_file header_file output_name\n",
                 argv0 ? argv0 : "spirecon");
    static const char *const lines[] = {
        "\nOptions: -sl1 n [1]        Start slice to reconstruct\n",
        "         -sl2 n [all]      End slice to reconstruct\n",
        "         -reps n [all]     Number of repetitions to reconstruct\n",
        "         -b0map n [header] 1=shim correction 0=no\n",
        "         -foffset n [0]    Freq_offset(Hz) [overwritten if b0map=1]\n",
        "         -navc n [1]       1=navigator correction 0=no\n",
        "         -imgtype n [1]    Bit map: 1=mag, 2=phase, 4=real(I), 8=imag(Q)\n",
        "         -npix n [header]  Reconstruction size [power of 2]\n",
        "         -zoomf n [1]      Magnification factor\n",
        "         -maxwell n [1]    1=maxwell field correction 0=no\n",
        "         -print n [2]      2=all 1=header info 0=none\n",
        "         -subk n [0]       Subtract #n reps in k-space 0=none\n",
        "         -float            Output data in float format\n",
        "         -scale n [1.]     Output data scale factor for imgtype:mag,real,imag\n",
    };
    for (const char *l : lines)
        std::fputs(l, f);
    std::fprintf(f, "This is source rev %s\n", SPIRAL_REVISION);
}

// Counts the option words in argv and, when assign is set, stores their values in p; with assign 0
// it only checks and counts. Returns the count, or -1 after printing the usage when an option
// lacks its value or fewer than three other words remain. For example, "prog -npix 128 -float raw
// hdr out" counts 3 and leaves 3 words, so it returns 3.
int parsearg(char **argv, int argc, int assign, spiral_params &p, FILE *out)
{
    int count = 0;
    if (argc > 1) {
        int i = 1;
        while (i < argc) {
            // Every option is compared at the cursor in table order; a value
            // option moves the cursor to its value, which the later entries
            // of the table then see.
            for (const option_entry &o : options) {
                if (std::strncmp(argv[i], o.text, std::strlen(o.text)) != 0)
                    continue;
                if (o.kind == opt_kind::Flag) {
                    if (assign)
                        o.store(p, 0, 0);
                    // A flag takes no value word, so the cursor stays put and the remaining
                    // entries still compare against the flag itself.
                    count += 1;
                    continue;
                }
                i++;
                if (i >= argc) {
                    instructions(out, argv[0]);
                    return -1;
                }
                if (assign) {
                    if (o.kind == opt_kind::Int)
                        o.store(p, leading_int(argv[i]), 0);
                    else
                        o.store(p, 0, leading_float(argv[i]));
                }
                // The option and its value count as two words.
                count += 2;
            }
            // Also steps past words that no option matched; these are left for the file names.
            i++;
        }
    }
    // At least three words must not be options; open_files takes the last three as the file names.
    if (argc - 1 - count < 3) {
        instructions(out, argc > 0 ? argv[0] : nullptr);
        return -1;
    }
    return count;
}

namespace {

// One header line (null when the file has ended): its first number, or the
// value of the previous line when it does not start with one, goes to the
// header value of line n.
void header_line(spiral_params &p, int n, const char *line, float &v)
{
    if (line) {
        const char *s = line;
        while (*s == ' ' || *s == '\t')
            s++;
        const char *d = (*s == '+' || *s == '-') ? s + 1 : s;
        if (std::isdigit(static_cast<unsigned char>(*d)) ||
            (*d == '.' && std::isdigit(static_cast<unsigned char>(d[1]))))
            v = leading_float(s);
    }
    // v carries over between lines and starts at 0 in read_header_text, so a line without a
    // number, or a missing line, repeats the previous line's value.
    const int iv = trunc_int(v);
    switch (n) {
    case 1: p.nslc = iv; break;
    case 2: p.necho = iv; p.rhnecho = iv; break;
    case 3: p.nsamp = iv; p.rhfrsize = iv; break;
    case 4:
        p.nl = iv;
        // Set only while both counts lie within the capacities, otherwise 0. For example, 16
        // interleaves of 4096 samples give 16 times 4096 times 4 = 262144.
        p.nbpi = p.nl > 0 && p.nl <= SPIRAL_MAX_NL && p.nsamp > 0 && p.nsamp <= SPIRAL_MAX_NSAMP
                     ? static_cast<long>(p.nl) * p.nsamp * 4
                     : 0;
        break;
    case 5: p.reps = iv; break;
    case 6: p.rawimsize = iv; break;
    case 7: p.imrot = iv; break;
    case 8: p.imtran = iv; break;
    case 9: p.xoff = v; break;
    case 10: p.yoff = v; break;
    case 11: p.dts = v; break;
    // Values above 2 are read as 0; negative ones pass unchanged.
    case 12: p.bmapflag = iv > 2 ? 0 : iv; break;
    case 13: p.mapdt = v; break;
    case 14: p.gfov = v; break;
    case 15: p.N = iv; break;
    case 16: p.recotype = iv; break;
    case 17: p.gamp = v; break;
    case 18: p.gslew = v; break;
    case 19: p.bline = iv; break;
    case 20: p.frcvr = v; break;
    case 21: p.etl = iv; break;
    case 22: p.zres = iv; break;
    case 23:
        p.zpat = iv;
        p.isl1 = 0;
        p.isl2 = p.nslc;
        break;
    case 24: p.B0 = v; break;
    }
}

// Matches fgets with a 512-byte buffer: at most 511 bytes per piece, plus the terminator.
constexpr int header_line_buffer = 512;

} // namespace

void read_header_text(const std::string &text, spiral_params &p)
{
    // Pieces as fgets reads them: up to a line end, at most 511 bytes.
    size_t at = 0;
    float v = 0;
    char line[header_line_buffer];
    for (int n = 1; n <= 24; n++) {
        const char *got = nullptr;
        if (at < text.size()) {
            size_t len = 0;
            while (at + len < text.size() && len < sizeof line - 1) {
                len++;
                if (text[at + len - 1] == '\n')
                    break;
            }
            std::memcpy(line, text.data() + at, len);
            line[len] = '\0';
            at += len;
            got = line;
        }
        header_line(p, n, got, v);
    }
}

int check_params(spirecon_ctx &c)
{
    spiral_params &p = c.p;
    const char *h = p.hfile.c_str();
    auto bad = [&](const char *what) {
        std::fprintf(c.err, "spirecon: header %s: %s\n", h, what);
        return -1;
    };
    char msg[200];
    if (p.nsamp < 1 || p.nsamp > SPIRAL_MAX_NSAMP) {
        std::snprintf(msg, sizeof msg, "%d samples per interleave; from 1 to %d can be reconstructed",
                      p.nsamp, SPIRAL_MAX_NSAMP);
        return bad(msg);
    }
    if (p.nl < 1 || p.nl > SPIRAL_MAX_NL) {
        std::snprintf(msg, sizeof msg, "%d interleaves; from 1 to %d can be reconstructed", p.nl,
                      SPIRAL_MAX_NL);
        return bad(msg);
    }
    if (p.nslc < 1 || p.nslc > SPIRAL_MAX_SLICES) {
        std::snprintf(msg, sizeof msg, "%d slices; from 1 to %d can be reconstructed", p.nslc,
                      SPIRAL_MAX_SLICES);
        return bad(msg);
    }
    if (p.necho < 1 || p.necho > 1024) {
        std::snprintf(msg, sizeof msg, "%d echoes; from 1 to 1024 can be reconstructed", p.necho);
        return bad(msg);
    }
    if (p.reps < 1) {
        std::snprintf(msg, sizeof msg, "%d repetitions; at least 1 is needed", p.reps);
        return bad(msg);
    }
    if (!finite(p.dts) || p.dts <= 0)
        return bad("the dwell time dts must be a positive number");
    if (!finite(p.gfov) || p.gfov <= 0)
        return bad("the field of view gfov must be a positive number");
    if (p.N < 1)
        return bad("the matrix size N must be positive");
    if (!finite(p.gamp) || p.gamp <= 0)
        return bad("the gradient amplitude gamp must be a positive number");
    if (!finite(p.gslew) || p.gslew <= 0)
        return bad("the slew rate gslew must be a positive number");
    if (!finite(p.xoff) || !finite(p.yoff) || !finite(p.frcvr) || !finite(p.B0) ||
        !finite(p.mapdt))
        return bad("a value is not a finite number");
    if (p.rawimsize < 1)
        return bad("the image size rawimsize must be positive");
    if (p.recotype == 2) {
        if (p.etl < 1)
            return bad("3D data need an echo-train length etl of at least 1");
        if (p.zres < 1 || p.zres > SPIRAL_MAX_FFT) {
            std::snprintf(msg, sizeof msg, "%d partitions; from 1 to %d can be reconstructed",
                          p.zres, SPIRAL_MAX_FFT);
            return bad(msg);
        }
    }

    // The size of the raw data the header describes must be addressable.
    const long double view = static_cast<long double>(p.rhfrsize) * 4;
    // The byte count is computed in long double so the products of header counts cannot overflow.
    // 3D data count the skip plus (reps times nl times (zres/etl), plus 1) echo trains of etl
    // views each, where zres/etl is integer division.
    long double total;
    if (p.recotype == 2)
        total = SPIRAL_3D_SKIP + ((long double)p.reps * p.nl * (p.zres / p.etl) + 1) * p.etl * view;
    else
        total = (long double)p.reps * p.nslc * p.necho * p.nl * view;
    // The limit lies below the largest 64-bit signed value.
    if (total > 4.0e18L)
        return bad("the data it describes are too large");

    auto opt = [&](const char *what) {
        std::fprintf(c.err, "spirecon: %s\n", what);
        return -1;
    };
    // A power of 2 has a single bit set, so npix & (npix - 1) is 0: 128 passes, while 96 & 95 = 64
    // is refused.
    if (p.npix < 2 || p.npix > SPIRAL_MAX_NPIX || (p.npix & (p.npix - 1)) != 0) {
        std::snprintf(msg, sizeof msg,
                      "reconstruction size %d: must be a power of 2 from 2 to %d", p.npix,
                      SPIRAL_MAX_NPIX);
        return opt(msg);
    }
    if (!finite(p.zoomf) || !(p.zoomf > 0))
        return opt("-zoomf needs a positive magnification");
    if (!finite(p.outscale))
        return opt("-scale needs a finite number");
    if (!finite(p.foffin))
        return opt("-foffset needs a finite number");
    if (p.nf2do < 0 || p.nf2do > p.reps) {
        std::snprintf(msg, sizeof msg, "-reps %d: the data hold %d repetitions", p.nf2do, p.reps);
        return opt(msg);
    }
    if (p.subkn < 0 || p.subkn > p.reps) {
        std::snprintf(msg, sizeof msg, "-subk %d: the data hold %d repetitions", p.subkn, p.reps);
        return opt(msg);
    }
    // The echo-time difference is needed only for recotype 1; any non-zero bmapflag asks for the
    // map.
    if (p.bmapflag != 0 && p.recotype == 1 && p.mapdt == 0)
        return bad("a field map needs a non-zero echo-time difference mapdt");
    // isl1 holds -sl1 minus 1, so the message adds the 1 back: "-sl1 0" is stored as -1 and
    // reported as 0.
    if (p.isl1 < 0) {
        std::snprintf(msg, sizeof msg, "-sl1 %d: slices are counted from 1",
                      p.isl1 == INT_MIN ? INT_MIN : p.isl1 + 1);
        return opt(msg);
    }
    // A 3D run checks its end slice against the number of planes later.
    if (p.recotype != 2 && p.isl2 > p.nslc) {
        std::snprintf(msg, sizeof msg, "-sl2 %d: the data hold %d slices", p.isl2, p.nslc);
        return opt(msg);
    }
    // isl2 is an end slice counted from 1 and isl1 a start counted from 0, so "-sl1 3 -sl2 2"
    // gives 2 >= 2, and no slice is selected.
    if (p.recotype != 2 && p.isl1 >= p.isl2) {
        std::snprintf(msg, sizeof msg, "no slice selected: start slice %d, end slice %d",
                      p.isl1 + 1, p.isl2);
        return opt(msg);
    }
    return 0;
}

// Sets the defaults that options may override, applies the options, then derives sizes from the
// result. It must run after the header is read, because several defaults come from the header.
void apply_options(spiral_params &p, int argc, char **argv, FILE *out)
{
    p.loopmode = 1;
    p.nprep = p.reps < 1 ? p.reps : 1;
    p.foffin = 0;
    p.nf2do = p.reps;
    p.npix = p.rawimsize;

    // The result is not checked here, because open_files has already run the same parse with
    // assign 0.
    parsearg(argv, argc, 1, p, out);

    p.foff = p.foffin;
    // Navigator correction is turned off with one repetition or one interleave, even when -navc
    // asked for it.
    if (p.reps == 1)
        p.navc = 0;
    else if (p.nl == 1)
        p.navc = 0;
    // Sizes beyond the capacities are refused by check_params.
    p.ngrid = p.npix > 0 && p.npix <= SPIRAL_MAX_NPIX ? 2 * p.npix : 0;
    // For example, npix 128 gives a grid of 256 and npixo2 64.
    p.npixo2 = p.npix / 2;
    const float rot[6] = {0, 1, -1, 0, 0, 0};
    std::memcpy(p.rotmat, rot, sizeof rot);
}

// Does the whole start-up. It checks the command line, takes the last three words as the raw data,
// header and output names, reads and prints the header, applies the options and checks everything.
// Returns 1 when the run can go on, 0 after printing why not.
int open_files(spirecon_ctx &c, int argc, char **argv)
{
    spiral_params &p = c.p;
    if (parsearg(argv, argc, 0, p, c.out) < 0)
        return 0;
    // Each of the three names may have at most SPIRAL_MAX_NAME characters; the message shows only
    // the first 40.
    for (int k = 3; k >= 1; k--) {
        if (std::strlen(argv[argc - k]) > static_cast<size_t>(SPIRAL_MAX_NAME)) {
            std::fprintf(c.err, "spirecon: file name of %zu characters, at most %d: %.40s...\n",
                         std::strlen(argv[argc - k]), SPIRAL_MAX_NAME, argv[argc - k]);
            return 0;
        }
    }
    p.pfile = argv[argc - 3];
    p.hfile = argv[argc - 2];
    p.outfile = argv[argc - 1];

    std::unique_ptr<FILE, file_closer> hf(std::fopen(p.hfile.c_str(), "r"));
    if (!hf) {
        std::fprintf(c.err, "Can't open header %s!\n", p.hfile.c_str());
        return 0;
    }
    // The 24 lines are read from at most 24 pieces of 511 bytes.
    std::string text(24 * (header_line_buffer - 1), '\0');
    // A short header file leaves text shorter, and read_header_text then repeats the last value
    // for the missing lines.
    text.resize(std::fread(text.data(), 1, text.size(), hf.get()));
    if (std::ferror(hf.get())) {
        std::fprintf(c.err, "spirecon: header %s: %s\n", p.hfile.c_str(), std::strerror(errno));
        return 0;
    }
    read_header_text(text, p);

    std::fprintf(c.out, "nsamp=%d\n", p.nsamp);
    std::fprintf(c.out, "necho=%d\n", p.necho);
    std::fprintf(c.out, "nl=%d\n", p.nl);
    std::fprintf(c.out, "rawimsize=%d\n", p.rawimsize);
    std::fprintf(c.out, "imrot=%d\n", p.imrot);
    std::fprintf(c.out, "imtran=%d\n", p.imtran);
    std::fprintf(c.out, "dts=%f\n", p.dts);
    std::fprintf(c.out, "bmapflag=%d\n", p.bmapflag);
    std::fprintf(c.out, "gfov=%f\n", p.gfov);
    std::fprintf(c.out, "N=%d\n", p.N);
    std::fprintf(c.out, "gamp=%f\n", p.gamp);
    std::fprintf(c.out, "gslew=%f\n", p.gslew);
    std::fprintf(c.out, "bline=%d\n", p.bline);
    std::fprintf(c.out, "frcvr=%f\n", p.frcvr);

    // Options are applied only after the header is printed, so the list above shows the header's
    // own values before any option changes them.
    apply_options(p, argc, argv, c.out);

    if (p.printflag > 0) {
        std::fprintf(c.out, "\n nsamp = %d    nl = %d\n", p.nsamp, p.nl);
        std::fprintf(c.out, " nslices = %d   nechoes = %d   reps = %d\n", p.nslc, p.necho, p.reps);
        std::fprintf(c.out, " mpsR1=%d mpsR2=%d mpsTG=%d mpsFREQ=%d\n", 11, 15, 66, 638704000);
        std::fprintf(c.out, " apsR1=%d apsR2=%d apsTG=%d apsFREQ=%d\n", 11, 15, 66, 638704000);
    }
    std::fflush(c.out);
    // Values are printed before they are checked, so a refused header still appears on c.out.
    if (check_params(c) < 0)
        return 0;
    return 1;
}
