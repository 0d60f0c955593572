// spiralgen's command line.
#include "spiralgen/spiralgen.h"
#include "common/numparse.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Printed on stdout for -h, and on stderr with most command-line errors.
const char *const usage =
    "usage: spiralgen [options] raw_data_file header_file\n"
    "Acquisition (header values):\n"
    "  -nslc N -necho N -nl N -reps N    slices (1), echoes (1), interleaves (8), repetitions (1)\n"
    "  -npix N                           rawimsize, the nominal image size (64)\n"
    "  -N N                              matrix size of the spiral design (npix)\n"
    "  -nsamp N                          samples per interleave (the designed length)\n"
    "  -gfov CM -dts US                  field of view (24), dwell time in microseconds (4)\n"
    "  -gamp G/CM -gslew T/M/S           gradient limits (4, 150)\n"
    "  -imrot N -imtran N                orientation values (0, 1)\n"
    "  -xoff PIX -yoff PIX               image shift values (0, 0)\n"
    "  -bmapflag N -mapdt US             field-map mode (0) and echo-time difference (0)\n"
    "  -frcvr HZ                         receiver offset (0); also applied to the samples\n"
    "  -B0 GAUSS -bline N                field strength (15000), bline (0)\n"
    "  -3d -etl N -zres N -zpat N        3D stack of spirals (recotype 2), echo train, partitions\n"
    "Phantom:\n"
    "  -ellipse X,Y,A,B,DEG,V            an ellipse (cm); repeated; replaces the default phantom\n"
    "  -phase0 RAD -phasex RAD/CM -phasey RAD/CM   smooth object phase (0)\n"
    "  -f0 HZ -fx HZ/CM -fy HZ/CM        off-resonance plane (0)\n"
    "  -drift RAD                        random phase per view, uniform in [-RAD, RAD] (0)\n"
    "  -dcre V -dcim V                   offset added to every sample (0)\n"
    "  -noise SD -seed N                 Gaussian noise in integer units (0), its seed (1)\n"
    "  -peak V                           bound of the sample magnitude (12000)\n"
    "  -extra REP                        a small extra ellipse from repetition REP on (off)\n";

// Needs exactly six numbers separated by commas, with nothing after the sixth. It rejects empty
// fields, overflow, non-finite values and semi-axes that are not above 0. For example,
// "0,0,5,3,30,1" gives centre (0, 0), semi-axes 5 and 3, 30 degrees and value 1. e is written only
// on success.
bool to_ellipse(const char *s, sg_ellipse &e)
{
    double v[6];
    const char *p = s;
    for (int k = 0; k < 6; k++) {
        char *end;
        errno = 0;
        v[k] = std::strtod(p, &end);
        if (end == p || errno || !std::isfinite(v[k]))
            return false;
        if (k < 5) {
            if (*end != ',')
                return false;
            p = end + 1;
        } else if (*end != '\0') {
            return false;
        }
    }
    if (!(v[2] > 0) || !(v[3] > 0))
        return false;
    e = {v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
}

} // namespace

int spiralgen_main(int argc, char **argv)
{
    spiralgen_spec s;
    // Parsed as an int and then cast, so a negative seed becomes its value modulo 2^32.
    int seed = 1;
    // Flag tables: a matching flag parses its value straight into the spec field, so a later
    // repeat of a flag overrides an earlier one.
    struct { const char *flag; int *field; } ints[] = {
        {"-nslc", &s.nslc}, {"-necho", &s.necho}, {"-nsamp", &s.nsamp}, {"-nl", &s.nl},
        {"-reps", &s.reps}, {"-npix", &s.rawimsize}, {"-imrot", &s.imrot}, {"-imtran", &s.imtran},
        {"-bmapflag", &s.bmapflag}, {"-N", &s.N}, {"-bline", &s.bline}, {"-etl", &s.etl},
        {"-zres", &s.zres}, {"-zpat", &s.zpat}, {"-extra", &s.extra_rep}, {"-seed", &seed},
    };
    struct { const char *flag; double *field; } reals[] = {
        {"-xoff", &s.xoff}, {"-yoff", &s.yoff}, {"-dts", &s.dts}, {"-mapdt", &s.mapdt},
        {"-gfov", &s.gfov}, {"-gamp", &s.gamp}, {"-gslew", &s.gslew}, {"-frcvr", &s.frcvr},
        {"-B0", &s.B0}, {"-phase0", &s.phase0}, {"-phasex", &s.phasex}, {"-phasey", &s.phasey},
        {"-f0", &s.f0}, {"-fx", &s.fx}, {"-fy", &s.fy}, {"-drift", &s.drift},
        {"-dcre", &s.dc_re}, {"-dcim", &s.dc_im}, {"-noise", &s.noise}, {"-peak", &s.peak},
    };
    std::string names[2];
    int nnames = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "-help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        // -3d is the one flag that takes no value; it switches recotype to 2.
        if (std::strcmp(a, "-3d") == 0) {
            s.recotype = 2;
            continue;
        }
        // Any argument that does not begin with '-', or a lone "-", is a file name: the first is
        // the raw data file, the second the header file. A third name is an error.
        if (a[0] != '-' || a[1] == '\0') {
            if (nnames == 2) {
                std::fprintf(stderr, "spiralgen: one name too many: %s\n%s", a, usage);
                return 2;
            }
            names[nnames++] = a;
            continue;
        }
        // A flag at the end of the line has no value and exits with 2.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "spiralgen: %s needs a value\n%s", a, usage);
            return 2;
        }
        // The value is taken from the next argument without moving i; the i++ at the end of the
        // dispatch skips it once the flag is known.
        const char *v = argv[i + 1];
        bool known = false;
        for (auto &e : ints)
            if (std::strcmp(a, e.flag) == 0) {
                known = true;
                if (!parse_int(v, *e.field)) {
                    std::fprintf(stderr, "spiralgen: %s: not a whole number: %s\n", a, v);
                    return 2;
                }
            }
        for (auto &e : reals)
            if (std::strcmp(a, e.flag) == 0) {
                known = true;
                if (!parse_double(v, *e.field)) {
                    std::fprintf(stderr, "spiralgen: %s: not a number: %s\n", a, v);
                    return 2;
                }
            }
        // Each -ellipse adds one ellipse. Once any are given, the list is no longer empty, so it
        // takes the place of the default phantom.
        if (std::strcmp(a, "-ellipse") == 0) {
            known = true;
            sg_ellipse e;
            if (!to_ellipse(v, e)) {
                std::fprintf(stderr, "spiralgen: -ellipse: want X,Y,A,B,DEG,V with A, B > 0: %s\n", v);
                return 2;
            }
            s.ellipses.push_back(e);
        }
        // A flag found in no table, and not -ellipse, exits with 2.
        if (!known) {
            std::fprintf(stderr, "spiralgen: unknown option %s\n%s", a, usage);
            return 2;
        }
        i++;
    }
    // Both file names are required, in the order raw data file, then header file.
    if (nnames != 2) {
        std::fprintf(stderr, "spiralgen: need a raw data file and a header file\n%s", usage);
        return 2;
    }
    s.seed = static_cast<uint32_t>(seed);
    std::string err;
    // Sizes and other values are checked by sg_write, and its message names the failing file.
    if (sg_write(s, names[0], names[1], &err) < 0) {
        std::fprintf(stderr, "spiralgen: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
