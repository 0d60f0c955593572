// Queue objects and named queues: type order, wait modes, truncation, the
// process-information region, liveness, the user-1 signal and leftovers,
// with receivers and senders in separate processes.
#include <acqipc/errLogLib.h>
#include <acqipc/ipcMsgQLib.h>
#include <acqipc/msgQLib.h>

#include "queuetest.h"
#include "support/capture.h"

#include <cstdio>

namespace {

using qtest::Child;
using qtest::Messages;
using qtest::QueueTest;

// The raw queue tests use this key directly; msgget on it reaches the same system queue as the
// objects under test.
constexpr int kTestKey = 0x26330006;  // Qgolf's key, cleaned by every test

// RawMsg has the layout msgsnd and msgrcv expect: a long type and then the text. The text is not
// terminated.
struct RawMsg {
    long type;
    char text[512];
};

// rawSend bypasses the library so a test can queue any type or length. IPC_NOWAIT makes a full
// queue return -1 instead of blocking.
int rawSend(int id, long type, const std::string &text)
{
    RawMsg m {};
    m.type = type;
    std::memcpy(m.text, text.data(), text.size());
    return msgsnd(id, &m, text.size(), IPC_NOWAIT);
}

class MsgQ : public QueueTest {};

// The checks of "nothing logged" rely on this.
TEST(QueueTestMessages, CapturedInThePrivateNamespace)
{
    if (!qtest::privateNs())
        GTEST_SKIP() << "no private namespace: only the last message of this process is seen";
    Messages log;
    ASSERT_TRUE(log.captured());
    log.mark();
    // since() returns what was logged after mark(), so only this probe line should appear.
    errLogRet(2, nullptr, "probe %d\n", 1);
    EXPECT_EQ(log.since(), "probe 1\n");
}

TEST_F(MsgQ, ReceiveTakesLowestTypeFirstAndNeverAbove500)
{
    // The second argument is the message size; buffers below keep one byte more for the
    // terminator.
    MSG_Q_ID q = msgQCreate(kTestKey, 64);
    ASSERT_NE(q, nullptr);
    // The last argument is the message type. The types arrive out of order, and one of them is
    // above 500.
    for (auto [type, text] : std::vector<std::pair<int, std::string>>{
             {3, "three"}, {501, "too-low-priority"}, {1, "one-a"}, {500, "five-hundred"}, {2, "two"}, {1, "one-b"}})
        ASSERT_EQ(msgQSend(q, text.c_str(), int(text.size()), 1, type), 0) << text;
    EXPECT_EQ(msgQNumMsgs(q), 6);
    char buf[65];
    std::vector<std::string> got;
    int n;
    // Wait mode 0 does not block: the loop ends on -1 with ENOMSG. Each receive terminates the
    // text, so strlen equals the returned count.
    while ((n = msgQReceive(q, buf, 64, 0)) >= 0) {
        EXPECT_EQ(n, int(std::strlen(buf)));
        got.push_back(buf);
    }
    EXPECT_EQ(errno, ENOMSG);
    // The lowest type comes first, and within a type the arrival order holds (one-a before one-b).
    // 500 is still taken.
    EXPECT_EQ(got, (std::vector<std::string>{"one-a", "one-b", "two", "three", "five-hundred"}));
    EXPECT_EQ(msgQNumMsgs(q), 1) << "type 501 stays";
    RawMsg m;
    // Read straight from the system queue: 16 is the length of "too-low-priority".
    EXPECT_EQ(msgrcv(msgget(kTestKey, 0), &m, sizeof m.text, 0, IPC_NOWAIT), 16);
    EXPECT_EQ(m.type, 501);
    msgQDelete(q);
    EXPECT_EQ(msgget(kTestKey, 0), -1) << "the queue is removed";
}

TEST_F(MsgQ, InvalidKeysAndSizes)
{
    // Keys 0 and -1 and a size of 0 are each refused before msgget creates anything.
    EXPECT_EQ(msgQCreate(0, 10), nullptr);
    EXPECT_EQ(msgQCreate(-1, 10), nullptr);
    EXPECT_EQ(msgQCreate(kTestKey, 0), nullptr);
    EXPECT_EQ(msgget(kTestKey, 0), -1) << "nothing was created";
}

TEST_F(MsgQ, NonBlockingReceiveOfAnEmptyQueueLogsNothing)
{
    Messages log;
    MSG_Q_ID q = msgQCreate(kTestKey, 32);
    ASSERT_NE(q, nullptr);
    char buf[33];
    log.mark();
    EXPECT_EQ(msgQReceive(q, buf, 32, 0), -1);
    EXPECT_EQ(log.since(), "");
    msgQDelete(q);
}

TEST_F(MsgQ, SendLargerThanTheMessageSizeIsRefused)
{
    Messages log;
    MSG_Q_ID q = msgQCreate(kTestKey, 8);
    ASSERT_NE(q, nullptr);
    log.mark();
    // 9 bytes exceed the size of 8 and are refused with a logged reason. Exactly 8 bytes fit.
    EXPECT_EQ(msgQSend(q, "123456789", 9, 1, 1), -1);
    EXPECT_NE(log.since().find("msgQSend: The requested 9 bytes to send is larger than message queue size of 8"),
              std::string::npos)
        << log.since();
    EXPECT_EQ(msgQNumMsgs(q), 0);
    EXPECT_EQ(msgQSend(q, "12345678", 8, 1, 1), 0);
    msgQDelete(q);
}

TEST_F(MsgQ, SendToAFullQueueWithoutWaitingFailsSilently)
{
    Messages log;
    MSG_Q_ID q = msgQCreate(kTestKey, 64);
    ASSERT_NE(q, nullptr);
    struct msqid_ds ds;
    int id = msgget(kTestKey, 0);
    ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
    // The queue's byte limit is cut to 128, so two 64-byte messages fill it.
    ds.msg_qbytes = 128;
    ASSERT_EQ(msgctl(id, IPC_SET, &ds), 0);
    std::string m(64, 'm');
    EXPECT_EQ(msgQSend(q, m.c_str(), 64, 0, 1), 0);
    EXPECT_EQ(msgQSend(q, m.c_str(), 64, 0, 1), 0);
    log.mark();
    // The third argument 0 makes the send not wait: it fails with EAGAIN and logs nothing.
    EXPECT_EQ(msgQSend(q, m.c_str(), 64, 0, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(log.since(), "");
    msgQDelete(q);
}

// A message longer than the object's size (sent by another writer):
// wait modes 0 and -1 cut it, any other mode refuses it.
TEST_F(MsgQ, OversizedMessagesByWaitMode)
{
    Messages log;
    MSG_Q_ID q = msgQCreate(kTestKey, 16);
    ASSERT_NE(q, nullptr);
    int id = msgget(kTestKey, 0);
    std::string big = "0123456789abcdefGHIJ";  // 20 bytes
    char buf[64];

    ASSERT_EQ(rawSend(id, 1, big), 0);
    log.mark();
    // Mode 7 leaves the 20-byte message queued, sets E2BIG and logs the msgid.
    EXPECT_EQ(msgQReceive(q, buf, 16, 7), -1) << "mode 7 refuses";
    EXPECT_EQ(errno, E2BIG);
    EXPECT_NE(log.since().find("msgQReceive: msgid="), std::string::npos) << log.since();
    EXPECT_EQ(msgQNumMsgs(q), 1) << "the refused message stays";

    // Mode 0 takes the message cut to the object's 16 bytes; the remaining 4 are lost.
    EXPECT_EQ(msgQReceive(q, buf, 16, 0), 16);
    EXPECT_STREQ(buf, "0123456789abcdef");

    ASSERT_EQ(rawSend(id, 1, big), 0);
    log.mark();
    // With a length of 5, the count returned is still the 16 received, while the buffer holds only
    // 5 characters. A truncation warning is logged.
    EXPECT_EQ(msgQReceive(q, buf, 5, -1), 16) << "bytes received, before the cut to the buffer";
    EXPECT_STREQ(buf, "01234");
    EXPECT_NE(log.since().find("msgQReceive: WARNING bytes received 16 exceeded max. 5; Msge truncated"),
              std::string::npos)
        << log.since();

    ASSERT_EQ(rawSend(id, 1, "short"), 0);
    log.mark();
    // The length of 40 is lowered to the size of 16 and logged. The message itself has only 5
    // bytes.
    EXPECT_EQ(msgQReceive(q, buf, 40, 0), 5) << "a length above the size is limited to it";
    EXPECT_STREQ(buf, "short");
    EXPECT_NE(log.since().find("The requested 40 bytes is larger than message queue size of 16"), std::string::npos)
        << log.since();
    msgQDelete(q);
}

TEST_F(MsgQ, ShowPrintsTheStatus)
{
    MSG_Q_ID q = msgQCreate(kTestKey, 16);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(msgQSend(q, "abc", 3, 1, 1), 0);
    bool captured = false;
    std::string out = zwtest::capture_fd(1, [&] { msgQShow(q); }, &captured);
    ASSERT_TRUE(captured);
    char head[128];
    // rfind(head, 0) == 0 checks the head is a prefix. The key is printed in hex beside the system
    // msgid.
    snprintf(head, sizeof head, "\n\nMsg Q Obj: 0x%lx, Msg Id: %d   Key: 0x%lx\n1 Queued, 3 Bytes in Q, ",
             (unsigned long)q, msgget(kTestKey, 0), (unsigned long)kTestKey);
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    char pids[96];
    // The last receiver pid is 0 because nothing was received.
    snprintf(pids, sizeof pids, "Proc pid last send: %d, Proc pid last receive: 0\n", (int)getpid());
    EXPECT_NE(out.find(pids), std::string::npos) << out;
    EXPECT_NE(out.find("Msg Q Permissions: \n                   Owner's uid: "), std::string::npos) << out;
    // 438 is the octal permission 0666 written in decimal.
    EXPECT_NE(out.find("                   Mode: 438, Slot Usage Sequence #: "), std::string::npos) << out;
    msgQDelete(q);
}

class NamedQ : public QueueTest {
protected:
    // The tests run this program as separate processes, in the modes "families", "recv" and
    // "send".
    static std::string peer() { return qtest::peerProgram(); }
};

// Queue objects and the key database used by a caller written in C.
TEST_F(NamedQ, QueueObjectsAndKeyDatabaseFromC)
{
    // The arguments are the raw queue key and the key database path. Success needs exit 0, no
    // "FAILED" line and the host-order line.
    Child c({peer(), "families", "0x26330006", "/tmp/acqipc-test-keydb"});
    std::string out;
    // Child::line returns "<eof>" or "<timeout>" as markers, which end the read loop.
    for (std::string l = c.line(); l != "<eof>" && l != "<timeout>"; l = c.line())
        out += l + "\n";
    EXPECT_EQ(c.wait(), 0) << out;
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
    EXPECT_NE(out.find("ok ipcKeyGet in host order"), std::string::npos) << out;
}

TEST_F(NamedQ, CreateRecordsTheReceiverInTheRegion)
{
    // createMsgQ makes the receiving end and records this process in /tmp/IPC_Proc_Info.
    NAMED_Q_ID q = createMsgQ("Qbravo", 0, 0);
    ASSERT_NE(q, nullptr);
    auto r = qtest::fileBytes("/tmp/IPC_Proc_Info");
    // Rows are 32 bytes: a 16-byte name, then key, pid, size and signal flag. 288 bytes means at
    // least nine rows.
    ASSERT_GE(r.size(), 288u);
    // Row 1 at byte 32: name, key, pid, size, signal flag, big-endian.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&r[32])), "Qbravo");
    EXPECT_EQ(qtest::be32(r, 48), 0x26330001u);
    EXPECT_EQ(qtest::be32(r, 52), uint32_t(getpid()));
    EXPECT_EQ(qtest::be32(r, 56), 256u);
    EXPECT_EQ(qtest::be32(r, 60), 1u);
    // Offset 20 is the pid field of row 0, which stays 0 when only Qbravo's row is written.
    EXPECT_EQ(qtest::be32(r, 0 + 20), 0u) << "other rows untouched";
    EXPECT_EQ(closeMsgQ(q), 0);
    // closeMsgQ only drops the object; the system queue stays until deleteMsgQ.
    EXPECT_GE(msgget(0x26330001, 0), 0) << "close keeps the queue";
}

TEST_F(NamedQ, UnknownNamesAreRefused)
{
    Messages log;
    log.mark();
    EXPECT_EQ(createMsgQ("Qzulu", 0, 0), nullptr);
    EXPECT_NE(log.since().find("createMsgQ() failed.\n"), std::string::npos);
    EXPECT_EQ(createMsgQ(nullptr, 0, 0), nullptr);
    log.mark();
    // " " is the table's end mark, not a real name.
    EXPECT_EQ(openMsgQ(" "), nullptr) << "the end mark is no process";
    EXPECT_NE(log.since().find("openMsgQ() failed.\n"), std::string::npos);
}

TEST_F(NamedQ, NullObjectsGiveEinval)
{
    char buf[8];
    errno = 0;
    EXPECT_EQ(sendMsgQ(nullptr, "x", 1, 1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(recvMsgQ(nullptr, buf, 1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(setMsgQAsync(nullptr, [] {}), -1);
    EXPECT_EQ(errno, EINVAL);
    NAMED_Q_ID q = createMsgQ("Qalpha", 0, 0);
    ASSERT_NE(q, nullptr);
    errno = 0;
    EXPECT_EQ(setMsgQAsync(q, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    deleteMsgQ(q);
}

TEST_F(NamedQ, OpenBeforeAnyReceiverFails)
{
    // No receiver has registered Qhotel yet, so opening it by name fails.
    EXPECT_EQ(openMsgQ("Qhotel"), nullptr);
}

// Two senders, each its own process, send by name to a receiver process;
// the receiver takes the messages in type order and never one above 500.
TEST_F(NamedQ, SendersByNameReceiverInTypeOrder)
{
    // In "hold" mode the receiver prints "ready" and then waits for "go". All four messages are
    // queued before it reads, so the order shown comes from the types and not from arrival.
    Child recv({peer(), "recv", "Qbravo", "0", "hold"});
    ASSERT_EQ(recv.line(), "ready");
    Child s1({peer(), "send", "Qbravo", "3", "third"});
    Child s2({peer(), "send", "Qbravo", "1", "first"});
    EXPECT_EQ(s1.wait(), 0);
    EXPECT_EQ(s2.wait(), 0);
    // Type 600 is above 500. Its send succeeds, but it stays queued: "end 1" reports one message
    // left.
    Child s3({peer(), "send", "Qbravo", "600", "never"});
    Child s4({peer(), "send", "Qbravo", "2", "second"});
    EXPECT_EQ(s3.wait(), 0);
    EXPECT_EQ(s4.wait(), 0);
    recv.say("go");
    EXPECT_EQ(recv.line(), "first");
    EXPECT_EQ(recv.line(), "second");
    EXPECT_EQ(recv.line(), "third");
    EXPECT_EQ(recv.line(), "end 1") << "the type-600 message is not received";
    EXPECT_EQ(recv.wait(), 0);
}

TEST_F(NamedQ, SendToAnExitedReceiverFailsWithNothingLogged)
{
    Messages log;
    {
        Child recv({peer(), "recv", "Qcharlie", "0", "block"});
        ASSERT_EQ(recv.line(), "ready");
        ASSERT_EQ(recv.wait(), 0);
    }
    NAMED_Q_ID q = openMsgQ("Qcharlie");
    ASSERT_NE(q, nullptr);
    log.mark();
    errno = 0;
    // The recorded receiver pid no longer exists, so the send fails with ESRCH before anything is
    // queued, silently.
    EXPECT_EQ(sendMsgQ(q, "hello", 5, 1, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(log.since(), "");
    EXPECT_EQ(msgesInMsgQ(q), 0) << "nothing was queued";
    closeMsgQ(q);
    // The same from a process of its own.
    Child s({peer(), "send", "Qcharlie", "1", "x"});
    // The sender program exits with 1 on that same failure.
    EXPECT_EQ(s.wait(), 1);
    // The child's log lines are only visible when capture works here.
    if (log.captured()) {
        EXPECT_EQ(log.since(), "");
    }
}

// The receiver asked for the signal: its handler runs from its own flow,
// outside the signal handler, and sees every message.
TEST_F(NamedQ, UserOneSignalReachesAReceiverThatAskedForIt)
{
    Child recv({peer(), "recv", "Qdelta", "3", "async"});
    ASSERT_EQ(recv.line(), "ready");
    auto r = qtest::fileBytes("/tmp/IPC_Proc_Info");
    // 3 * 32 + 28 is the signal-flag field of row 3, set because the receiver asked for the
    // signal.
    EXPECT_EQ(qtest::be32(r, 3 * 32 + 28), 1u) << "the region asks senders for the signal";
    NAMED_Q_ID q = openMsgQ("Qdelta");
    ASSERT_NE(q, nullptr);
    std::vector<std::string> want = {"m1", "m2", "m3"};
    for (auto &m : want) {
        // Each send is followed by a wait for the receiver's line, so signals never merge.
        ASSERT_EQ(sendMsgQ(q, m.c_str(), int(m.size()), 1, 1), 0);
        // One at a time: each message has its own signal and handler run.
        EXPECT_EQ(recv.line(), m + " outside=1");
    }
    EXPECT_EQ(recv.line(), "end 0");
    EXPECT_EQ(recv.wait(), 0);
    closeMsgQ(q);
}

// A receiver that never asked for the signal still gets it (the region's
// flag starts at 1) and must not be ended by it.
TEST_F(NamedQ, ReceiverWithoutHandlerSurvivesTheSignal)
{
    Child recv({peer(), "recv", "Qgolf", "2", "block"});
    ASSERT_EQ(recv.line(), "ready");
    Child s1({peer(), "send", "Qgolf", "5", "a"});
    EXPECT_EQ(s1.wait(), 0);
    Child s2({peer(), "send", "Qgolf", "5", "b"});
    EXPECT_EQ(s2.wait(), 0);
    EXPECT_EQ(recv.line(), "a");
    EXPECT_EQ(recv.line(), "b");
    EXPECT_EQ(recv.line(), "end 0");
    EXPECT_EQ(recv.wait(), 0);
}

// LeftoverCase holds the message types already queued before createMsgQ and how many createMsgQ
// should leave behind.
struct LeftoverCase {
    std::vector<int> types;  // messages left from an earlier run
    int left;                // still pending after createMsgQ
};

// PrintTo gives googletest a readable description of each parameter.
void PrintTo(const LeftoverCase &c, std::ostream *os)
{
    *os << c.types.size() << " left over, " << c.left << " stay";
}

class Leftovers : public QueueTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftovers, DrainedWithTheLoggedCount)
{
    Messages log;
    // The queue behind Qfoxtrot's key is made and filled directly, as an earlier run would have
    // left it.
    int id = msgget(0x26330005, IPC_CREAT | 0666);
    ASSERT_GE(id, 0);
    for (int t : GetParam().types)
        ASSERT_EQ(rawSend(id, t, "old"), 0);
    log.mark();
    NAMED_Q_ID q = createMsgQ("Qfoxtrot", 0, 0);
    ASSERT_NE(q, nullptr);
    // As in receiving, types above 500 are not drained: {1, 700, 2, 500} leaves only the 700.
    EXPECT_EQ(msgesInMsgQ(q), GetParam().left);
    std::string msgs = log.since();
    int n = int(GetParam().types.size());
    char want[160];
    snprintf(want, sizeof want,
             "createMsgQ: name: 'Qfoxtrot', key: 0x26330005, Has %d Messages Already Pending, Deleting Them.\n", n);
    char warn[160];
    snprintf(warn, sizeof warn,
             "createMsgQ: name: 'Qfoxtrot', key: 0x26330005, WARNING  Unable to Delete Pending Messages, still %d "
             "Pending.\n",
             GetParam().left);
    // With capture, each line is checked for presence or absence. Without it, only the last
    // message shows: the warning if some remain, otherwise the deleting line.
    if (log.captured()) {
        EXPECT_EQ(msgs.find(want) != std::string::npos, n > 0) << msgs;
        EXPECT_EQ(msgs.find(warn) != std::string::npos, GetParam().left > 0) << msgs;
    } else if (n > 0) {
        EXPECT_EQ(msgs, GetParam().left > 0 ? warn : want);
    }
    deleteMsgQ(q);
}

// The three cases are no leftovers, all leftovers drainable, and one leftover above 500.
INSTANTIATE_TEST_SUITE_P(Cases, Leftovers,
                         ::testing::Values(LeftoverCase{{}, 0}, LeftoverCase{{1, 2, 3}, 0},
                                           LeftoverCase{{1, 700, 2, 500}, 1}));

} // namespace
