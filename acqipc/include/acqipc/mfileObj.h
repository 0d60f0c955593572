/* mfileObj: a file mapped into memory (shared mapping), sized on open and
 * cut to its real length on close. The caller owns the object that mOpen
 * returns and releases it with mClose. */
#ifndef ACQIPC_MFILEOBJ_H
#define ACQIPC_MFILEOBJ_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

typedef struct acqipc_mfile *MFILE_ID;

/* Opens path with flags (open(2) flags; read-only maps the whole file) and
 * maps it shared. A writable open maps size bytes rounded up to the page
 * size, growing the file to the mapped length; size 0 maps as much as the
 * file-size limit allows. Returns the object, or null after a message on
 * standard error. When the real user is the superuser the file is opened
 * with effective user 0. */
ACQIPC_API MFILE_ID mOpen(const char *path, unsigned size, int flags);
/* Unmaps and frees; a writable file whose required length was set (see
 * mfileSetNewSize) is cut to that length. Returns 0, or -1 for a null
 * object, one without a path, or a file that could not be resized. */
ACQIPC_API int mClose(MFILE_ID o);
/* madvise over the whole mapping; -1 for a null object. */
ACQIPC_API int mAdvise(MFILE_ID o, int advice);
/* Prints the object on standard error. */
ACQIPC_API void mShow(MFILE_ID o);

/* Accessors of the object. */
ACQIPC_API void *mfileAddr(MFILE_ID o);         /* start of the mapping */
ACQIPC_API unsigned mfileMapLen(MFILE_ID o);    /* mapped length, a page multiple */
ACQIPC_API unsigned mfileOpenSize(MFILE_ID o);  /* file size at open */
/* The length the file must have after mClose (0: leave it as mapped). */
ACQIPC_API void mfileSetNewSize(MFILE_ID o, unsigned size);

ACQIPC_END_DECLS

#endif
