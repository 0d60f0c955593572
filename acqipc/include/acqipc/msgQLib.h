/* msgQLib: the named message queues of the acquisition processes.
 *
 * A fixed table maps each process name ("Qalpha" ... "Qhotel") to a queue
 * key and a message size. The receiving process creates its queue with
 * createMsgQ, which records its process id in the shared process-information
 * region "/tmp/IPC_Proc_Info"; senders open it by name with openMsgQ and
 * send with sendMsgQ, which first checks that the receiver is alive and,
 * when the receiver asked for it, sends it the user-1 signal after each
 * message.
 *
 * A receiver that does not block in recvMsgQ learns of messages through
 * setMsgQAsync: its handler then runs from the process's own flow, outside
 * the signal handler, when the process dispatches the asynchronous handlers
 * (asyncDispatch or asyncWait, see acqipc/asynchandler.h). The handler
 * should drain the queue (recvMsgQ with wait mode 0 until -1), since several
 * signals may have been delivered before it runs.
 *
 * Objects are owned by the caller: closeMsgQ frees one and keeps the queue,
 * deleteMsgQ frees it and removes the queue.
 */
#ifndef ACQIPC_MSGQLIB_H
#define ACQIPC_MSGQLIB_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

typedef struct msg_q_obj *NAMED_Q_ID;

/* Receiver side: name must be one of the table; key and size are not used
 * (they come from the table). Messages left from an earlier run are drained
 * with a logged count. Null on failure. */
ACQIPC_API NAMED_Q_ID createMsgQ(const char *name, int key, int size);

/* Sender side. Null on failure. */
ACQIPC_API NAMED_Q_ID openMsgQ(const char *name);

/* 0, or -1: also, with nothing logged, when the receiver is not running.
 * Note the order: type before wait mode. */
ACQIPC_API int sendMsgQ(NAMED_Q_ID q, const char *msg, int len, int type, int wait);

/* As msgQReceive; -1 with errno EINVAL for a null object. */
ACQIPC_API int recvMsgQ(NAMED_Q_ID q, char *buf, int len, int wait);

/* As msgQNumMsgs; -1 with errno EINVAL for a null object. */
ACQIPC_API int msgesInMsgQ(NAMED_Q_ID q);

/* Registers handler for the user-1 signal (run outside the signal handler)
 * and asks senders for the signal. 0, or -1 with errno EINVAL. */
ACQIPC_API int setMsgQAsync(NAMED_Q_ID q, void (*handler)(void));

/* Frees the object; the queue stays. 0. */
ACQIPC_API int closeMsgQ(NAMED_Q_ID q);

/* Removes the queue and frees the object. 0. */
ACQIPC_API int deleteMsgQ(NAMED_Q_ID q);

ACQIPC_END_DECLS

#endif
