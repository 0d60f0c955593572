/* ipcKeyDbm: a table in shared memory that maps identifier strings to
 * generated System V keys, owner process ids and paths, so that cooperating
 * processes find each other's resources.
 *
 * The region holds n entries of 532 bytes, stored big-endian; ipcKeyGet
 * hands an entry out in the host's order as IPC_KEY_ENTRY. Identifiers and
 * paths are cut to 255 characters. Every call first refreshes the entries'
 * active flags from their owners' liveness.
 *
 * ipcKeyDbmCreate makes the object, owned by the caller, who releases it
 * with ipcKeyDbmClose (the region file stays).
 */
#ifndef ACQIPC_IPCKEYDBM_H
#define ACQIPC_IPCKEYDBM_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

#define IPC_KEY_ID_LEN 256
#define IPC_KEY_PATH_LEN 256

/* One entry, 532 bytes, in the host's byte order. */
typedef struct ipc_key_entry {
    char idstr[IPC_KEY_ID_LEN]; /* identifier, zero-terminated */
    int pid;                    /* owner process id, 0 = entry free */
    int ipcKey;                 /* generated key */
    int active;                 /* owner alive at the last check */
    int async;                  /* asynchronous flag */
    int value;                  /* caller's value */
    char path[IPC_KEY_PATH_LEN]; /* path, zero-terminated */
} IPC_KEY_ENTRY;

typedef struct ipc_key_dbm_obj *KEY_DBM_ID;

/* Attaches the region of n entries in file path with shared-memory key
 * key (the region is cleared when the file was empty). Null on failure. */
ACQIPC_API KEY_DBM_ID ipcKeyDbmCreate(const char *path, int key, int n);

/* Detaches and frees. Null is ignored. */
ACQIPC_API void ipcKeyDbmClose(KEY_DBM_ID db);

/* Copies the entry of identifier id to *entry: 0, or -1 when none. */
ACQIPC_API int ipcKeyGet(KEY_DBM_ID db, const char *id, IPC_KEY_ENTRY *entry);

/* Stores id with value, owner pid and a key made from the database's path:
 * with keyid as the path-to-key id when keyid >= 0, else a random one that
 * differs from the key of every live entry. path may be null. 0, or -1 when
 * no slot is free. */
ACQIPC_API int ipcKeySet(KEY_DBM_ID db, const char *id, int value, int pid, int keyid,
                         const char *path);

/* Clears the entry of id (and every entry without owner). 0, or -1. */
ACQIPC_API int ipcKeyClear(KEY_DBM_ID db, const char *id);

/* Sets the asynchronous flag of id's entry (or of the first free one).
 * 0, or -1. */
ACQIPC_API int ipcKeySetAsync(KEY_DBM_ID db, const char *id);

/* Prints the region and every entry on standard output. */
ACQIPC_API void ipcKeyDbmShow(KEY_DBM_ID db);

ACQIPC_END_DECLS

#endif
