// FFT kernels: transform values against a double-precision DFT, algebraic
// identities, and bit-identity of the table-driven kernels with the direct loop.
#include "fidtools/fourn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::size_t;
using Fn = void (*)(float[], const int[], int, int);
using cd = std::complex<double>;

struct Kernel {
    const char *name;
    Fn fn;
    FournPrecision prec;
};

const Kernel kKernels[] = {
    {"fourn", fourn, FournPrecision::Single},
    {"fourn_d", fourn_d, FournPrecision::Double},
    {"fourn_direct", fourn_direct, FournPrecision::Single},
    {"fourn_d_direct", fourn_d_direct, FournPrecision::Double},
};

// A complex array as a 1-based caller holds it: one spare float in front, so
// that the address of the storage is the "data" argument and data[1] is the
// first real value. Sizes go the same way: nn[0] is unused.
struct Grid {
    std::vector<int> dims;  // nn[1] .. nn[ndim]; the last one varies fastest
    std::vector<float> store;

    explicit Grid(std::vector<int> d) : dims(std::move(d)) {
        store.assign(1 + 2 * points(), 0.0f);
    }
    size_t points() const {
        size_t n = 1;
        for (int v : dims) n *= static_cast<size_t>(v);
        return n;
    }
    float &re(size_t i) { return store[1 + 2 * i]; }
    float &im(size_t i) { return store[2 + 2 * i]; }
    float *values() { return store.data() + 1; }  // 0-based interleaved view

    void transform(Fn fn, int isign) {
        std::vector<int> nn(dims.size() + 1, 0);
        for (size_t i = 0; i < dims.size(); ++i) nn[i + 1] = dims[i];
        fn(store.data(), nn.data(), static_cast<int>(dims.size()), isign);
    }
    std::vector<cd> as_complex() {
        std::vector<cd> out(points());
        for (size_t i = 0; i < out.size(); ++i) out[i] = cd(re(i), im(i));
        return out;
    }
    void fill_random(std::mt19937 &rng) {
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (size_t i = 1; i < store.size(); ++i) store[i] = u(rng);
    }
};

// Reference: plain O(N^2) DFT along one axis of a multi-dimensional array
// (last axis fastest), double precision, X[k] = sum_j x[j] exp(isign 2 pi i jk/n).
void dft_axis(std::vector<cd> &a, const std::vector<int> &dims, size_t axis, int isign) {
    const size_t n = static_cast<size_t>(dims[axis]);
    size_t stride = 1;
    for (size_t d = axis + 1; d < dims.size(); ++d) stride *= static_cast<size_t>(dims[d]);
    const size_t outer = a.size() / (n * stride);
    std::vector<cd> w(n);
    for (size_t m = 0; m < n; ++m) {
        const double ang = isign * 2.0 * std::numbers::pi * static_cast<double>(m) /
                           static_cast<double>(n);
        w[m] = cd(std::cos(ang), std::sin(ang));
    }
    std::vector<cd> line(n), res(n);
    for (size_t o = 0; o < outer; ++o) {
        for (size_t s = 0; s < stride; ++s) {
            const size_t base = o * n * stride + s;
            for (size_t j = 0; j < n; ++j) line[j] = a[base + j * stride];
            for (size_t k = 0; k < n; ++k) {
                cd acc = 0.0;
                for (size_t j = 0; j < n; ++j) acc += line[j] * w[(j * k) % n];
                res[k] = acc;
            }
            for (size_t k = 0; k < n; ++k) a[base + k * stride] = res[k];
        }
    }
}

std::vector<cd> dft(std::vector<cd> a, const std::vector<int> &dims, int isign) {
    for (size_t axis = 0; axis < dims.size(); ++axis) dft_axis(a, dims, axis, isign);
    return a;
}

double rel_error(const std::vector<cd> &got, const std::vector<cd> &want) {
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
        num += std::norm(got[i] - want[i]);
        den += std::norm(want[i]);
    }
    return den > 0.0 ? std::sqrt(num / den) : std::sqrt(num);
}

// Error bound relative to the norm of the result. Single-precision butterflies
// contribute about eps per stage. The twiddles add the drift of the
// recurrence: negligible when it runs in double, growing with the stage
// length when it runs in float (measured about eps*sqrt(N)/3 on random data).
// The factor 2 leaves room for other inputs; a wrong twiddle or ordering
// gives errors of order one.
double tolerance(FournPrecision p, size_t n) {
    const double eps = 0x1p-24;
    const double stages = std::log2(static_cast<double>(n)) + 1.0;
    const double drift = p == FournPrecision::Single ? std::sqrt(static_cast<double>(n)) : 0.0;
    return 2.0 * eps * (stages + drift);
}

// ---------------------------------------------------------------------------
// One-dimensional cases: every kernel, sizes 1 .. 1024, both signs.

struct OneDCase {
    Kernel k;
    int log2n;
    int isign;
};

std::string case_name(const testing::TestParamInfo<OneDCase> &info) {
    return std::string(info.param.k.name) + "_n" + std::to_string(1 << info.param.log2n) +
           (info.param.isign > 0 ? "_plus" : "_minus");
}

std::vector<OneDCase> one_d_cases() {
    std::vector<OneDCase> out;
    for (const Kernel &k : kKernels)
        for (int lg = 0; lg <= 10; ++lg)
            for (int s : {+1, -1}) out.push_back({k, lg, s});
    return out;
}

class OneD : public testing::TestWithParam<OneDCase> {};

TEST_P(OneD, ImpulseAtOriginGivesAllOnes) {
    const auto &c = GetParam();
    const int n = 1 << c.log2n;
    Grid g({n});
    g.re(0) = 1.0f;
    g.transform(c.k.fn, c.isign);
    for (size_t i = 0; i < g.points(); ++i) {
        ASSERT_EQ(g.re(i), 1.0f) << "point " << i;
        ASSERT_EQ(g.im(i), 0.0f) << "point " << i;
    }
}

TEST_P(OneD, ShiftedImpulseAtCentreGivesAllOnes) {
    const auto &c = GetParam();
    const int n = 1 << c.log2n;
    std::vector<float> buf(2 * static_cast<size_t>(n), 0.0f);
    buf[2 * static_cast<size_t>(n / 2)] = 1.0f;
    fft_centered(buf.data(), n, c.isign, c.k.prec);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(buf[2 * static_cast<size_t>(i)], 1.0f) << "point " << i;
        ASSERT_EQ(buf[2 * static_cast<size_t>(i) + 1], 0.0f) << "point " << i;
    }
}

TEST_P(OneD, MatchesDoubleDft) {
    const auto &c = GetParam();
    const int n = 1 << c.log2n;
    std::mt19937 rng(1000u + static_cast<unsigned>(c.log2n));
    Grid g({n});
    g.fill_random(rng);
    const auto want = dft(g.as_complex(), g.dims, c.isign);
    g.transform(c.k.fn, c.isign);
    const double err = rel_error(g.as_complex(), want);
    EXPECT_LE(err, tolerance(c.k.prec, static_cast<size_t>(n))) << "n=" << n;
}

TEST_P(OneD, ForwardThenInverseScalesByN) {
    const auto &c = GetParam();
    const int n = 1 << c.log2n;
    std::mt19937 rng(2000u + static_cast<unsigned>(c.log2n));
    Grid g({n});
    g.fill_random(rng);
    std::vector<cd> want = g.as_complex();
    for (cd &v : want) v *= static_cast<double>(n);
    g.transform(c.k.fn, c.isign);
    g.transform(c.k.fn, -c.isign);
    EXPECT_LE(rel_error(g.as_complex(), want), 2.0 * tolerance(c.k.prec, static_cast<size_t>(n)));
}

INSTANTIATE_TEST_SUITE_P(Kernels, OneD, testing::ValuesIn(one_d_cases()), case_name);

// A known transform worked by hand: x = (1, 2, 3, 4) gives, with the +i
// convention, X = (10, -2-2i, -2, -2+2i); with -i, X = (10, -2+2i, -2, -2-2i).
TEST(FournByHand, FourPoints) {
    for (const Kernel &k : kKernels) {
        for (int s : {+1, -1}) {
            Grid g({4});
            for (size_t i = 0; i < 4; ++i) g.re(i) = static_cast<float>(i + 1);
            g.transform(k.fn, s);
            const float expect_re[4] = {10.0f, -2.0f, -2.0f, -2.0f};
            const float expect_im[4] = {0.0f, -2.0f * s, 0.0f, 2.0f * s};
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_NEAR(g.re(i), expect_re[i], 1e-5) << k.name << " sign " << s;
                EXPECT_NEAR(g.im(i), expect_im[i], 1e-5) << k.name << " sign " << s;
            }
        }
    }
}

// Layout of a 2-D call: nn[1] = 2 rows of nn[2] = 4 contiguous points. An
// impulse at row 0, column 1 transforms to exp(isign 2 pi i c/4) in every row
// (c the column): 1, isign*i, -1, -isign*i.
TEST(FournByHand, TwoByFourImpulse) {
    for (const Kernel &k : kKernels) {
        for (int s : {+1, -1}) {
            Grid g({2, 4});
            g.re(1) = 1.0f;
            g.transform(k.fn, s);
            const float expect_re[4] = {1.0f, 0.0f, -1.0f, 0.0f};
            const float expect_im[4] = {0.0f, 1.0f * s, 0.0f, -1.0f * s};
            for (size_t r = 0; r < 2; ++r) {
                for (size_t c = 0; c < 4; ++c) {
                    EXPECT_NEAR(g.re(4 * r + c), expect_re[c], 1e-6) << k.name << " " << r << "," << c;
                    EXPECT_NEAR(g.im(4 * r + c), expect_im[c], 1e-6) << k.name << " " << r << "," << c;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Multi-dimensional cases against a separable double DFT.

struct MultiCase {
    Kernel k;
    std::vector<int> dims;
    int isign;
};

std::vector<MultiCase> multi_cases() {
    const std::vector<std::vector<int>> shapes = {
        {8, 4}, {4, 16}, {1, 8}, {8, 1}, {2, 4, 8}, {16, 2, 4}, {4, 1, 2}, {2, 2, 2, 2}};
    std::vector<MultiCase> out;
    for (const Kernel &k : kKernels)
        for (const auto &s : shapes)
            for (int sg : {+1, -1}) out.push_back({k, s, sg});
    return out;
}

std::string multi_name(const testing::TestParamInfo<MultiCase> &info) {
    std::string s = info.param.k.name;
    for (size_t i = 0; i < info.param.dims.size(); ++i)
        s += (i ? "x" : "_") + std::to_string(info.param.dims[i]);
    return s + (info.param.isign > 0 ? "_plus" : "_minus");
}

class MultiD : public testing::TestWithParam<MultiCase> {};

TEST_P(MultiD, MatchesSeparableDoubleDft) {
    const auto &c = GetParam();
    std::mt19937 rng(77u);
    Grid g(c.dims);
    g.fill_random(rng);
    const auto want = dft(g.as_complex(), g.dims, c.isign);
    g.transform(c.k.fn, c.isign);
    size_t longest = 1;
    for (int d : c.dims) longest = std::max(longest, static_cast<size_t>(d));
    EXPECT_LE(rel_error(g.as_complex(), want),
              static_cast<double>(c.dims.size()) * tolerance(c.k.prec, longest));
}

TEST_P(MultiD, ImpulseAtOriginGivesAllOnes) {
    const auto &c = GetParam();
    Grid g(c.dims);
    g.re(0) = 1.0f;
    g.transform(c.k.fn, c.isign);
    for (size_t i = 0; i < g.points(); ++i) {
        ASSERT_EQ(g.re(i), 1.0f) << "point " << i;
        ASSERT_EQ(g.im(i), 0.0f) << "point " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, MultiD, testing::ValuesIn(multi_cases()), multi_name);

// ---------------------------------------------------------------------------
// Table-driven kernels against the direct loop: identical bits.

struct Pair {
    const char *name;
    Fn cached;
    Fn direct;
};

const Pair kPairs[] = {
    {"single", fourn, fourn_direct},
    {"double", fourn_d, fourn_d_direct},
};

class BitIdentical : public testing::TestWithParam<Pair> {
protected:
    // Runs both kernels on the same random input; returns true if the outputs
    // have the same bytes.
    static bool same(const Pair &p, const std::vector<int> &dims, int isign, unsigned seed) {
        std::mt19937 rng(seed);
        Grid a(dims);
        a.fill_random(rng);
        Grid b = a;
        a.transform(p.cached, isign);
        b.transform(p.direct, isign);
        return std::memcmp(a.store.data(), b.store.data(), a.store.size() * sizeof(float)) == 0;
    }
};

TEST_P(BitIdentical, AllPowersOfTwoRepeated) {
    const Pair &p = GetParam();
    for (int round = 0; round < 3; ++round)  // first call builds the tables, later ones reuse them
        for (int lg = 0; lg <= 16; ++lg)
            for (int s : {+1, -1})
                EXPECT_TRUE(same(p, {1 << lg}, s, 31u * static_cast<unsigned>(lg) + round))
                    << "n=" << (1 << lg) << " sign " << s << " round " << round;
}

TEST_P(BitIdentical, InterleavedSizes) {
    const Pair &p = GetParam();
    const int order[] = {1024, 2, 4096, 8, 1024, 1, 64, 4096, 2, 512, 8, 128, 64, 256, 16, 32};
    unsigned seed = 5;
    for (int n : order)
        for (int s : {-1, +1}) EXPECT_TRUE(same(p, {n}, s, seed++)) << "n=" << n << " sign " << s;
}

TEST_P(BitIdentical, MultiDimensional) {
    const Pair &p = GetParam();
    const std::vector<std::vector<int>> shapes = {
        {4, 8},    {8, 4},       {1, 16},    {16, 1},      {2, 2},   {32, 64},
        {64, 2},   {2, 4, 8},    {8, 4, 2},  {1, 1, 1},    {4, 1, 16}, {2, 2, 2, 2, 2},
        {128, 16}, {16, 8, 32}};
    unsigned seed = 900;
    for (const auto &dims : shapes)
        for (int s : {+1, -1}) EXPECT_TRUE(same(p, dims, s, seed++)) << "sign " << s;
}

// Large enough to go through the direct loop inside the table-driven entry.
TEST_P(BitIdentical, BeyondTableSizes) {
    const Pair &p = GetParam();
    EXPECT_TRUE(same(p, {1 << 21}, -1, 4242u));
}

TEST_P(BitIdentical, ConcurrentFirstUse) {
    const Pair &p = GetParam();
    // Sizes not used by the other tests, so the tables are built while the
    // threads race for them.
    const std::vector<int> sizes = {1 << 17, 1 << 18};
    std::vector<std::vector<float>> outs(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < outs.size(); ++t) {
        threads.emplace_back([&, t] {
            const int n = sizes[t % sizes.size()];
            std::mt19937 rng(11u);
            Grid g({n});
            g.fill_random(rng);
            g.transform(p.cached, -1);
            outs[t] = g.store;
        });
    }
    for (auto &th : threads) th.join();
    for (size_t t = 0; t < outs.size(); ++t) {
        const int n = sizes[t % sizes.size()];
        std::mt19937 rng(11u);
        Grid g({n});
        g.fill_random(rng);
        g.transform(p.direct, -1);
        EXPECT_EQ(0, std::memcmp(outs[t].data(), g.store.data(), g.store.size() * sizeof(float)))
            << "thread " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Precisions, BitIdentical, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<Pair> &i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// The loop nest written out once more, here in the test, in the form the
// callers know it: 1-based indices, recurrence variables of type R, initial
// values evaluated in double and stored to R. Every kernel must reproduce it
// bit for bit. (sin is called on a double explicitly: with a float argument
// C++ would pick the float overload, where C promotes to double.)
template <class R>
void textbook_fourn(float *d0, const int *nn, int ndim, int isign) {
    auto data = [d0](unsigned long i) -> float & { return d0[i - 1]; };
    unsigned long i1, i2, i3, i2rev, i3rev, ip1, ip2, ip3, ifp1, ifp2;
    unsigned long ibit, k1, k2, n, nprev, nrem, ntot;
    float tempi, tempr;
    R theta, wi, wpi, wpr, wr, wtemp;

    ntot = 1;
    for (int idim = 1; idim <= ndim; idim++) ntot *= static_cast<unsigned long>(nn[idim]);
    nprev = 1;
    for (int idim = ndim; idim >= 1; idim--) {
        n = static_cast<unsigned long>(nn[idim]);
        nrem = ntot / (n * nprev);
        ip1 = nprev << 1;
        ip2 = ip1 * n;
        ip3 = ip2 * nrem;
        i2rev = 1;
        for (i2 = 1; i2 <= ip2; i2 += ip1) {
            if (i2 < i2rev) {
                for (i1 = i2; i1 <= i2 + ip1 - 2; i1 += 2) {
                    for (i3 = i1; i3 <= ip3; i3 += ip2) {
                        i3rev = i2rev + i3 - i2;
                        tempr = data(i3);
                        data(i3) = data(i3rev);
                        data(i3rev) = tempr;
                        tempr = data(i3 + 1);
                        data(i3 + 1) = data(i3rev + 1);
                        data(i3rev + 1) = tempr;
                    }
                }
            }
            ibit = ip2 >> 1;
            while (ibit >= ip1 && i2rev > ibit) {
                i2rev -= ibit;
                ibit >>= 1;
            }
            i2rev += ibit;
        }
        ifp1 = ip1;
        while (ifp1 < ip2) {
            ifp2 = ifp1 << 1;
            theta = static_cast<R>(isign * 6.28318530717959 / static_cast<double>(ifp2 / ip1));
            wtemp = static_cast<R>(std::sin(0.5 * theta));
            wpr = static_cast<R>(-2.0 * wtemp * wtemp);
            wpi = static_cast<R>(std::sin(static_cast<double>(theta)));
            wr = 1.0;
            wi = 0.0;
            for (i3 = 1; i3 <= ifp1; i3 += ip1) {
                for (i1 = i3; i1 <= i3 + ip1 - 2; i1 += 2) {
                    for (i2 = i1; i2 <= ip3; i2 += ifp2) {
                        k1 = i2;
                        k2 = k1 + ifp1;
                        tempr = static_cast<float>(wr) * data(k2) - static_cast<float>(wi) * data(k2 + 1);
                        tempi = static_cast<float>(wr) * data(k2 + 1) + static_cast<float>(wi) * data(k2);
                        data(k2) = data(k1) - tempr;
                        data(k2 + 1) = data(k1 + 1) - tempi;
                        data(k1) += tempr;
                        data(k1 + 1) += tempi;
                    }
                }
                wr = (wtemp = wr) * wpr - wi * wpi + wr;
                wi = wi * wpr + wtemp * wpi + wi;
            }
            ifp1 = ifp2;
        }
        nprev *= n;
    }
}

struct TextbookCase {
    Kernel k;
    std::vector<int> dims;
};

std::vector<TextbookCase> textbook_cases() {
    std::vector<TextbookCase> out;
    for (const Kernel &k : kKernels) {
        for (int lg = 0; lg <= 12; ++lg) out.push_back({k, {1 << lg}});
        for (const std::vector<int> &d : {std::vector<int>{4, 8}, std::vector<int>{64, 2},
                                          std::vector<int>{2, 8, 16}, std::vector<int>{1, 4, 1}})
            out.push_back({k, d});
    }
    return out;
}

class Textbook : public testing::TestWithParam<TextbookCase> {};

TEST_P(Textbook, SameBitsAsTheLoopNest) {
    const auto &c = GetParam();
    for (int s : {+1, -1}) {
        std::mt19937 rng(static_cast<unsigned>(c.dims.size() * 1000 + c.dims.back()));
        Grid got(c.dims);
        got.fill_random(rng);
        Grid want = got;
        got.transform(c.k.fn, s);
        std::vector<int> nn(c.dims.size() + 1, 0);
        std::copy(c.dims.begin(), c.dims.end(), nn.begin() + 1);
        if (c.k.prec == FournPrecision::Double)
            textbook_fourn<double>(want.values(), nn.data(), static_cast<int>(c.dims.size()), s);
        else
            textbook_fourn<float>(want.values(), nn.data(), static_cast<int>(c.dims.size()), s);
        EXPECT_EQ(0, std::memcmp(got.store.data(), want.store.data(), got.store.size() * sizeof(float)))
            << "sign " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Textbook, testing::ValuesIn(textbook_cases()),
                         [](const testing::TestParamInfo<TextbookCase> &i) {
                             std::string s = i.param.k.name;
                             for (size_t d = 0; d < i.param.dims.size(); ++d)
                                 s += (d ? "x" : "_") + std::to_string(i.param.dims[d]);
                             return s;
                         });

// The two recurrence precisions are different computations: on a long
// transform their outputs differ in the low bits.
TEST(Precisions, SingleAndDoubleRecurrencesDiffer) {
    std::mt19937 rng(5u);
    Grid a({1024});
    a.fill_random(rng);
    Grid b = a;
    a.transform(fourn, -1);
    b.transform(fourn_d, -1);
    EXPECT_NE(0, std::memcmp(a.store.data(), b.store.data(), a.store.size() * sizeof(float)));
    EXPECT_LE(rel_error(a.as_complex(), b.as_complex()), tolerance(FournPrecision::Single, 1024));
}

// Sizes the radix-2 loop cannot handle leave the data as it was.
TEST(FournSizes, NonPowersOfTwoLeaveDataAlone) {
    const std::vector<std::vector<int>> shapes = {{3}, {6}, {12}, {1000}, {0}, {-4}, {4, 3}, {5, 8}, {8, 0}};
    for (const Kernel &k : kKernels) {
        for (const auto &dims : shapes) {
            std::vector<float> store(1 + 2 * 1000, 0.25f);  // room for every shape
            const std::vector<float> before = store;
            std::vector<int> nn(dims.size() + 1, 0);
            std::copy(dims.begin(), dims.end(), nn.begin() + 1);
            k.fn(store.data(), nn.data(), static_cast<int>(dims.size()), -1);
            EXPECT_EQ(store, before) << k.name << " first size " << dims[0];
        }
    }
}

// fft_centered is shiftc, transform, shiftc on a 0-based buffer.
TEST(FftCentered, EqualsShiftTransformShift) {
    for (FournPrecision prec : {FournPrecision::Single, FournPrecision::Double}) {
        for (int n : {1, 2, 8, 256}) {
            std::mt19937 rng(static_cast<unsigned>(n));
            Grid g({n});
            g.fill_random(rng);
            std::vector<float> buf(g.values(), g.values() + 2 * static_cast<size_t>(n));
            fft_centered(buf.data(), n, -1, prec);

            // Same steps done by hand: rotate by n/2, transform, rotate again.
            const size_t un = static_cast<size_t>(n), h = un / 2;
            std::vector<float> rot(2 * un);
            for (size_t i = 0; i < un; ++i) {
                rot[2 * ((i + h) % un)] = g.re(i);
                rot[2 * ((i + h) % un) + 1] = g.im(i);
            }
            Grid t({n});
            std::copy(rot.begin(), rot.end(), t.values());
            t.transform(prec == FournPrecision::Double ? fourn_d_direct : fourn_direct, -1);
            for (size_t i = 0; i < un; ++i) {
                EXPECT_EQ(buf[2 * ((i + h) % un)], t.re(i)) << "n=" << n;
                EXPECT_EQ(buf[2 * ((i + h) % un) + 1], t.im(i)) << "n=" << n;
            }
        }
    }
}

}  // namespace
