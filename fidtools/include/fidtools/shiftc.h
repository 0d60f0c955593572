// Circular shift of a multi-dimensional complex array by floor(n/2) in every
// dimension, moving the origin to the centre (and back, for even sizes).
#pragma once

// data: interleaved complex values, 0-based; dims[0] is the fastest-varying
// dimension. A point with index k along a dimension of size n moves to
// (k + n/2) % n. Always returns 0.
int shiftc(float *data, const int *dims, int ndim);
