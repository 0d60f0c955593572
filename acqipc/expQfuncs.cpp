// expQfuncs: the experiment queues in shared memory.
#include <acqipc/expQfuncs.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <acqipc/errLogLib.h>
#include <acqipc/shrMLib.h>

#include "acqipcInternal.h"
#include "ipcRegions.h"

namespace {

using acqipc::kActiveEntries;
using acqipc::kExpQEntries;
using acqipc::kExpQStrLen;
using acqipc::QResult;

// Every process must use the same path and key to reach the same region through shrmCreate.
constexpr const char *kPendingPath = "/tmp/ExpQs";
constexpr int kPendingKey = 101;
constexpr const char *kActivePath = "/tmp/ExpActiveQ";
constexpr int kActiveKey = 201;

// This process's handles; a null queue address means "not attached".
SHR_MEM_ID pendingShrm = nullptr;
// Both point into one region, the second kExpQSize bytes after the first, and each starts with a
// big-endian count word; they are set and cleared together, so callers test only pendingQ[0].
unsigned char *pendingQ[2] = {nullptr, nullptr};
SHR_MEM_ID activeShrm = nullptr;
unsigned char *activeQ = nullptr;

// Blocks the signals whose handlers might look at the queues for the life of
// the object, and restores the previous mask on every return.
class BlockSignals {
 public:
  // Should sigprocmask fail, ok_ stays false and the destructor does not touch the mask.
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGALRM, SIGPOLL, SIGCHLD, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
    // SIG_BLOCK adds to the current mask, and old_ lets the destructor put back exactly what was
    // there.
    ok_ = sigprocmask(SIG_BLOCK, &set, &old_) == 0;
    if (!ok_) errLogSysRet(ErrLogOp, nullptr, "blockSignals: sigprocmask failed");
  }
  ~BlockSignals() {
    if (ok_ && sigprocmask(SIG_SETMASK, &old_, nullptr) != 0)
      errLogSysRet(ErrLogOp, nullptr, "blockSignals: sigprocmask failed");
  }
  BlockSignals(const BlockSignals &) = delete;
  BlockSignals &operator=(const BlockSignals &) = delete;

 private:
  sigset_t old_;
  bool ok_;
};

// Holds a region's semaphore for the life of the object.
class RegionLock {
 public:
  // The semaphore is given back only when shrmTake succeeded, so a failed take is never followed
  // by a give.
  explicit RegionLock(SHR_MEM_ID s) : s_(s), ok_(shrmTake(s) != -1) {}
  ~RegionLock() {
    if (ok_) shrmGive(s_);
  }
  bool ok() const { return ok_; }
  RegionLock(const RegionLock &) = delete;
  RegionLock &operator=(const RegionLock &) = delete;

 private:
  SHR_MEM_ID s_;
  bool ok_;
};

// Reads a count word; a value out of range is reported and taken as an
// empty (below 0) or full queue.
int checkedCount(const char *fn, const char *which, int qi, const unsigned char *countWord, int max) {
  acqipc::Count c = acqipc::readCount(countWord, max);
  if (!c.inRange())
    errLogRet(ErrLogOp, nullptr, "%s: %s[%d] count %d out of range 0..%d, taken as %s.\n", fn, which, qi,
              (int)c.raw, max, c.raw < 0 ? "empty" : "full");
  return c.n;
}

int pendingCount(const char *fn, int qi) { return checkedCount(fn, "Queue", qi, pendingQ[qi], kExpQEntries); }

int activeCount(const char *fn) { return checkedCount(fn, "Active Queue", 0, activeQ, kActiveEntries); }

bool validQueue(int qi) { return qi == 0 || qi == 1; }

const char *orEmpty(const char *s) { return s != nullptr ? s : ""; }

// The signal block is declared before the lock, so the lock is released first on return and no
// blocked handler can run while the semaphore is held.
int addEntry(const char *fn, int qi, const char *id, const char *info, bool atHead) {
  BlockSignals block;
  if (pendingQ[0] == nullptr) {
    errLogRet(ErrLogOp, nullptr, "expQaddToTail: Queue pointer is NULL\n");
    return -1;
  }
  if (!validQueue(qi)) {
    errLogRet(ErrLogOp, nullptr, "expQaddToTail: Queue Entry pointer is NULL\n");
    return -1;
  }
  // A null id or info becomes an empty string, so expQAdd and the messages never see null.
  id = orEmpty(id);
  RegionLock lock(pendingShrm);
  if (!lock.ok()) return -1;
  pendingCount(fn, qi);  // reports a damaged count word
  // atHead selects insertion at the front or the back; a full queue leaves the entry out and
  // returns -1.
  if (acqipc::expQAdd(pendingQ[qi], id, orEmpty(info), atHead) == QResult::Full) {
    errLogRet(ErrLogOp, nullptr, "%s: Queue[%d] full, Experiment %s, not queued!\n", fn, qi, id);
    return -1;
  }
  return 0;
}

// An existing handle is kept, so calling an init function twice attaches once; shrm is taken by
// reference so the caller's handle is set.
int attach(SHR_MEM_ID &shrm, const char *path, int key, unsigned size, const char *failMsg) {
  if (shrm == nullptr) {
    shrm = shrmCreate(path, key, size);
    if (shrm == nullptr) {
      errLogSysRet(ErrLogOp, nullptr, "%s", failMsg);
      return -1;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int getTotalQsize(void) { return static_cast<int>(acqipc::kExpQsTotal); }

int initExpQs(int clear) {
  // Returns 0 even when creation fails; the queue pointers then stay null and later calls report a
  // null queue pointer.
  if (attach(pendingShrm, kPendingPath, kPendingKey, acqipc::kExpQsTotal, "initExpQs: shrmCreate failed:") !=
      0)
    return 0;
  auto *base = static_cast<unsigned char *>(shrmAddr(pendingShrm));
  pendingQ[0] = base;
  pendingQ[1] = base + acqipc::kExpQSize;
  // Clearing writes zero counts under the semaphore; whether it was taken is not checked here.
  if (clear) {
    RegionLock lock(pendingShrm);
    acqipc::storeBe32(pendingQ[0], 0);
    acqipc::storeBe32(pendingQ[1], 0);
  }
  return 0;
}

int expQaddToTail(int q, const char *id, const char *info) {
  return addEntry("expQaddToTail", q, id, info, false);
}

int expQaddToHead(int q, const char *id, const char *info) {
  return addEntry("expQaddToHead", q, id, info, true);
}

int expQget(int *q, char *id) {
  BlockSignals block;
  if (pendingQ[0] == nullptr) {
    errLogRet(ErrLogOp, nullptr, "expQget: Queue pointer is NULL\n");
    return -1;
  }
  if (q == nullptr || id == nullptr) {
    errLogRet(ErrLogOp, nullptr, "expQget: Queue Entry pointer is NULL\n");
    return -1;
  }
  // Queue 0 is looked at first, so its front entry is returned before any of queue 1; the entry is
  // copied, not removed, and no semaphore is taken.
  for (int i = 0; i < 2; i++) {
    if (pendingCount("expQget", i) > 0) {
      acqipc::fieldLoad(id, kExpQStrLen, acqipc::expQEntryId(pendingQ[i], 0), kExpQStrLen);
      *q = i;
      return 0;
    }
  }
  return -1;
}

int expQsearch(const char *user, const char *num, int *q, char *id) {
  BlockSignals block;
  if (pendingQ[0] == nullptr) {
    errLogRet(ErrLogOp, nullptr, "expQget: Queue pointer is NULL\n");
    return -1;
  }
  if (q == nullptr || id == nullptr) {
    errLogRet(ErrLogOp, nullptr, "expQget: Queue Entry pointer is NULL\n");
    return -1;
  }
  // These calls only report damaged counts; the search itself reads both queues without the
  // semaphore.
  pendingCount("expQsearch", 0);
  pendingCount("expQsearch", 1);
  const unsigned char *const qs[2] = {pendingQ[0], pendingQ[1]};
  acqipc::SearchResult r = acqipc::expQFind(qs, orEmpty(user), orEmpty(num), q, id);
  // An entry lacking a user or number is reported with its id and info copied from the region, and
  // the found value is still returned.
  if (r.error == QResult::NoNumber || r.error == QResult::NoUser) {
    std::string eid(acqipc::fieldView(acqipc::expQEntryId(qs[r.queue], r.entry), kExpQStrLen));
    std::string einfo(acqipc::fieldView(acqipc::expQEntryInfo(qs[r.queue], r.entry), kExpQStrLen));
    errLogRet(ErrLogOp, nullptr,
              r.error == QResult::NoNumber
                  ? "expQsearch: Error, No Exp. # in Exp Q entry: %d, pri: %d, Id: '%s', InfoStr: '%s'.\n"
                  : "expQsearch: Error, No User Name in Exp Q entry: %d, pri: %d, Id: '%s', InfoStr: '%s'.\n",
              r.entry, r.queue, eid.c_str(), einfo.c_str());
  }
  return r.found;
}

int expQgetinfo(int pos, char *info) {
  BlockSignals block;
  if (pendingQ[0] == nullptr) {
    errLogRet(ErrLogOp, nullptr, "expQget: Queue pointer is NULL\n");
    return -1;
  }
  if (info == nullptr) return -1;
  pendingCount("expQgetinfo", 0);
  pendingCount("expQgetinfo", 1);
  const unsigned char *const qs[2] = {pendingQ[0], pendingQ[1]};
  return acqipc::expQInfoAt(qs, pos, info, kExpQStrLen);
}

int expQentries(void) {
  BlockSignals block;
  if (pendingQ[0] == nullptr) {
    errLogRet(ErrLogOp, nullptr, "expQentries: Queue pointer is NULL\n");
    return -1;
  }
  // The two queue counts summed, e.g. 3 in queue 0 and 2 in queue 1 give 5.
  return pendingCount("expQentries", 0) + pendingCount("expQentries", 1);
}

int expQdelete(int q, const char *id) {
  BlockSignals block;
  // A queue number other than 0 or 1 is refused with the same message as a missing attachment.
  if (pendingQ[0] == nullptr || !validQueue(q)) {
    errLogRet(ErrLogOp, nullptr, "expQdelete: Queue pointer is NULL\n");
    return -1;
  }
  RegionLock lock(pendingShrm);
  if (!lock.ok()) return -1;
  pendingCount("expQdelete", q);
  QResult r = acqipc::expQRemove(pendingQ[q], orEmpty(id));
  if (r == QResult::NotFound) {
    errLogRet(ErrLogOp, nullptr, "expQdelete: Entry doen't Exist\n");
    return -1;
  }
  return 0;
}

int expQclean(int any) {
  BlockSignals block;
  if (pendingQ[0] != nullptr) {
    RegionLock lock(pendingShrm);
    // Cleaning only zeroes both count words; the argument is returned unchanged.
    acqipc::storeBe32(pendingQ[0], 0);
    acqipc::storeBe32(pendingQ[1], 0);
  }
  return any;
}

void expQRelease(void) {
  // The handles are cleared after release so a later initExpQs attaches afresh.
  shrmRelease(pendingShrm);
  pendingShrm = nullptr;
  pendingQ[0] = pendingQ[1] = nullptr;
}

int expQshow(void) {
  if (pendingQ[0] == nullptr) return -1;
  // Counts are read with no signal block, semaphore or report of damaged values.
  return acqipc::readCount(pendingQ[0], kExpQEntries).n + acqipc::readCount(pendingQ[1], kExpQEntries).n;
}

int initActiveExpQ(int clear) {
  if (attach(activeShrm, kActivePath, kActiveKey, acqipc::kActiveSize, "initActiveQ: shrmCreate failed:") !=
      0)
    return 0;
  activeQ = static_cast<unsigned char *>(shrmAddr(activeShrm));
  if (clear) {
    RegionLock lock(activeShrm);
    acqipc::storeBe32(activeQ, 0);
  }
  return 0;
}

int activeExpQadd(int pri, const char *id, const char *info) {
  BlockSignals block;
  if (activeQ == nullptr) {
    errLogRet(ErrLogOp, nullptr, "activeExpQadd: Queue pointer is NULL\n");
    return -1;
  }
  id = orEmpty(id);
  RegionLock lock(activeShrm);
  if (!lock.ok()) return -1;
  activeCount("activeExpQadd");
  // activeAdd gives the new entry's index, or a negative value when the queue is full, which is
  // returned as it is.
  int k = acqipc::activeAdd(activeQ, pri, id, orEmpty(info));
  if (k < 0)
    errLogRet(ErrLogOp, nullptr, "activeExpQadd: Active Queue full (%d entries), Experiment %s, not added!\n",
              kActiveEntries, id);
  return k;
}

int activeExpQget(int *pri, char *id) {
  BlockSignals block;
  if (activeQ == nullptr) {
    errLogRet(ErrLogOp, nullptr, "activeExpQadd: Queue pointer is NULL\n");
    return -1;
  }
  if (pri == nullptr || id == nullptr) {
    errLogRet(ErrLogOp, nullptr, "activeExpQget: Queue Entry pointer is NULL\n");
    return -1;
  }
  if (activeCount("activeExpQget") == 0) return -1;
  // The priority is the big-endian word at the start of entry 0, and the id follows 4 bytes later.
  const unsigned char *e = acqipc::activeEntry(activeQ, 0);
  *pri = acqipc::loadBe32(e);
  acqipc::fieldLoad(id, kExpQStrLen, e + 4, kExpQStrLen);
  return 0;
}

int activeExpQentries(void) {
  BlockSignals block;
  if (activeQ == nullptr) {
    errLogRet(ErrLogOp, nullptr, "activeExpQadd: Queue pointer is NULL\n");
    return -1;
  }
  return activeCount("activeExpQentries");
}

int activeExpQdelete(const char *id) {
  BlockSignals block;
  if (activeQ == nullptr) {
    errLogRet(ErrLogOp, nullptr, "activeExpQdelete: Queue pointer is NULL\n");
    return -1;
  }
  id = orEmpty(id);
  RegionLock lock(activeShrm);
  if (!lock.ok()) return -1;
  activeCount("activeExpQdelete");
  if (acqipc::activeRemove(activeQ, id) == QResult::NotFound) {
    errLogRet(ErrLogOp, nullptr, "activeExpQdelete: Entry doen't Exist for '%s'\n", id);
    return -1;
  }
  return 0;
}

int activeExpQclean(void) {
  BlockSignals block;
  if (activeQ != nullptr) {
    RegionLock lock(activeShrm);
    acqipc::storeBe32(activeQ, 0);
  }
  return 0;
}

void activeExpQRelease(void) {
  shrmRelease(activeShrm);
  activeShrm = nullptr;
  activeQ = nullptr;
}

int activeExpQshow(void) {
  if (activeQ == nullptr) return -1;
  // The address just past the count word is passed as a number for activePrint to print.
  acqipc::activePrint(stdout, activeQ, (unsigned long)(activeQ + 4));
  fflush(stdout);
  // Returns the count, clamped by readCount, after printing.
  return acqipc::readCount(activeQ, kActiveEntries).n;
}

}  // extern "C"
