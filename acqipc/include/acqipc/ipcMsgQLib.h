/* ipcMsgQLib: a thin object over one System V message queue, with a bounded
 * message size and priority-ordered receive.
 *
 * A queue object is made by msgQCreate and owned by the caller, who releases
 * it with msgQClose (the queue stays in the system) or msgQDelete (the queue
 * is removed). Messages carry a type from 1 upward; a receive takes the
 * first message of the lowest type that is 500 or less, so smaller types are
 * higher priorities and types above 500 are never received here.
 *
 * Wait modes: 0 does not wait (a send to a full queue or a receive from an
 * empty one fails at once, without a message); -1 waits, and a receive cuts
 * a message longer than the buffer; any other value waits, and a receive of
 * an oversized message fails. Interrupted waits are resumed.
 */
#ifndef ACQIPC_IPCMSGQLIB_H
#define ACQIPC_IPCMSGQLIB_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

typedef struct ipc_msg_q_obj *MSG_Q_ID;

/* The largest message type a receive takes. */
#define MSGQ_MAX_TYPE 500

/* Gets or creates the queue of key (0 and -1 are invalid) for messages of
 * at most size bytes (1 .. 65536). Null on failure, with a message. */
ACQIPC_API MSG_Q_ID msgQCreate(int key, int size);

/* Sends len bytes (at most the object's size) with the given type (> 0).
 * 0, or -1. */
ACQIPC_API int msgQSend(MSG_Q_ID q, const char *msg, int len, int wait, int type);

/* Receives into buf, which holds len + 1 bytes: at most len bytes (and at
 * most the object's size) are copied and a zero byte follows them. Returns
 * the number of bytes received (before any cut), or -1. */
ACQIPC_API int msgQReceive(MSG_Q_ID q, char *buf, int len, int wait);

/* Messages waiting in the queue, or -1. */
ACQIPC_API int msgQNumMsgs(MSG_Q_ID q);

/* Frees the object; the queue and its messages stay. Null is ignored. */
ACQIPC_API void msgQClose(MSG_Q_ID q);

/* Removes the queue from the system and frees the object. Null is ignored. */
ACQIPC_API void msgQDelete(MSG_Q_ID q);

/* Prints the queue's status on standard output. */
ACQIPC_API void msgQShow(MSG_Q_ID q);

ACQIPC_END_DECLS

#endif
