// The key database: entries in a shared region, liveness, slot choice and
// keys that never collide with a live entry.
#include <acqipc/ipcKeyDbm.h>

#include "queuetest.h"
#include "support/capture.h"

#include <set>

namespace {

using qtest::QueueTest;

// Every test builds its database on this file with kDbKey; the read-only test reopens the same
// file under another key.
constexpr const char *kDbPath = "/tmp/acqipc-test-keydb";
constexpr int kDbKey = 4711;

class KeyDbm : public QueueTest {};

// A process id that no process has: a child that has ended and been reaped.
pid_t deadPid()
{
    // The child exits at once and waitpid reaps it. The returned pid then names no process, so an
    // entry owned by it fails the liveness check.
    pid_t p = fork();
    if (p == 0)
        _exit(0);
    waitpid(p, nullptr, 0);
    return p;
}

TEST_F(KeyDbm, SetGetRoundTripAndStoredBytes)
{
    KEY_DBM_ID db = ipcKeyDbmCreate(kDbPath, kDbKey, 3);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(ipcKeySet(db, "scanner", 77, getpid(), 5, "/data/scan"), 0);
    IPC_KEY_ENTRY e;
    ASSERT_EQ(ipcKeyGet(db, "scanner", &e), 0);
    EXPECT_STREQ(e.idstr, "scanner");
    EXPECT_EQ(e.pid, getpid());
    EXPECT_EQ(e.ipcKey, ftok(kDbPath, 5));
    EXPECT_EQ(e.active, 1);
    EXPECT_EQ(e.async, 0);
    EXPECT_EQ(e.value, 77);
    EXPECT_STREQ(e.path, "/data/scan");
    // A miss returns -1 and also zeroes the output entry, so idstr no longer holds the "scanner"
    // copied by the previous get.
    EXPECT_EQ(ipcKeyGet(db, "other", &e), -1);
    EXPECT_EQ(e.idstr[0], 0) << "the output is cleared";
    ipcKeyDbmClose(db);

    auto b = qtest::fileBytes(kDbPath);
    // The entry layout follows from these checks. A 256-byte identifier sits at 0, then big-endian
    // 32-bit pid at 256, key at 260, active at 264 and value at 272. A 256-byte path at 276 ends
    // the entry at 532.
    ASSERT_EQ(b.size(), 3u * 532) << "the file is cut back to the region's size";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data())), "scanner");
    EXPECT_EQ(qtest::be32(b, 256), uint32_t(getpid()));
    EXPECT_EQ(qtest::be32(b, 260), uint32_t(ftok(kDbPath, 5)));
    EXPECT_EQ(qtest::be32(b, 264), 1u);
    EXPECT_EQ(qtest::be32(b, 272), 77u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data() + 276)), "/data/scan");

    // Creating again on the existing non-empty file keeps its entries instead of starting from
    // zero.
    db = ipcKeyDbmCreate(kDbPath, kDbKey, 3);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ipcKeyGet(db, "scanner", &e), 0) << "a non-empty file is kept";
    ipcKeyDbmClose(db);
}

TEST_F(KeyDbm, NullArguments)
{
    IPC_KEY_ENTRY e;
    // A null database, a null output entry or a null identifier each give -1.
    EXPECT_EQ(ipcKeyGet(nullptr, "x", &e), -1);
    KEY_DBM_ID db = ipcKeyDbmCreate(kDbPath, kDbKey, 1);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ipcKeyGet(db, "x", nullptr), -1);
    EXPECT_EQ(ipcKeySet(db, nullptr, 0, 1, 1, nullptr), -1);
    ipcKeyDbmClose(db);
    // A slot count of zero makes no database.
    EXPECT_EQ(ipcKeyDbmCreate(kDbPath, kDbKey, 0), nullptr);
}

TEST_F(KeyDbm, DeadOwnersSlotIsReusedAndShownInactive)
{
    KEY_DBM_ID db = ipcKeyDbmCreate(kDbPath, kDbKey, 2);
    ASSERT_NE(db, nullptr);
    // The reaped pid serves as the owner of "gone", so that entry turns inactive at once.
    pid_t dead = deadPid();
    ASSERT_EQ(ipcKeySet(db, "live", 2, getpid(), 2, nullptr), 0);
    ASSERT_EQ(ipcKeySet(db, "gone", 1, dead, 1, nullptr), 0);
    IPC_KEY_ENTRY e;
    ASSERT_EQ(ipcKeyGet(db, "gone", &e), 0);
    // active is worked out from whether the owner pid lives, not taken from the stored flag, so
    // "gone" reads 0.
    EXPECT_EQ(e.active, 0) << "refreshed from the owner's liveness";
    EXPECT_EQ(e.path[0], 0) << "a null path is stored empty";
    // Both slots are taken; the dead owner's is the first not active.
    ASSERT_EQ(ipcKeySet(db, "new", 3, getpid(), 3, nullptr), 0);
    // "new" replaced "gone" in its slot, so the old identifier is no longer found.
    EXPECT_EQ(ipcKeyGet(db, "gone", &e), -1);
    ASSERT_EQ(ipcKeyGet(db, "new", &e), 0);
    EXPECT_EQ(e.value, 3);
    // Both slots have live owners, so a new identifier has nowhere to go.
    EXPECT_EQ(ipcKeySet(db, "more", 4, getpid(), 4, nullptr), -1) << "no slot left";
    // Setting an identifier that already exists updates its own slot, so it succeeds although no
    // slot is free.
    ASSERT_EQ(ipcKeySet(db, "live", 5, getpid(), 2, nullptr), 0) << "an identifier keeps its slot";
    ASSERT_EQ(ipcKeyGet(db, "live", &e), 0);
    EXPECT_EQ(e.value, 5);
    ipcKeyDbmClose(db);
}

// Random keys: every one differs from the key of every live entry. The
// path-to-key call gives at most 256 keys for one file, so once 256 live
// entries hold them all, a further random key is refused rather than
// searched for forever.
TEST_F(KeyDbm, RandomKeysNeverCollideWithALiveEntry)
{
    const int n = 260;
    KEY_DBM_ID db = ipcKeyDbmCreate(kDbPath, kDbKey, n);
    ASSERT_NE(db, nullptr);
    // Entry r0 belongs to a child that sleeps until it is killed.
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    std::set<int> keys;
    int key0 = 0;
    for (int i = 0; i < 256; i++) {
        std::string id = "r" + std::to_string(i);
        // A project id of -1 asks for a random key. r0 is owned by the paused child so that it can
        // later be made dead.
        ASSERT_EQ(ipcKeySet(db, id.c_str(), i, i == 0 ? child : getpid(), -1, nullptr), 0) << i;
        IPC_KEY_ENTRY e;
        ASSERT_EQ(ipcKeyGet(db, id.c_str(), &e), 0);
        // set::insert returns false on a repeat, so any key handed out twice while live fails
        // here.
        EXPECT_TRUE(keys.insert(e.ipcKey).second) << "key of entry " << i << " repeats a live key";
        if (i == 0)
            key0 = e.ipcKey;
    }
    EXPECT_EQ(ipcKeySet(db, "r256", 0, getpid(), -1, nullptr), -1) << "every key is live";
    // After the kill and reap, the child's pid is dead, so r0 becomes inactive. Its slot and its
    // key are then the only ones free.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // r0's owner is gone: its slot and its key are the only free ones.
    ASSERT_EQ(ipcKeySet(db, "r256", 0, getpid(), -1, nullptr), 0);
    IPC_KEY_ENTRY e;
    ASSERT_EQ(ipcKeyGet(db, "r256", &e), 0);
    EXPECT_EQ(e.ipcKey, key0);
    EXPECT_EQ(ipcKeyGet(db, "r0", &e), -1) << "r0's slot was taken";
    ipcKeyDbmClose(db);
}

TEST_F(KeyDbm, IdentifierOf256CharactersIsStoredAs255AndFoundAgain)
{
    KEY_DBM_ID db = ipcKeyDbmCreate(kDbPath, kDbKey, 3);
    ASSERT_NE(db, nullptr);
    // The identifier is one character longer, and the path 45 longer, than the 255 characters plus
    // terminator that an entry holds.
    std::string id(256, 'x'), path(300, 'p');
    ASSERT_EQ(ipcKeySet(db, id.c_str(), 1, getpid(), 1, path.c_str()), 0);
    // The second set is cut to the same 255 characters, matches the stored entry and updates it in
    // place.
    ASSERT_EQ(ipcKeySet(db, id.c_str(), 2, getpid(), 1, nullptr), 0) << "same entry, not a second one";
    IPC_KEY_ENTRY e;
    ASSERT_EQ(ipcKeyGet(db, id.c_str(), &e), 0);
    EXPECT_EQ(std::string(e.idstr), id.substr(0, 255));
    EXPECT_EQ(e.value, 2);
    EXPECT_EQ(ipcKeySet(db, "a", 0, getpid(), 2, nullptr), 0);
    // If the long identifier had taken two slots, this third entry would find none.
    EXPECT_EQ(ipcKeySet(db, "b", 0, getpid(), 3, nullptr), 0) << "the third slot is still free";
    std::string id300(300, 'x');
    // The search string is cut to 255 before comparing, so 300 'x's match the stored 255.
    EXPECT_EQ(ipcKeyGet(db, id300.c_str(), &e), 0) << "a longer search string is cut too";
    ipcKeyDbmClose(db);
    auto b = qtest::fileBytes(kDbPath);
    // Byte 255 of slot 0 is the identifier's terminator.
    EXPECT_EQ(b.at(255), 0);
}

TEST_F(KeyDbm, ClearAndSetAsync)
{
    KEY_DBM_ID db = ipcKeyDbmCreate(kDbPath, kDbKey, 3);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(ipcKeySet(db, "a", 1, getpid(), 1, "/pa"), 0);
    // An owner pid of 0 marks an entry without owner.
    ASSERT_EQ(ipcKeySet(db, "orphan", 1, 0, 2, nullptr), 0);  // no owner
    ASSERT_EQ(ipcKeySetAsync(db, "a"), 0);
    IPC_KEY_ENTRY e;
    ASSERT_EQ(ipcKeyGet(db, "a", &e), 0);
    EXPECT_EQ(e.async, 1);
    EXPECT_EQ(ipcKeyClear(db, "nothing"), -1);
    EXPECT_EQ(ipcKeyGet(db, "orphan", &e), -1) << "entries without owner are cleared";
    EXPECT_EQ(ipcKeyClear(db, "a"), 0);
    EXPECT_EQ(ipcKeyGet(db, "a", &e), -1);
    ipcKeyDbmClose(db);
    auto b = qtest::fileBytes(kDbPath);
    // Both "a" (with its async flag and path) and "orphan" are gone. No byte of the three slots is
    // left set.
    EXPECT_EQ(b, std::vector<unsigned char>(3 * 532, 0)) << "cleared entries are all zero";
}

TEST_F(KeyDbm, TwoProcessesSetConcurrentlyIntoDistinctSlots)
{
    const int per = 40;
    KEY_DBM_ID db = ipcKeyDbmCreate(kDbPath, kDbKey, 2 * per);
    ASSERT_NE(db, nullptr);
    pid_t kids[2];
    for (int c = 0; c < 2; c++) {
        kids[c] = fork();
        if (kids[c] == 0) {
            // Each child opens the database itself after fork rather than using the parent's
            // handle.
            KEY_DBM_ID d = ipcKeyDbmCreate(kDbPath, kDbKey, 2 * per);
            int bad = 0;
            // The owner is the test process, so the entries stay live after the children exit and
            // cannot be taken over as dead slots.
            for (int i = 0; i < per; i++)
                bad += ipcKeySet(d, ("c" + std::to_string(c) + "-" + std::to_string(i)).c_str(), i, getppid(), -1,
                                 nullptr) != 0;
            ipcKeyDbmClose(d);
            // The exit status is the number of failed sets.
            _exit(bad);
        }
    }
    for (pid_t k : kids) {
        int st;
        waitpid(k, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < per; i++) {
            IPC_KEY_ENTRY e;
            EXPECT_EQ(ipcKeyGet(db, ("c" + std::to_string(c) + "-" + std::to_string(i)).c_str(), &e), 0);
        }
    ipcKeyDbmClose(db);
}

// The read-only key maps the region read-only: entries can be read, and a
// change is refused instead of faulting on the mapping.
TEST_F(KeyDbm, ReadOnlyRegionIsReadButNotChanged)
{
    KEY_DBM_ID db = ipcKeyDbmCreate(kDbPath, kDbKey, 2);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(ipcKeySet(db, "kept", 4, getpid(), 1, nullptr), 0);
    ipcKeyDbmClose(db);
    auto before = qtest::fileBytes(kDbPath);
    // The same file is opened under key 24484. Reads work there, while set, clear and async each
    // give -1 and leave the file bytes unchanged.
    KEY_DBM_ID ro = ipcKeyDbmCreate(kDbPath, 24484, 2);
    ASSERT_NE(ro, nullptr);
    IPC_KEY_ENTRY e;
    ASSERT_EQ(ipcKeyGet(ro, "kept", &e), 0);
    EXPECT_EQ(e.value, 4);
    EXPECT_EQ(e.active, 1);
    EXPECT_EQ(ipcKeySet(ro, "new", 1, getpid(), 2, nullptr), -1);
    EXPECT_EQ(ipcKeyClear(ro, "kept"), -1);
    EXPECT_EQ(ipcKeySetAsync(ro, "kept"), -1);
    ipcKeyDbmClose(ro);
    EXPECT_EQ(qtest::fileBytes(kDbPath), before);
}

TEST_F(KeyDbm, ShowListsEveryEntry)
{
    KEY_DBM_ID db = ipcKeyDbmCreate(kDbPath, kDbKey, 2);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(ipcKeySet(db, "s", 9, getpid(), 1, "/p"), 0);
    bool captured = false;
    // ipcKeyDbmShow writes to descriptor 1, so standard output is what is captured.
    std::string out = zwtest::capture_fd(1, [&] { ipcKeyDbmShow(db); }, &captured);
    ASSERT_TRUE(captured);
    key_t k = ftok(kDbPath, 1);
    char want[256];
    // Every slot is printed, the empty one included. The key is shown in decimal and as unsigned
    // hex.
    snprintf(want, sizeof want,
             "\n2 Key Entries in Dbm.\n0 - 's', pid: %d, active: 1 key: %ld (0x%lx), path: '/p'\n"
             "1 - '', pid: 0, active: 0 key: 0 (0x0), path: ''\n",
             (int)getpid(), (long)k, (unsigned long)(unsigned)k);
    EXPECT_EQ(out, want);
    ipcKeyDbmClose(db);
}

} // namespace
