// ipcMsgQLib: a thin object over one System V message queue.
#include <acqipc/ipcMsgQLib.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <acqipc/errLogLib.h>

#include "acqipcInternal.h"

// Queue object. Fields in the order of the object's documented layout.
struct ipc_msg_q_obj {
  int msgId;          // System V queue id
  int msgSize;        // largest message this object sends or receives
  unsigned maxBytes;  // maximum bytes in the queue, from its status at creation
  // Layout: a long type word, msgSize text bytes and one byte for the closing zero that
  // msgQReceive may write.
  char *msgBuf;       // owned: the platform's type word, msgSize bytes and a zero
};

namespace {

// Read and write for owner, group and others.
constexpr int kPerm = 0666;
// The platform's message buffer starts with a long type word.
constexpr size_t kTypeSize = sizeof(long);
// A message above this can never be sent through System V queues.
constexpr int kMaxMsgSize = 1 << 20;

char *msgText(MSG_Q_ID q) { return q->msgBuf + kTypeSize; }

}  // namespace

extern "C" {

MSG_Q_ID msgQCreate(int key, int size) {
  // Key 0 is IPC_PRIVATE, which would always make a new, unshared queue; -1 is what a failed ftok
  // returns.
  if (key == 0 || key == -1) {
    fprintf(stderr, "msgQCreate: Invalid Key given.\n");
    return nullptr;
  }
  if (size <= 0 || size > kMaxMsgSize) {
    fprintf(stderr, "msgQCreate: Invalid message size %d given.\n", size);
    return nullptr;
  }
  int id = msgget(key, IPC_CREAT | kPerm);
  if (id == -1) {
    errLogSysRet(ErrLogOp, nullptr, "msgQCreate: msgget(key=%ld,perm=0%o)error", (long)key, (unsigned)kPerm);
    return nullptr;
  }
  struct msqid_ds ds;
  // The status is read once here, only to record the queue's byte limit.
  if (msgctl(id, IPC_STAT, &ds) == -1) {
    errLogSysRet(ErrLogOp, nullptr, "msgQCreate: msgid=%d, msgctl IPC_STAT error", id);
    return nullptr;
  }
  auto *q = static_cast<ipc_msg_q_obj *>(calloc(1, sizeof(ipc_msg_q_obj)));
  if (q == nullptr) {
    errLogSysRet(ErrLogOp, nullptr, "msgQCreate: IPC_MSG_Q_OBJ malloc error");
    // On allocation failure the queue is removed even if it already existed.
    msgctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  q->msgBuf = static_cast<char *>(calloc(1, kTypeSize + size_t(size) + 1));
  if (q->msgBuf == nullptr) {
    errLogSysRet(ErrLogOp, nullptr, "msgQCreate: msgbuf malloc error");
    free(q);
    msgctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  q->msgId = id;
  q->msgSize = size;
  q->maxBytes = static_cast<unsigned>(ds.msg_qbytes);
  if (DebugLevel > 1) msgQShow(q);
  return q;
}

int msgQSend(MSG_Q_ID q, const char *msg, int len, int wait, int type) {
  if (q == nullptr || len < 0 || (msg == nullptr && len > 0)) {
    errno = EINVAL;
    return -1;
  }
  if (len > q->msgSize) {
    errLogRet(ErrLogOp, nullptr,
              "msgQSend: The requested %d bytes to send is larger than message queue size of %d\n", len,
              q->msgSize);
    return -1;
  }
  long mtype = type;
  // The type word is copied byte-wise into the buffer. msgsnd is then given only len, the text
  // size without the type word.
  memcpy(q->msgBuf, &mtype, kTypeSize);
  if (len > 0) memcpy(msgText(q), msg, size_t(len));
  const int flags = wait == 0 ? IPC_NOWAIT : 0;
  int rc;
  do {
    rc = msgsnd(q->msgId, q->msgBuf, size_t(len), flags);
  } while (rc == -1 && errno == EINTR);
  if (rc == -1) {
    // With wait mode 0 a full queue (EAGAIN) fails quietly; EINTR was already retried above.
    if (!(wait == 0 && errno == EAGAIN))
      errLogSysRet(ErrLogOp, nullptr, "msgQSend: msgid = %d, msgsnd() error in sending message", q->msgId);
    return -1;
  }
  return 0;
}

int msgQReceive(MSG_Q_ID q, char *buf, int len, int wait) {
  if (q == nullptr || buf == nullptr || len < 0) {
    errno = EINVAL;
    return -1;
  }
  if (len > q->msgSize) {
    errLogRet(ErrLogOp, nullptr, "The requested %d bytes is larger than message queue size of %d\n", len,
              q->msgSize);
    // len is cut to msgSize so the copy below never reads past the text part of msgBuf.
    len = q->msgSize;
  }
  // Wait mode 0 does not wait, -1 waits; both cut an oversized message.
  // Any other mode waits and refuses an oversized message.
  int flags = 0;
  if (wait == 0)
    flags = IPC_NOWAIT | MSG_NOERROR;
  else if (wait == -1)
    flags = MSG_NOERROR;
  ssize_t got;
  do {
    // A type of -500 takes the first message of the lowest type at or below 500. Asking for
    // msgSize bytes means even MSG_NOERROR cuts fit the buffer. Without MSG_NOERROR, a message
    // over msgSize fails with E2BIG and is logged.
    got = msgrcv(q->msgId, q->msgBuf, size_t(q->msgSize), -MSGQ_MAX_TYPE, flags);
  } while (got == -1 && errno == EINTR);
  if (got == -1) {
    if (!(wait == 0 && errno == ENOMSG))
      errLogSysRet(ErrLogOp, nullptr, "msgQReceive: msgid=%d, msgrcv() error in receiving message", q->msgId);
    return -1;
  }
  int n = static_cast<int>(got);
  int copy = n;
  // With msgSize 100 and len 40, a 70-byte message copies 40 bytes, puts the zero at buf[40] and
  // returns 70.
  if (n > len) {
    errLogRet(ErrLogOp, nullptr, "msgQReceive: WARNING bytes received %d exceeded max. %d; Msge truncated\n",
              n, len);
    copy = len;
  }
  memcpy(buf, msgText(q), size_t(copy));
  buf[copy] = '\0';
  return n;
}

int msgQNumMsgs(MSG_Q_ID q) {
  if (q == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct msqid_ds ds;
  if (msgctl(q->msgId, IPC_STAT, &ds) == -1) {
    errLogSysRet(ErrLogOp, nullptr, "msgQNumMsgs: msgid=%d, msgctl() can't obtain msg Q stats", q->msgId);
    return -1;
  }
  return static_cast<int>(ds.msg_qnum);
}

void msgQClose(MSG_Q_ID q) {
  if (q == nullptr) return;
  free(q->msgBuf);
  free(q);
}

void msgQDelete(MSG_Q_ID q) {
  if (q == nullptr) return;
  // The removal result is ignored; the object is freed whether or not the queue still existed.
  msgctl(q->msgId, IPC_RMID, nullptr);
  msgQClose(q);
}

void msgQShow(MSG_Q_ID q) {
  if (q == nullptr) return;
  struct msqid_ds ds;
  if (msgctl(q->msgId, IPC_STAT, &ds) == -1) {
    perror("msgQNumMsgs: can't obtain msg Q stats, msgctl");
    return;
  }
  const char *indent = "                   ";  // 19 blanks
  char stime[64], rtime[64];
  time_t ts = ds.msg_stime, tr = ds.msg_rtime;
  // ctime_r needs at least 26 bytes. If it fails, the raw seconds are printed, with a newline to
  // match ctime's format. A queue never sent to shows time 0.
  if (ctime_r(&ts, stime) == nullptr) snprintf(stime, sizeof stime, "%ld\n", (long)ts);
  if (ctime_r(&tr, rtime) == nullptr) snprintf(rtime, sizeof rtime, "%ld\n", (long)tr);
  printf("\n\nMsg Q Obj: 0x%lx, Msg Id: %d   Key: 0x%lx\n", (unsigned long)q, q->msgId,
         (unsigned long)(unsigned)ds.msg_perm.__key);
  printf("%d Queued, %u Bytes in Q, %u Max Allowed Bytes\n", (int)ds.msg_qnum, (unsigned)ds.__msg_cbytes,
         (unsigned)ds.msg_qbytes);
  printf("Proc pid last send: %d, Proc pid last receive: %d\n", (int)ds.msg_lspid, (int)ds.msg_lrpid);
  printf("Last Send: %s", stime);
  printf("Last Receive: %s", rtime);
  printf("Msg Q Permissions: \n");
  printf("%sOwner's uid: %d, Group gid: %d\n", indent, (int)ds.msg_perm.uid, (int)ds.msg_perm.gid);
  printf("%sCreator's uid: %d, Group gid: %d\n", indent, (int)ds.msg_perm.cuid, (int)ds.msg_perm.cgid);
  printf("%sMode: %d, Slot Usage Sequence #: %d\n", indent, (int)ds.msg_perm.mode, (int)ds.msg_perm.__seq);
  fflush(stdout);
}

}  // extern "C"
