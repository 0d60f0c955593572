// In-place multi-dimensional complex FFT: radix 2, decimation in time,
// bit-reversal reordering, twiddles from the trigonometric recurrence.
//
// Conventions shared by all entry points below:
//  * data holds interleaved complex values (re, im) in single precision.
//    The 1-based entries expect the address one float before the first
//    value, so data[1] is the real part of the first point; nn is 1-based
//    too. The array is row-major: nn[ndim] is the size of the fastest-varying
//    (contiguous) dimension, nn[1] that of the slowest. Dimensions are
//    transformed from the last to the first.
//  * Every size must be a power of two; a call with any other size (or with
//    ndim < 1) returns without touching the data. The total number of
//    complex points is nn[1] * ... * nn[ndim].
//  * isign = +1 computes X[k] = sum_j x[j] exp(+2 pi i jk/N),
//    isign = -1 the same with exp(-2 pi i jk/N).
//  * No normalisation: a forward then an inverse transform multiplies the
//    data by the total number of points.
//
// fourn / fourn_d differ only in the precision of the twiddle recurrence
// (float and double variables respectively); the butterflies are single
// precision in both. The *_direct variants are the plain loop nest; fourn and
// fourn_d keep per-size tables (bit-reversal swaps and the recurrence output)
// and give results bit-identical to their direct counterparts.
#pragma once

void fourn(float data[], const int nn[], int ndim, int isign);
void fourn_d(float data[], const int nn[], int ndim, int isign);
void fourn_direct(float data[], const int nn[], int ndim, int isign);
void fourn_d_direct(float data[], const int nn[], int ndim, int isign);

enum class FournPrecision { Single, Double };

// 0-based convenience for a 1-D buffer of n interleaved complex points:
// shiftc, transform, shiftc. The centre point n/2 is treated as the origin
// both in the input and in the output.
void fft_centered(float *buf, int n, int isign, FournPrecision p);
