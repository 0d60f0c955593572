// fidgen: writes an experiment directory of synthetic data.
#include "tools/fidgen.h"
#include "tools/toolmains.h"
#include "common/numparse.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Usage text, printed to stdout for -h and to stderr after usage errors.
const char *const fidgen_usage =
    "usage: fidgen -o DIR [options]\n"
    "  -nblocks N      data blocks (1)\n"
    "  -ntraces N      traces per block (1)\n"
    "  -np N           values per trace, real and imaginary counted (64)\n"
    "  -ebytes 2|4     bytes per value (2)\n"
    "  -nbheaders 1|2  block headers per block (1)\n"
    "  -lvl X -tlt Y   DC offsets in every block header (0)\n"
    "  -processed      set the processed mark\n"
    "  -pattern P      ramp, zero, noise, echo or float (ramp)\n"
    "  -seed N         seed of the noise pattern (1)\n"
    "  -p NAME=V[,V]   a real procpar parameter\n"
    "  -s NAME=TEXT    a string procpar parameter\n"
    "  -bare           no unrelated parameters around the given ones\n";

} // namespace

// Parses the options into a fidgen_spec, resolves the value pattern only after the last option so
// that -np and -ebytes apply wherever they stand, then writes the experiment. Returns 0 on success
// or help, 2 on a usage error and 1 when writing fails.
int fidgen_main(int argc, char **argv)
{
    fidgen_spec spec;
    std::string dir, pattern = "ramp";
    int32_t seed = 1;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Consumes the argument after the option by advancing i; at the end of argv it prints the
        // complaint with the usage and yields null.
        auto need = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fidgen: %s needs %s\n%s", a.c_str(), what, fidgen_usage);
                return nullptr;
            }
            return argv[++i];
        };
        // Options that set one integer each; a match parses the next argument into the named
        // field, so a repeated option keeps its last value.
        struct { const char *flag; int32_t *field; } ints[] = {
            {"-nblocks", &spec.nblocks}, {"-ntraces", &spec.ntraces}, {"-np", &spec.np},
            {"-ebytes", &spec.ebytes},   {"-nbheaders", &spec.nbheaders}, {"-seed", &seed},
        };
        bool done = false;
        for (auto &e : ints) {
            if (a != e.flag)
                continue;
            const char *v = need("a number");
            if (!v)
                return 2;
            if (!parse_int(v, *e.field)) {
                std::fprintf(stderr, "fidgen: %s: not a number: %s\n", a.c_str(), v);
                return 2;
            }
            done = true;
        }
        if (done)
            continue;
        if (a == "-o") {
            const char *v = need("a directory");
            if (!v)
                return 2;
            dir = v;
        } else if (a == "-lvl" || a == "-tlt") {
            const char *v = need("a number");
            if (!v)
                return 2;
            if (!parse_float(v, a == "-lvl" ? spec.lvl : spec.tlt)) {
                std::fprintf(stderr, "fidgen: %s: not a number: %s\n", a.c_str(), v);
                return 2;
            }
        } else if (a == "-processed") {
            spec.processed = true;
        } else if (a == "-bare") {
            spec.unrelated = false;
        } else if (a == "-pattern") {
            const char *v = need("a pattern");
            if (!v)
                return 2;
            pattern = v;
        } else if (a == "-p" || a == "-s") {
            const char *v = need("NAME=VALUE");
            if (!v)
                return 2;
            const char *eq = std::strchr(v, '=');
            // A missing '=' or an empty name, as in "=5", is refused.
            if (!eq || eq == v) {
                std::fprintf(stderr, "fidgen: %s: expected NAME=VALUE: %s\n", a.c_str(), v);
                return 2;
            }
            fidgen_param p;
            p.name.assign(v, static_cast<size_t>(eq - v));
            p.is_string = a == "-s";
            std::string rest = eq + 1;
            if (p.is_string) {
                p.values.push_back(rest);
            } else {
                // Real values are split at commas: "sw=1,2" gives "1" and "2", "x=" one empty
                // value and a trailing comma an empty last value; a string value keeps its commas.
                size_t pos = 0;
                for (;;) {
                    size_t comma = rest.find(',', pos);
                    p.values.push_back(rest.substr(pos, comma - pos));
                    if (comma == std::string::npos)
                        break;
                    pos = comma + 1;
                }
            }
            spec.params.push_back(p);
        } else if (a == "-h" || a == "--help") {
            std::fputs(fidgen_usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "fidgen: unknown option %s\n%s", a.c_str(), fidgen_usage);
            return 2;
        }
    }
    if (dir.empty()) {
        std::fputs(fidgen_usage, stderr);
        return 2;
    }

    // ramp needs no setup here, since fidgen_write_fid falls back to fidgen_ramp when no value
    // function is set.
    if (pattern == "zero") {
        spec.value = [](int32_t, int32_t, int32_t) { return 0; };
    } else if (pattern == "noise") {
        // The generator is held through a shared pointer so that every copy of the stored function
        // draws from one sequence instead of each repeating it.
        auto rng = std::make_shared<std::mt19937>(static_cast<uint32_t>(seed));
        // Values are uniform integers in -lim ... lim: -32767 ... 32767 for two-byte data,
        // otherwise plus or minus 2^24.
        int32_t lim = spec.ebytes == 2 ? 32767 : 1 << 24;
        spec.value = [rng, lim](int32_t, int32_t, int32_t) {
            return static_cast<int32_t>((*rng)() % (2u * static_cast<uint32_t>(lim) + 1)) - lim;
        };
    } else if (pattern == "echo") {
        // A decaying echo centred in each trace, phase turning with the trace.
        int32_t np = spec.np;
        // Complex point v/2 is measured from np/4, the middle of the trace, so with np 64 the peak
        // is point 16, and the width grows with np; blocks 0 to 3 divide the height by 1 to 4 in
        // turn, each trace turns the phase by 0.3 radians, and odd v take the sine part.
        spec.value = [np](int32_t b, int32_t t, int32_t v) {
            double k = (v / 2) - np / 4.0;
            double amp = 8000.0 * std::exp(-k * k / (np / 8.0 + 1.0)) / (1 + b % 4);
            double ph = 0.3 * t;
            return static_cast<int32_t>(std::lround((v & 1) ? amp * std::sin(ph) : amp * std::cos(ph)));
        };
    } else if (pattern == "float") {
        // Float values are stored in four bytes only, so the combination is refused before
        // anything is written.
        if (spec.ebytes != 4) {
            std::fprintf(stderr, "fidgen: the float pattern needs -ebytes 4\n");
            return 2;
        }
        spec.fvalue = [](int32_t b, int32_t t, int32_t v) {
            return static_cast<float>(std::sin(0.01 * (b * 7919.0 + t * 104729.0 + v)));
        };
    } else if (pattern != "ramp") {
        std::fprintf(stderr, "fidgen: unknown pattern %s\n%s", pattern.c_str(), fidgen_usage);
        return 2;
    }

    std::string err;
    if (fidgen_experiment(dir, spec, &err) < 0) {
        std::fprintf(stderr, "fidgen: %s\n", err.c_str());
        return 1;
    }
    // The header is built again from the same spec only to report its sizes.
    datafilehead h = fidgen_head(spec);
    std::printf("fidgen: wrote %s/fid (%d blocks of %d traces, np %d, ebytes %d) and %s/procpar\n", dir.c_str(),
                h.nblocks, h.ntraces, h.np, h.ebytes, dir.c_str());
    return 0;
}
