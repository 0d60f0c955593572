/* convertapbout: turns acquisition-bus output codes into a block of transfer
 * groups.
 *
 * Input codes: 0xA000 | address (12 bits) selects the bus address, 0xB000 |
 * byte writes the byte there, 0x9000 | byte adds 1 to the address and then
 * writes. Output: a timing word (32, or 72 when a group starts in
 * 0x940-0x95F or 0xC50-0xC5F), then per group a header word (the byte count,
 * + 0x1000 when more codes follow), a start-address word (address + 0x1000,
 * + 0x2000 for an incrementing group) and the bytes two to a word, first in
 * the high half. */
#ifndef ACQIPC_CONVERTAPBOUT_H
#define ACQIPC_CONVERTAPBOUT_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

/* Converts count codes from in into out, which must hold 3 * count + 1 words
 * (the most any input needs). Returns the number of words written, the
 * timing word included, or -1 for a code that cannot start a group (after
 * "convert: apbout - unidentified code: 0x%x\n" on standard output). */
ACQIPC_API int gen_apbcout(unsigned short *out, const unsigned short *in, short count);

ACQIPC_END_DECLS

#endif
