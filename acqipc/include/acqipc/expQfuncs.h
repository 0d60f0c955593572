/* expQfuncs: the experiment queues in shared memory.
 *
 * The pending queues (two, queue 0 before queue 1) live in "/tmp/ExpQs"
 * (key 101, 51208 bytes, 50 entries each); the active queue in
 * "/tmp/ExpActiveQ" (key 201, 2584 bytes, 5 entries). An entry is an
 * identifier and an information string whose first two blank-separated
 * words are the experiment number and the user name; both are cut to 255
 * characters. Identifier and information buffers handed to these calls hold
 * 256 bytes.
 *
 * A process attaches with initExpQs / initActiveExpQ (the set-up process
 * with the clear flag) and detaches with expQRelease / activeExpQRelease;
 * the region files stay. Writes hold the region's semaphore and every
 * operation blocks the alarm, poll, child, quit, pipe, terminate and user
 * signals while it runs. A count word found out of range is taken as an
 * empty (below 0) or full queue, with a message.
 */
#ifndef ACQIPC_EXPQFUNCS_H
#define ACQIPC_EXPQFUNCS_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

#define EXPQ_STR_LEN 256

ACQIPC_API int getTotalQsize(void);
ACQIPC_API int initExpQs(int clear);
ACQIPC_API int expQaddToTail(int q, const char *id, const char *info);
ACQIPC_API int expQaddToHead(int q, const char *id, const char *info);
/* The head of the first non-empty queue: its index and identifier. */
ACQIPC_API int expQget(int *q, char *id);
/* 1 found, 0 not found, -1 all queues empty or not attached. */
ACQIPC_API int expQsearch(const char *user, const char *num, int *q, char *id);
/* Information string of position pos (from 1, queue 0 then queue 1). */
ACQIPC_API int expQgetinfo(int pos, char *info);
ACQIPC_API int expQentries(void);
ACQIPC_API int expQdelete(int q, const char *id);
ACQIPC_API int expQclean(int any);
ACQIPC_API void expQRelease(void);
ACQIPC_API int expQshow(void);

ACQIPC_API int initActiveExpQ(int clear);
/* The index of the new entry, or -1 (also when all 5 entries are taken). */
ACQIPC_API int activeExpQadd(int pri, const char *id, const char *info);
ACQIPC_API int activeExpQget(int *pri, char *id);
ACQIPC_API int activeExpQentries(void);
ACQIPC_API int activeExpQdelete(const char *id);
ACQIPC_API int activeExpQclean(void);
ACQIPC_API void activeExpQRelease(void);
ACQIPC_API int activeExpQshow(void);

ACQIPC_END_DECLS

#endif
