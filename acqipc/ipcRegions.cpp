// Byte layouts of the queue modules' shared regions and the queue logic on
// region bytes.
#include "ipcRegions.h"

#include "common/bigendian.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace acqipc {

// One 4-byte load or store (not four byte accesses), so that a reader in
// another process never sees a half-written word.
int32_t loadBe32(const unsigned char *p) {
  int32_t v;
  be::load_i32_array(p, &v, 1);
  return v;
}

void storeBe32(unsigned char *p, int32_t v) { be::store_i32_array(p, &v, 1); }

// Copies n = min(strlen(s), size - 1) bytes and zeroes the rest of the field, so the field always
// ends in a zero byte. For example, size 16 and a 20-character s store 15 characters plus one zero
// byte and return 20. A null s stores an all-zero field and returns 0.
size_t fieldStore(unsigned char *field, size_t size, const char *s) {
  size_t len = s ? std::strlen(s) : 0;
  size_t n = std::min(len, size - 1);
  if (n) std::memcpy(field, s, n);
  std::memset(field + n, 0, size - n);
  return len;
}

std::string_view fieldView(const unsigned char *field, size_t size) {
  const char *c = reinterpret_cast<const char *>(field);
  // strnlen stops at size - 1, so a field with no zero byte still gives at most size - 1 bytes and
  // no read passes the field.
  return std::string_view(c, strnlen(c, size - 1));
}

void fieldLoad(char *out, size_t outsize, const unsigned char *field, size_t size) {
  std::string_view v = fieldView(field, size);
  // The copy is cut to outsize - 1. For example, 40 characters of field text loaded into a 16-byte
  // out give 15 characters and a terminator.
  size_t n = std::min(v.size(), outsize - 1);
  std::memcpy(out, v.data(), n);
  out[n] = '\0';
}

bool fieldEquals(const unsigned char *field, size_t size, const char *s) {
  // s is cut to size - 1 characters, as fieldStore stores it, so a 300-character s is compared by
  // its first 255 characters.
  std::string_view want(s, strnlen(s, size - 1));
  return fieldView(field, size) == want;
}

// ---- process-information region -------------------------------------------------

void procInfoDecode(const unsigned char *p, ProcInfoEntry &e) {
  // Zeroing first leaves every name byte after the loaded text zero.
  std::memset(&e, 0, sizeof e);
  fieldLoad(e.name, sizeof e.name, p + procinfo::kName, kProcNameLen);
  e.key = loadBe32(p + procinfo::kKey);
  e.pid = loadBe32(p + procinfo::kPid);
  e.msgSize = loadBe32(p + procinfo::kMsgSize);
  e.sigFlag = loadBe32(p + procinfo::kSigFlag);
}

void procInfoEncode(unsigned char *p, const ProcInfoEntry &e) {
  char name[kProcNameLen];
  std::memcpy(name, e.name, sizeof name);
  // The copy gets a forced last zero byte, so a name array with no terminator still hands
  // fieldStore a bounded string.
  name[kProcNameLen - 1] = '\0';
  fieldStore(p + procinfo::kName, kProcNameLen, name);
  storeBe32(p + procinfo::kKey, e.key);
  storeBe32(p + procinfo::kPid, e.pid);
  storeBe32(p + procinfo::kMsgSize, e.msgSize);
  storeBe32(p + procinfo::kSigFlag, e.sigFlag);
}

// ---- key database entries ----------------------------------------------------------

void keyEntryDecode(const unsigned char *p, IPC_KEY_ENTRY &e) {
  std::memset(&e, 0, sizeof e);
  fieldLoad(e.idstr, sizeof e.idstr, p + keyentry::kId, keyentry::kStrLen);
  e.pid = loadBe32(p + keyentry::kPid);
  e.ipcKey = loadBe32(p + keyentry::kKey);
  e.active = loadBe32(p + keyentry::kActive);
  e.async = loadBe32(p + keyentry::kAsync);
  e.value = loadBe32(p + keyentry::kValue);
  fieldLoad(e.path, sizeof e.path, p + keyentry::kPath, keyentry::kStrLen);
}

void keyEntryEncode(unsigned char *p, const IPC_KEY_ENTRY &e) {
  // Both strings are read through fieldView, so a member with no zero byte is read for at most
  // sizeof - 1 bytes, and c_str gives fieldStore a terminated source.
  std::string id(fieldView(reinterpret_cast<const unsigned char *>(e.idstr), sizeof e.idstr));
  std::string path(fieldView(reinterpret_cast<const unsigned char *>(e.path), sizeof e.path));
  fieldStore(p + keyentry::kId, keyentry::kStrLen, id.c_str());
  storeBe32(p + keyentry::kPid, e.pid);
  storeBe32(p + keyentry::kKey, e.ipcKey);
  storeBe32(p + keyentry::kActive, e.active);
  storeBe32(p + keyentry::kAsync, e.async);
  storeBe32(p + keyentry::kValue, e.value);
  fieldStore(p + keyentry::kPath, keyentry::kStrLen, path.c_str());
}

std::vector<char> keyDbmRefresh(unsigned char *base, int n, AliveFn alive, bool write) {
  // A negative n gives an empty vector, and the loop below does not run.
  std::vector<char> active(size_t(n > 0 ? n : 0), 0);
  for (int i = 0; i < n; i++) {
    unsigned char *e = base + kKeyEntrySize * size_t(i);
    int32_t pid = loadBe32(e + keyentry::kPid);
    // Pid 0 marks an empty slot: its flag stays 0, and its stored active word is not touched even
    // with write set.
    if (pid == 0) continue;
    // A negative pid counts as inactive without alive() being called.
    active[size_t(i)] = pid > 0 && alive(pid);
    // Only a stored flag that differs is written, so entries that did not change are not rewritten
    // in the shared region.
    if (write && loadBe32(e + keyentry::kActive) != active[size_t(i)])
      storeBe32(e + keyentry::kActive, active[size_t(i)]);
  }
  return active;
}

int keyDbmFind(const unsigned char *base, int n, std::string_view id) {
  // The id is cut to the longest text a field holds, so an over-long id still matches the entry
  // stored from it.
  id = id.substr(0, std::min(id.size(), kKeyStrMax));
  for (int i = 0; i < n; i++)
    if (fieldView(base + kKeyEntrySize * size_t(i) + keyentry::kId, keyentry::kStrLen) == id) return i;
  return -1;
}

int keyDbmSlot(const unsigned char *base, const std::vector<char> &active, std::string_view id) {
  int n = static_cast<int>(active.size());
  // An entry with the same id is reused before any free slot. The count comes from active, so
  // active must be keyDbmRefresh's result for this same base.
  int i = keyDbmFind(base, n, id);
  if (i >= 0) return i;
  for (i = 0; i < n; i++)
    if (!active[size_t(i)]) return i;
  return -1;
}

// ---- experiment queues ------------------------------------------------------------

Count readCount(const unsigned char *countWord, int max) {
  int32_t raw = loadBe32(countWord);
  // For example, with max 50 a raw value of -3 gives n 0 and a raw value of 70 gives n 50. raw is
  // kept so that inRange() can tell the value was clamped.
  return Count{raw < 0 ? 0 : std::min<int32_t>(raw, max), raw};
}

// A queue is a 4-byte count word and then 512-byte entries, each an id field of 256 bytes followed
// by an info field of 256 bytes. For example, k = 2 starts at byte 4 + 1024 = 1028.
unsigned char *expQEntryId(unsigned char *q, int k) { return q + 4 + kExpQEntrySize * size_t(k); }

unsigned char *expQEntryInfo(unsigned char *q, int k) { return expQEntryId(q, k) + kExpQStrLen; }

const unsigned char *expQEntryId(const unsigned char *q, int k) { return q + 4 + kExpQEntrySize * size_t(k); }

const unsigned char *expQEntryInfo(const unsigned char *q, int k) { return expQEntryId(q, k) + kExpQStrLen; }

QResult expQAdd(unsigned char *q, const char *id, const char *info, bool atHead) {
  // The count is clamped, so a damaged count word cannot index past entry 49.
  int n = readCount(q, kExpQEntries).n;
  if (n >= kExpQEntries) return QResult::Full;
  int slot = n;
  if (atHead) {
    // Entries n-1 .. 0 move one place up, each whole.
    std::memmove(expQEntryId(q, 1), expQEntryId(q, 0), kExpQEntrySize * size_t(n));
    slot = 0;
  }
  fieldStore(expQEntryId(q, slot), kExpQStrLen, id);
  fieldStore(expQEntryInfo(q, slot), kExpQStrLen, info);
  // The count word rises only after both fields of the new entry are written.
  storeBe32(q, n + 1);
  return QResult::Ok;
}

QResult expQRemove(unsigned char *q, const char *id) {
  int n = readCount(q, kExpQEntries).n;
  if (n == 0) return QResult::Empty;
  int k = 0;
  while (k < n && !fieldEquals(expQEntryId(q, k), kExpQStrLen, id)) k++;
  if (k == n) return QResult::NotFound;
  // Entries after k move down one place. Removing the last entry moves 0 bytes, and its old bytes
  // stay beyond the new count.
  std::memmove(expQEntryId(q, k), expQEntryId(q, k + 1), kExpQEntrySize * size_t(n - 1 - k));
  storeBe32(q, n - 1);
  return QResult::Ok;
}

SearchResult expQFind(const unsigned char *const qs[2], const char *user, const char *num, int *qOut,
                      char *idOut) {
  SearchResult r;
  // found stays -1 only if both queues have count 0.
  r.found = -1;
  *qOut = -1;
  idOut[0] = '\0';
  for (int i = 0; i < 2; i++) {
    int n = readCount(qs[i], kExpQEntries).n;
    if (n > 0 && r.found < 0) r.found = 0;
    for (int k = 0; k < n; k++) {
      // The first two blank-separated words of the information string.
      std::string_view info = fieldView(expQEntryInfo(qs[i], k), kExpQStrLen);
      // Skips leading blanks, returns the run of characters up to the next blank, and moves pos
      // past it. For example, "  42 user1 x" gives "42", then "user1".
      auto word = [&info](size_t &pos) {
        size_t b = info.find_first_not_of(' ', pos);
        if (b == std::string_view::npos) {
          pos = info.size();
          return std::string_view();
        }
        size_t e = info.find(' ', b);
        if (e == std::string_view::npos) e = info.size();
        pos = e;
        return info.substr(b, e - b);
      };
      size_t pos = 0;
      std::string_view w1 = word(pos);
      // A malformed entry ends the whole search with found 0 and the entry and queue that ended
      // it; later entries and the second queue are not examined.
      if (w1.empty()) {
        r = SearchResult{0, QResult::NoNumber, k, i};
        return r;
      }
      std::string_view w2 = word(pos);
      if (w2.empty()) {
        r = SearchResult{0, QResult::NoUser, k, i};
        return r;
      }
      // The first word is compared with num and the second with user.
      if (w1 == num && w2 == user) {
        *qOut = i;
        // idOut must hold kExpQStrLen bytes.
        fieldLoad(idOut, kExpQStrLen, expQEntryId(qs[i], k), kExpQStrLen);
        r.found = 1;
        return r;
      }
    }
  }
  return r;
}

int expQInfoAt(const unsigned char *const qs[2], int pos, char *out, size_t outsize) {
  int n0 = readCount(qs[0], kExpQEntries).n;
  int n1 = readCount(qs[1], kExpQEntries).n;
  if (n0 + n1 == 0 || pos < 1) return -1;
  // Positions run through queue 0 first, then queue 1. For example, with n0 = 3 and n1 = 2, pos 5
  // gives k = 4, which is entry 1 of queue 1.
  int k = pos - 1;
  if (k < n0)
    fieldLoad(out, outsize, expQEntryInfo(qs[0], k), kExpQStrLen);
  else if (k - n0 < n1)
    fieldLoad(out, outsize, expQEntryInfo(qs[1], k - n0), kExpQStrLen);
  return 0;
}

// An active entry is a 4-byte priority, then a 256-byte id field, then a 256-byte info field, 516
// bytes in all.
unsigned char *activeEntry(unsigned char *a, int k) { return a + 4 + kActiveEntrySize * size_t(k); }

int activeAdd(unsigned char *a, int pri, const char *id, const char *info) {
  int n = readCount(a, kActiveEntries).n;
  if (n >= kActiveEntries) return -1;
  unsigned char *e = activeEntry(a, n);
  storeBe32(e, pri);
  fieldStore(e + 4, kExpQStrLen, id);
  fieldStore(e + 4 + kExpQStrLen, kExpQStrLen, info);
  storeBe32(a, n + 1);
  // Entries are kept in the order added; pri is stored but not used for ordering.
  return n;
}

QResult activeRemove(unsigned char *a, const char *id) {
  int n = readCount(a, kActiveEntries).n;
  if (n == 0) return QResult::Empty;
  int k = 0;
  while (k < n && !fieldEquals(activeEntry(a, k) + 4, kExpQStrLen, id)) k++;
  if (k == n) return QResult::NotFound;
  // The same shift as expQRemove, with 516-byte entries.
  std::memmove(activeEntry(a, k), activeEntry(a, k + 1), kActiveEntrySize * size_t(n - 1 - k));
  storeBe32(a, n - 1);
  return QResult::Ok;
}

void activePrint(std::FILE *out, const unsigned char *a, unsigned long addr) {
  int n = readCount(a, kActiveEntries).n;
  // addr is only printed, not read.
  std::fprintf(out, "\nActive Queue: In Queue: %d, 1st Entry Addr: 0x%lx\n", n, addr);
  for (int k = 0; k < n; k++) {
    const unsigned char *e = a + 4 + kActiveEntrySize * size_t(k);
    int pri = loadBe32(e);
    std::string id(fieldView(e + 4, kExpQStrLen));
    std::string info(fieldView(e + 4 + kExpQStrLen, kExpQStrLen));
    std::fprintf(out, "     (%d): ExpId: '%s', Priority: %d\n", k + 1, id.c_str(), pri);
    std::fprintf(out, "     (%d): ExpInfo: '%s', Priority: %d\n", k + 1, info.c_str(), pri);
  }
}

}  // namespace acqipc
