// Experiment queues: the pending and active regions, their messages, the
// signal blocking and two processes working on one queue at once.
#include <acqipc/expQfuncs.h>
#include <acqipc/shrMLib.h>

#include "queuetest.h"

#include <fstream>

namespace {

using qtest::Child;
using qtest::Messages;
using qtest::QueueTest;

// Release both regions before the base class runs cleanFixedIpc, which unlinks the region files
// and removes their semaphore sets while this process would otherwise still be attached.
class ExpQ : public QueueTest {
protected:
    void TearDown() override
    {
        expQRelease();
        activeExpQRelease();
        QueueTest::TearDown();
    }
    // Reads entry k's identifier of queue q straight from the region file. Each queue record is
    // 25604 bytes: a 4-byte count, then entries of 512 bytes (256 identifier, 256 information).
    // Example: q 1, k 2 gives 25604 + 4 + 1024 = 26632. The string ends at the field's first zero
    // byte.
    static std::string idAt(int q, int k)
    {
        auto b = qtest::fileBytes("/tmp/ExpQs");
        return std::string(reinterpret_cast<const char *>(&b.at(size_t(q) * 25604 + 4 + 512 * size_t(k))));
    }
};

// Before initExpQs, every call is refused with -1. getTotalQsize still answers 51208, two queue
// records of 25604 bytes.
TEST_F(ExpQ, NotInitialisedIsRefusedWithAMessage)
{
    Messages log;
    char id[256];
    int q;
    struct Case {
        int rc;
        const char *msg;
    };
    // mark() before each call, so since() holds only the message of that call and not one left
    // over from the previous one.
    log.mark();
    EXPECT_EQ(expQaddToTail(0, "a", "1 u"), -1);
    EXPECT_NE(log.since().find("expQaddToTail: Queue pointer is NULL\n"), std::string::npos);
    log.mark();
    EXPECT_EQ(expQaddToHead(0, "a", "1 u"), -1);
    EXPECT_NE(log.since().find("expQaddToTail: Queue pointer is NULL\n"), std::string::npos);
    log.mark();
    EXPECT_EQ(expQget(&q, id), -1);
    EXPECT_NE(log.since().find("expQget: Queue pointer is NULL\n"), std::string::npos);
    EXPECT_EQ(expQsearch("u", "1", &q, id), -1);
    EXPECT_EQ(expQgetinfo(1, id), -1);
    log.mark();
    EXPECT_EQ(expQentries(), -1);
    EXPECT_NE(log.since().find("expQentries: Queue pointer is NULL\n"), std::string::npos);
    log.mark();
    EXPECT_EQ(expQdelete(0, "a"), -1);
    EXPECT_NE(log.since().find("expQdelete: Queue pointer is NULL\n"), std::string::npos);
    EXPECT_EQ(activeExpQadd(1, "a", "b"), -1);
    EXPECT_EQ(activeExpQentries(), -1);
    EXPECT_EQ(activeExpQshow(), -1);
    EXPECT_EQ(getTotalQsize(), 51208);
}

// Fifty entries fill a queue record exactly: 4 + 50 * 512 = 25604. Queue 0 has its own count, so
// it still takes an entry.
TEST_F(ExpQ, FiftyOnQueueOneThenTheFiftyFirstIsRefused)
{
    Messages log;
    ASSERT_EQ(initExpQs(1), 0);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(expQaddToTail(1, ("e" + std::to_string(i)).c_str(), "1 u"), 0) << i;
    // Snapshot of the file, compared after the refused adds to show that a full queue is not
    // written at all.
    auto before = qtest::fileBytes("/tmp/ExpQs");
    log.mark();
    EXPECT_EQ(expQaddToTail(1, "e50", "1 u"), -1);
    EXPECT_NE(log.since().find("expQaddToTail: Queue[1] full, Experiment e50, not queued!\n"), std::string::npos)
        << log.since();
    log.mark();
    EXPECT_EQ(expQaddToHead(1, "e51", "1 u"), -1);
    EXPECT_NE(log.since().find("expQaddToHead: Queue[1] full, Experiment e51, not queued!\n"), std::string::npos)
        << log.since();
    EXPECT_EQ(qtest::fileBytes("/tmp/ExpQs"), before);
    EXPECT_EQ(expQentries(), 50);
    EXPECT_EQ(expQaddToTail(0, "other", "1 u"), 0) << "queue 0 has room";
}

// expQget looks at queue 0 before queue 1, whatever the order of adding. It reads the head entry
// without removing it. expQentries counts both queues: 3 + 1 = 4.
TEST_F(ExpQ, AddToHeadGetAndOrder)
{
    ASSERT_EQ(initExpQs(1), 0);
    ASSERT_EQ(expQaddToTail(1, "old1", "1 u"), 0);
    ASSERT_EQ(expQaddToTail(0, "A", "2 u"), 0);
    ASSERT_EQ(expQaddToTail(0, "B", "3 u"), 0);
    ASSERT_EQ(expQaddToHead(0, "NEW", "4 u"), 0);
    EXPECT_EQ(idAt(0, 0), "NEW");
    EXPECT_EQ(idAt(0, 1), "A");
    EXPECT_EQ(idAt(0, 2), "B");
    int q = -7;
    char id[256];
    ASSERT_EQ(expQget(&q, id), 0);
    EXPECT_EQ(q, 0) << "queue 0 first, though queue 1 is older";
    EXPECT_STREQ(id, "NEW");
    EXPECT_EQ(expQentries(), 4) << "get leaves the entry";
    ASSERT_EQ(expQdelete(0, "NEW"), 0);
    ASSERT_EQ(expQdelete(0, "A"), 0);
    ASSERT_EQ(expQdelete(0, "B"), 0);
    ASSERT_EQ(expQget(&q, id), 0);
    EXPECT_EQ(q, 1);
    EXPECT_STREQ(id, "old1");
    ASSERT_EQ(expQdelete(1, "old1"), 0);
    // Both queues are empty now, so get fails. Deleting from an empty queue still returns 0,
    // unlike a missing identifier in a non-empty queue.
    EXPECT_EQ(expQget(&q, id), -1);
    EXPECT_EQ(expQdelete(1, "old1"), 0) << "deleting from an empty queue";
}

// Removing the last entry needs no shift, and the earlier entries keep their positions.
TEST_F(ExpQ, DeleteLastAndMissing)
{
    Messages log;
    ASSERT_EQ(initExpQs(1), 0);
    for (const char *id : {"a", "b", "c"})
        ASSERT_EQ(expQaddToTail(0, id, "1 u"), 0);
    ASSERT_EQ(expQdelete(0, "c"), 0);
    EXPECT_EQ(expQentries(), 2);
    EXPECT_EQ(idAt(0, 0), "a");
    EXPECT_EQ(idAt(0, 1), "b");
    log.mark();
    EXPECT_EQ(expQdelete(0, "zz"), -1);
    EXPECT_NE(log.since().find("expQdelete: Entry doen't Exist\n"), std::string::npos);
}

// Matching reads the information's first word as the number and its second as the user, and
// ignores the words after them. A hit returns 1 with the queue and identifier. A miss returns 0
// with q -1 and an empty identifier. -1 means both queues are empty.
TEST_F(ExpQ, SearchByNumberAndUser)
{
    ASSERT_EQ(initExpQs(1), 0);
    int q;
    char id[256];
    EXPECT_EQ(expQsearch("alice", "12", &q, id), -1) << "both empty";
    ASSERT_EQ(expQaddToTail(0, "x", "11 alice"), 0);
    ASSERT_EQ(expQaddToTail(1, "y", "12 bob"), 0);
    ASSERT_EQ(expQaddToTail(1, "z", "12 alice more words"), 0);
    EXPECT_EQ(expQsearch("alice", "12", &q, id), 1);
    EXPECT_EQ(q, 1);
    EXPECT_STREQ(id, "z");
    EXPECT_EQ(expQsearch("carol", "12", &q, id), 0);
    EXPECT_EQ(q, -1);
    EXPECT_STREQ(id, "");
}

// An entry whose information has a number but no user stops the search at once. The result is 0,
// so the matching entry after it is never reached. The message names the queue, the position, the
// identifier and the information.
TEST_F(ExpQ, SearchReportsAnEntryWithoutUser)
{
    Messages log;
    ASSERT_EQ(initExpQs(1), 0);
    ASSERT_EQ(expQaddToTail(0, "bad", "12"), 0);
    ASSERT_EQ(expQaddToTail(0, "good", "12 alice"), 0);
    int q;
    char id[256];
    log.mark();
    EXPECT_EQ(expQsearch("alice", "12", &q, id), 0) << "the malformed entry ends the search";
    EXPECT_NE(log.since().find("expQsearch: Error, No User Name in Exp Q entry: 0, pri: 0, Id: 'bad', InfoStr: '12'.\n"),
              std::string::npos)
        << log.since();
}

// Positions are 1-based and run through queue 0, then queue 1: here 1 is "1 a" and 2 is "2 b".
// Zero and negative positions give -1. A position past the entries gives 0 but does not write the
// buffer.
TEST_F(ExpQ, GetInfoPositions)
{
    ASSERT_EQ(initExpQs(1), 0);
    char info[256] = "untouched";
    EXPECT_EQ(expQgetinfo(1, info), -1);
    ASSERT_EQ(expQaddToTail(0, "a", "1 a"), 0);
    ASSERT_EQ(expQaddToTail(1, "b", "2 b"), 0);
    EXPECT_EQ(expQgetinfo(0, info), -1);
    EXPECT_EQ(expQgetinfo(-3, info), -1);
    EXPECT_EQ(expQgetinfo(2, info), 0);
    EXPECT_STREQ(info, "2 b");
    EXPECT_EQ(expQgetinfo(1, info), 0);
    EXPECT_STREQ(info, "1 a");
    EXPECT_EQ(expQgetinfo(3, info), 0);
    EXPECT_STREQ(info, "1 a") << "beyond the entries: left untouched";
}

// Identifier and information are each stored as their first 255 characters plus a terminator. The
// delete with the full 300-character identifier still matches, because the comparison is against
// the stored cut.
TEST_F(ExpQ, LongStringsAreCut)
{
    ASSERT_EQ(initExpQs(1), 0);
    std::string id(300, 'i'), info = "7 " + std::string(298, 'u');
    ASSERT_EQ(expQaddToTail(0, id.c_str(), info.c_str()), 0);
    int q;
    char out[256];
    ASSERT_EQ(expQget(&q, out), 0);
    EXPECT_EQ(std::string(out), id.substr(0, 255));
    ASSERT_EQ(expQgetinfo(1, out), 0);
    EXPECT_EQ(std::string(out), info.substr(0, 255));
    EXPECT_EQ(expQdelete(0, id.c_str()), 0) << "found by the first 256 bytes";
}

// After expQRelease the file shows the raw layout: size 51208, big-endian counts at 0 and 25604,
// queue 1's first identifier at 25608 and its information 256 bytes later. initExpQs(0) attaches
// and keeps the contents. expQclean empties both queues and returns its argument.
TEST_F(ExpQ, RegionFileLayoutAndSize)
{
    ASSERT_EQ(initExpQs(1), 0);
    ASSERT_EQ(expQaddToTail(1, "id-b", "5 bob"), 0);
    ASSERT_EQ(expQaddToTail(1, "id-c", "6 carol"), 0);
    expQRelease();
    auto b = qtest::fileBytes("/tmp/ExpQs");
    ASSERT_EQ(b.size(), 51208u);
    EXPECT_EQ(qtest::be32(b, 0), 0u);
    EXPECT_EQ(qtest::be32(b, 25604), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[25608])), "id-b");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[25608 + 256])), "5 bob");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[25608 + 512])), "id-c");
    ASSERT_EQ(initExpQs(0), 0);
    EXPECT_EQ(expQentries(), 2) << "attach without clearing keeps the queues";
    EXPECT_EQ(expQclean(42), 42);
    EXPECT_EQ(expQentries(), 0);
    EXPECT_EQ(expQshow(), 0);
}

// stored is the raw count word written into the file, entries is what expQentries must report
// after clamping, and taken is the word the message uses.
struct BadCount {
    uint32_t stored;
    int entries;
    const char *taken;
};

// Lets gtest print each parameter as its count word in hex.
void PrintTo(const BadCount &c, std::ostream *os)
{
    *os << "count word 0x" << std::hex << c.stored;
}

class ExpQCorrupt : public ExpQ, public ::testing::WithParamInterface<BadCount> {};

// Overwrites queue 0's count word in big-endian order, then attaches without clearing. The message
// prints the word as a signed int32: 0xffffffff is -1 and is taken as empty, while 0x01000000 is
// 16777216 and is taken as full. The get, search and getinfo calls afterwards must run over the
// clamped count without the test failing, and an add is refused only when the count was clamped to
// full.
TEST_P(ExpQCorrupt, CountOutOfRangeIsEmptyOrFullWithAMessage)
{
    Messages log;
    ASSERT_EQ(initExpQs(1), 0);
    expQRelease();
    {
        // Opening with in|out keeps the file's length, so only the four count bytes change.
        std::fstream f("/tmp/ExpQs", std::ios::in | std::ios::out | std::ios::binary);
        unsigned char w[4] = {(unsigned char)(GetParam().stored >> 24), (unsigned char)(GetParam().stored >> 16),
                              (unsigned char)(GetParam().stored >> 8), (unsigned char)GetParam().stored};
        f.seekp(0);
        f.write(reinterpret_cast<char *>(w), 4);
    }
    ASSERT_EQ(initExpQs(0), 0);
    log.mark();
    EXPECT_EQ(expQentries(), GetParam().entries);
    std::string want = std::string("expQentries: Queue[0] count ") + std::to_string(int32_t(GetParam().stored)) +
                       " out of range 0..50, taken as " + GetParam().taken + ".\n";
    EXPECT_NE(log.since().find(want), std::string::npos) << log.since();
    int q;
    char id[256];
    expQget(&q, id);
    expQsearch("u", "1", &q, id);
    expQgetinfo(50, id);
    int addRc = expQaddToTail(0, "n", "1 u");
    EXPECT_EQ(addRc, GetParam().entries == 50 ? -1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpQCorrupt,
                         ::testing::Values(BadCount{51, 50, "full"}, BadCount{0x7fffffff, 50, "full"},
                                           BadCount{0xffffffff, 0, "empty"}, BadCount{0x01000000, 50, "full"}));

// The signal mask as the kernel reports it for process pid.
uint64_t blockedMask(pid_t pid)
{
    // The kernel's SigBlk line is a hex mask where bit sig-1 stands for signal sig. If the line is
    // missing or the process is gone, the result is 0.
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("SigBlk:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// Example: SIGALRM 14 gives 1 << 13.
uint64_t bit(int sig)
{
    return uint64_t(1) << (sig - 1);
}

// While an add waits for the region's semaphore, the eight signals are
// blocked; afterwards the caller's mask is back.
TEST_F(ExpQ, SignalsAreBlockedDuringAnOperationAndRestoredAfter)
{
    ASSERT_EQ(initExpQs(1), 0);
    // A second handle on the same file and key takes the region's semaphore, so the child's add
    // has to wait while it holds it.
    SHR_MEM_ID holder = shrmCreate("/tmp/ExpQs", 101, 51208);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(shrmTake(holder), -1);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    // The child compares its mask for signals 1 to 31 before and after the add. It reports 'y'
    // only if the add succeeded and the mask came back unchanged.
    if (child == 0) {
        initExpQs(0);
        sigset_t before, after;
        sigprocmask(SIG_BLOCK, nullptr, &before);
        int rc = expQaddToTail(0, "waited", "1 u");
        sigprocmask(SIG_BLOCK, nullptr, &after);
        bool same = true;
        for (int s = 1; s < 32; s++)
            same = same && sigismember(&before, s) == sigismember(&after, s);
        char c = (rc == 0 && same) ? 'y' : 'n';
        (void)!write(done[1], &c, 1);
        _exit(0);
    }
    const uint64_t want = bit(SIGALRM) | bit(SIGPOLL) | bit(SIGCHLD) | bit(SIGQUIT) | bit(SIGPIPE) | bit(SIGTERM) |
                          bit(SIGUSR1) | bit(SIGUSR2);
    uint64_t seen = 0;
    // Polls the child's mask about every millisecond, up to 30000 times, until all eight bits are
    // seen blocked at once.
    for (int i = 0; i < 30000 && (seen & want) != want; i++) {
        seen = blockedMask(child);
        usleep(1000);
    }
    EXPECT_EQ(seen & want, want) << std::hex << seen;
    // No entry yet shows that the child is still waiting inside the add.
    EXPECT_EQ(expQentries(), 0) << "the add waits for the semaphore";
    // Giving the semaphore back lets the add finish. The read then waits for the child's report.
    shrmGive(holder);
    char c = 0;
    EXPECT_EQ(read(done[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    waitpid(child, nullptr, 0);
    EXPECT_EQ(expQentries(), 1);
    shrmRelease(holder);
    close(done[0]);
    close(done[1]);
}

// Two processes add to and delete from the same queue at once; each keeps
// its last few entries. Nothing is lost or doubled.
TEST_F(ExpQ, TwoProcessesAddAndDeleteConcurrentlyLoseNothing)
{
    ASSERT_EQ(initExpQs(1), 0);
    const int n = 10000, keep = 10;
    // Each peer adds n entries to queue 1 under its tag and deletes as it goes, keeping its last
    // keep entries. Identifiers look like "A-9995" with information "9995 A".
    Child a({qtest::peerProgram(), "expq", "1", "A", std::to_string(n), std::to_string(keep)});
    Child b({qtest::peerProgram(), "expq", "1", "B", std::to_string(n), std::to_string(keep)});
    // The limit is 300 s. A peer still running then is killed, and wait returns -1.
    EXPECT_EQ(a.wait(300000), 0);
    EXPECT_EQ(b.wait(300000), 0);
    ASSERT_EQ(expQentries(), 2 * keep);
    std::vector<std::string> as, bs;
    // Queue 0 is empty, so global position k + 1 is entry k of queue 1. Entries of each peer must
    // keep ascending order, and each identifier must still sit next to its own information.
    for (int k = 0; k < 2 * keep; k++) {
        std::string id = idAt(1, k);
        (id[0] == 'A' ? as : bs).push_back(id);
        char info[256];
        ASSERT_EQ(expQgetinfo(k + 1, info), 0);
        EXPECT_EQ(std::string(info), id.substr(2) + " " + id.substr(0, 1)) << "identifier and information together";
    }
    std::vector<std::string> wantA, wantB;
    for (int i = n - keep; i < n; i++) {
        wantA.push_back("A-" + std::to_string(i));
        wantB.push_back("B-" + std::to_string(i));
    }
    EXPECT_EQ(as, wantA);
    EXPECT_EQ(bs, wantB);
}

// The active queue holds 5 entries. activeExpQadd returns the new entry's index, 0 to 4, and the
// sixth add is refused without writing the file. activeExpQget returns the head's priority and
// identifier.
TEST_F(ExpQ, ActiveQueue)
{
    Messages log;
    ASSERT_EQ(initActiveExpQ(1), 0);
    int pri;
    char id[256];
    EXPECT_EQ(activeExpQget(&pri, id), -1);
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(activeExpQadd(10 + k, ("act" + std::to_string(k)).c_str(), "9 dave"), k);
    auto before = qtest::fileBytes("/tmp/ExpActiveQ");
    log.mark();
    EXPECT_EQ(activeExpQadd(99, "act5", "9 dave"), -1);
    EXPECT_NE(log.since().find("activeExpQadd: Active Queue full (5 entries), Experiment act5, not added!\n"),
              std::string::npos)
        << log.since();
    EXPECT_EQ(qtest::fileBytes("/tmp/ExpActiveQ"), before);
    EXPECT_EQ(activeExpQentries(), 5);
    ASSERT_EQ(activeExpQget(&pri, id), 0);
    EXPECT_EQ(pri, 10);
    EXPECT_STREQ(id, "act0");
    ASSERT_EQ(activeExpQdelete("act0"), 0);
    ASSERT_EQ(activeExpQget(&pri, id), 0);
    EXPECT_EQ(pri, 11);
    EXPECT_STREQ(id, "act1");
    log.mark();
    EXPECT_EQ(activeExpQdelete("nope"), -1);
    EXPECT_NE(log.since().find("activeExpQdelete: Entry doen't Exist for 'nope'\n"), std::string::npos);
    // The file layout is a count at 0, then entries of 516 bytes: a 4-byte priority, a 256-byte
    // identifier and 256 bytes of information. 4 + 5 * 516 = 2584. After act0 is deleted the
    // entries shift down, so entry 0 is priority 11 and act1, and entry 1's priority is at 4 +
    // 516.
    activeExpQRelease();
    auto b = qtest::fileBytes("/tmp/ExpActiveQ");
    ASSERT_EQ(b.size(), 2584u);
    EXPECT_EQ(qtest::be32(b, 0), 4u);
    EXPECT_EQ(qtest::be32(b, 4), 11u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[8])), "act1");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[264])), "9 dave");
    EXPECT_EQ(qtest::be32(b, 4 + 516), 12u);
    ASSERT_EQ(initActiveExpQ(0), 0);
    EXPECT_EQ(activeExpQclean(), 0);
    EXPECT_EQ(activeExpQentries(), 0);
}

} // namespace
