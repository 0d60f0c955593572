/* hhashLib: an open-addressing hash table (linear probing) that maps keys to
 * reference values. Keys are usually pointers to strings; the table never
 * copies or frees them, so they must outlive their entries. The caller owns
 * the table that hashCreate returns and releases it with hashDelete. */
#ifndef ACQIPC_HHASHLIB_H
#define ACQIPC_HHASHLIB_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

typedef struct acqipc_hash_table *HASH_ID;

/* A table of size slots (size > 0). hash (default: the string hash below)
 * must return a slot index below its size argument; cmp (default: string
 * equality) returns non-zero when the keys are equal. id names the table,
 * default "Hash Table N" with N counting such tables. Null on failure. */
ACQIPC_API HASH_ID hashCreate(int size, unsigned long (*hash)(const char *key, unsigned long size),
                              int (*cmp)(const char *a, const char *b), const char *id);
/* Frees the identifier, the slots and the table (not the keys). */
ACQIPC_API void hashDelete(HASH_ID t);
/* Adds key (not null) with value. 0, or -1 when the table is full or the
 * hash is out of range (after a message on standard error). */
ACQIPC_API int hashPut(HASH_ID t, const char *key, long value);
/* The value stored for key, or -1 when absent. */
ACQIPC_API long hashGet(HASH_ID t, const char *key);
/* Removes the entry for key and keeps every other key reachable. 0, or -1
 * when absent. */
ACQIPC_API int hashRemove(HASH_ID t, const char *key);
/* Prints the statistics on standard output; with level > 0 also every
 * occupied slot (on standard error). */
ACQIPC_API void hashShow(HASH_ID t, int level);

/* The default functions: h = 1; per character c (signed), h = ((h ? h : 1) *
 * (c % 26 + 1)) % size, the result brought into 0..size-1 (adding size to a
 * negative one);
 * and string equality (non-zero when equal). */
ACQIPC_API unsigned long hashStrFunc(const char *key, unsigned long size);
ACQIPC_API int hashStrCmp(const char *a, const char *b);

ACQIPC_END_DECLS

#endif
