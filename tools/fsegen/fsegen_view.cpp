// A look at a resorted experiment: the magnitude image of one slice of one
// volume (a 2-D transform of its phase-encode lines) as a grey PNG.
#include "fsegen/fsegen.h"

#include "common/fileops.h"
#include "common/png.h"
#include "common/report.h"
#include "fidtools/fourn.h"
#include "formats/fid.h"
#include "formats/procpar.h"

#include <cerrno>
#include <cmath>
#include <cstring>

// Reads the line count and slice count from the procpar and checks that the fid has one trace per
// block. It then collects the lines of the wanted slice and volume, transforms them in two
// dimensions and writes their magnitude scaled to the image's peak.
int fsegen_view(const std::string &dir, int slice, int volume, int zoom, const std::string &png, std::string *err)
{
    auto fail = [&](const std::string &m) {
        if (err)
            *err = m;
        return -1;
    };
    ProcparText pp;
    if (procpar_read(dir + "/procpar", pp) < 0)
        return fail(dir + "/procpar: " + std::strerror(errno));
    int lines = 0, ns = 0;
    if (!procpar_get_int(pp, "ni ", lines) || lines < 1)
        return fail(dir + "/procpar: no line count ni");
    // atoi takes the leading number of the pss value line as the slice count.
    if (const std::string *pss = procpar_value_line(pp, "pss "))
        ns = std::atoi(pss->c_str());
    if (ns < 1)
        return fail(dir + "/procpar: no slice positions pss");
    FidReader r;
    if (r.open(dir + "/fid") < 0)
        return fail(r.error());
    const datafilehead &h = r.head();
    // A resorted file stores each line as its own block, so nblocks must be a multiple of ns *
    // lines, and the quotient is the volume count: 256 blocks with 2 slices of 64 lines give 2
    // volumes.
    if (h.ntraces != 1 || h.nblocks % (ns * lines) != 0)
        return fail(dir + "/fid: not a resorted file of " + std::to_string(ns) + " slices of " +
                    std::to_string(lines) + " lines");
    const int nvol = h.nblocks / (ns * lines), n = h.np / 2;
    if (slice < 0 || slice >= ns || volume < 0 || volume >= nvol)
        return fail(strprintf("slice %d of volume %d: the file holds %d slices and %d volumes", slice + 1,
                              volume + 1, ns, nvol));
    // fft_centered runs on rows of n points and columns of lines points, and both lengths must be
    // powers of two.
    if ((n & (n - 1)) != 0 || (lines & (lines - 1)) != 0)
        return fail("the image needs power-of-two sizes");
    // Line p of volume b, slice s is block (p * nvol + b) * ns + s.
    std::vector<float> img(static_cast<size_t>(2 * n * lines));
    datablockhead bh;
    std::vector<int32_t> d;
    for (int i = 0; i < h.nblocks; i++) {
        if (r.read_block(bh, d) != 1)
            return fail(r.error());
        int p = i / (nvol * ns), b = (i / ns) % nvol, s = i % ns;
        if (b != volume || s != slice)
            continue;
        for (int v = 0; v < 2 * n; v++)
            img[static_cast<size_t>(p) * 2 * n + v] = static_cast<float>(d[static_cast<size_t>(v)]);
    }
    // Rows are transformed first, then each column is copied out, transformed and copied back,
    // giving a separable 2-D transform.
    for (int p = 0; p < lines; p++)
        fft_centered(img.data() + static_cast<size_t>(p) * 2 * n, n, 1, FournPrecision::Double);
    std::vector<float> col(static_cast<size_t>(2 * lines));
    for (int m = 0; m < n; m++) {
        for (int p = 0; p < lines; p++) {
            col[2 * p] = img[static_cast<size_t>(p) * 2 * n + 2 * m];
            col[2 * p + 1] = img[static_cast<size_t>(p) * 2 * n + 2 * m + 1];
        }
        fft_centered(col.data(), lines, 1, FournPrecision::Double);
        for (int p = 0; p < lines; p++) {
            img[static_cast<size_t>(p) * 2 * n + 2 * m] = col[2 * p];
            img[static_cast<size_t>(p) * 2 * n + 2 * m + 1] = col[2 * p + 1];
        }
    }
    double peak = 0;
    std::vector<double> mag(static_cast<size_t>(n * lines));
    for (size_t i = 0; i < mag.size(); i++) {
        mag[i] = std::hypot(img[2 * i], img[2 * i + 1]);
        peak = std::max(peak, mag[i]);
    }
    // Square pixels: the field of view is square, so the lines are stretched
    // to the read points' count.
    zoom = zoom < 1 ? 1 : zoom;
    const int w = n * zoom, hgt = n * zoom;
    std::vector<unsigned char> pix(static_cast<size_t>(w) * hgt);
    for (int y = 0; y < hgt; y++)
        for (int x = 0; x < w; x++) {
            int q = static_cast<int>(static_cast<long>(y) * lines / hgt), m = x / zoom;
            // A zero peak, as for all-zero data, gives a black image instead of a division by
            // zero.
            double v = peak > 0 ? mag[static_cast<size_t>(q * n + m)] / peak : 0;
            pix[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(std::lround(255.0 * std::min(1.0, v)));
        }
    std::string data = png_gray8(w, hgt, pix.data());
    // An existing file at png is replaced.
    if (replace_file_atomic(png, data) < 0)
        return fail(png + ": " + std::strerror(errno));
    return 0;
}
