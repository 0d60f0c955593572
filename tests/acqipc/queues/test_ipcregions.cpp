// Region layouts of the queue modules, on plain buffers: byte offsets,
// big-endian fields, bounded strings and the queue logic.
#include "ipcRegions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace acqipc;

namespace {

// Reads a fixed-width text field through fieldView, bounded to n bytes, so an unterminated field
// yields at most n characters.
std::string str(const unsigned char *field, size_t n = 256)
{
    return std::string(fieldView(field, n));
}

// A zero-filled buffer of n bytes: every count starts at 0 and every text field starts empty.
std::vector<unsigned char> region(size_t n)
{
    return std::vector<unsigned char>(n, 0);
}

// Queue i of the pending region as the file stores it: a big-endian count
// at 25604 * i, entry k's identifier at 25604 * i + 4 + 512 * k.
void putCount(unsigned char *q, uint32_t v)
{
    // Most significant byte first. Example: 50 is written as 00 00 00 32.
    q[0] = (unsigned char)(v >> 24);
    q[1] = (unsigned char)(v >> 16);
    q[2] = (unsigned char)(v >> 8);
    q[3] = (unsigned char)v;
}

TEST(IpcRegions, SizesOfTheRegions)
{
    // The process table is 288 bytes of 32-byte entries. A key entry is a 256-byte identifier,
    // five 4-byte words from 256 to 275 and a 256-byte path at 276, which makes 532 bytes.
    EXPECT_EQ(kProcInfoSize, 288u);
    EXPECT_EQ(kExpQSize, 25604u);
    EXPECT_EQ(kExpQsTotal, 51208u);
    EXPECT_EQ(kActiveSize, 2584u);
    EXPECT_EQ(sizeof(IPC_KEY_ENTRY), 532u);
    EXPECT_EQ(offsetof(IPC_KEY_ENTRY, pid), 256u);
    EXPECT_EQ(offsetof(IPC_KEY_ENTRY, ipcKey), 260u);
    EXPECT_EQ(offsetof(IPC_KEY_ENTRY, active), 264u);
    EXPECT_EQ(offsetof(IPC_KEY_ENTRY, async), 268u);
    EXPECT_EQ(offsetof(IPC_KEY_ENTRY, value), 272u);
    EXPECT_EQ(offsetof(IPC_KEY_ENTRY, path), 276u);
}

// An entry is a 16-byte name, then key, pid, message size and signal flag as big-endian 4-byte
// words. Index 2 therefore starts at byte 64.
TEST(IpcRegions, ProcInfoEntryBytes)
{
    auto r = region(kProcInfoSize);
    ProcInfoEntry e {};
    std::strcpy(e.name, "Qcharlie");
    e.key = 0x26330002;
    e.pid = 0x01020304;
    e.msgSize = 256;
    e.sigFlag = 1;
    procInfoEncode(r.data() + 2 * 32, e);
    const unsigned char *p = r.data() + 64;
    EXPECT_EQ(std::memcmp(p, "Qcharlie\0\0\0\0\0\0\0\0", 16), 0);
    const unsigned char want[16] = {0x26, 0x33, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04,
                                    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(p + 16, want, 16), 0);
    ProcInfoEntry d;
    procInfoDecode(p, d);
    EXPECT_STREQ(d.name, "Qcharlie");
    EXPECT_EQ(d.key, 0x26330002);
    EXPECT_EQ(d.pid, 0x01020304);
    EXPECT_EQ(d.msgSize, 256);
    EXPECT_EQ(d.sigFlag, 1);
}

// A name of 16 non-zero bytes decodes as its first 15 characters, so the decoded name always has
// room for a terminator.
TEST(IpcRegions, ProcInfoNameWithoutTerminatorIsBounded)
{
    auto r = region(32);
    std::memset(r.data(), 'x', 16);
    ProcInfoEntry d;
    procInfoDecode(r.data(), d);
    EXPECT_EQ(std::string(d.name), std::string(15, 'x'));
}

TEST(IpcRegions, KeyEntryBytesAndRoundTrip)
{
    auto r = region(kKeyEntrySize);
    IPC_KEY_ENTRY e {};
    std::strcpy(e.idstr, "scan1");
    // Example: 4242 is 0x1092, and -2 is stored as ff ff ff fe.
    e.pid = 4242;  // 0x00001092
    e.ipcKey = -2;
    e.active = 1;
    e.async = 0;
    e.value = 7;
    std::strcpy(e.path, "/tmp/x");
    keyEntryEncode(r.data(), e);
    EXPECT_EQ(str(r.data()), "scan1");
    const unsigned char want[20] = {0, 0, 0x10, 0x92, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7};
    EXPECT_EQ(std::memcmp(r.data() + 256, want, 20), 0);
    EXPECT_EQ(str(r.data() + 276), "/tmp/x");
    IPC_KEY_ENTRY d;
    keyEntryDecode(r.data(), d);
    // e was zero-filled by {}, so matching memcmp shows that decoding rewrites every byte of the
    // struct, padding of the text fields included.
    EXPECT_EQ(std::memcmp(&d, &e, sizeof d), 0);
}

// fieldStore returns the source length, 300 here, even when it cuts. It keeps 255 characters plus
// a zero, fills the rest of a short string's field with zeros, and stores an empty field for a
// null source.
TEST(IpcRegions, FieldStoreCutsAt255AndZeroFills)
{
    unsigned char f[256];
    std::memset(f, 0x55, sizeof f);
    std::string s300(300, 'a');
    EXPECT_EQ(fieldStore(f, 256, s300.c_str()), 300u);
    EXPECT_EQ(str(f), std::string(255, 'a'));
    EXPECT_EQ(f[255], 0);
    std::memset(f, 0x55, sizeof f);
    fieldStore(f, 256, "ab");
    for (size_t i = 2; i < 256; i++)
        ASSERT_EQ(f[i], 0) << i;
    fieldStore(f, 256, nullptr);
    EXPECT_EQ(str(f), "");
}

// fieldLoad always terminates within the destination: 256 'z' bytes become 255 characters, and a
// 4-byte destination gets "zzz".
TEST(IpcRegions, FieldLoadOfAnUnterminatedFieldIsTerminated)
{
    unsigned char f[256];
    std::memset(f, 'z', sizeof f);
    char out[256];
    fieldLoad(out, sizeof out, f, 256);
    EXPECT_EQ(std::strlen(out), 255u);
    char small[4];
    fieldLoad(small, sizeof small, f, 256);
    EXPECT_STREQ(small, "zzz");
}

// stored is the raw big-endian word and max the queue's capacity. n is the clamped count and
// inRange whether the word was already valid.
struct CountCase {
    uint32_t stored;
    int max;
    int n;
    bool inRange;
};

void PrintTo(const CountCase &c, std::ostream *os)
{
    *os << "stored 0x" << std::hex << c.stored << std::dec << " max " << c.max;
}

class ReadCount : public ::testing::TestWithParam<CountCase> {};

// readCount reads the word as signed. A value above max becomes max (full), a negative value
// becomes 0 (empty), and inRange is false in both cases.
TEST_P(ReadCount, ClampedToEmptyOrFull)
{
    unsigned char w[4];
    putCount(w, GetParam().stored);
    Count c = readCount(w, GetParam().max);
    EXPECT_EQ(c.n, GetParam().n);
    EXPECT_EQ(c.inRange(), GetParam().inRange);
}

// 0x80000000 and 0xffffffff are negative as int32, so they read as empty. 0x7fffffff and
// 0x01000000 (16777216) exceed 50, so they read as full.
INSTANTIATE_TEST_SUITE_P(Cases, ReadCount,
                         ::testing::Values(CountCase{0, 50, 0, true}, CountCase{50, 50, 50, true},
                                           CountCase{51, 50, 50, false}, CountCase{0x7fffffff, 50, 50, false},
                                           CountCase{0xffffffff, 50, 0, false},
                                           CountCase{0x80000000, 50, 0, false}, CountCase{5, 5, 5, true},
                                           CountCase{6, 5, 5, false},
                                           // little-endian 1 read as big-endian
                                           CountCase{0x01000000, 50, 50, false}));

// Queue 1's record starts at 25604. Its count is 2, which is only the low byte of the big-endian
// word.
TEST(ExpQRegion, AddToTailWritesEntryAndCount)
{
    auto r = region(kExpQsTotal);
    unsigned char *q1 = r.data() + 25604;
    ASSERT_EQ(expQAdd(q1, "exp1", "12 alice", false), QResult::Ok);
    ASSERT_EQ(expQAdd(q1, "exp2", "13 bob", false), QResult::Ok);
    EXPECT_EQ(q1[3], 2);
    EXPECT_EQ(q1[0] | q1[1] | q1[2], 0);
    EXPECT_EQ(str(q1 + 4), "exp1");
    EXPECT_EQ(str(q1 + 4 + 256), "12 alice");
    EXPECT_EQ(str(q1 + 4 + 512), "exp2");
    EXPECT_EQ(str(q1 + 4 + 512 + 256), "13 bob");
    EXPECT_EQ(r[3], 0) << "queue 0 untouched";
}

// Both the tail and the head variant refuse the 51st entry, and the buffer stays byte for byte the
// same.
TEST(ExpQRegion, FiftyFitTheFiftyFirstIsRefusedUnchanged)
{
    auto r = region(kExpQSize);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(expQAdd(r.data(), ("e" + std::to_string(i)).c_str(), "1 u", false), QResult::Ok);
    auto before = r;
    EXPECT_EQ(expQAdd(r.data(), "e50", "1 u", false), QResult::Full);
    EXPECT_EQ(expQAdd(r.data(), "e50", "1 u", true), QResult::Full);
    EXPECT_EQ(r, before);
}

// A head insert moves each entry by a whole 512 bytes, so every identifier keeps its information
// next to it.
TEST(ExpQRegion, AddToHeadShiftsWholeEntries)
{
    auto r = region(kExpQSize);
    expQAdd(r.data(), "A", "1 a", false);
    expQAdd(r.data(), "B", "2 b", false);
    ASSERT_EQ(expQAdd(r.data(), "NEW", "3 c", true), QResult::Ok);
    EXPECT_EQ(readCount(r.data(), 50).n, 3);
    EXPECT_EQ(str(expQEntryId(r.data(), 0)), "NEW");
    EXPECT_EQ(str(expQEntryId(r.data(), 1)), "A");
    EXPECT_EQ(str(expQEntryInfo(r.data(), 1)), "1 a");
    EXPECT_EQ(str(expQEntryId(r.data(), 2)), "B");
    EXPECT_EQ(str(expQEntryInfo(r.data(), 2)), "2 b");
}

TEST(ExpQRegion, LongIdentifierStoredAsFirst255)
{
    auto r = region(kExpQSize);
    std::string id(300, 'i'), info(400, 'n');
    expQAdd(r.data(), id.c_str(), info.c_str(), false);
    EXPECT_EQ(str(expQEntryId(r.data(), 0)), id.substr(0, 255));
    EXPECT_EQ(str(expQEntryInfo(r.data(), 0)), info.substr(0, 255));
}

// Removing shifts the later entries down and lowers the count. An identifier not present gives
// NotFound, while a queue with count 0 gives Empty.
TEST(ExpQRegion, RemoveKeepsOrder)
{
    auto r = region(kExpQSize);
    for (const char *id : {"a", "b", "c", "d"})
        expQAdd(r.data(), id, id, false);
    EXPECT_EQ(expQRemove(r.data(), "b"), QResult::Ok);
    EXPECT_EQ(expQRemove(r.data(), "d"), QResult::Ok);
    EXPECT_EQ(expQRemove(r.data(), "zz"), QResult::NotFound);
    ASSERT_EQ(readCount(r.data(), 50).n, 2);
    EXPECT_EQ(str(expQEntryId(r.data(), 0)), "a");
    EXPECT_EQ(str(expQEntryId(r.data(), 1)), "c");
    EXPECT_EQ(str(expQEntryInfo(r.data(), 1)), "c");
    auto empty = region(kExpQSize);
    EXPECT_EQ(expQRemove(empty.data(), "a"), QResult::Empty);
}

// A count of 1000 is clamped to 50, so entry 49 is searched. After the removal the stored word is
// rewritten as 49.
TEST(ExpQRegion, RemoveWithCorruptCountTakesQueueAsFull)
{
    auto r = region(kExpQSize);
    putCount(r.data(), 1000);
    std::memcpy(expQEntryId(r.data(), 49), "last", 5);
    EXPECT_EQ(expQRemove(r.data(), "last"), QResult::Ok);
    EXPECT_EQ(readCount(r.data(), 50).raw, 49);
}

// found is 1 for a hit, 0 for none or a stop on a bad entry, and -1 when both queues are empty.
// queue is the queue index or -1, and error is the reason for a stop.
struct SearchCase {
    const char *info0;  // entry of queue 0 ("" = none)
    const char *info1;  // entry of queue 1
    const char *user, *num;
    int found, queue;
    QResult error;
};

void PrintTo(const SearchCase &c, std::ostream *os)
{
    *os << "'" << c.info0 << "' / '" << c.info1 << "'";
}

class ExpQSearch : public ::testing::TestWithParam<SearchCase> {};

// qi and id are preset to junk, so each case also checks that expQFind writes both, empty and -1
// included.
TEST_P(ExpQSearch, Table)
{
    const SearchCase &c = GetParam();
    auto r = region(kExpQsTotal);
    unsigned char *q[2] = {r.data(), r.data() + kExpQSize};
    if (*c.info0)
        expQAdd(q[0], "id0", c.info0, false);
    if (*c.info1)
        expQAdd(q[1], "id1", c.info1, false);
    const unsigned char *const cq[2] = {q[0], q[1]};
    int qi = 99;
    char id[256] = "junk";
    SearchResult s = expQFind(cq, c.user, c.num, &qi, id);
    EXPECT_EQ(s.found, c.found);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(qi, c.queue);
    EXPECT_STREQ(id, c.found == 1 ? (c.queue == 0 ? "id0" : "id1") : "");
}

// Leading and repeated spaces are skipped. A number mismatch in queue 0 moves the search on to
// queue 1. Blank information stops with NoNumber, and a number with no user stops with NoUser.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpQSearch,
    ::testing::Values(SearchCase{"12 alice extra", "", "alice", "12", 1, 0, QResult::Ok},
                      SearchCase{"", "12 alice", "alice", "12", 1, 1, QResult::Ok},
                      SearchCase{"13 alice", "12 alice", "alice", "12", 1, 1, QResult::Ok},
                      SearchCase{"  12   alice", "", "alice", "12", 1, 0, QResult::Ok},
                      SearchCase{"12 bob", "", "alice", "12", 0, -1, QResult::Ok},
                      SearchCase{"", "", "alice", "12", -1, -1, QResult::Ok},
                      SearchCase{"   ", "12 alice", "alice", "12", 0, -1, QResult::NoNumber},
                      SearchCase{"12", "12 alice", "alice", "12", 0, -1, QResult::NoUser}));

// Positions are 1-based across queue 0 and then queue 1. Invalid positions give -1, and a position
// past the end gives 0. Both leave out untouched.
TEST(ExpQRegion, InfoAtPositionsOverBothQueues)
{
    auto r = region(kExpQsTotal);
    unsigned char *q[2] = {r.data(), r.data() + kExpQSize};
    const unsigned char *const cq[2] = {q[0], q[1]};
    char out[256] = "untouched";
    EXPECT_EQ(expQInfoAt(cq, 1, out, sizeof out), -1) << "both empty";
    expQAdd(q[0], "a", "i-a", false);
    expQAdd(q[1], "b", "i-b", false);
    expQAdd(q[1], "c", "i-c", false);
    EXPECT_EQ(expQInfoAt(cq, 0, out, sizeof out), -1);
    EXPECT_EQ(expQInfoAt(cq, -5, out, sizeof out), -1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(expQInfoAt(cq, 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "i-a");
    EXPECT_EQ(expQInfoAt(cq, 3, out, sizeof out), 0);
    EXPECT_STREQ(out, "i-c");
    std::strcpy(out, "untouched");
    EXPECT_EQ(expQInfoAt(cq, 4, out, sizeof out), 0);
    EXPECT_STREQ(out, "untouched");
}

// Priorities are signed big-endian words. activeAdd returns the new index, or -1 when five entries
// are already held. Removing x1 moves x2, with its priority -2, into slot 1.
TEST(ActiveRegion, AddBytesFullAndRemove)
{
    auto r = region(kActiveSize);
    EXPECT_EQ(activeAdd(r.data(), 3, "x0", "10 u"), 0);
    // entry 0: priority at 4, identifier at 8, information at 264
    const unsigned char pri[4] = {0, 0, 0, 3};
    EXPECT_EQ(std::memcmp(r.data() + 4, pri, 4), 0);
    EXPECT_EQ(str(r.data() + 8), "x0");
    EXPECT_EQ(str(r.data() + 264), "10 u");
    for (int k = 1; k < 5; k++)
        EXPECT_EQ(activeAdd(r.data(), -k, ("x" + std::to_string(k)).c_str(), "i"), k);
    auto before = r;
    EXPECT_EQ(activeAdd(r.data(), 9, "x5", "i"), -1);
    EXPECT_EQ(r, before) << "a full active queue is left alone";
    EXPECT_EQ(activeRemove(r.data(), "x1"), QResult::Ok);
    EXPECT_EQ(readCount(r.data(), 5).n, 4);
    EXPECT_EQ(str(activeEntry(r.data(), 1) + 4), "x2");
    EXPECT_EQ(loadBe32(activeEntry(r.data(), 1)), -2);
    EXPECT_EQ(activeRemove(r.data(), "nope"), QResult::NotFound);
}

// activePrint writes the count and the address it is given, then two lines per entry. The stream
// gets one byte less than buf, so buf's last zero byte always ends the text.
TEST(ActiveRegion, PrintFormat)
{
    auto r = region(kActiveSize);
    activeAdd(r.data(), 2, "exp7", "7 carol");
    char buf[512] = {};
    FILE *f = fmemopen(buf, sizeof buf - 1, "w");
    activePrint(f, r.data(), 0x1000);
    fclose(f);
    EXPECT_STREQ(buf, "\nActive Queue: In Queue: 1, 1st Entry Addr: 0x1000\n"
                      "     (1): ExpId: 'exp7', Priority: 2\n"
                      "     (1): ExpInfo: '7 carol', Priority: 2\n");
}

// Only odd ids count as running. In C++, -1 % 2 is -1, so a negative id is never alive.
bool fakeAlive(int32_t pid)
{
    return pid % 2 == 1;  // odd ids "run"
}

// keyDbmRefresh sets each owned entry's active flag from the liveness check and returns the flags
// per slot. A slot with an empty identifier keeps its stored flag but counts as inactive.
// keyDbmFind matches by identifier whatever the flag. keyDbmSlot prefers the caller's own entry,
// then the first inactive slot, and gives -1 when every slot is active.
TEST(KeyDbmRegion, RefreshSlotAndFind)
{
    const int n = 4;
    auto r = region(n * kKeyEntrySize);
    auto put = [&](int i, const char *id, int32_t pid, int32_t active) {
        unsigned char *e = r.data() + i * kKeyEntrySize;
        fieldStore(e, 256, id);
        storeBe32(e + keyentry::kPid, pid);
        storeBe32(e + keyentry::kActive, active);
    };
    put(0, "a", 3, 0);   // alive, flag stale
    put(1, "b", 4, 1);   // dead, flag stale
    put(2, "", 0, 1);    // free (no owner): left as it is
    put(3, "d", -1, 1);  // a damaged owner id is never taken as alive
    std::vector<char> act = keyDbmRefresh(r.data(), n, fakeAlive, true);
    EXPECT_EQ(act, (std::vector<char>{1, 0, 0, 0}));
    EXPECT_EQ(loadBe32(r.data() + keyentry::kActive), 1);
    EXPECT_EQ(loadBe32(r.data() + kKeyEntrySize + keyentry::kActive), 0);
    EXPECT_EQ(loadBe32(r.data() + 2 * kKeyEntrySize + keyentry::kActive), 1);
    EXPECT_EQ(keyDbmFind(r.data(), n, "d"), 3);
    EXPECT_EQ(keyDbmSlot(r.data(), act, "a"), 0) << "its own entry";
    EXPECT_EQ(keyDbmSlot(r.data(), act, "new"), 1) << "the first inactive";
    std::vector<char> all(n, 1);
    EXPECT_EQ(keyDbmSlot(r.data(), all, "new"), -1);
}

// Lookup compares against the stored 255-character cut, so identifiers of 256 and 255 characters
// match it, while one of 254 does not.
TEST(KeyDbmRegion, OverlongIdentifierFindsItsStoredCut)
{
    auto r = region(kKeyEntrySize);
    std::string id256(256, 'k');
    fieldStore(r.data(), 256, id256.c_str());
    EXPECT_EQ(str(r.data()).size(), 255u);
    EXPECT_EQ(keyDbmFind(r.data(), 1, id256), 0);
    EXPECT_EQ(keyDbmFind(r.data(), 1, std::string(255, 'k')), 0);
    EXPECT_EQ(keyDbmFind(r.data(), 1, std::string(254, 'k')), -1);
}

} // namespace
