// fsegen: writes a compressed fast-spin-echo experiment of a known phantom.
#include "fsegen/fsegen.h"
#include "common/numparse.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Printed on -h and after each usage error; the defaults in parentheses match the initialisers of
// fsegen_spec and of the locals in fsegen_main.
const char *const fsegen_usage =
    "usage: fsegen -o DIR [-tablib DIR] [options]\n"
    "       fsegen -view DIR -png FILE [-slice N] [-volume N] [-zoom N]\n"
    "  -tablib DIR        where the petable goes (default $zeltsystem/tablib)\n"
    "  -np N              values per trace (128)\n"
    "  -nv N              imaging phase-encode lines (64)\n"
    "  -etl N             echoes per train (8)\n"
    "  -eff N             effective echo, from 1 (4)\n"
    "  -ns N              slices (2)\n"
    "  -nvol N            volumes (2)\n"
    "  -ebytes 2|4        bytes per value (2)\n"
    "  -nav               a navigator train first\n"
    "  -phase-error RAD   per-echo phase error amplitude (0)\n"
    "  -amplitude X       peak k-space magnitude (8000 / 2e6)\n"
    "  -noise SIGMA       Gaussian noise (0)\n"
    "  -t2 S              T2 decay along the echo train, seconds (0: none)\n"
    "  -seed N            noise seed (1)\n"
    "  -lvl X -tlt Y      DC offsets in the block headers (0)\n"
    "  -esp S             echo spacing in seconds (0.012)\n"
    "  -base NAME         petable name base (fse)\n"
    "  -view DIR          the image of a resorted experiment, as a PNG\n"
    "  -slice N -volume N which one, from 1 (1 and 1); -zoom N pixels per point (2)\n";

} // namespace

// Parses the arguments, then either renders one image of an existing experiment (when -view is
// given) or writes a new experiment; returns 0 on success, 2 on a usage error and 1 when the
// library call fails.
int fsegen_main(int argc, char **argv)
{
    fsegen_spec spec;
    std::string dir, tablib;
    // The petable directory defaults to $zeltsystem/tablib; an unset or empty variable leaves it
    // empty, and a -tablib anywhere on the line replaces it.
    if (const char *sys = std::getenv("zeltsystem"); sys && *sys)
        tablib = std::string(sys) + "/tablib";
    int seed = 1, slice = 1, volume = 1, zoom = 2;
    double lvl = 0, tlt = 0;
    std::string view, png;
    // Every option except -nav, -h and -help takes the next argument as its value, so i is
    // advanced past that value below.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-nav") {
            spec.navigator = true;
            continue;
        }
        if (a == "-h" || a == "-help") {
            std::fputs(fsegen_usage, stdout);
            return 0;
        }
        // A value-taking option given as the last argument is refused here rather than reading
        // past argv.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "fsegen: %s needs a value\n%s", a.c_str(), fsegen_usage);
            return 2;
        }
        const char *v = argv[++i];
        // Integer and real flags are looked up in these tables, which point straight at the field
        // to fill, so adding a numeric option needs only one entry.
        struct { const char *flag; int *field; } ints[] = {
            {"-np", &spec.np}, {"-nv", &spec.nv},     {"-etl", &spec.etl},       {"-eff", &spec.eff_echo},
            {"-ns", &spec.ns}, {"-nvol", &spec.nvol}, {"-ebytes", &spec.ebytes}, {"-seed", &seed},
            {"-slice", &slice}, {"-volume", &volume}, {"-zoom", &zoom},
        };
        struct { const char *flag; double *field; } reals[] = {
            {"-phase-error", &spec.phase_error}, {"-amplitude", &spec.amplitude}, {"-noise", &spec.noise}, {"-t2", &spec.t2},
            {"-lvl", &lvl}, {"-tlt", &tlt}, {"-esp", &spec.esp},
        };
        bool done = false;
        for (auto &e : ints)
            if (a == e.flag) {
                if (!parse_int(v, *e.field)) {
                    std::fprintf(stderr, "fsegen: %s: not an integer: %s\n", a.c_str(), v);
                    return 2;
                }
                done = true;
            }
        for (auto &e : reals)
            if (a == e.flag) {
                if (!parse_double(v, *e.field)) {
                    std::fprintf(stderr, "fsegen: %s: not a number: %s\n", a.c_str(), v);
                    return 2;
                }
                done = true;
            }
        // A flag found in neither table falls through to the string options and, failing those, to
        // the unknown-option error.
        if (done)
            continue;
        if (a == "-o")
            dir = v;
        else if (a == "-tablib")
            tablib = v;
        else if (a == "-view")
            view = v;
        else if (a == "-png")
            png = v;
        else if (a == "-base")
            spec.base = v;
        else {
            std::fprintf(stderr, "fsegen: unknown option %s\n%s", a.c_str(), fsegen_usage);
            return 2;
        }
    }
    // -view takes precedence over -o: with it the spec options are ignored, and slice and volume
    // are turned from 1-based to 0-based for fsegen_view.
    if (!view.empty()) {
        std::string err;
        if (png.empty()) {
            std::fprintf(stderr, "fsegen: -view needs -png FILE\n");
            return 2;
        }
        if (fsegen_view(view, slice - 1, volume - 1, zoom, png, &err) < 0) {
            std::fprintf(stderr, "fsegen: %s\n", err.c_str());
            return 1;
        }
        std::printf("fsegen: %s: slice %d of volume %d -> %s\n", view.c_str(), slice, volume, png.c_str());
        return 0;
    }
    if (dir.empty()) {
        std::fprintf(stderr, "fsegen: no output directory (-o DIR)\n%s", fsegen_usage);
        return 2;
    }
    if (tablib.empty()) {
        std::fprintf(stderr, "fsegen: no petable directory: give -tablib DIR or set zeltsystem\n");
        return 2;
    }
    // A negative -seed wraps to a large unsigned value under this cast.
    spec.seed = static_cast<uint32_t>(seed);
    spec.lvl = static_cast<float>(lvl);
    spec.tlt = static_cast<float>(tlt);
    std::string err;
    if (fsegen_experiment(dir, tablib, spec, &err) < 0) {
        std::fprintf(stderr, "fsegen: %s\n", err.c_str());
        return 1;
    }
    // The navigator adds one train of etl lines, so nv 64, etl 8 and -nav give 72 echoes in 9
    // trains.
    int nv_total = spec.nv + (spec.navigator ? spec.etl : 0);
    std::printf("fsegen: %s: %d volumes x %d slices x %d echoes (%d trains of %d%s), np %d, %d-bit; petable %s/%s\n",
                dir.c_str(), spec.nvol, spec.ns, nv_total, nv_total / spec.etl, spec.etl,
                spec.navigator ? ", the first a navigator" : "", spec.np, spec.ebytes * 8, tablib.c_str(),
                fsegen_petable_name(spec).c_str());
    return 0;
}
