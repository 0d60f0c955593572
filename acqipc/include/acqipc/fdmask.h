/* fdmask: two queries over a 1024-bit descriptor mask (32 words of 32 bits;
 * descriptor d is bit d % 32 of word d / 32, bit 0 the least significant). */
#ifndef ACQIPC_FDMASK_H
#define ACQIPC_FDMASK_H

#include <stdint.h>

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

/* 131071 (0x1FFFF) when no bit is set, else 0. */
ACQIPC_API int is_fdmask_clear(const uint32_t mask[32]);
/* The highest set descriptor + 1, or 0 when none is set. */
ACQIPC_API int find_maxfd(const uint32_t mask[32]);

ACQIPC_END_DECLS

#endif
