// convertapbout: acquisition-bus output codes to transfer groups.
#include <acqipc/convertapbout.h>

#include <cstdio>

namespace {

constexpr unsigned kKindMask = 0xF000;
constexpr unsigned kAddress = 0xA000;
constexpr unsigned kPlainWrite = 0xB000;
constexpr unsigned kIncrWrite = 0x9000;

unsigned kindOf(unsigned short code) { return code & kKindMask; }
bool isWrite(unsigned short code) {
  return kindOf(code) == kPlainWrite || kindOf(code) == kIncrWrite;
}
bool slowAddress(unsigned a) {
  return (a >= 0x940 && a <= 0x95F) || (a >= 0xC50 && a <= 0xC5F);
}

}  // namespace

extern "C" {

int gen_apbcout(unsigned short *out, const unsigned short *in, short count) {
  const int n = count;
  int i = 0;
  int w = 0;
  unsigned addr = 0;  // the 12-bit bus address register
  out[w++] = 32;
  while (i < n) {
    const unsigned short code = in[i];
    if (kindOf(code) == kAddress && i + 1 < n && isWrite(in[i + 1])) {
      addr = code & 0x0FFF;
      i++;
    } else if (!isWrite(code)) {
      printf("convert: apbout - unidentified code: 0x%x\n",
             static_cast<unsigned>(static_cast<int>(static_cast<short>(code))));
      return -1;
    }
    if (slowAddress(addr)) out[0] = 72;

    const unsigned short first = in[i++];
    if (kindOf(first) == kIncrWrite) addr = (addr + 1) & 0x0FFF;
    const unsigned start = addr;
    // A group that starts on a slow device after the increment needs the
    // slow timing as well.
    if (slowAddress(start)) out[0] = 72;
    const bool incrementing = i < n && kindOf(in[i]) == kIncrWrite;
    const unsigned follow = incrementing ? kIncrWrite : kPlainWrite;

    // Header and address words are filled in once the bytes are counted.
    const int header = w;
    w += 2;
    unsigned bytes = 1;
    out[w] = static_cast<unsigned short>((first & 0xFF) << 8);
    while (i < n && kindOf(in[i]) == follow) {
      if (incrementing) addr = (addr + 1) & 0x0FFF;
      const unsigned byte = in[i++] & 0xFF;
      if (bytes % 2 == 0)
        out[w] = static_cast<unsigned short>(byte << 8);
      else
        out[w++] |= static_cast<unsigned short>(byte);
      bytes++;
    }
    if (bytes % 2 == 1) w++;  // the odd last byte's word, low half 0
    out[header] = static_cast<unsigned short>(bytes + (i < n ? 0x1000 : 0));
    out[header + 1] = static_cast<unsigned short>(start + 0x1000 + (incrementing ? 0x2000 : 0));
  }
  return w;
}

}  // extern "C"
