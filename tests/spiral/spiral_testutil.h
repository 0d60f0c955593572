// Helpers of the spirecon tests: a scratch directory, an in-process run with
// captured output, image files, and the phantom drawn the way the images
// show it.
#pragma once

#include "spiral/spirecon.h"
#include "spiralgen/spiralgen.h"

#include "common/bigendian.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace spiraltest {

using zwtest::TempDir;

struct RunResult {
    std::string out, err;
    int status = -1;
};

inline RunResult run_spirecon(std::vector<std::string> args)
{
    args.insert(args.begin(), "spirecon");
    std::vector<char *> argv;
    for (std::string &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    char *ob = nullptr, *eb = nullptr;
    size_t ol = 0, el = 0;
    FILE *o = open_memstream(&ob, &ol);
    FILE *e = open_memstream(&eb, &el);
    RunResult r;
    r.status = spirecon_run(static_cast<int>(args.size()), argv.data(), o, e);
    std::fclose(o);
    std::fclose(e);
    r.out.assign(ob, ol);
    r.err.assign(eb, el);
    std::free(ob);
    std::free(eb);
    return r;
}

inline bool exists(const std::string &path) { return std::filesystem::exists(path); }

// An image file as numbers, row by row.
inline std::vector<double> read_image(const std::string &path, int npix, bool isfloat)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t vb = isfloat ? 4 : 2;
    std::vector<double> v;
    if (b.size() != static_cast<size_t>(npix) * npix * vb) {
        ADD_FAILURE() << path << ": " << b.size() << " bytes";
        return v;
    }
    for (size_t k = 0; k < b.size(); k += vb)
        v.push_back(isfloat ? be::load_f32(&b[k]) : be::load_i16(&b[k]));
    return v;
}

// The position (cm) shown at output row r, column c: with imrot 3 the
// image's x runs along the columns and y up the rows; otherwise x runs up
// the rows and y from right to left.
inline void pixel_position(int imrot, int npix, double delta, double r, double c, double &x, double &y)
{
    const double h = npix / 2;
    if (imrot == 3) {
        x = (c - h) * delta;
        y = (h - r) * delta;
    } else {
        x = (h - r) * delta;
        y = (h - c) * delta;
    }
}

// The phantom as the output image should show it, each pixel the mean of
// 4 x 4 points; pure[k] tells whether all the points agree (no edge).
inline std::vector<double> draw(const std::vector<sg_ellipse> &els, int imrot, int npix, double delta,
                                std::vector<char> *pure = nullptr)
{
    std::vector<double> v(static_cast<size_t>(npix) * npix, 0.0);
    if (pure)
        pure->assign(v.size(), 0);
    for (int r = 0; r < npix; r++)
        for (int c = 0; c < npix; c++) {
            if (imrot != 3 && r == 0)
                continue;  // the row of zeros
            double sum = 0, first = 0;
            bool same = true;
            for (int a = 0; a < 4; a++)
                for (int b = 0; b < 4; b++) {
                    double px, py;
                    pixel_position(imrot, npix, delta, r + (a - 1.5) / 4, c + (b - 1.5) / 4, px, py);
                    const double f = sg_phantom_value(els, px, py);
                    if (a == 0 && b == 0)
                        first = f;
                    else if (f != first)
                        same = false;
                    sum += f;
                }
            v[static_cast<size_t>(r) * npix + c] = sum / 16;
            if (pure)
                (*pure)[static_cast<size_t>(r) * npix + c] = same;
        }
    return v;
}

// Normalised RMS error of a (scaled to fit best) against truth over mask.
inline double nrmse(const std::vector<double> &a, const std::vector<double> &truth,
                    const std::vector<char> &mask)
{
    double at = 0, aa = 0, tt = 0;
    for (size_t k = 0; k < a.size(); k++)
        if (mask[k]) {
            at += a[k] * truth[k];
            aa += a[k] * a[k];
            tt += truth[k] * truth[k];
        }
    if (!(aa > 0) || !(tt > 0))
        return 1e9;
    const double s = at / aa;
    double e = 0;
    for (size_t k = 0; k < a.size(); k++)
        if (mask[k])
            e += (s * a[k] - truth[k]) * (s * a[k] - truth[k]);
    return std::sqrt(e / tt);
}

inline double correlation(const std::vector<double> &a, const std::vector<double> &b,
                          const std::vector<char> &mask)
{
    double ma = 0, mb = 0, n = 0;
    for (size_t k = 0; k < a.size(); k++)
        if (mask[k]) {
            ma += a[k];
            mb += b[k];
            n++;
        }
    ma /= n;
    mb /= n;
    double ab = 0, aa = 0, bb = 0;
    for (size_t k = 0; k < a.size(); k++)
        if (mask[k]) {
            ab += (a[k] - ma) * (b[k] - mb);
            aa += (a[k] - ma) * (a[k] - ma);
            bb += (b[k] - mb) * (b[k] - mb);
        }
    return ab / std::sqrt(aa * bb);
}

// Pixels inside the phantom's outline, away from its edges.
inline std::vector<char> object_mask(const std::vector<double> &truth, const std::vector<char> &pure)
{
    std::vector<char> m(truth.size());
    for (size_t k = 0; k < m.size(); k++)
        m[k] = pure[k] && truth[k] != 0;
    return m;
}

} // namespace spiraltest
