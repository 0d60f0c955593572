// ipcKeyDbm: identifier strings mapped to generated System V keys, owner
// process ids and paths, in a shared region.
#include <acqipc/ipcKeyDbm.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <acqipc/errLogLib.h>
#include <acqipc/shrMLib.h>

#include "acqipcInternal.h"
#include "ipcRegions.h"

// Key database object. Fields in the order of the object's documented layout.
struct ipc_key_dbm_obj {
  // Owned copy of the region file's path. ipcKeySet uses it as the ftok path, and messages quote
  // it.
  char *path;       // owned copy of the region file's path
  // Entry count fixed at creation; every loop and the region size (n * 532 bytes) depend on it.
  int n;            // number of entries
  SHR_MEM_ID shrm;  // owned
};

namespace {

using acqipc::kKeyEntrySize;
namespace ke = acqipc::keyentry;

// Big enough for any real table, small enough that n * 532 fits the size
// argument of the region.
constexpr int kMaxEntries = 1 << 20;
// ftok keeps only the low 8 bits of its id: no more distinct keys exist.
constexpr int kKeyTries = 4096;

// Signal 0 only checks that the process exists. Any error other than ESRCH (for instance EPERM for
// another user's process) still counts as alive.
bool alive(int32_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

unsigned char *base(KEY_DBM_ID db) { return static_cast<unsigned char *>(shrmAddr(db->shrm)); }

// The size_t product keeps large indexes from overflowing int; entry 3 starts at byte 3 * 532 =
// 1596.
unsigned char *entry(KEY_DBM_ID db, int i) { return base(db) + kKeyEntrySize * size_t(i); }

// A region mapped read-only (the read-only key) can be read but not changed.
bool writable(KEY_DBM_ID db) { return db->shrm->pMapFile->openFlags != 0; }

// Returns the fresh per-entry active flags. It also passes whether the region may be written, so a
// read-only mapping can still be queried.
std::vector<char> refresh(KEY_DBM_ID db) {
  return acqipc::keyDbmRefresh(base(db), db->n, alive, writable(db));
}

// Lets the writing calls return -1 with a message before they take the semaphore or touch the
// region.
bool refuseReadOnly(KEY_DBM_ID db, const char *fn) {
  if (writable(db)) return false;
  errLogRet(ErrLogOp, nullptr, "%s: key database '%s' is mapped read-only\n", fn, db->path);
  return true;
}

// The generator of random key ids: private, so that the caller's rand()
// sequence is left alone.
std::minstd_rand &rng() {
  // Seeded once, on first use, with the process id XOR the time, so processes started in the same
  // second still draw different ids.
  static std::minstd_rand gen(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  return gen;
}

// Holds the region's semaphore for one scope. It gives the semaphore back only when the take
// succeeded, so every early return in the writers releases it. A region without a semaphore gets 0
// from shrmTake, which counts as success.
class RegionLock {
 public:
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

}  // namespace

extern "C" {

KEY_DBM_ID ipcKeyDbmCreate(const char *path, int key, int n) {
  // The upper bound keeps the region size within unsigned: 1048576 * 532 = 557842432 bytes.
  if (path == nullptr || n <= 0 || n > kMaxEntries) {
    fprintf(stderr, "ipcKeyDbmCreate: invalid file or entry count %d\n", n);
    return nullptr;
  }
  auto *db = static_cast<ipc_key_dbm_obj *>(calloc(1, sizeof(ipc_key_dbm_obj)));
  if (db == nullptr) {
    fprintf(stderr, "ipcKeyDbmCreate: IPC_KEY_DBM_OBJ malloc error\n");
    return nullptr;
  }
  db->path = strdup(path);
  if (db->path == nullptr) {
    fprintf(stderr, "ipcKeyDbmCreate: filename malloc error\n");
    free(db);
    return nullptr;
  }
  db->n = n;
  // The region is exactly n entries; shrmCreate cuts a writable file back to this size on release.
  db->shrm = shrmCreate(path, key, unsigned(n) * unsigned(kKeyEntrySize));
  if (db->shrm == nullptr) {
    fprintf(stderr, "ipcKeyDbmCreate: shrmCreate failed\n");
    free(db->path);
    free(db);
    return nullptr;
  }
  // A file that was empty at open is zeroed, so every entry starts free (pid 0). A read-only
  // mapping is never written.
  if (db->shrm->pMapFile->byteLen == 0 && writable(db)) memset(base(db), 0, size_t(n) * kKeyEntrySize);
  return db;
}

void ipcKeyDbmClose(KEY_DBM_ID db) {
  if (db == nullptr) return;
  shrmRelease(db->shrm);
  free(db->path);
  free(db);
}

int ipcKeyGet(KEY_DBM_ID db, const char *id, IPC_KEY_ENTRY *out) {
  if (db == nullptr || out == nullptr) {
    fprintf(stderr, "Dbm Object or Entry is a NULL Pointer\n");
    return -1;
  }
  // The output is zeroed first, so a failed lookup leaves an all-zero entry.
  memset(out, 0, sizeof *out);
  // Refreshed before the id check, so even a call with a null id updates liveness.
  std::vector<char> active = refresh(db);
  if (id == nullptr) return -1;
  size_t len = strlen(id);
  if (len > ke::kStrLen) {
    printf("ipcKeyGet: Warning, search string '%s' (%d chars) is too long, maximum is %d\n", id, (int)len,
           (int)ke::kStrLen);
    printf("ipcKeyGet: The string will be truncated for search\n");
  }
  int i = acqipc::keyDbmFind(base(db), db->n, id);
  if (i < 0) return -1;
  acqipc::keyEntryDecode(entry(db, i), *out);
  // The flag comes from the fresh vector, not the stored word, so a read-only mapping still
  // reports current liveness.
  out->active = active[size_t(i)];
  return 0;
}

int ipcKeySet(KEY_DBM_ID db, const char *id, int value, int pid, int keyid, const char *path) {
  if (db == nullptr || id == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (refuseReadOnly(db, "ipcKeySet")) return -1;
  // The slot is chosen under the region's semaphore too, so that two
  // processes never take the same free entry.
  RegionLock lock(db->shrm);
  if (!lock.ok()) return -1;
  // Live keys are gathered before the slot is chosen, so a new random key never equals a key in
  // use.
  std::vector<char> active = refresh(db);
  std::vector<int32_t> liveKeys;
  for (int i = 0; i < db->n; i++)
    if (active[size_t(i)]) liveKeys.push_back(acqipc::loadBe32(entry(db, i) + ke::kKey));
  size_t len = strlen(id);
  if (len > ke::kStrLen) {
    printf("ipcKeySet: Warning, key string '%s' (%d chars) is too long, maximum is %d\n", id, (int)len,
           (int)ke::kStrLen);
    printf("ipcKeySet: The string will be truncated for search\n");
  }
  int slot = acqipc::keyDbmSlot(base(db), active, id);
  if (slot < 0) return -1;
  key_t k;
  if (keyid >= 0) {
    // A caller-given id is used as it is, with no check against live keys.
    k = ftok(db->path, keyid);
  } else {
    int tries = 0;
    // Ids run from 100 to INT_MAX - 1. A draw is repeated while its key equals a live one, for at
    // most 4096 draws. A failed ftok (-1) ends the loop at once and is reported below.
    do {
      k = ftok(db->path, static_cast<int>(rng()() % (INT_MAX - 100)) + 100);
    } while (k != -1 && std::find(liveKeys.begin(), liveKeys.end(), k) != liveKeys.end() &&
             ++tries < kKeyTries);
    // Reached only when all 4096 draws hit live keys: the 4096th collision raises tries to
    // kKeyTries and leaves the loop.
    if (tries == kKeyTries) {
      errLogRet(ErrLogOp, nullptr, "ipcKeySet: no key of '%s' is free for '%s'\n", db->path, id);
      return -1;
    }
  }
  if (k == -1) {
    errLogSysRet(ErrLogOp, nullptr, "ipcKeySet: ftok() of '%s' failed", db->path);
    return -1;
  }
  if (path != nullptr && strlen(path) > ke::kStrLen) {
    printf("ipcKeySet: Warning, filepath string '%s' (%d chars) is too long, maximum is %d\n", path,
           (int)strlen(path), (int)ke::kStrLen);
    printf("ipcKeySet: The string will be truncated\n");
  }
  unsigned char *e = entry(db, slot);
  acqipc::fieldStore(e + ke::kId, ke::kStrLen, id);
  acqipc::fieldStore(e + ke::kPath, ke::kStrLen, path);
  // Fields are stored big-endian. The entry is marked active and its async flag cleared, whatever
  // the slot held before.
  acqipc::storeBe32(e + ke::kPid, pid);
  acqipc::storeBe32(e + ke::kActive, 1);
  acqipc::storeBe32(e + ke::kKey, k);
  acqipc::storeBe32(e + ke::kAsync, 0);
  acqipc::storeBe32(e + ke::kValue, value);
  return 0;
}

int ipcKeyClear(KEY_DBM_ID db, const char *id) {
  if (db == nullptr || id == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (refuseReadOnly(db, "ipcKeyClear")) return -1;
  RegionLock lock(db->shrm);
  if (!lock.ok()) return -1;
  refresh(db);
  // Any entry whose pid is 0 is wiped whole first, so leftovers in free slots go even when id is
  // not found.
  for (int i = 0; i < db->n; i++) {
    unsigned char *e = entry(db, i);
    if (acqipc::loadBe32(e + ke::kPid) == 0) memset(e, 0, kKeyEntrySize);
  }
  int i = acqipc::keyDbmFind(base(db), db->n, id);
  if (i < 0) return -1;
  memset(entry(db, i), 0, kKeyEntrySize);
  return 0;
}

int ipcKeySetAsync(KEY_DBM_ID db, const char *id) {
  if (db == nullptr || id == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (refuseReadOnly(db, "ipcKeySetAsync")) return -1;
  RegionLock lock(db->shrm);
  if (!lock.ok()) return -1;
  std::vector<char> active = refresh(db);
  // The slot is id's entry or, when there is none, a free one. Only the async word changes; the
  // slot's other fields stay as they were.
  int slot = acqipc::keyDbmSlot(base(db), active, id);
  if (slot < 0) return -1;
  acqipc::storeBe32(entry(db, slot) + ke::kAsync, 1);
  return 0;
}

void ipcKeyDbmShow(KEY_DBM_ID db) {
  if (db == nullptr) return;
  shrmShow(db->shrm);
  printf("\n%d Key Entries in Dbm.\n", db->n);
  for (int i = 0; i < db->n; i++) {
    IPC_KEY_ENTRY e;
    acqipc::keyEntryDecode(entry(db, i), e);
    // The active flag printed is the stored word, not refreshed here. The key is shown both signed
    // and as unsigned hex.
    printf("%d - '%s', pid: %d, active: %d key: %ld (0x%lx), path: '%s'\n", i, e.idstr, e.pid, e.active,
           (long)e.ipcKey, (unsigned long)(unsigned)e.ipcKey, e.path);
  }
  fflush(stdout);
}

}  // extern "C"
