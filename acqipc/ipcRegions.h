// Byte layouts of the shared regions of the queue modules, with their
// encode and decode, and the queue logic that works on region bytes alone
// (no system calls, no messages), so that it can be tested and fuzzed on
// plain buffers. Every multi-byte field is big-endian, as stored. Nothing
// here trusts the bytes it reads: counts are clamped, strings are bounded
// by their fields.
#pragma once

#include "acqipc/ipcKeyDbm.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace acqipc {

// ---- fields ---------------------------------------------------------------

int32_t loadBe32(const unsigned char *p);
void storeBe32(unsigned char *p, int32_t v);

// Writes s into a field of size bytes as a fixed-field copy does: at most
// size - 1 characters, the rest of the field zero. Returns the length of s,
// so a result >= size tells that s was cut.
size_t fieldStore(unsigned char *field, size_t size, const char *s);
// The text of a field: up to its first zero byte, at most size - 1 bytes.
std::string_view fieldView(const unsigned char *field, size_t size);
// Copies a field into out (outsize bytes, > 0), always terminated.
void fieldLoad(char *out, size_t outsize, const unsigned char *field, size_t size);
// A field equals s when it holds s as it would be stored: cut to size - 1
// characters (so an over-long identifier finds the entry it made).
bool fieldEquals(const unsigned char *field, size_t size, const char *s);

// ---- process-information region ("/tmp/IPC_Proc_Info") ----------------------

inline constexpr size_t kProcInfoEntrySize = 32;
inline constexpr size_t kProcInfoEntries = 9;
inline constexpr size_t kProcInfoSize = kProcInfoEntrySize * kProcInfoEntries;  // 288
inline constexpr size_t kProcNameLen = 16;

struct ProcInfoEntry {
  char name[kProcNameLen];  // zero-terminated
  int32_t key;
  int32_t pid;
  int32_t msgSize;
  int32_t sigFlag;
};

namespace procinfo {
inline constexpr size_t kName = 0, kKey = 16, kPid = 20, kMsgSize = 24, kSigFlag = 28;
}

void procInfoDecode(const unsigned char *entry, ProcInfoEntry &e);
void procInfoEncode(unsigned char *entry, const ProcInfoEntry &e);

// ---- key database entries -----------------------------------------------------

inline constexpr size_t kKeyEntrySize = 532;
static_assert(sizeof(IPC_KEY_ENTRY) == kKeyEntrySize, "the entry handed out is the stored size");

namespace keyentry {
inline constexpr size_t kId = 0, kPid = 256, kKey = 260, kActive = 264, kAsync = 268, kValue = 272,
                        kPath = 276, kStrLen = 256;
}

void keyEntryDecode(const unsigned char *entry, IPC_KEY_ENTRY &e);
void keyEntryEncode(unsigned char *entry, const IPC_KEY_ENTRY &e);

// The longest identifier or path an entry holds.
inline constexpr size_t kKeyStrMax = keyentry::kStrLen - 1;

// Liveness of the n entries at base: an entry is active when it has an
// owner (pid above 0) that alive() reports running. With write set, the
// active flags that changed are stored. Returns one flag per entry.
using AliveFn = bool (*)(int32_t pid);
std::vector<char> keyDbmRefresh(unsigned char *base, int n, AliveFn alive, bool write);
// The first entry whose identifier equals id (id cut to kKeyStrMax), or -1.
int keyDbmFind(const unsigned char *base, int n, std::string_view id);
// keyDbmFind, else the first entry that is not active, else -1.
int keyDbmSlot(const unsigned char *base, const std::vector<char> &active, std::string_view id);

// ---- experiment queues --------------------------------------------------------

inline constexpr int kExpQEntries = 50;
inline constexpr size_t kExpQStrLen = 256;
inline constexpr size_t kExpQEntrySize = 512;
inline constexpr size_t kExpQSize = 4 + kExpQEntrySize * kExpQEntries;  // 25604
inline constexpr size_t kExpQsTotal = 2 * kExpQSize;                    // 51208

inline constexpr int kActiveEntries = 5;
inline constexpr size_t kActiveEntrySize = 516;
inline constexpr size_t kActiveSize = 4 + kActiveEntrySize * kActiveEntries;  // 2584

static_assert(kExpQsTotal == 51208 && kActiveSize == 2584);

// A count word as read: n is the usable count (0 .. max); raw the stored
// value. A raw value below 0 is taken as an empty queue, above max as a full
// one.
struct Count {
  int n;
  int32_t raw;
  bool inRange() const { return n == raw; }
};
Count readCount(const unsigned char *countWord, int max);

unsigned char *expQEntryId(unsigned char *q, int k);
unsigned char *expQEntryInfo(unsigned char *q, int k);
const unsigned char *expQEntryId(const unsigned char *q, int k);
const unsigned char *expQEntryInfo(const unsigned char *q, int k);

enum class QResult { Ok, Full, Empty, NotFound, NoNumber, NoUser };

// Adds at the tail or the head of one queue; Full leaves it unchanged.
QResult expQAdd(unsigned char *q, const char *id, const char *info, bool atHead);
// Removes the first entry with identifier id; later entries move down.
// Empty (count 0) and NotFound leave the queue unchanged.
QResult expQRemove(unsigned char *q, const char *id);

// Search result of the two queues for experiment number and user name.
struct SearchResult {
  int found;                    // 1 found, 0 not found or a malformed entry, -1 both empty
  QResult error = QResult::Ok;  // NoNumber / NoUser: the entry that ended the search
  int entry = -1, queue = -1;
};
SearchResult expQFind(const unsigned char *const qs[2], const char *user, const char *num, int *qOut,
                      char *idOut);

// Information string at position pos (from 1). 0 copied or beyond the
// entries while some queue has entries (out untouched); -1 both empty or
// pos below 1.
int expQInfoAt(const unsigned char *const qs[2], int pos, char *out, size_t outsize);

unsigned char *activeEntry(unsigned char *a, int k);
// Returns the index of the new entry, or -1 when all entries are taken.
int activeAdd(unsigned char *a, int pri, const char *id, const char *info);
QResult activeRemove(unsigned char *a, const char *id);
void activePrint(std::FILE *out, const unsigned char *a, unsigned long addr);

}  // namespace acqipc
