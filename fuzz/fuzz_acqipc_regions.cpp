// The queue modules' shared regions with arbitrary contents: a damaged count
// word or entry (no terminator, counts out of range, negative owner ids)
// must not make a reader or writer touch memory outside its region.
//
// Input: 4 bytes each for the count words of pending queue 0, pending queue
// 1 and the active queue; the rest is laid over the entry areas of every
// region (repeated), the key-database entries and the process-information
// entries included.
#include "ipcRegions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace acqipc;

namespace {

void tile(unsigned char *dst, size_t n, const uint8_t *src, size_t m)
{
    for (size_t i = 0; i < n; i++)
        dst[i] = m ? src[i % m] : 0;
}

bool evenAlive(int32_t pid)
{
    return pid % 2 == 0;
}

// Every region is a heap block of exactly its size, so the sanitizer sees
// any access past its end.
struct Region {
    explicit Region(size_t n) : bytes(n) {}
    std::vector<unsigned char> bytes;
    unsigned char *p() { return bytes.data(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 12)
        return 0;
    const uint8_t *rest = data + 12;
    size_t nrest = size - 12;

    Region pending(kExpQsTotal), active(kActiveSize), keys(4 * kKeyEntrySize), procs(kProcInfoSize);
    tile(pending.p(), kExpQsTotal, rest, nrest);
    tile(active.p(), kActiveSize, rest, nrest);
    tile(keys.p(), keys.bytes.size(), rest, nrest);
    tile(procs.p(), kProcInfoSize, rest, nrest);
    unsigned char *q[2] = {pending.p(), pending.p() + kExpQSize};
    std::memcpy(q[0], data, 4);
    std::memcpy(q[1], data + 4, 4);
    std::memcpy(active.p(), data + 8, 4);
    const unsigned char *const cq[2] = {q[0], q[1]};

    // Readers.
    for (int i = 0; i < 2; i++) {
        Count c = readCount(q[i], kExpQEntries);
        if (c.n < 0 || c.n > kExpQEntries)
            std::abort();
    }
    int qi;
    char id[256], info[256];
    std::string user(fieldView(expQEntryInfo(q[0], 0), kExpQStrLen).substr(0, 8));
    SearchResult sr = expQFind(cq, user.c_str(), "1", &qi, id);
    if (sr.found == 1 && (qi < 0 || qi > 1 || std::strlen(id) > 255))
        std::abort();
    for (int pos = -1; pos <= 2 * kExpQEntries + 1; pos++)
        expQInfoAt(cq, pos, info, sizeof info);
    FILE *null = std::fopen("/dev/null", "w");
    if (null) {
        activePrint(null, active.p(), 0);
        std::fclose(null);
    }
    for (size_t i = 0; i < kProcInfoEntries; i++) {
        ProcInfoEntry e;
        procInfoDecode(procs.p() + i * kProcInfoEntrySize, e);
        if (std::strlen(e.name) >= kProcNameLen)
            std::abort();
    }
    std::vector<char> alive = keyDbmRefresh(keys.p(), 4, evenAlive, true);
    for (int i = 0; i < 4; i++) {
        IPC_KEY_ENTRY e;
        keyEntryDecode(keys.p() + size_t(i) * kKeyEntrySize, e);
        if (std::strlen(e.idstr) > 255 || std::strlen(e.path) > 255)
            std::abort();
        keyEntryEncode(keys.p() + size_t(i) * kKeyEntrySize, e);
        keyDbmFind(keys.p(), 4, e.idstr);
    }
    keyDbmSlot(keys.p(), alive, "fuzz");

    // Writers on the damaged regions.
    std::string entryId(fieldView(expQEntryId(q[1], 0), kExpQStrLen));
    // A writer that changed a queue leaves its count in range.
    auto inRange = [](const unsigned char *qq, int max) {
        int32_t raw = loadBe32(qq);
        return raw >= 0 && raw <= max;
    };
    if (expQRemove(q[1], entryId.c_str()) == QResult::Ok && !inRange(q[1], kExpQEntries))
        std::abort();
    if (expQAdd(q[0], "head", "1 fuzz", true) == QResult::Ok && !inRange(q[0], kExpQEntries))
        std::abort();
    if (expQAdd(q[1], "tail", "2 fuzz", false) == QResult::Ok && !inRange(q[1], kExpQEntries))
        std::abort();
    if (expQRemove(q[0], "head") == QResult::Ok && !inRange(q[0], kExpQEntries))
        std::abort();
    std::string activeId(fieldView(activeEntry(active.p(), 0) + 4, kExpQStrLen));
    if (activeRemove(active.p(), activeId.c_str()) == QResult::Ok && !inRange(active.p(), kActiveEntries))
        std::abort();
    if (activeAdd(active.p(), 3, "act", "3 fuzz") >= 0 && !inRange(active.p(), kActiveEntries))
        std::abort();
    return 0;
}
