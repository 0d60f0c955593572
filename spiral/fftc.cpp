// Centred complex FFT of strided single-precision data, through a
// double-precision radix-2 transform.
#include "spiral/spirecon.h"

#include <cmath>
#include <utility>

// In-place radix-2 complex FFT of nn interleaved pairs, nn a power of two: bit-reversal
// reordering, then butterflies of doubling span. isign picks the exponent sign; no scaling.
void four1(double *data, unsigned long nn, int isign)
{
    // Indices below follow the 1-based description: element k is data[k - 1].
    const unsigned long n = nn << 1;
    unsigned long j = 1;
    for (unsigned long i = 1; i < n; i += 2) {
        if (j > i) {
            std::swap(data[j - 1], data[i - 1]);
            std::swap(data[j], data[i]);
        }
        unsigned long m = nn;
        // Bit-reversed increment of j, carrying from the top bit down.
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    unsigned long mmax = 2;
    while (n > mmax) {
        const unsigned long istep = mmax << 1;
        const double theta = 6.28318530717959 / (isign * static_cast<double>(mmax));
        double wtemp = std::sin(0.5 * theta);
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (unsigned long m = 1; m < mmax; m += 2) {
            for (unsigned long i = m; i <= n; i += istep) {
                const unsigned long k = i + mmax;
                const double tempr = wr * data[k - 1] - wi * data[k];
                const double tempi = wr * data[k] + wi * data[k - 1];
                data[k - 1] = data[i - 1] - tempr;
                data[k] = data[i] - tempi;
                data[i - 1] += tempr;
                data[i] += tempi;
            }
            // Trigonometric recurrence advancing the twiddle factor by theta without calling sin
            // or cos each step.
            wr = (wtemp = wr) * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
        mmax = istep;
    }
}

// Centred transform: element k moves to (k + n/2) mod n before four1 and back after, so index n/2
// holds zero frequency (n 4: 0 to 2). stride counts floats between complex elements; n of 1 or
// less returns unchanged.
void fftc(float *data, int n, int stride, int isign, std::vector<double> &work)
{
    if (n <= 1)
        return;
    work.resize(2 * static_cast<size_t>(n));
    const int h = n / 2;
    for (int k = 0; k < n; k++) {
        const int to = (k + h) % n;
        const size_t from = static_cast<size_t>(k) * static_cast<size_t>(stride);
        work[2 * to] = data[from];
        work[2 * to + 1] = data[from + 1];
    }
    four1(work.data(), static_cast<unsigned long>(n), isign);
    for (int k = 0; k < n; k++) {
        const int to = (k + h) % n;
        const size_t at = static_cast<size_t>(to) * static_cast<size_t>(stride);
        data[at] = static_cast<float>(work[2 * k]);
        data[at + 1] = static_cast<float>(work[2 * k + 1]);
    }
}
