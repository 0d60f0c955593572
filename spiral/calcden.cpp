// Density compensation of one interleave: the length of each step across
// the radius, normalised to the largest.
#include "spiral/spirecon.h"

#include <cmath>

void calcden(int n, const float *Kx, const float *Ky, float *Dens)
{
    if (n < 1)
        return;
    Dens[0] = 0;
    float dmax = 0;
    for (int i = 1; i < n; i++) {
        const float dkx = Kx[i] - Kx[i - 1];
        const float dky = Ky[i] - Ky[i - 1];
        if (dky == 0 || Ky[i - 1] == 0) {
            Dens[i] = 0;
            continue;
        }
        Dens[i] = std::hypot(dkx, dky) *
                  std::fabs(std::sin(std::atan2(dky, dkx) - std::atan2(Ky[i - 1], Kx[i - 1])));
        if (Dens[i] > dmax)
            dmax = Dens[i];
    }
    if (dmax > 0)
        for (int i = 0; i < n; i++)
            Dens[i] /= dmax;
}
