// gen_apbcout on arbitrary code lists: it reads no code beyond the count,
// writes no word beyond the documented bound (3 * count + 1), and what it
// writes is a well-formed block: a timing word, then groups whose header
// counts and "more follows" marks agree with the returned length.
#include <acqipc/convertapbout.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The converter reports bad codes on standard output; libFuzzer reports on
// standard error, so the millions of code reports go nowhere.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // At most 2000 codes, so that no group holds 4096 bytes or more and the
  // byte count stays clear of the "more follows" bit.
  const size_t n = size / 2 > 2000 ? 2000 : size / 2;
  // Exactly n codes on the heap: a read beyond them is caught by ASan.
  auto *in = static_cast<unsigned short *>(malloc((n ? n : 1) * sizeof(unsigned short)));
  for (size_t i = 0; i < n; i++)
    in[i] = static_cast<unsigned short>(data[2 * i] << 8 | data[2 * i + 1]);
  const size_t bound = 3 * n + 1;
  std::vector<unsigned short> out(bound + 8, 0xBEEF);
  int w = gen_apbcout(out.data(), in, static_cast<short>(n));
  free(in);
  for (size_t i = bound; i < out.size(); i++)
    if (out[i] != 0xBEEF) abort();
  if (w == -1) return 0;
  if (w < 1 || static_cast<size_t>(w) > bound) abort();
  if (out[0] != 32 && out[0] != 72) abort();
  if (w == 1) {
    if (n > 0) abort();  // codes give at least one group or an error
    return 0;
  }
  size_t pos = 1, bytes = 0;
  bool more = true;
  while (pos < static_cast<size_t>(w)) {
    if (!more) abort();  // a group after the last
    const unsigned count = out[pos] & 0x0FFF;
    more = (out[pos] & 0x1000) != 0;
    if (count == 0 || (out[pos] & 0xE000) != 0) abort();
    if ((out[pos + 1] & 0xD000) != 0x1000) abort();  // address + 0x1000 (+ 0x2000)
    bytes += count;
    pos += 2 + (count + 1) / 2;
    if (count % 2 == 1 && (out[pos - 1] & 0xFF) != 0) abort();  // odd byte: low half 0
  }
  if (pos != static_cast<size_t>(w) || more || bytes > n) abort();
  return 0;
}
