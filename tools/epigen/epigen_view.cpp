// epigen -view: the magnitude image of one slice and volume of an echo-planar
// experiment, as an 8-bit grey PNG. Data that segmerge has processed are
// shown as they are; raw (compressed) data are put in phase-encode order
// without any correction (odd lines turned round, navigators left out), so
// that the two can be compared.
#include "epigen/epigen.h"

#include "common/fileops.h"
#include "common/png.h"
#include "common/report.h"
#include "fidtools/fourn.h"
#include "formats/fid.h"
#include "formats/procpar.h"
#include "segmerge/segmerge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

// Reads every block of dir/fid into memory, picks the traces of one slice and volume as image
// lines, transforms them in two dimensions and writes the magnitudes as a grey PNG n points wide
// with one row per line; returns 0, or -1 with *err set when err is given.
int epigen_view(const std::string &dir, int volume, int slice, const std::string &png_path, std::string *err)
{
    auto fail = [&](const std::string &m) {
        if (err)
            *err = m;
        return -1;
    };
    FidReader rd;
    if (rd.open(dir + "/fid") < 0)
        return fail(rd.error());
    const datafilehead head = rd.head();
    ProcparText pp;
    if (procpar_read(dir + "/procpar", pp) < 0)
        return fail(dir + "/procpar: " + std::strerror(errno));
    // n counts complex points, half of np, and n & (n - 1) is zero only for powers of two, which
    // the read-out transform needs: np 128 gives n 64 and passes, np 96 gives 48 and fails.
    const int np = head.np, n = np / 2;
    if (n < 1 || (n & (n - 1)))
        return fail(dir + "/fid: np is not twice a power of two");

    std::vector<std::vector<int32_t>> blocks;
    datablockhead bh;
    std::vector<int32_t> d;
    int r;
    // read_block gives 1 for each block read; any other value ends the loop, and only a negative
    // one is an error.
    while ((r = rd.read_block(bh, d)) == 1)
        blocks.push_back(d);
    if (r < 0)
        return fail(rd.error());

    int lines = 0;
    std::vector<const int32_t *> rows; // the traces of the image, line by line
    // Declared outside the branches because in the raw case rows point into its traces, which must
    // outlive the transforms below.
    seg_data sd;
    if (fid_is_processed(head)) {
        // One trace per block, line p of volume b, slice s at (p*nvol + b)*ns + s.
        int ns = 0;
        const std::string *pss = procpar_value_line(pp, "pss ");
        if (!procpar_get_int(pp, "ni ", lines) || !pss || std::sscanf(pss->c_str(), "%d", &ns) != 1 || lines < 1 ||
            ns < 1)
            return fail(dir + "/procpar: ni or pss missing");
        // Blocks per volume: with ni 64 and three slices per is 192, so 384 blocks make two
        // volumes; a remainder means the file does not fit.
        const long long per = static_cast<long long>(lines) * ns;
        if (head.ntraces != 1 || static_cast<long long>(blocks.size()) % per)
            return fail(dir + "/fid: the block count does not fit ni and the slices of pss");
        const int nvol = static_cast<int>(static_cast<long long>(blocks.size()) / per);
        if (volume < 0 || volume >= nvol || slice < 0 || slice >= ns)
            return fail(strprintf("volume %d, slice %d: the data hold %d volume(s) of %d slice(s)", volume, slice,
                                  nvol, ns));
        for (int p = 0; p < lines; p++)
            rows.push_back(blocks[static_cast<size_t>((p * nvol + volume) * ns + slice)].data());
    } else {
        int nv = 0, ns = 0;
        std::string intlv, petable;
        procpar_get_int(pp, "nv ", nv);
        procpar_get_int(pp, "ns", ns);
        procpar_get_string(pp, "intlv ", intlv);
        if (!procpar_get_string(pp, "petable", petable, 5) || nv < 1 || ns < 1)
            return fail(dir + "/procpar: nv, ns or petable missing");
        const int nseg = seg_nseg_from_name(petable);
        // A navigator is assumed when nv is not a multiple of 32: 64 imaging lines in 4 segments
        // with navigators are acquired as nv 68, and 68 % 32 gives nav 1.
        const int nav = nv % 32 ? 1 : 0;
        // Raw data hold one volume per block, all slices and acquired lines as ns * nv traces.
        if (nseg < 1 || head.ntraces != ns * nv)
            return fail(dir + "/fid: the data do not fit nv, ns and the petable name");
        std::string text;
        const std::string tab = seg_home_dir() + "/zeltsys/tablib/" + petable;
        ProcparText t;
        if (procpar_read(tab, t) < 0)
            return fail(tab + ": " + std::strerror(errno));
        for (const auto &l : t.lines)
            text += l;
        std::vector<int> e;
        if (seg_parse_petable(text, nv, e) < nv)
            return fail(tab + ": shorter than nv");
        const int mn = seg_petable_min(e, nv, nseg, nav);
        // Entries are shifted so the minimum from seg_petable_min becomes 0; the difference is
        // taken in long long and capped at 2^30 before it goes back into an int.
        for (int &x : e)
            x = static_cast<int>(std::min<long long>(static_cast<long long>(x) - mn, 1 << 30));
        std::string bad = seg_check_petable(e, nv, nseg, nav);
        if (!bad.empty())
            return fail(tab + ": " + bad);
        if (volume < 0 || volume >= static_cast<int>(blocks.size()) || slice < 0 || slice >= ns)
            return fail(strprintf("volume %d, slice %d: the data hold %zu volume(s) of %d slice(s)", volume, slice,
                                  blocks.size(), ns));
        // A one-block seg_data receives the chosen volume uncompressed; an intlv value beginning
        // with 'y' selects the interleaved layout.
        sd.nblocks = 1;
        sd.ns = ns;
        sd.nv = nv;
        sd.nseg = nseg;
        sd.np = np;
        sd.v.resize(static_cast<size_t>(ns) * nv * np);
        seg_uncompress_block(sd, 0, blocks[static_cast<size_t>(volume)].data(), !intlv.empty() && intlv[0] == 'y');
        // order maps output line p of the slice, at index p*ns + slice, to a stored trace;
        // navigators are not output lines, so 68 acquired lines with 4 navigators give 64.
        std::vector<size_t> order = seg_output_order(sd, e, nav);
        lines = nv - nav * nseg;
        for (int p = 0; p < lines; p++)
            rows.push_back(sd.trace(order[static_cast<size_t>(p) * ns + static_cast<size_t>(slice)]));
    }

    // Centred 2-D transform: along the read-out, then along the lines.
    std::vector<float> k(static_cast<size_t>(lines) * np);
    // Each line is converted to float and transformed along the read-out as n interleaved complex
    // points.
    for (int p = 0; p < lines; p++) {
        float *row = k.data() + static_cast<size_t>(p) * np;
        for (int i = 0; i < np; i++)
            row[i] = static_cast<float>(rows[static_cast<size_t>(p)][i]);
        fft_centered(row, n, +1, FournPrecision::Double);
    }
    std::vector<float> col(2 * static_cast<size_t>(lines));
    std::vector<double> mag(static_cast<size_t>(lines) * n);
    // The transform along the lines also needs a power of two: 64 lines pass, 60 are refused.
    const bool pow2 = (lines & (lines - 1)) == 0;
    if (!pow2)
        return fail(strprintf("%d lines: not a power of two", lines));
    // For each read-out point x the complex values of all lines form one column; after its
    // transform, magnitude y of the column becomes pixel (x, y).
    for (int x = 0; x < n; x++) {
        for (int p = 0; p < lines; p++) {
            col[2 * static_cast<size_t>(p)] = k[static_cast<size_t>(p) * np + 2 * static_cast<size_t>(x)];
            col[2 * static_cast<size_t>(p) + 1] = k[static_cast<size_t>(p) * np + 2 * static_cast<size_t>(x) + 1];
        }
        fft_centered(col.data(), lines, +1, FournPrecision::Double);
        for (int y = 0; y < lines; y++)
            mag[static_cast<size_t>(y) * n + x] =
                std::hypot(static_cast<double>(col[2 * static_cast<size_t>(y)]),
                           static_cast<double>(col[2 * static_cast<size_t>(y) + 1]));
    }
    // A pixel at half the maximum gets lround(127.5) = 128; an all-zero image stays black instead
    // of dividing by zero.
    double top = *std::max_element(mag.begin(), mag.end());
    std::vector<unsigned char> grey(mag.size());
    for (size_t i = 0; i < mag.size(); i++)
        grey[i] = static_cast<unsigned char>(top > 0 ? std::lround(255.0 * mag[i] / top) : 0);
    if (replace_file_atomic(png_path, png_gray8(n, lines, grey.data()), 0644) < 0)
        return fail(png_path + ": " + std::strerror(errno));
    return 0;
}
