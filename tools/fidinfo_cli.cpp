// fidinfo: prints a fid's file header, its block headers and selected
// procpar values.
#include "common/numparse.h"
#include "formats/fid.h"
#include "formats/procpar.h"
#include "tools/toolmains.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char *const fidinfo_usage =
    "usage: fidinfo [-a] [-b N] [-p NAME]... PATH\n"
    "  PATH     an experiment directory (PATH/fid, PATH/procpar) or a fid file\n"
    "  -a       list every block (default: the first four and the last)\n"
    "  -b N     list the first N blocks and the last\n"
    "  -p NAME  print this procpar parameter (repeatable; default: a common set)\n";

// Parameters that describe the layout of the data.
const char *const default_params[] = {"seqcon", "np", "nv", "nv2", "ns", "nf", "ni", "etl", "nseg",
                                      "intlv", "petable", "array", "arraydim", "celem", "arrayelem"};

// Prints one row of the block table: status and mode as 16-bit hex, then the smallest and largest
// data value unless the block is empty or float.
void print_block(int32_t n, const datablockhead &bh, const std::vector<int32_t> &data, bool is_float)
{
    std::printf("  %6d %6d %6d 0x%04x 0x%04x %8d %9.3g %9.3g %10.4g %10.4g", n, bh.index, bh.scale,
                static_cast<unsigned>(static_cast<uint16_t>(bh.status)),
                static_cast<unsigned>(static_cast<uint16_t>(bh.mode)), bh.ctcount, static_cast<double>(bh.lpval),
                static_cast<double>(bh.rpval), static_cast<double>(bh.lvl), static_cast<double>(bh.tlt));
    if (!is_float && !data.empty()) {
        auto [mn, mx] = std::minmax_element(data.begin(), data.end());
        std::printf("  %11d %11d", *mn, *mx);
    }
    std::printf("\n");
}

} // namespace

// Prints the header of a fid and a table of its blocks, then, when PATH is a directory, chosen
// procpar values. Returns 0, 2 on a usage error, and 1 when the fid cannot be opened or read.
int fidinfo_main(int argc, char **argv)
{
    bool all = false;
    int32_t first = 4;
    std::vector<std::string> params;
    std::string path;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-a") {
            all = true;
        } else if (a == "-b" && i + 1 < argc) {
            first = scan_leading_int(argv[++i]).value;
        } else if (a == "-p" && i + 1 < argc) {
            params.emplace_back(argv[++i]);
        } else if (a == "-h" || a == "--help") {
            std::fputs(fidinfo_usage, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "fidinfo: unknown option %s\n%s", a.c_str(), fidinfo_usage);
            return 2;
        } else if (path.empty()) {
            path = a;
        } else {
            std::fputs(fidinfo_usage, stderr);
            return 2;
        }
    }
    if (path.empty()) {
        std::fputs(fidinfo_usage, stderr);
        return 2;
    }

    struct stat st;
    std::string fidpath = path, pppath;
    // A directory means PATH/fid and PATH/procpar; anything else is read as a fid file alone, and
    // no procpar values are printed.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fidpath = path + "/fid";
        pppath = path + "/procpar";
    }

    FidReader rd;
    if (rd.open(fidpath) < 0) {
        std::fprintf(stderr, "fidinfo: %s\n", rd.error().c_str());
        return 1;
    }
    const datafilehead &h = rd.head();
    std::printf("fid: %s\n", fidpath.c_str());
    std::printf("  nblocks    %d\n", h.nblocks);
    std::printf("  ntraces    %d\n", h.ntraces);
    std::printf("  np         %d (%d complex points)\n", h.np, h.np / 2);
    std::printf("  ebytes     %d\n", h.ebytes);
    std::printf("  tbytes     %d\n", h.tbytes);
    std::printf("  bbytes     %d\n", h.bbytes);
    std::printf("  vers_id    %d\n", h.vers_id);
    std::printf("  status     0x%04x\n", static_cast<unsigned>(static_cast<uint16_t>(h.status)));
    std::printf("  nbheaders  %d (%d block header%s, %s)\n", h.nbheaders, fid_header_count(h),
                fid_header_count(h) == 1 ? "" : "s", fid_is_processed(h) ? "processed" : "not processed");

    // Float data (ebytes 4 written by phasemix) cannot be told from int32 by
    // the header; the minimum and maximum are shown as integers.
    std::printf("  %6s %6s %6s %6s %6s %8s %9s %9s %10s %10s  %11s %11s\n", "block", "index", "scale", "status",
                "mode", "ctcount", "lpval", "rpval", "lvl", "tlt", "min", "max");
    datablockhead bh, last_bh;
    std::vector<int32_t> data, last_data;
    int32_t n = 0;
    bool skipped = false;
    int r;
    // The first blocks are printed as they come; of the rest only the latest is kept, swapped in
    // to avoid copying its data.
    while ((r = rd.read_block(bh, data)) > 0) {
        n++;
        if (all || n <= first) {
            print_block(n, bh, data, false);
        } else {
            skipped = true;
            last_bh = bh;
            last_data.swap(data);
        }
    }
    if (r < 0) {
        std::fprintf(stderr, "fidinfo: %s\n", rd.error().c_str());
        return 1;
    }
    // With first 4, ten blocks print 1-4, "..." and 10; five blocks print 1-4 and 5 with no gap
    // mark, since n is not above first + 1.
    if (skipped) {
        if (n > first + 1)
            std::printf("  %6s\n", "...");
        print_block(n, last_bh, last_data, false);
    }

    if (pppath.empty())
        return 0;
    ProcparText pp;
    // An unreadable procpar is reported on stdout but is not an error, as the fid has already been
    // shown.
    if (procpar_read(pppath, pp) < 0) {
        std::printf("procpar: %s: cannot be read\n", pppath.c_str());
        return 0;
    }
    std::printf("procpar: %s (%zu lines)\n", pppath.c_str(), pp.lines.size());
    bool chosen = !params.empty();
    // Names asked for with -p are reported when missing; the default set, parameters describing
    // the data layout, is shown only where present.
    if (!chosen)
        params.assign(std::begin(default_params), std::end(default_params));
    for (const auto &name : params) {
        const std::string *v = procpar_value_line(pp, name + " ");
        if (!v) {
            if (chosen)
                std::printf("  %-10s (missing)\n", name.c_str());
            continue;
        }
        std::string line = *v;
        // Trailing newline and carriage-return characters are stripped so each value fits on one
        // row.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::printf("  %-10s %s\n", name.c_str(), line.c_str());
    }
    return 0;
}
