// Unit tests of the process-local modules of libacqipc: hash table, lists,
// descriptor masks, bus codes and the text helpers of the logging module.
// Linked against the shared library, as a caller would be.
#include <acqipc/convertapbout.h>
#include <acqipc/errLogLib.h>
#include <acqipc/fdmask.h>
#include <acqipc/hhashLib.h>
#include <acqipc/listObj.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- hash table

// Home slot = first letter - 'a' (mod size): collisions under control.
unsigned long firstLetter(const char *key, unsigned long size) {
  // Subtracting 'a' gives small slots for lowercase first letters, so "a1" and "a2" share slot 0
  // and "e1" lands in slot 4 of a five-slot table. The scripts below rely on this to place
  // collisions by hand.
  return static_cast<unsigned long>(key[0] - 'a') % size;
}
// A hash that returns a slot out of range.
unsigned long outOfRange(const char *, unsigned long size) { return size; }

// hashShow prints its statistics to stdout, and the test captures them as a string. The ShowFormat
// test expects the per-entry lines of level 1 on stderr instead, so callers that want those lines
// must capture stderr separately.
std::string showOutput(HASH_ID t, int level) {
  testing::internal::CaptureStdout();
  hashShow(t, level);
  return testing::internal::GetCapturedStdout();
}

// The count starts right after the 30-character label. The value -100 cannot be a real count, so a
// missing line makes the caller's comparison fail rather than pass by accident.
long collisions(HASH_ID t) {
  std::string out = showOutput(t, 0);
  auto at = out.find("Number of Hashing Collisions: ");
  if (at == std::string::npos) return -100;
  return std::stol(out.substr(at + 30));
}

TEST(AcqipcHashDefault, StringHashByHand) {
  struct Case {
    const char *key;
    unsigned long size;
    unsigned long expect;
  };
  // 'a' 97: 97 % 26 + 1 = 20; 'b' 98: 21; 'h' 104: 1; 'e' 101: 24; 'l' 108: 5;
  // 'o' 111: 8; 'z' 122: 19.
  const Case cases[] = {
      {"a", 7, 20 % 7},                   // 6
      {"b", 7, 21 % 7},                   // 0
      {"ab", 7, (6 * 21) % 7},            // 0
      {"ba", 7, 6},                       // 21 % 7 = 0, then (0 or 1) * 20 % 7 = 6
      {"hello", 1000, 800},               // 1, 24, 120, 600, 4800 % 1000
      {"z", 100, 19},
      {"", 7, 1},                         // the start value
      {"", 1, 0},                         // brought into a one-slot table
      {"\xff", 7, 0},                     // -1 % 26 + 1 = 0
      {"\xfe", 7, 6},                     // -2 % 26 + 1 = -1: -1 % 7 = -1, + 7
  };
  for (const Case &c : cases) {
    // The key and size are streamed into the failure message so that a failing row of the table
    // can be told apart from the others.
    EXPECT_EQ(hashStrFunc(c.key, c.size), c.expect) << "key '" << c.key << "' size " << c.size;
  }
  // hashStrCmp is expected to return nonzero for equal keys and zero for different ones, which is
  // the reverse of strcmp.
  EXPECT_NE(hashStrCmp("abc", "abc"), 0);
  EXPECT_EQ(hashStrCmp("abc", "abd"), 0);
}

TEST(AcqipcHashTable, NamesTablesWithoutIdentifierInSequence) {
  HASH_ID a = hashCreate(5, nullptr, nullptr, nullptr);
  HASH_ID b = hashCreate(5, nullptr, nullptr, nullptr);
  HASH_ID c = hashCreate(5, nullptr, nullptr, "Keys");
  ASSERT_TRUE(a && b && c);
  std::string sa = showOutput(a, 0), sb = showOutput(b, 0), sc = showOutput(c, 0);
  auto number = [](const std::string &s) {
    auto at = s.find("Hash Table ID: 'Hash Table ");
    // The offset 27 is the length of "Hash Table ID: 'Hash Table ", so stoi reads the number that
    // follows it.
    return at == std::string::npos ? -1 : std::stoi(s.substr(at + 27));
  };
  // Earlier tables in the same process may already have used some numbers. Only "at least 1" and
  // the step of one between two back-to-back anonymous creations are checked.
  ASSERT_GE(number(sa), 1);
  EXPECT_EQ(number(sb), number(sa) + 1);
  EXPECT_NE(sc.find("Hash Table ID: 'Keys', 0x"), std::string::npos);
  hashDelete(a);
  hashDelete(b);
  hashDelete(c);
  // A table of zero slots is refused with a null handle.
  EXPECT_EQ(hashCreate(0, nullptr, nullptr, nullptr), nullptr);
}

// One scripted sequence of operations on a table with the first-letter hash.
struct Op {
  char what;  // 'p' put, 'g' get, 'r' remove
  const char *key;
  // For a get, -1 means the key is expected to be absent, since hashGet returns -1 for a missing
  // key.
  long value;   // put: the value; get: the expected value
  long result;  // put/remove: the expected result
};
struct Script {
  const char *name;
  int size;
  std::vector<Op> ops;
  // The expected count matches the probe steps taken by successful puts. In the wrap-around
  // script, e2 steps once (from 4 to 0), a1 steps once (from 0 to 1), and e3 steps three times (4,
  // 0, 1, then 2), giving 5. The failed put in the full-table script adds nothing to its count of
  // 1.
  long collisions;  // expected at the end
};

TEST(AcqipcHashTable, Scripts) {
  const Script scripts[] = {
      {"collisions probe forward", 5,
       {{'p', "a1", 10, 0}, {'p', "a2", 20, 0}, {'p', "b1", 30, 0},
        {'g', "a1", 10, 0}, {'g', "a2", 20, 0}, {'g', "b1", 30, 0}, {'g', "c1", -1, 0}},
       2},
      {"removal inside a cluster keeps later keys reachable", 5,
       {{'p', "a1", 10, 0}, {'p', "a2", 20, 0}, {'p', "b1", 30, 0}, {'p', "d1", 40, 0},
        {'r', "a1", 0, 0}, {'g', "a2", 20, 0}, {'g', "b1", 30, 0}, {'g', "d1", 40, 0},
        {'g', "a1", -1, 0}, {'r', "a1", 0, -1},
        // the freed slot is used again
        {'p', "c1", 50, 0}, {'g', "c1", 50, 0}, {'g', "b1", 30, 0}},
       2},
      {"removal in a cluster that wraps around the end", 5,
       {{'p', "e1", 1, 0}, {'p', "e2", 2, 0}, {'p', "a1", 3, 0}, {'p', "e3", 4, 0},
        {'r', "e1", 0, 0}, {'g', "e2", 2, 0}, {'g', "a1", 3, 0}, {'g', "e3", 4, 0},
        {'r', "e2", 0, 0}, {'g', "a1", 3, 0}, {'g', "e3", 4, 0}},
       1 + 1 + 3},
      {"a member at its home stays where it is", 5,
       {{'p', "a1", 1, 0}, {'p', "b1", 2, 0}, {'r', "a1", 0, 0}, {'g', "b1", 2, 0},
        {'p', "a2", 3, 0}, {'g', "a2", 3, 0}},
       0},
      {"full table refuses and stays unchanged", 3,
       {{'p', "a1", 1, 0}, {'p', "b1", 2, 0}, {'p', "c1", 3, 0}, {'p', "a2", 4, -1},
        {'g', "a1", 1, 0}, {'g', "b1", 2, 0}, {'g', "c1", 3, 0}, {'g', "a2", -1, 0},
        {'r', "b1", 0, 0}, {'p', "a2", 4, 0}, {'g', "a2", 4, 0}, {'g', "c1", 3, 0}},
       1},
      {"one slot", 1,
       {{'p', "a1", 7, 0}, {'p', "a2", 8, -1}, {'g', "a1", 7, 0}, {'r', "a1", 0, 0},
        {'g', "a1", -1, 0}, {'p', "a2", 8, 0}, {'g', "a2", 8, 0}},
       0},
  };
  for (const Script &s : scripts) {
    SCOPED_TRACE(s.name);
    HASH_ID t = hashCreate(s.size, firstLetter, nullptr, s.name);
    ASSERT_NE(t, nullptr);
    testing::internal::CaptureStderr();
    for (const Op &op : s.ops) {
      switch (op.what) {
        case 'p': EXPECT_EQ(hashPut(t, op.key, op.value), op.result) << "put " << op.key; break;
        case 'g': EXPECT_EQ(hashGet(t, op.key), op.value) << "get " << op.key; break;
        case 'r': EXPECT_EQ(hashRemove(t, op.key), op.result) << "remove " << op.key; break;
      }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(collisions(t), s.collisions);
    hashDelete(t);
  }
}

TEST(AcqipcHashTable, FullTableMessage) {
  HASH_ID t = hashCreate(2, nullptr, nullptr, "two");
  ASSERT_EQ(hashPut(t, "x", 1), 0);
  ASSERT_EQ(hashPut(t, "y", 2), 0);
  testing::internal::CaptureStderr();
  // With both slots taken, the third key is refused with -1 and the message shown. The stats still
  // report 2 of 2 entries.
  EXPECT_EQ(hashPut(t, "z", 3), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "hash: ERROR Number of identifiers exceeds hash table\n");
  EXPECT_NE(showOutput(t, 0).find("Entries: 2, Max Entries: 2\n"), std::string::npos);
  hashDelete(t);
}

TEST(AcqipcHashTable, OutOfRangeHashIsRefused) {
  // The hash returns the table size, one past the last slot. Put, get and remove each refuse it
  // and name the bad index.
  HASH_ID t = hashCreate(4, outOfRange, nullptr, "bad");
  testing::internal::CaptureStderr();
  EXPECT_EQ(hashPut(t, "a", 1), -1);
  EXPECT_EQ(hashGet(t, "a"), -1);
  EXPECT_EQ(hashRemove(t, "a"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "hashPut: computed index out-of-bounds: 4\n"
            "hashGet: computed index out-of-bounds: 4\n"
            "hashRemove: computed index out-of-bounds: 4\n");
  // A null key is refused with -1 as well.
  EXPECT_EQ(hashPut(t, nullptr, 1), -1);
  hashDelete(t);
}

TEST(AcqipcHashTable, ShowFormat) {
  HASH_ID t = hashCreate(5, firstLetter, nullptr, "shown");
  // The expected entry line prints the key as the address of this array. The array is static so
  // that its address stays valid and known. With firstLetter, "b" goes to slot 1.
  static const char key[] = "b";
  hashPut(t, key, 0x1234);
  testing::internal::CaptureStderr();
  std::string out = showOutput(t, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Hash Stats:\nHash Table Address:  "), std::string::npos) << out;
  EXPECT_NE(out.find("Entries: 1, Max Entries: 5\nNumber of Hashing Collisions: 0\nHash Func: 0x"),
            std::string::npos) << out;
  EXPECT_NE(out.find(", Comparison Func: 0x"), std::string::npos);
  EXPECT_NE(out.find("\n\nHash Table Entries:\n"), std::string::npos);
  char expect[128];
  snprintf(expect, sizeof expect, "Hash Index[1]: Key: 0x%lx, Reference Addr: 0x1234\n",
           reinterpret_cast<unsigned long>(key));
  EXPECT_EQ(err, expect);
  hashDelete(t);
}

// Many keys, the default hash, random removals: every remaining key stays
// reachable (compared with std::map).
TEST(AcqipcHashTable, RandomRemovalsKeepEveryKeyReachable) {
  // The 1200 keys fill about 80% of 1501 slots, which gives long probe clusters to stress removal.
  const int slots = 1501;
  std::vector<std::string> keys;
  // 7919 and 100003 are prime and i stays below 100003, so i*7919 % 100003 gives distinct numbers
  // and every put can succeed.
  for (int i = 0; i < 1200; i++) keys.push_back("key" + std::to_string(i * 7919 % 100003));
  HASH_ID t = hashCreate(slots, nullptr, nullptr, "random");
  std::map<std::string, long> ref;
  for (size_t i = 0; i < keys.size(); i++) {
    ASSERT_EQ(hashPut(t, keys[i].c_str(), static_cast<long>(i)), 0);
    ref[keys[i]] = static_cast<long>(i);
  }
  // A fixed seed keeps the removal order the same on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 600; round++) {
    size_t i = rng() % keys.size();
    bool present = ref.count(keys[i]) != 0;
    // A key may be drawn again after it was removed. The reference map then says it is absent, and
    // the table must answer -1.
    ASSERT_EQ(hashRemove(t, keys[i].c_str()), present ? 0 : -1);
    ref.erase(keys[i]);
    // A full sweep every 50 rounds catches a key that became unreachable soon after the removal
    // that broke it.
    if (round % 50 == 0)
      for (const auto &[k, v] : ref) {
        ASSERT_EQ(hashGet(t, k.c_str()), v) << k;
      }
  }
  // The final pass also covers removed keys, each of which must now return -1.
  for (const auto &k : keys) EXPECT_EQ(hashGet(t, k.c_str()), ref.count(k) ? ref[k] : -1) << k;
  hashDelete(t);
}

// --------------------------------------------------------------------- lists

int cmpLong(long item, long key) { return item == key ? 0 : 1; }
// The release callback records items here in the order it receives them, which lets tests check
// both which items were released and their order.
std::vector<long> released;
void rel(long item) { released.push_back(item); }

// Starting from nullptr works because appendItem creates a list when given none and returns the
// head.
LIST_ID makeList(std::initializer_list<long> items) {
  LIST_ID l = nullptr;
  for (long v : items) l = appendItem(l, v);
  return l;
}

TEST(AcqipcList, GetItemErrno) {
  LIST_ID l = makeList({11, 22, 33});
  struct Case {
    LIST_ID list;
    int pos;
    long item;
    int err;
  };
  const Case cases[] = {
      {l, 0, 11, 0}, {l, 1, 22, 0}, {l, 2, 33, 0},
      {l, 3, 0, ENOENT}, {l, 5, 0, ENOENT}, {l, -1, 0, EINVAL}, {nullptr, 0, 0, EFAULT},
  };
  for (const Case &c : cases) {
    // errno is set to a value that no case expects, which proves getItem writes 0 on success
    // rather than leaving errno alone.
    errno = 12345;
    EXPECT_EQ(getItem(c.list, c.pos), c.item) << "pos " << c.pos;
    EXPECT_EQ(errno, c.err) << "pos " << c.pos;
  }
  destroyList(l, nullptr);
}

TEST(AcqipcList, SearchAndDelete) {
  LIST_ID l = makeList({5, 6, 7, 6});
  // searchItem returns the index of the first match, so the second 6 at index 3 is never reported.
  EXPECT_EQ(searchItem(l, 6, cmpLong), 1);
  EXPECT_EQ(searchItem(l, 7, cmpLong), 2);
  EXPECT_EQ(searchItem(l, 9, cmpLong), -1);
  EXPECT_EQ(searchItem(nullptr, 9, cmpLong), -1);
  released.clear();
  // Only the first matching item is removed and handed to the release callback. The returned head
  // must replace the old one.
  l = deleteItem(l, 6, cmpLong, rel);  // the first 6 only
  EXPECT_EQ(released, std::vector<long>{6});
  EXPECT_EQ(getItem(l, 0), 5);
  EXPECT_EQ(getItem(l, 1), 7);
  EXPECT_EQ(getItem(l, 2), 6);
  l = deleteItem(l, 5, cmpLong, nullptr);  // the head
  EXPECT_EQ(getItem(l, 0), 7);
  // With no match, the same head comes back and the release callback is not called.
  LIST_ID same = deleteItem(l, 42, cmpLong, rel);  // no match: unchanged
  EXPECT_EQ(same, l);
  EXPECT_EQ(released.size(), 1u);
  errno = 0;
  EXPECT_EQ(deleteItem(nullptr, 1, cmpLong, nullptr), nullptr);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(deleteItem(l, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  released.clear();
  // destroyList releases the items from head to tail and returns 0. It also returns 0 for an empty
  // (null) list.
  EXPECT_EQ(destroyList(l, rel), 0);
  EXPECT_EQ(released, (std::vector<long>{7, 6}));
  LIST_ID one = makeList({1});
  // Removing the only item leaves an empty list, returned as nullptr.
  EXPECT_EQ(deleteItem(one, 1, cmpLong, nullptr), nullptr);  // the last item goes
  EXPECT_EQ(destroyList(nullptr, rel), 0);
}

TEST(AcqipcList, AppendReturnsTheHead) {
  LIST_ID l = appendItem(nullptr, 1);
  ASSERT_NE(l, nullptr);
  // Appending to an existing list returns the same head rather than the new node.
  EXPECT_EQ(appendItem(l, 2), l);
  EXPECT_EQ(getItem(l, 1), 2);
  destroyList(l, nullptr);
}

// ------------------------------------------------------------ descriptor masks

TEST(AcqipcFdMask, Cases) {
  struct Case {
    std::vector<int> fds;
    int maxfd;
  };
  const Case cases[] = {
      {{}, 0}, {{0}, 1}, {{31}, 32}, {{32}, 33}, {{1023}, 1024},
      {{5, 700}, 701}, {{0, 1, 2, 63}, 64}, {{992}, 993},
  };
  for (const Case &c : cases) {
    uint32_t mask[32] = {};
    // Each descriptor sets one bit: word fd/32, bit fd%32. For example, 700 goes to word 21, bit
    // 28.
    for (int fd : c.fds) mask[fd / 32] |= 1u << (fd % 32);
    // find_maxfd returns the highest set descriptor plus one, and 0 for an empty mask.
    EXPECT_EQ(find_maxfd(mask), c.maxfd);
    // The test expects 131071 for an empty mask and 0 as soon as any bit is set.
    EXPECT_EQ(is_fdmask_clear(mask), c.fds.empty() ? 131071 : 0);
  }
}

// ------------------------------------------------------------------ bus codes

struct Apb {
  const char *name;
  std::vector<unsigned short> in;
  // An empty list marks a case where gen_apbcout must return -1.
  std::vector<unsigned short> out;  // empty: -1 expected
  // This is the text expected on stdout, which is empty when the conversion succeeds.
  const char *message;
};

// In "plain group", the output is 32, then 3 for the three bytes, then 0x1123 (0x123 with 0x1000
// added), then bytes 0x11 and 0x22 packed into 0x1122, with the odd last byte in the high half as
// 0x3300.
TEST(AcqipcBusCodes, Cases) {
  const Apb cases[] = {
      {"plain group", {0xA123, 0xB011, 0xB022, 0xB033}, {32, 3, 0x1123, 0x1122, 0x3300}, ""},
      {"incrementing group at a slow address", {0xA940, 0x9001, 0x9002},
       {72, 2, 0x3941, 0x0102}, ""},
      {"incrementing first write, then plain", {0xA200, 0x9005, 0xB006},
       {32, 2, 0x1201, 0x0506}, ""},
      {"first code of kind C", {0xC000, 0xB001}, {}, "convert: apbout - unidentified code: 0xffffc000\n"},
      {"address code as the last code", {0xA123}, {}, "convert: apbout - unidentified code: 0xffffa123\n"},
      {"two groups, the first followed by more codes",
       {0xA100, 0xB001, 0xA200, 0x9002, 0x9003},
       {32, 0x1001, 0x1100, 0x0100, 2, 0x3201, 0x0203}, ""},
      {"slow range C50-C5F", {0xAC5F, 0xB0FF}, {72, 1, 0x1C5F, 0xFF00}, ""},
      {"just outside the slow ranges", {0xA93F, 0xB001, 0xA960, 0xB002, 0xAC4F, 0xB003, 0xAC60, 0xB004},
       {32, 0x1001, 0x193F, 0x0100, 0x1001, 0x1960, 0x0200, 0x1001, 0x1C4F, 0x0300, 1, 0x1C60, 0x0400}, ""},
      {"writes without an address start at 0", {0xB0AA, 0xB0BB}, {32, 2, 0x1000, 0xAABB}, ""},
      {"a plain group then an incrementing one continues the register",
       {0xA300, 0xB001, 0x9002, 0x9003, 0xB004},
       // B then 9: incrementing group from 0x300; 9,9 -> 0x302; then B alone at 0x302
       {32, 0x1003, 0x3300, 0x0102, 0x0300, 1, 0x1302, 0x0400}, ""},
      {"slow timing decided before the increment", {0xA93F, 0x9001}, {72, 1, 0x1940, 0x0100}, ""},
      {"address register is 12 bits", {0xAFFF, 0x9001, 0x9002}, {32, 2, 0x3000, 0x0102}, ""},
      {"an address followed by an address", {0xA100, 0xA200, 0xB001}, {}, "convert: apbout - unidentified code: 0xffffa100\n"},
      {"nothing", {}, {32}, ""},
  };
  for (const Apb &c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer allows three words per code plus slack. The 0xDEAD filler makes any word written
    // past n visible before the vector is cut to n.
    std::vector<unsigned short> out(3 * c.in.size() + 1 + 4, 0xDEAD);
    testing::internal::CaptureStdout();
    // The count is passed as a short, which limits one call to 32767 codes.
    int n = gen_apbcout(out.data(), c.in.data(), static_cast<short>(c.in.size()));
    std::string msg = testing::internal::GetCapturedStdout();
    EXPECT_EQ(msg, c.message);
    if (c.out.empty()) {
      EXPECT_EQ(n, -1);
      continue;
    }
    ASSERT_EQ(n, static_cast<int>(c.out.size()));
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, c.out);
  }
}

TEST(AcqipcBusCodes, NeverReadsBeyondTheCount) {
  // The code after the count would join the group if it were read.
  const unsigned short in[] = {0xA010, 0xB001, 0xB002};
  unsigned short out[8] = {};
  // Only two codes are counted, so the third write must not join the group. The group holds one
  // byte, and 0x0100 carries it in the high half.
  ASSERT_EQ(gen_apbcout(out, in, 2), 4);
  EXPECT_EQ(out[1], 1);  // one byte, no codes follow
  EXPECT_EQ(out[3], 0x0100);
  // An address code as the last counted code is an error even with a write after it.
  const unsigned short in2[] = {0xB001, 0xA010, 0xB002};
  testing::internal::CaptureStdout();
  EXPECT_EQ(gen_apbcout(out, in2, 2), -1);
  testing::internal::GetCapturedStdout();
  // A negative count converts nothing and yields only the leading word 32.
  EXPECT_EQ(gen_apbcout(out, in2, -5), 1);
  EXPECT_EQ(out[0], 32);
}

TEST(AcqipcBusCodes, ManySmallGroups) {
  // A lone write, then address + write pairs: one group of one byte each.
  std::vector<unsigned short> in = {0xB0AA};
  for (int i = 0; i < 50; i++) {
    in.push_back(static_cast<unsigned short>(0xA100 + i));
    in.push_back(static_cast<unsigned short>(0xB000 + i));
  }
  std::vector<unsigned short> out(3 * in.size() + 1, 0);
  int n = gen_apbcout(out.data(), in.data(), static_cast<short>(in.size()));
  // The word count is 1 leading word, plus 3 for the group of the lone write, plus 3 for each of
  // the 50 pairs.
  ASSERT_EQ(n, 1 + 3 + 50 * 3);
  EXPECT_EQ(out[1], 0x1001);
  // A write before any address is placed at address 0, written as 0x1000.
  EXPECT_EQ(out[2], 0x1000);
  EXPECT_EQ(out[3], 0xAA00);
  for (int i = 0; i < 50; i++) {
    // Every group header is 0x1001 except the last, which is a plain 1.
    EXPECT_EQ(out[4 + 3 * i], i == 49 ? 1 : 0x1001);
    EXPECT_EQ(out[5 + 3 * i], 0x1100 + i);
    EXPECT_EQ(out[6 + 3 * i], i << 8);
  }
}

// ------------------------------------------------------------------ text helpers

TEST(AcqipcErrText, SysErrStr) {
  struct Case {
    int err;
    std::string text;
  };
  const Case cases[] = {
      {0, ""},
      {ENOENT, "(No such file or directory)"},
      {EACCES, "(Permission denied)"},
      {9999, "(errno = 9999)"},
      {-3, "(errno = -3)"},
  };
  for (const Case &c : cases) {
    // sysErrStr reads the current errno, so errno is set just before each call.
    errno = c.err;
    // Zero gives an empty string, and known codes give the library's text in parentheses. Unknown
    // values, including negative ones, give "(errno = N)".
    EXPECT_EQ(std::string(sysErrStr()), c.text) << c.err;
  }
}

TEST(AcqipcErrText, FileNline) {
  EXPECT_STREQ(fileNline("x.c", 12), "'x.c' line: 12, ");
  EXPECT_STREQ(fileNline("semLib.c", -1), "'semLib.c' line: -1, ");
  std::string longName(200, 'f');
  const char *s = fileNline(longName.c_str(), 7);
  // The result is cut to fit an 80-byte buffer: the opening quote plus 78 characters of the name.
  // The closing quote and the line number are lost.
  EXPECT_EQ(strlen(s), 79u);  // bounded by its 80-byte buffer
  EXPECT_EQ(std::string(s), "'" + std::string(78, 'f'));
}

}  // namespace
