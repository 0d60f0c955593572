/* shrMLib: a named shared-memory region, a mapped file plus (for most keys)
 * a semaphore set that guards it. Key 24484 maps the file read-only and key
 * 24485 read+write, both without a semaphore; any other key uses the set of
 * key + 342500000. The caller owns the object and releases it with
 * shrmRelease. */
#ifndef ACQIPC_SHRMLIB_H
#define ACQIPC_SHRMLIB_H

#include <acqipc/acqipcApi.h>
#include <acqipc/mfileObj.h>

ACQIPC_BEGIN_DECLS

typedef struct acqipc_shrmem *SHR_MEM_ID;

/* Maps path (size bytes; the file is cut back to exactly size bytes when a
 * writable region is released) and opens its semaphore. A read-only file
 * shorter than size is refused. Returns the object, or null after a message
 * on standard error. */
ACQIPC_API SHR_MEM_ID shrmCreate(const char *path, int key, unsigned size);
/* Unmaps, detaches the semaphore and frees. A null object is ignored. */
ACQIPC_API void shrmRelease(SHR_MEM_ID o);
/* Start address of the region. */
ACQIPC_API void *shrmAddr(SHR_MEM_ID o);
/* Take / give the region's semaphore. Returns the set id, 0 for a region
 * without a semaphore, -1 on failure. */
ACQIPC_API int shrmTake(SHR_MEM_ID o);
ACQIPC_API int shrmGive(SHR_MEM_ID o);
/* Prints the mapped file (mShow). */
ACQIPC_API void shrmShow(SHR_MEM_ID o);

ACQIPC_END_DECLS

#endif
