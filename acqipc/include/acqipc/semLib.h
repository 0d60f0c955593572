/* semLib: counting semaphores on System V semaphore sets with a count of
 * attached processes, so that the last process to close a set removes it.
 *
 * A set has three semaphores: 0 is the one semTake/semGive work on, 1 counts
 * attached processes down from 20000, 2 serialises create, open and close.
 * Every operation carries the undo flag, so a process that dies gives back
 * what it took and is detached. Created sets are recorded in
 * "/tmp/IPC_V_SEM_DBM" (50-byte records "pid semid\n" padded with zero
 * bytes); semClean prunes records of sets that no longer exist.
 * All signals are blocked inside every call. A key of 0 or -1 is invalid.
 * The caller that creates or opens a set owns one attach and ends it with
 * semClose. */
#ifndef ACQIPC_SEMLIB_H
#define ACQIPC_SEMLIB_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

/* Creates the set for key (or attaches to an existing one); value is the
 * initial value of semaphore 0 of a new set. Returns the set id, or -1. */
ACQIPC_API int semCreate(int key, int value);
/* Attaches to the set for key, creating it with value when there is none.
 * Returns the set id, or -1. */
ACQIPC_API int semOpen(int key, int value);
/* Blocks until semaphore 0 is positive and decrements it. Returns id, or -1. */
ACQIPC_API int semTake(int id);
/* Increments semaphore 0. Returns id, or -1. */
ACQIPC_API int semGive(int id);
/* Detaches; the last process to close removes the set. Returns id, or -1. */
ACQIPC_API int semClose(int id);
/* Removes the set (a set already gone is not an error). Returns id, or -1. */
ACQIPC_API int semDelete(int id);
/* Appends a record for id to the record file. Returns id. */
ACQIPC_API int semDbmAdd(int id);
/* Keeps only the records of sets that still exist. Returns any, or -1 when
 * the record file cannot be opened. */
ACQIPC_API int semClean(int any);

ACQIPC_END_DECLS

#endif
