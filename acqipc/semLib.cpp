// semLib: counting semaphores with attach counts on System V semaphore sets.
#include <acqipc/semLib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <acqipc/errLogLib.h>

#include "acqipcInternal.h"

namespace {

constexpr int kProcCnt = 20000;    // initial value of the process counter
constexpr int kSemValue = 0;       // index of the user's semaphore
constexpr int kSemProcCnt = 1;     // index of the process counter
constexpr int kSemLock = 2;        // index of the create/open/close lock
constexpr size_t kRecordSize = 50;
constexpr const char *kRecordFile = "/tmp/IPC_V_SEM_DBM";

// The fixed operation lists.
sembuf lockOps[] = {{kSemLock, 0, 0}, {kSemLock, 1, SEM_UNDO}};
sembuf finishCreateOps[] = {{kSemProcCnt, -1, SEM_UNDO}, {kSemLock, -1, SEM_UNDO}};
// Attaching also waits until the lock is free (in the same atomic operation):
// a closer holds the lock from counting itself out until it has removed the
// set, so no process can attach to a set that is about to go.
sembuf openOps[] = {{kSemLock, 0, 0}, {kSemProcCnt, -1, SEM_UNDO}};
sembuf closeOps[] = {{kSemLock, 0, 0}, {kSemLock, 1, SEM_UNDO}, {kSemProcCnt, 1, SEM_UNDO}};
sembuf unlockOps[] = {{kSemLock, -1, SEM_UNDO}};

bool validKey(int key) { return key != 0 && key != -1; }

// semop, retried when interrupted (a stop and continue can interrupt it even
// with every signal blocked).
int doSemop(int id, sembuf *ops, size_t n) {
  int rc;
  do {
    rc = semop(id, ops, n);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

void removeSet(int id) {
  int saved = errno;
  semctl(id, 0, IPC_RMID);
  errno = saved;
}

int semOperate(int id, short op) {
  sembuf sb = {kSemValue, op, SEM_UNDO};
  if (doSemop(id, &sb, 1) == -1) {
    errLogSysRet(ErrLogOp, nullptr, "sem_op: semid: %d, semop() error", id);
    return -1;
  }
  return id;
}

// Serialises the record file between processes (flock on the open file).
class RecordLock {
 public:
  explicit RecordLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) == -1 && errno == EINTR) {
    }
  }
  ~RecordLock() { flock(fd_, LOCK_UN); }
  RecordLock(const RecordLock &) = delete;
  RecordLock &operator=(const RecordLock &) = delete;

 private:
  int fd_;
};

void makeRecord(char (&rec)[kRecordSize], long pid, long id) {
  memset(rec, 0, sizeof rec);
  snprintf(rec, sizeof rec, "%ld %ld\n", pid, id);
}

bool writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

extern "C" {

int semCreate(int key, int value) {
  if (!validKey(key)) {
    fprintf(stderr, "semCreate: Invalid Key given.\n");
    return -1;
  }
  acqipc::SignalBlock block;
  int id;
  for (;;) {
    id = semget(key, 3, IPC_CREAT | 0666);
    if (id == -1) {
      errLogSysRet(ErrLogOp, nullptr, "semCreate: semget() error");
      return -1;
    }
    if (doSemop(id, lockOps, 2) == 0) break;
    // The set was removed between semget and semop: make it again.
    if (errno == EINVAL || errno == EIDRM) continue;
    errLogSysRet(ErrLogOp, nullptr, "semCreate: semid: %d, semop() can't take locking semaphore", id);
    removeSet(id);
    return -1;
  }
  int cnt = semctl(id, kSemProcCnt, GETVAL);
  if (cnt == -1) {
    errLogSysRet(ErrLogOp, nullptr, "semCreate: semid: %d, semctl() can't GETVAL:", id);
    removeSet(id);
    return -1;
  }
  if (cnt == 0) {
    if (semctl(id, kSemValue, SETVAL, value) == -1) {
      errLogSysRet(ErrLogOp, nullptr, "semCreate: semid: %d, semctl() can't SETVAL to SEMVALUE", id);
      removeSet(id);
      return -1;
    }
    if (semctl(id, kSemProcCnt, SETVAL, kProcCnt) == -1) {
      errLogSysRet(ErrLogOp, nullptr, "semCreate: semid: %d, semctl() can't SETVAL to PROC_CNT", id);
      removeSet(id);
      return -1;
    }
  }
  if (doSemop(id, finishCreateOps, 2) == -1) {
    errLogSysRet(ErrLogOp, nullptr, "semCreate: semid: %d, semctl() can't finish create", id);
    removeSet(id);
    return -1;
  }
  semDbmAdd(id);
  return id;
}

int semOpen(int key, int value) {
  if (!validKey(key)) {
    errLogRet(ErrLogOp, nullptr, "semOpen: Invalid Key(%d) given.\n", key);
    return -1;
  }
  acqipc::SignalBlock block;
  for (;;) {
    int id = semget(key, 3, 0);
    if (id == -1) return semCreate(key, value);
    if (doSemop(id, openOps, 2) == 0) return id;
    // Removed by its last closer meanwhile: look again (and create it anew).
    if (errno == EINVAL || errno == EIDRM) continue;
    errLogSysRet(ErrLogOp, nullptr, "semOpen: semid: %d semop error", id);
    return -1;
  }
}

int semTake(int id) {
  acqipc::SignalBlock block;
  return semOperate(id, -1);
}

int semGive(int id) {
  acqipc::SignalBlock block;
  return semOperate(id, 1);
}

int semClose(int id) {
  acqipc::SignalBlock block;
  if (doSemop(id, closeOps, 3) == -1) {
    errLogSysRet(ErrLogOp, nullptr, "semClose: semid: %d, semop() can't get lock", id);
    return -1;
  }
  int cnt = semctl(id, kSemProcCnt, GETVAL);
  if (cnt == -1) {
    errLogSysRet(ErrLogOp, nullptr, "semClose: semid: %d, semctl() can't GETVAL on PROC_CNT", id);
    doSemop(id, unlockOps, 1);
    return -1;
  }
  if (cnt == kProcCnt) {
    // No process is attached any more.
    if (semctl(id, 0, IPC_RMID) == -1 && errno != EINVAL && errno != EIDRM) {
      errLogSysRet(ErrLogOp, nullptr, "semDelete: semclt() can't Delete Semiphore: %d", id);
      return -1;
    }
    return id;
  }
  if (cnt > kProcCnt) fprintf(stderr, "semClose: PROC_CNT greater than initial value\n");
  if (doSemop(id, unlockOps, 1) == -1) {
    errLogSysRet(ErrLogOp, nullptr, "semClose: semid: %d, semop() can't Unlock", id);
    return -1;
  }
  return id;
}

int semDelete(int id) {
  acqipc::SignalBlock block;
  if (semctl(id, 0, IPC_RMID) == -1 && errno != EINVAL && errno != EIDRM) {
    errLogSysRet(ErrLogOp, nullptr, "semDelete: semclt() can't Delete Semiphore: %d", id);
    return -1;
  }
  return id;
}

int semDbmAdd(int id) {
  acqipc::SignalBlock block;
  mode_t oldMask = umask(0);
  int fd = open(kRecordFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  umask(oldMask);
  if (fd == -1) {
    perror("semCreate: open of sem dbm failed");
    return id;
  }
  {
    RecordLock lock(fd);
    char rec[kRecordSize];
    makeRecord(rec, getpid(), id);
    if (!writeAll(fd, rec, sizeof rec)) perror("semCreate: Write to sem dbm failed.");
  }
  close(fd);
  return id;
}

int semClean(int any) {
  acqipc::SignalBlock block;
  int fd = open(kRecordFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd == -1) return -1;
  {
  RecordLock lock(fd);
  // Read every whole record; keep those whose set still exists.
  std::string kept;
  char rec[kRecordSize];
  for (;;) {
    size_t got = 0;
    while (got < sizeof rec) {
      ssize_t r = read(fd, rec + got, sizeof rec - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (got < sizeof rec) break;
    rec[sizeof rec - 1] = '\0';
    char *end = nullptr;
    long pid = strtol(rec, &end, 10);
    if (end == rec) continue;
    char *end2 = nullptr;
    long sid = strtol(end, &end2, 10);
    if (end2 == end || sid < 0 || sid > 0x7fffffffL) continue;
    semid_ds ds;
    if (semctl(static_cast<int>(sid), 0, IPC_STAT, &ds) == -1) continue;
    char fresh[kRecordSize];
    makeRecord(fresh, pid, sid);
    kept.append(fresh, sizeof fresh);
  }
  // Rewrite in place: a writer appending meanwhile waits on the lock.
  if (ftruncate(fd, 0) == -1 || lseek(fd, 0, SEEK_SET) == -1 ||
      !writeAll(fd, kept.data(), kept.size())) {
    perror("semClean: rewrite of sem dbm failed");
  }
  }
  close(fd);
  return any;
}

}  // extern "C"
