// epigen: the command line of the segmented EPI generator.
#include "epigen/epigen.h"
#include "segmerge/segmerge.h"

#include "common/report.h"
#include "common/numparse.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage(FILE *f)
{
    std::fputs("usage: epigen -o DIR [-np N] [-nv N] [-nseg N] [-nav] [-ns N] [-nvol N] [-noref]\n"
               "              [-intlv y|n] [-ebytes 2|4] [-amp-err X] [-phase-err X] [-static]\n"
               "              [-odd-shift X] [-odd-phase X] [-dc RE IM] [-peak X] [-home DIR]\n"
               "              [-petable NAME]\n"
               "       epigen -view DIR -png FILE [-volume V] [-slice S]\n",
               f);
}

} // namespace

// Has two modes. -view with -png renders one slice to a PNG; otherwise -o is required and an
// experiment is generated. It returns 2 for bad arguments, 1 when the library fails, and 0 on
// success or help.
int epigen_main(int argc, char **argv)
{
    epigen_spec s;
    std::string dir, view, png;
    int volume = 1, slice = 1;
    struct int_opt {
        const char *name;
        int *v;
    };
    struct real_opt {
        const char *name;
        double *v;
    };
    // Each entry points at a field of s or a local; the matching value is parsed with parse_int.
    const int_opt ints[] = {{"-np", &s.np},         {"-nv", &s.nv},     {"-nseg", &s.nseg},
                            {"-ns", &s.ns},         {"-nvol", &s.nvol}, {"-ebytes", &s.ebytes},
                            {"-volume", &volume},   {"-slice", &slice}};
    const real_opt reals[] = {{"-amp-err", &s.amp_err},     {"-phase-err", &s.phase_err},
                              {"-odd-shift", &s.odd_shift}, {"-odd-phase", &s.odd_phase},
                              {"-peak", &s.peak}};
    // Prints the argument and the message, then the usage, and yields exit status 2.
    auto bad = [](const char *msg, const char *arg) {
        std::fprintf(stderr, "epigen: %s: %s\n", arg, msg);
        usage(stderr);
        return 2;
    };
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Consumes the following argument; returns false when none is left.
        auto next = [&](const char *&v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        const char *v = nullptr;
        bool done = false;
        // Option names are distinct across both tables, so at most one entry matches and sets
        // done.
        for (const auto &o : ints)
            if (!std::strcmp(a, o.name)) {
                if (!next(v) || !parse_int(v, *o.v))
                    return bad("needs an integer", a);
                done = true;
            }
        for (const auto &o : reals)
            if (!std::strcmp(a, o.name)) {
                if (!next(v) || !parse_double(v, *o.v))
                    return bad("needs a number", a);
                done = true;
            }
        if (done)
            continue;
        if (!std::strcmp(a, "-o")) {
            if (!next(v))
                return bad("needs a directory", a);
            dir = v;
        } else if (!std::strcmp(a, "-view")) {
            if (!next(v))
                return bad("needs a directory", a);
            view = v;
        } else if (!std::strcmp(a, "-png")) {
            if (!next(v))
                return bad("needs a file name", a);
            png = v;
        } else if (!std::strcmp(a, "-nav")) {
            s.nav = true;
        } else if (!std::strcmp(a, "-static")) {
            s.static_err = true;
        } else if (!std::strcmp(a, "-noref")) {
            s.reference = false;
        } else if (!std::strcmp(a, "-intlv")) {
            // Only the exact strings "y" and "n" are accepted.
            if (!next(v) || (std::strcmp(v, "y") && std::strcmp(v, "n")))
                return bad("needs y or n", a);
            s.intlv = v[0] == 'y';
        } else if (!std::strcmp(a, "-dc")) {
            const char *im = nullptr;
            // Consumes two following arguments, the real part and then the imaginary part.
            if (!next(v) || !next(im) || !parse_double(v, s.dc_re) || !parse_double(im, s.dc_im))
                return bad("needs two numbers", a);
        } else if (!std::strcmp(a, "-home")) {
            if (!next(v))
                return bad("needs a directory", a);
            s.home = v;
        } else if (!std::strcmp(a, "-petable")) {
            // The name is joined onto the tablib directory, so it must be non-empty and contain no
            // '/'.
            if (!next(v) || !*v || std::strchr(v, '/'))
                return bad("needs a file name", a);
            s.petable = v;
        } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            usage(stdout);
            return 0;
        } else {
            return bad("unknown option", a);
        }
    }
    std::string err;
    // View mode wins over generation, and generation options are parsed but ignored. -slice is
    // 1-based on the command line and is passed 0-based.
    if (!view.empty()) {
        if (png.empty())
            return bad("a PNG file is needed", "-png");
        if (epigen_view(view, volume, slice - 1, png, &err) < 0) {
            std::fprintf(stderr, "epigen: %s\n", err.c_str());
            return 1;
        }
        std::printf("epigen: %s: volume %d, slice %d -> %s\n", view.c_str(), volume, slice, png.c_str());
        return 0;
    }
    if (dir.empty())
        return bad("an output directory is needed", "-o");
    if (epigen_experiment(dir, s, &err) < 0) {
        std::fprintf(stderr, "epigen: %s\n", err.c_str());
        return 1;
    }
    // Uses the same home-directory choice as epigen_experiment, so the printed petable path
    // matches the file that was written.
    std::string home = s.home.empty() ? seg_home_dir() : s.home;
    // Example: -nv 64 -nseg 4 -nav -ebytes 2 reports 68 lines in 4 segments, 16-bit.
    std::printf("epigen: %s: %d volume(s), %d slice(s), %d line(s) in %d segment(s)%s, np %d, %d-bit, intlv %s\n",
                dir.c_str(), s.nvol, s.ns, epigen_nv_acquired(s), s.nseg, s.nav ? " with navigators" : "", s.np,
                s.ebytes * 8, s.intlv ? "y" : "n");
    std::printf("epigen: petable %s/zeltsys/tablib/%s\n", home.c_str(), epigen_petable_name(s).c_str());
    return 0;
}
