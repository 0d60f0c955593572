// msgQLib: the named message queues of the acquisition processes.
#include <acqipc/msgQLib.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <acqipc/errLogLib.h>
#include <acqipc/ipcMsgQLib.h>
#include <acqipc/shrMLib.h>

#include "acqipcInternal.h"
#include <acqipc/asynchandler.h>
#include "ipcRegions.h"

// Named queue object. Fields in the order of the object's documented layout.
struct msg_q_obj {
  char *name;           // owned copy; set by the owner (createMsgQ) only
  MSG_Q_ID msgQ;        // owned
  SHR_MEM_ID procInfo;  // owned: the process-information region
  int key;
  int pid;  // the receiving process, -1 = not running
  int msgSize;
  int sigFlag;  // 1: signal the receiver after each message
};

namespace {

struct ProcRow {
  const char *name;
  int key;
  int msgSize;
};

// The fixed process table; a key's low byte is its row. The last row only
// marks the end.
const ProcRow kProcTable[] = {
    {"Qalpha", 0x26330000, 256}, {"Qbravo", 0x26330001, 256}, {"Qcharlie", 0x26330002, 256},
    {"Qdelta", 0x26330003, 256}, {"Qecho", 0x26330004, 80},   {"Qfoxtrot", 0x26330005, 256},
    {"Qgolf", 0x26330006, 256},  {"Qhotel", 0x26330007, 256}, {" ", -1, 0},
};
constexpr int kProcRows = 8;  // rows before the end mark
static_assert(sizeof kProcTable / sizeof kProcTable[0] == acqipc::kProcInfoEntries);

constexpr const char *kProcInfoPath = "/tmp/IPC_Proc_Info";
constexpr int kProcInfoKey = 26330;

int findRow(const char *name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kProcRows; i++)
    if (strcmp(kProcTable[i].name, name) == 0) return i;
  return -1;
}

int rowOfKey(int key) {
  int row = key & 0xff;
  return row < kProcRows && kProcTable[row].key == key ? row : -1;
}

const char *rowName(int key) {
  int row = rowOfKey(key);
  return row >= 0 ? kProcTable[row].name : "?";
}

unsigned char *entryOf(NAMED_Q_ID q) {
  int row = rowOfKey(q->key);
  if (row < 0 || q->procInfo == nullptr) return nullptr;
  return static_cast<unsigned char *>(shrmAddr(q->procInfo)) + acqipc::kProcInfoEntrySize * size_t(row);
}

void freeObj(NAMED_Q_ID q) {
  free(q->name);
  free(q);
}

// The interrupt-level function of the user-1 signal: forward only.
void forwardSignal(int sig) { processNonInterrupt(sig); }

// A receiver that has not set up a handler for the user-1 signal would be
// ended by the first message's signal; the signal is ignored until it does.
void keepUnpreparedReceiverAlive() {
  struct sigaction cur;
  if (sigaction(SIGUSR1, nullptr, &cur) == 0 && !(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_DFL) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGUSR1, &ign, nullptr);
  }
}

}  // namespace

extern "C" {

NAMED_Q_ID createMsgQ(const char *name, int key, int size) {
  auto *q = static_cast<msg_q_obj *>(calloc(1, sizeof(msg_q_obj)));
  if (q == nullptr || (name != nullptr && (q->name = strdup(name)) == nullptr)) {
    errLogRet(ErrLogOp, nullptr, "createMsgQ: MSG_Q_OBJ malloc error\n");
    free(q);
    return nullptr;
  }
  int row = findRow(name);
  if (row < 0) {
    errLogRet(ErrLogOp, nullptr, "createMsgQ() failed.\n");
    freeObj(q);
    return nullptr;
  }
  q->procInfo = shrmCreate(kProcInfoPath, kProcInfoKey, acqipc::kProcInfoSize);
  if (q->procInfo == nullptr) {
    errLogRet(ErrLogOp, nullptr, "createMsgQ() shrmCreate failed.\n");
    freeObj(q);
    return nullptr;
  }
  q->key = kProcTable[row].key;
  q->msgSize = kProcTable[row].msgSize;
  q->pid = getpid();
  q->sigFlag = 1;
  q->msgQ = msgQCreate(q->key, q->msgSize);
  if (q->msgQ == nullptr) {
    errLogRet(ErrLogOp, nullptr, "createMsgQ() failed.\n");
    shrmRelease(q->procInfo);
    freeObj(q);
    return nullptr;
  }
  int pending = msgQNumMsgs(q->msgQ);
  if (pending > 0) {
    errLogRet(ErrLogOp, nullptr,
              "createMsgQ: name: '%s', key: 0x%lx, Has %d Messages Already Pending, Deleting Them.\n",
              q->name, (unsigned long)(unsigned)q->key, pending);
    // At most the messages counted: what senders add from now on is new.
    char *buf = static_cast<char *>(malloc(size_t(q->msgSize) + 1));
    for (int i = 0; buf != nullptr && i < pending; i++)
      if (msgQReceive(q->msgQ, buf, q->msgSize, 0) == -1) break;
    free(buf);
    int left = msgQNumMsgs(q->msgQ);
    if (left > 0)
      errLogRet(ErrLogOp, nullptr,
                "createMsgQ: name: '%s', key: 0x%lx, WARNING  Unable to Delete Pending Messages, still %d "
                "Pending.\n",
                q->name, (unsigned long)(unsigned)q->key, left);
  }
  keepUnpreparedReceiverAlive();
  acqipc::ProcInfoEntry e{};
  snprintf(e.name, sizeof e.name, "%s", kProcTable[row].name);
  e.key = q->key;
  e.msgSize = q->msgSize;
  e.sigFlag = 1;
  e.pid = q->pid;
  acqipc::procInfoEncode(entryOf(q), e);
  return q;
}

NAMED_Q_ID openMsgQ(const char *name) {
  auto *q = static_cast<msg_q_obj *>(calloc(1, sizeof(msg_q_obj)));
  if (q == nullptr) {
    errLogRet(ErrLogOp, nullptr, "openMsgQ: MSG_Q_OBJ malloc error\n");
    return nullptr;
  }
  int row = findRow(name);
  if (row < 0) {
    errLogRet(ErrLogOp, nullptr, "openMsgQ() failed.\n");
    freeObj(q);
    return nullptr;
  }
  q->procInfo = shrmCreate(kProcInfoPath, kProcInfoKey, acqipc::kProcInfoSize);
  if (q->procInfo == nullptr) {
    errLogRet(ErrLogOp, nullptr, "createMsgQ() shrmCreate failed.\n");
    freeObj(q);
    return nullptr;
  }
  acqipc::ProcInfoEntry e;
  acqipc::procInfoDecode(
      static_cast<unsigned char *>(shrmAddr(q->procInfo)) + acqipc::kProcInfoEntrySize * size_t(row), e);
  q->key = e.key;
  q->pid = e.pid;
  q->msgSize = e.msgSize;
  q->sigFlag = e.sigFlag;
  if (e.key != kProcTable[row].key && e.key != 0) {
    // A damaged entry must not send to another process's queue.
    errLogRet(ErrLogOp, nullptr, "openMsgQ: '%s' entry holds key 0x%lx, 0x%lx expected.\n",
              kProcTable[row].name, (unsigned long)(unsigned)e.key,
              (unsigned long)(unsigned)kProcTable[row].key);
    q->key = 0;
  }
  q->msgQ = msgQCreate(q->key, q->msgSize);
  if (q->msgQ == nullptr) {
    errLogRet(ErrLogOp, nullptr, "openMsgQ: msgQCreate() failed.\n");
    shrmRelease(q->procInfo);
    freeObj(q);
    return nullptr;
  }
  return q;
}

int sendMsgQ(NAMED_Q_ID q, const char *msg, int len, int type, int wait) {
  if (q == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // The receiver may have started again, or asked for signals, since the
  // queue was opened: its entry is read afresh.
  if (const unsigned char *e = entryOf(q)) {
    q->pid = acqipc::loadBe32(e + acqipc::procinfo::kPid);
    q->sigFlag = acqipc::loadBe32(e + acqipc::procinfo::kSigFlag);
  }
  // Only a positive id names one process (0 and negative ids would reach
  // process groups).
  if (q->pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  if (kill(q->pid, 0) == -1) {
    if (errno == ESRCH) return -1;
    int saved = errno;
    if (errno == EPERM)
      errLogRet(ErrLogOp, nullptr,
                "sendMsgQ: Permission Error between Sending Process %d and Receiving Process %d  waiting on "
                "MsgQ Id: '%s', Key: 0x%lx\n",
                (int)getpid(), q->pid, rowName(q->key), (unsigned long)(unsigned)q->key);
    else
      errLogRet(ErrLogOp, nullptr,
                "sendMsgQ: Sending Process %d used an invalid signal on MsgQId: '%s', Key: 0x%lx\n",
                (int)getpid(), rowName(q->key), (unsigned long)(unsigned)q->key);
    errno = saved;
    return -1;
  }
  if (msgQSend(q->msgQ, msg, len, wait, type) == -1) return -1;
  if (q->sigFlag) {
    if (kill(q->pid, SIGUSR1) == -1) {
      errLogSysRet(ErrLogOp, nullptr, "sendMsgQ: msgQ async Signal could not be sent to; '%s',pid: %d",
                   rowName(q->key), q->pid);
      return -1;
    }
  }
  return 0;
}

int recvMsgQ(NAMED_Q_ID q, char *buf, int len, int wait) {
  if (q == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return msgQReceive(q->msgQ, buf, len, wait);
}

int msgesInMsgQ(NAMED_Q_ID q) {
  if (q == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return msgQNumMsgs(q->msgQ);
}

int setMsgQAsync(NAMED_Q_ID q, void (*handler)(void)) {
  if (q == nullptr || handler == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (registerAsyncHandlers(SIGUSR1, forwardSignal, handler) == -1) {
    errLogSysRet(ErrLogOp, nullptr, "setMsgQAsync: can't register the user-1 signal handler");
    return -1;
  }
  q->sigFlag = 1;
  if (unsigned char *e = entryOf(q)) acqipc::storeBe32(e + acqipc::procinfo::kSigFlag, 1);
  return 0;
}

int closeMsgQ(NAMED_Q_ID q) {
  if (q == nullptr) return 0;
  msgQClose(q->msgQ);
  shrmRelease(q->procInfo);
  freeObj(q);
  return 0;
}

int deleteMsgQ(NAMED_Q_ID q) {
  if (q == nullptr) return 0;
  msgQDelete(q->msgQ);
  shrmRelease(q->procInfo);
  freeObj(q);
  return 0;
}

}  // extern "C"
