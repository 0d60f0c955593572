// slabgen: writes a multi-slab 3-D experiment of a known phantom, or shows
// the slices of a slab-transformed one as a PNG.
#include "slabgen/slabgen.h"

#include "common/fileops.h"
#include "common/numparse.h"
#include "common/png.h"
#include "common/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Printed on stdout for -h, and on stderr after every command-line error.
const char *const slabgen_usage =
    "usage: slabgen -o DIR [options]\n"
    "       slabgen -view DIR -png FILE [-slice N] [-element N] [-zoom N]\n"
    "  -np N              values per trace (128)\n"
    "  -nv N              phase-encode lines (64)\n"
    "  -nv2 N             slab encode steps (16)\n"
    "  -nelem N           arrayed elements other than slices (1)\n"
    "  -ebytes 2|4        bytes per value (2)\n"
    "  -nt N              transients (1; odd: slabft removes the DC offsets)\n"
    "  -ni N              ni in procpar (the value of nv)\n"
    "  -lpe X -lpe2 X     fields of view in cm (25.6, 6.4)\n"
    "  -pss X             slab centre in cm (0)\n"
    "  -thk X             slab thickness in mm (64)\n"
    "  -amplitude X       peak k-space magnitude (8000 / 2e6)\n"
    "  -noise SIGMA       Gaussian noise (0)\n"
    "  -seed N            noise seed (1)\n"
    "  -lvl X -tlt Y      DC offsets, in the data and the block headers (0)\n"
    "  -partitions P,...  only these partitions (from 0) hold an object, a disc each\n"
    "  -array TEXT        procpar array value (\"\" or te)\n"
    "  -view DIR          the slices of a slab-transformed experiment, as a PNG\n"
    "  -slice N           one slice, from 1 (default: all slices side by side)\n"
    "  -element N         which arrayed element, from 1 (1); -zoom N pixels per point (1)\n";

// Prints the message, then the usage. It returns 2, which keeps bad command lines apart from
// failed runs, which return 1.
int usage_error(const std::string &m)
{
    std::fprintf(stderr, "slabgen: %s\n%s", m.c_str(), slabgen_usage);
    return 2;
}

// The first read of slice 0 only learns the slice count ns and checks that the element exists.
// Each shown slice is then read again. A -slice above ns fails in the loop, with the message from
// slabgen_slice_image.
int view(const std::string &dir, const std::string &png, int slice, int element, int zoom)
{
    std::string err;
    std::vector<float> img;
    int rows = 0, cols = 0, ns = 0;
    if (slabgen_slice_image(dir, 0, element - 1, img, rows, cols, ns, &err) < 0) {
        std::fprintf(stderr, "slabgen: %s\n", err.c_str());
        return 1;
    }
    std::vector<int> which;
    if (slice > 0)
        which.push_back(slice - 1);
    else
        for (int z = 0; z < ns; z++)
            which.push_back(z);
    const int n = static_cast<int>(which.size());
    // The tiles form a near-square grid: gc = ceil(sqrt(n)) columns and gr = ceil(n / gc) rows.
    // For example, n = 16 gives 4 x 4, and n = 5 gives 3 columns and 2 rows.
    const int gc = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const int gr = (n + gc - 1) / gc;
    std::vector<std::vector<float>> imgs;
    // One maximum over every shown slice, so all tiles share a single grey scale and keep their
    // brightness relative to one another.
    float top = 0;
    for (int z : which) {
        if (slabgen_slice_image(dir, z, element - 1, img, rows, cols, ns, &err) < 0) {
            std::fprintf(stderr, "slabgen: %s\n", err.c_str());
            return 1;
        }
        for (float v : img)
            top = std::max(top, v);
        imgs.push_back(img);
    }
    // The 2-pixel black gap is added after every tile, the last one included. So a multi-slice
    // picture also has a 2-pixel border on its right and bottom edges.
    const int gap = n > 1 ? 2 : 0;
    const int w = gc * (cols * zoom + gap), h = gr * (rows * zoom + gap);
    std::vector<unsigned char> pix(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int i = 0; i < n; i++) {
        const int ox = (i % gc) * (cols * zoom + gap), oy = (i / gc) * (rows * zoom + gap);
        for (int y = 0; y < rows * zoom; y++)
            for (int x = 0; x < cols * zoom; x++) {
                // Nearest-neighbour zoom: output pixel (x, y) of a tile takes image point (x /
                // zoom, y / zoom). With zoom 3, pixels 0 to 2 all show point 0.
                float v = imgs[static_cast<size_t>(i)][static_cast<size_t>(y / zoom) * static_cast<size_t>(cols) +
                                                       static_cast<size_t>(x / zoom)];
                // Maps 0 ... top onto 0 ... 255. When every image is all zero, top stays 0 and the
                // picture is black, with no division.
                int g = top > 0 ? static_cast<int>(std::lround(255.0 * v / top)) : 0;
                pix[static_cast<size_t>(oy + y) * static_cast<size_t>(w) + static_cast<size_t>(ox + x)] =
                    static_cast<unsigned char>(std::clamp(g, 0, 255));
            }
    }
    // The PNG is written through replace_file_atomic. On failure the message takes its text from
    // errno.
    if (replace_file_atomic(png, png_gray8(w, h, pix.data())) < 0) {
        std::fprintf(stderr, "slabgen: %s: %s\n", png.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int slabgen_main(int argc, char **argv)
{
    slabgen_spec s;
    std::string dir, viewdir, png;
    int slice = 0, element = 1, zoom = 1;
    // Every option except -h takes the next argument as its value, which ++i consumes. A value
    // that begins with '-' is therefore still read as a value.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "-help") {
            std::fputs(slabgen_usage, stdout);
            return 0;
        }
        // Checked before any parsing, so a flag at the end of the line is reported by name instead
        // of reading past argv.
        if (i + 1 >= argc)
            return usage_error(a + " needs a value");
        const char *v = argv[++i];
        int iv = 0;
        double dv = 0;
        // Both helpers write their target only when the text parses, so a bad value leaves the
        // default in place before the usage error.
        auto need_int = [&](int &to) {
            if (!parse_int(v, iv))
                return false;
            to = iv;
            return true;
        };
        auto need_real = [&](double &to) {
            if (!parse_double(v, dv))
                return false;
            to = dv;
            return true;
        };
        bool ok = true;
        if (a == "-o")
            dir = v;
        else if (a == "-view")
            viewdir = v;
        else if (a == "-png")
            png = v;
        else if (a == "-np")
            ok = need_int(s.np);
        else if (a == "-nv")
            ok = need_int(s.nv);
        else if (a == "-nv2")
            ok = need_int(s.nv2);
        else if (a == "-nelem")
            ok = need_int(s.nelem);
        else if (a == "-ebytes")
            ok = need_int(s.ebytes);
        else if (a == "-nt")
            ok = need_int(s.nt);
        else if (a == "-ni")
            ok = need_int(s.ni);
        else if (a == "-lpe")
            ok = need_real(s.lpe);
        else if (a == "-lpe2")
            ok = need_real(s.lpe2);
        else if (a == "-pss")
            ok = need_real(s.pss);
        else if (a == "-thk")
            ok = need_real(s.thk);
        else if (a == "-amplitude")
            ok = need_real(s.amplitude);
        else if (a == "-noise")
            ok = need_real(s.noise);
        else if (a == "-seed") {
            // Negative seeds are rejected. On failure the stored value does not matter, because
            // the usage error below returns before any use.
            ok = parse_int(v, iv) && iv >= 0;
            s.seed = static_cast<uint32_t>(iv);
        } else if (a == "-lvl" || a == "-tlt") {
            // One parse serves both offsets; the flag name picks which float receives the value.
            ok = parse_double(v, dv);
            (a == "-lvl" ? s.lvl : s.tlt) = static_cast<float>(dv);
        } else if (a == "-array")
            s.array = v;
        else if (a == "-partitions") {
            // Splits the list at commas into integers, appended in order. For example, "2,5" gives
            // the words "2" and "5", so partitions {2, 5}. The last word has no comma after it and
            // ends the loop. The range 0 ... nv2-1 is checked later, by slabgen_check.
            std::string list = v;
            size_t pos = 0;
            while (ok && pos <= list.size()) {
                size_t comma = list.find(',', pos);
                std::string word = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                ok = parse_int(word.c_str(), iv);
                s.partitions.push_back(iv);
                if (comma == std::string::npos)
                    break;
                pos = comma + 1;
            }
        } else if (a == "-slice")
            ok = need_int(slice) && slice >= 1;
        else if (a == "-element")
            ok = need_int(element) && element >= 1;
        else if (a == "-zoom")
            ok = need_int(zoom) && zoom >= 1 && zoom <= 16;
        else
            return usage_error("unknown option " + a);
        // Any rejected value exits with 2 and names both the flag and the text it was given.
        if (!ok)
            return usage_error(strprintf("%s: bad value %s", a.c_str(), v));
    }
    // -view wins over -o: the generation options are then parsed but not used.
    if (!viewdir.empty()) {
        if (png.empty())
            return usage_error("-view needs -png FILE");
        return view(viewdir, png, slice, element, zoom);
    }
    if (dir.empty())
        return usage_error("no output directory (-o DIR)");
    std::string err;
    // slabgen_experiment checks the spec itself, so out-of-range sizes are reported here with dir
    // as the prefix.
    if (slabgen_experiment(dir, s, &err) < 0) {
        std::fprintf(stderr, "slabgen: %s: %s\n", dir.c_str(), err.c_str());
        return 1;
    }
    return 0;
}
