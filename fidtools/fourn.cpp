// Radix-2 decimation-in-time FFT with bit-reversal reordering.
//
// Two implementations live here:
//  * the direct loop nest (fourn_direct, fourn_d_direct), which recomputes the
//    bit-reversal permutation and the twiddle recurrence on every call;
//  * the table-driven one (fourn, fourn_d), which keeps, per transform length,
//    sign and recurrence precision, the list of bit-reversal swaps and the
//    twiddles exactly as the recurrence produces them (rounded to float, which
//    is all the butterflies ever see). Each butterfly is then evaluated with
//    the same operands and the same single-precision operations as in the
//    direct version, so the two give bit-identical results. Only the order in
//    which independent butterflies of one stage are visited differs.
//
// Everything must stay free of fused multiply-add (built with
// -ffp-contract=off) for the bit-identity to hold.
#include "fidtools/fourn.h"

#include "fidtools/shiftc.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using std::size_t;

// ---------------------------------------------------------------------------
// Twiddle recurrence. Real is the type of the recurrence variables (float or
// double); the initial values are evaluated in double and stored to Real, the
// recurrence itself runs in Real arithmetic.

template <class Real>
struct Recurrence {
    Real wr, wi, wpr, wpi;

    // ratio = ifp2/ip1, the length (in points) of the sub-transforms this
    // stage produces.
    Recurrence(size_t ratio, int isign) {
        const Real theta =
            static_cast<Real>(isign * 6.28318530717959 / static_cast<double>(ratio));
        const Real wtemp = static_cast<Real>(std::sin(0.5 * static_cast<double>(theta)));
        wpr = static_cast<Real>(-2.0 * static_cast<double>(wtemp) * static_cast<double>(wtemp));
        wpi = static_cast<Real>(std::sin(static_cast<double>(theta)));
        wr = Real(1);
        wi = Real(0);
    }

    // Rotation by theta written as an increment: w += w*(wpr + i*wpi), with
    // wpr = cos(theta) - 1 = -2 sin^2(theta/2) and wpi = sin(theta).
    void step() {
        const Real wtemp = wr;
        wr = wtemp * wpr - wi * wpi + wr;
        wi = wi * wpr + wtemp * wpi + wi;
    }
};

// ---------------------------------------------------------------------------
// Direct transform of one dimension. d0 is 0-based; the loop indices are the
// 1-based ones of the classic formulation, D(i) == d0[i - 1].

template <class Real>
void direct_dimension(float *d0, size_t n, size_t nprev, size_t nrem, int isign) {
    auto D = [d0](size_t i) -> float & { return d0[i - 1]; };
    const size_t ip1 = nprev << 1;
    const size_t ip2 = ip1 * n;
    const size_t ip3 = ip2 * nrem;

    size_t i2rev = 1;
    for (size_t i2 = 1; i2 <= ip2; i2 += ip1) {
        if (i2 < i2rev) {
            for (size_t i1 = i2; i1 <= i2 + ip1 - 2; i1 += 2) {
                for (size_t i3 = i1; i3 <= ip3; i3 += ip2) {
                    const size_t i3rev = i2rev + i3 - i2;
                    std::swap(D(i3), D(i3rev));
                    std::swap(D(i3 + 1), D(i3rev + 1));
                }
            }
        }
        size_t ibit = ip2 >> 1;
        while (ibit >= ip1 && i2rev > ibit) {
            i2rev -= ibit;
            ibit >>= 1;
        }
        i2rev += ibit;
    }

    size_t ifp1 = ip1;
    while (ifp1 < ip2) {
        const size_t ifp2 = ifp1 << 1;
        Recurrence<Real> w(ifp2 / ip1, isign);
        for (size_t i3 = 1; i3 <= ifp1; i3 += ip1) {
            const float wr = static_cast<float>(w.wr);
            const float wi = static_cast<float>(w.wi);
            for (size_t i1 = i3; i1 <= i3 + ip1 - 2; i1 += 2) {
                for (size_t i2 = i1; i2 <= ip3; i2 += ifp2) {
                    const size_t k1 = i2;
                    const size_t k2 = k1 + ifp1;
                    const float tempr = wr * D(k2) - wi * D(k2 + 1);
                    const float tempi = wr * D(k2 + 1) + wi * D(k2);
                    D(k2) = D(k1) - tempr;
                    D(k2 + 1) = D(k1 + 1) - tempi;
                    D(k1) += tempr;
                    D(k1 + 1) += tempi;
                }
            }
            w.step();
        }
        ifp1 = ifp2;
    }
}

// A size the loop nest can handle. For any other size it would index past
// the end of the array, so such calls leave the data untouched.
bool valid_size(int n) { return n >= 1 && std::has_single_bit(static_cast<unsigned>(n)); }

// Sizes of all dimensions as size_t, plus the total. Returns false for
// ndim < 1 or a size that is not a power of two: nothing to do then.
bool dimensions(const int *nn0, int ndim, std::vector<size_t> &dims, size_t &ntot) {
    if (ndim < 1) return false;
    dims.resize(static_cast<size_t>(ndim));
    ntot = 1;
    for (int i = 0; i < ndim; ++i) {
        if (!valid_size(nn0[i])) return false;
        dims[static_cast<size_t>(i)] = static_cast<size_t>(nn0[i]);
        ntot *= dims[static_cast<size_t>(i)];
    }
    return true;
}

template <class Real>
void direct_core(float *d0, const int *nn0, int ndim, int isign) {
    std::vector<size_t> dims;
    size_t ntot = 0;
    if (!dimensions(nn0, ndim, dims, ntot)) return;
    size_t nprev = 1;
    for (int idim = ndim - 1; idim >= 0; --idim) {
        const size_t n = dims[static_cast<size_t>(idim)];
        direct_dimension<Real>(d0, n, nprev, ntot / (n * nprev), isign);
        nprev *= n;
    }
}

// ---------------------------------------------------------------------------
// Tables for one transform length, sign and recurrence precision.

struct Plan {
    size_t n = 0;
    // Bit-reversal swaps as pairs of point indices (first < second), in the
    // order the direct loop performs them.
    std::vector<std::uint32_t> swaps;
    // Twiddles (wr, wi) as the butterflies use them, rounded to float. Those
    // of the stage with half-length h (h = 1, 2, 4, ..., n/2) start at index
    // h - 1; n - 1 in all. Laid out for two-point vector butterflies:
    //   twr = {wr0, wr0, wr1, wr1, ...}, twi = {-wi0, wi0, -wi1, wi1, ...},
    // so twiddle k is (twr[2k], twi[2k + 1]).
    std::vector<float> twr, twi;
};

template <class Real>
Plan *build_plan(size_t n, int isign) {
    auto *p = new Plan;
    p->n = n;

    // Bit-reversal order, with the same counter as the direct loop (one
    // dimension, unit point stride: ip1 = 2, ip2 = 2n).
    const size_t ip1 = 2;
    const size_t ip2 = 2 * n;
    size_t i2rev = 1;
    for (size_t i2 = 1; i2 <= ip2; i2 += ip1) {
        if (i2 < i2rev) {
            p->swaps.push_back(static_cast<std::uint32_t>((i2 - 1) / 2));
            p->swaps.push_back(static_cast<std::uint32_t>((i2rev - 1) / 2));
        }
        size_t ibit = ip2 >> 1;
        while (ibit >= ip1 && i2rev > ibit) {
            i2rev -= ibit;
            ibit >>= 1;
        }
        i2rev += ibit;
    }

    const size_t npts = n > 0 ? n - 1 : 0;
    p->twr.resize(2 * npts);
    p->twi.resize(2 * npts);
    for (size_t h = 1; h < n; h <<= 1) {
        Recurrence<Real> w(2 * h, isign);
        for (size_t m = 0; m < h; ++m) {
            const float wr = static_cast<float>(w.wr);
            const float wi = static_cast<float>(w.wi);
            const size_t at = 2 * (h - 1 + m);
            p->twr[at] = wr;
            p->twr[at + 1] = wr;
            p->twi[at] = -wi;
            p->twi[at + 1] = wi;
            w.step();
        }
    }
    return p;
}

// Tables are built on first use and kept for the life of the process; larger
// lengths go through the direct loop.
constexpr int kMaxCachedLog2 = 20;

std::atomic<const Plan *> g_plans[2][2][kMaxCachedLog2 + 1];

template <class Real>
const Plan *plan_for(size_t n, int isign) {
    if (isign != 1 && isign != -1) return nullptr;
    if (n == 0 || !std::has_single_bit(n)) return nullptr;
    const int lg = std::countr_zero(n);
    if (lg > kMaxCachedLog2) return nullptr;
    constexpr int prec = sizeof(Real) == sizeof(double) ? 1 : 0;
    std::atomic<const Plan *> &slot = g_plans[prec][isign > 0 ? 1 : 0][lg];
    const Plan *p = slot.load(std::memory_order_acquire);
    if (p) return p;
    const Plan *fresh = build_plan<Real>(n, isign);
    if (slot.compare_exchange_strong(p, fresh, std::memory_order_acq_rel,
                                     std::memory_order_acquire))
        return fresh;
    delete fresh;  // another thread got there first; p now holds its table
    return p;
}

// ---------------------------------------------------------------------------
// Butterflies. a and c point at the two complex operands; a gets the sum,
// c the difference.

inline void butterfly(float *a, float *c, float wr, float wi) {
    const float tempr = wr * c[0] - wi * c[1];
    const float tempi = wr * c[1] + wi * c[0];
    c[0] = a[0] - tempr;
    c[1] = a[1] - tempi;
    a[0] += tempr;
    a[1] += tempi;
}

typedef float v4f __attribute__((vector_size(16)));

inline v4f load4(const float *p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float *p, v4f v) { std::memcpy(p, &v, sizeof v); }

// Two butterflies at once on registers holding two points each. With
// c = (cr0, ci0, cr1, ci1), wr = (wr0, wr0, wr1, wr1) and
// wi = (-wi0, wi0, -wi1, wi1):
//   wr*c + wi*swap(c) = (wr0*cr0 + (-wi0)*ci0, wr0*ci0 + wi0*cr0, ...),
// and x + (-y)*z is exactly x - y*z in IEEE arithmetic, so each lane holds
// the scalar butterfly's tempr / tempi, and a, c get a + t, a - t.
inline void butterfly2(v4f &a, v4f &c, v4f wr, v4f wi) {
    const v4f cs = __builtin_shufflevector(c, c, 1, 0, 3, 2);
    const v4f t = wr * c + wi * cs;
    c = a - t;
    a = a + t;
}

// Stages of half-length 1 and 2 together, on each group of four points.
void first_two_stages(float *d, size_t n, const Plan &p) {
    const float wr = p.twr[0], wi = p.twi[1];
    const v4f wr1 = {wr, wr, wr, wr};
    const v4f wi1 = {-wi, wi, -wi, wi};
    const v4f wr2 = load4(p.twr.data() + 2);
    const v4f wi2 = load4(p.twi.data() + 2);
    for (size_t k = 0; k < 2 * n; k += 8) {
        const v4f v01 = load4(d + k);
        const v4f v23 = load4(d + k + 4);
        // Half-length 1: pairs (0, 1) and (2, 3).
        v4f a = __builtin_shufflevector(v01, v23, 0, 1, 4, 5);  // points 0, 2
        v4f c = __builtin_shufflevector(v01, v23, 2, 3, 6, 7);  // points 1, 3
        butterfly2(a, c, wr1, wi1);
        // Half-length 2: pairs (0, 2) and (1, 3).
        v4f lo = __builtin_shufflevector(a, c, 0, 1, 4, 5);  // points 0, 1
        v4f hi = __builtin_shufflevector(a, c, 2, 3, 6, 7);  // points 2, 3
        butterfly2(lo, hi, wr2, wi2);
        store4(d + k, lo);
        store4(d + k + 4, hi);
    }
}

// Stages of half-length h and 2h together (h >= 2): each block of 4h points
// is visited once, two points at a time from each quarter.
void two_stages(float *d, size_t n, size_t h, const Plan &p) {
    const float *wr1 = p.twr.data() + 2 * (h - 1);
    const float *wi1 = p.twi.data() + 2 * (h - 1);
    const float *wr2 = p.twr.data() + 2 * (2 * h - 1);
    const float *wi2 = p.twi.data() + 2 * (2 * h - 1);
    const size_t q = 2 * h;  // floats in a quarter block
    for (size_t b = 0; b < 2 * n; b += 4 * q) {
        float *x = d + b;
        for (size_t m = 0; m < q; m += 4) {
            v4f A = load4(x + m);
            v4f B = load4(x + m + q);
            v4f C = load4(x + m + 2 * q);
            v4f D = load4(x + m + 3 * q);
            const v4f r1 = load4(wr1 + m), i1 = load4(wi1 + m);
            butterfly2(A, B, r1, i1);
            butterfly2(C, D, r1, i1);
            butterfly2(A, C, load4(wr2 + m), load4(wi2 + m));
            butterfly2(B, D, load4(wr2 + m + q), load4(wi2 + m + q));
            store4(x + m, A);
            store4(x + m + q, B);
            store4(x + m + 2 * q, C);
            store4(x + m + 3 * q, D);
        }
    }
}

// A single stage of half-length h >= 2.
void one_stage(float *d, size_t n, size_t h, const Plan &p) {
    const float *wr = p.twr.data() + 2 * (h - 1);
    const float *wi = p.twi.data() + 2 * (h - 1);
    const size_t q = 2 * h;
    for (size_t b = 0; b < 2 * n; b += 2 * q) {
        float *x = d + b;
        for (size_t m = 0; m < q; m += 4) {
            v4f A = load4(x + m);
            v4f B = load4(x + m + q);
            butterfly2(A, B, load4(wr + m), load4(wi + m));
            store4(x + m, A);
            store4(x + m + q, B);
        }
    }
}

inline void swap_points(float *d, size_t i, size_t j, size_t len) {
    float *a = d + 2 * i;
    float *b = d + 2 * j;
    for (size_t q = 0; q < 2 * len; ++q) std::swap(a[q], b[q]);
}

// One contiguous line of n points. Every stage of the direct loop is done,
// in order, with the same butterflies; stages are merged in pairs only where
// a block of the later stage contains whole blocks of the earlier one.
void line_transform(float *d, const Plan &p) {
    const size_t n = p.n;
    const std::uint32_t *sw = p.swaps.data();
    const size_t nsw = p.swaps.size();
    for (size_t s = 0; s < nsw; s += 2) {
        float *a = d + 2 * size_t(sw[s]);
        float *b = d + 2 * size_t(sw[s + 1]);
        const float ar = a[0], ai = a[1];
        a[0] = b[0];
        a[1] = b[1];
        b[0] = ar;
        b[1] = ai;
    }
    if (n < 2) return;
    if (n == 2) {
        butterfly(d, d + 2, p.twr[0], p.twi[1]);
        return;
    }
    first_two_stages(d, n, p);
    size_t h = 4;
    for (; 2 * h < n; h *= 4) two_stages(d, n, h, p);
    if (h < n) one_stage(d, n, h, p);
}

// One dimension of length p.n with nprev points per step along it (nprev > 1)
// and nrem independent slabs.
void strided_dimension(float *d, const Plan &p, size_t nprev, size_t nrem) {
    const size_t n = p.n;
    const size_t slab = n * nprev;  // points per slab
    for (size_t r = 0; r < nrem; ++r) {
        float *base = d + 2 * r * slab;
        for (size_t s = 0; s < p.swaps.size(); s += 2)
            swap_points(base, p.swaps[s] * nprev, p.swaps[s + 1] * nprev, nprev);
    }
    // nprev is a power of two above 1, hence even: the run of nprev points
    // sharing a twiddle goes two points at a time.
    for (size_t h = 1; h < n; h <<= 1) {
        const float *twr = p.twr.data() + 2 * (h - 1);
        const float *twi = p.twi.data() + 2 * (h - 1);
        for (size_t r = 0; r < nrem; ++r) {
            float *base = d + 2 * r * slab;
            for (size_t b = 0; b < n; b += 2 * h) {
                for (size_t m = 0; m < h; ++m) {
                    const float wr = twr[2 * m], wi = twi[2 * m + 1];
                    const v4f vr = {wr, wr, wr, wr};
                    const v4f vi = {-wi, wi, -wi, wi};
                    float *a = base + 2 * (b + m) * nprev;
                    float *c = a + 2 * h * nprev;
                    for (size_t q = 0; q < 2 * nprev; q += 4) {
                        v4f A = load4(a + q);
                        v4f C = load4(c + q);
                        butterfly2(A, C, vr, vi);
                        store4(a + q, A);
                        store4(c + q, C);
                    }
                }
            }
        }
    }
}

template <class Real>
void cached_core(float *d0, const int *nn0, int ndim, int isign) {
    std::vector<size_t> dims;
    size_t ntot = 0;
    if (!dimensions(nn0, ndim, dims, ntot)) return;
    size_t nprev = 1;
    for (int idim = ndim - 1; idim >= 0; --idim) {
        const size_t n = dims[static_cast<size_t>(idim)];
        const size_t nrem = ntot / (n * nprev);
        const Plan *p = plan_for<Real>(n, isign);
        if (!p) {
            direct_dimension<Real>(d0, n, nprev, nrem, isign);
        } else if (nprev == 1) {
            for (size_t r = 0; r < nrem; ++r) line_transform(d0 + 2 * r * n, *p);
        } else {
            strided_dimension(d0, *p, nprev, nrem);
        }
        nprev *= n;
    }
}

// Fast path for the common one-dimensional call.
template <class Real>
void cached_1d(float *d0, int n, int isign) {
    if (!valid_size(n)) return;
    if (const Plan *p = plan_for<Real>(static_cast<size_t>(n), isign))
        line_transform(d0, *p);
    else
        direct_dimension<Real>(d0, static_cast<size_t>(n), 1, 1, isign);
}

}  // namespace

// Public 1-based entries: data[1] and nn[1] are the first elements.

void fourn(float data[], const int nn[], int ndim, int isign) {
    if (ndim == 1)
        cached_1d<float>(data + 1, nn[1], isign);
    else
        cached_core<float>(data + 1, nn + 1, ndim, isign);
}

void fourn_d(float data[], const int nn[], int ndim, int isign) {
    if (ndim == 1)
        cached_1d<double>(data + 1, nn[1], isign);
    else
        cached_core<double>(data + 1, nn + 1, ndim, isign);
}

void fourn_direct(float data[], const int nn[], int ndim, int isign) {
    direct_core<float>(data + 1, nn + 1, ndim, isign);
}

void fourn_d_direct(float data[], const int nn[], int ndim, int isign) {
    direct_core<double>(data + 1, nn + 1, ndim, isign);
}

void fft_centered(float *buf, int n, int isign, FournPrecision p) {
    if (n < 1) return;
    shiftc(buf, &n, 1);
    if (p == FournPrecision::Double)
        cached_1d<double>(buf, n, isign);
    else
        cached_1d<float>(buf, n, isign);
    shiftc(buf, &n, 1);
}
