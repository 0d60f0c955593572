// epigen -view: the magnitude image of one slice and volume of an echo-planar
// experiment, as an 8-bit grey PNG. Data that segmerge has processed are
// shown as they are; raw (compressed) data are put in phase-encode order
// without any correction (odd lines turned round, navigators left out), so
// that the two can be compared.
#include "epigen/epigen.h"

#include "common/fileops.h"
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

namespace {

uint32_t crc32_of(const unsigned char *p, size_t n, uint32_t crc = 0)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; i++)
        crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

void put32(std::string &s, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
}

void chunk(std::string &png, const char *type, const std::string &data)
{
    put32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, crc32_of(reinterpret_cast<const unsigned char *>(body.data()), body.size()));
}

} // namespace

std::string epigen_png(const std::vector<unsigned char> &grey, int width, int height)
{
    // Rows with filter byte 0, in a zlib stream of stored deflate blocks.
    std::string raw;
    for (int y = 0; y < height; y++) {
        raw += '\0';
        raw.append(reinterpret_cast<const char *>(grey.data()) + static_cast<size_t>(y) * width,
                   static_cast<size_t>(width));
    }
    std::string z = "\x78\x01";
    for (size_t at = 0; at < raw.size() || at == 0;) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        bool last = at + n >= raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xff);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xff);
        z += static_cast<char>((~n >> 8) & 0xff);
        z.append(raw, at, n);
        at += n;
        if (last)
            break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, static_cast<uint32_t>(width));
    put32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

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
    const int np = head.np, n = np / 2;
    if (n < 1 || (n & (n - 1)))
        return fail(dir + "/fid: np is not twice a power of two");

    std::vector<std::vector<int32_t>> blocks;
    datablockhead bh;
    std::vector<int32_t> d;
    int r;
    while ((r = rd.read_block(bh, d)) == 1)
        blocks.push_back(d);
    if (r < 0)
        return fail(rd.error());

    int lines = 0;
    std::vector<const int32_t *> rows; // the traces of the image, line by line
    seg_data sd;
    if (fid_is_processed(head)) {
        // One trace per block, line p of volume b, slice s at (p*nvol + b)*ns + s.
        int ns = 0;
        const std::string *pss = procpar_value_line(pp, "pss ");
        if (!procpar_get_int(pp, "ni ", lines) || !pss || std::sscanf(pss->c_str(), "%d", &ns) != 1 || lines < 1 ||
            ns < 1)
            return fail(dir + "/procpar: ni or pss missing");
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
        const int nseg = segmerge_nseg_from_name(petable);
        const int nav = nv % 32 ? 1 : 0;
        if (nseg < 1 || head.ntraces != ns * nv)
            return fail(dir + "/fid: the data do not fit nv, ns and the petable name");
        std::string text;
        const std::string tab = segmerge_home_dir() + "/zeltsys/tablib/" + petable;
        ProcparText t;
        if (procpar_read(tab, t) < 0)
            return fail(tab + ": " + std::strerror(errno));
        for (const auto &l : t.lines)
            text += l;
        std::vector<int> e;
        if (segmerge_parse_petable(text, nv, e) < nv)
            return fail(tab + ": shorter than nv");
        const int mn = segmerge_petable_min(e, nv, nseg, nav);
        for (int &x : e)
            x = static_cast<int>(std::min<long long>(static_cast<long long>(x) - mn, 1 << 30));
        std::string bad = segmerge_check_petable(e, nv, nseg, nav);
        if (!bad.empty())
            return fail(tab + ": " + bad);
        if (volume < 0 || volume >= static_cast<int>(blocks.size()) || slice < 0 || slice >= ns)
            return fail(strprintf("volume %d, slice %d: the data hold %zu volume(s) of %d slice(s)", volume, slice,
                                  blocks.size(), ns));
        sd.nblocks = 1;
        sd.ns = ns;
        sd.nv = nv;
        sd.nseg = nseg;
        sd.np = np;
        sd.v.resize(static_cast<size_t>(ns) * nv * np);
        segmerge_uncompress_block(sd, 0, blocks[static_cast<size_t>(volume)].data(), !intlv.empty() && intlv[0] == 'y');
        std::vector<size_t> order = segmerge_output_order(sd, e, nav);
        lines = nv - nav * nseg;
        for (int p = 0; p < lines; p++)
            rows.push_back(sd.trace(order[static_cast<size_t>(p) * ns + static_cast<size_t>(slice)]));
    }

    // Centred 2-D transform: along the read-out, then along the lines.
    std::vector<float> k(static_cast<size_t>(lines) * np);
    for (int p = 0; p < lines; p++) {
        float *row = k.data() + static_cast<size_t>(p) * np;
        for (int i = 0; i < np; i++)
            row[i] = static_cast<float>(rows[static_cast<size_t>(p)][i]);
        fft_centered(row, n, +1, FournPrecision::Double);
    }
    std::vector<float> col(2 * static_cast<size_t>(lines));
    std::vector<double> mag(static_cast<size_t>(lines) * n);
    const bool pow2 = (lines & (lines - 1)) == 0;
    if (!pow2)
        return fail(strprintf("%d lines: not a power of two", lines));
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
    double top = *std::max_element(mag.begin(), mag.end());
    std::vector<unsigned char> grey(mag.size());
    for (size_t i = 0; i < mag.size(); i++)
        grey[i] = static_cast<unsigned char>(top > 0 ? std::lround(255.0 * mag[i] / top) : 0);
    if (replace_file_atomic(png_path, epigen_png(grey, n, lines), 0644) < 0)
        return fail(png_path + ": " + std::strerror(errno));
    return 0;
}
