// fdmask: queries over a 1024-bit descriptor mask as used with select.
// Descriptor d is bit (d mod 32) of word d / 32, bit 0 the least significant.
#include <acqipc/fdmask.h>

extern "C" {

int is_fdmask_clear(const uint32_t mask[32]) {
  for (int w = 0; w < 32; w++)
    if (mask[w] != 0) return 0;
  return 0x1FFFF;
}

int find_maxfd(const uint32_t mask[32]) {
  for (int w = 31; w >= 0; w--) {
    if (mask[w] == 0) continue;
    for (int b = 31; b >= 0; b--)
      if (mask[w] & (UINT32_C(1) << b)) return 32 * w + b + 1;
  }
  return 0;
}

}  // extern "C"
