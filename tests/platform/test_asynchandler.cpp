// The asynchronous signal-handler service: handlers run from the process's
// flow, never inside the signal handler.
#include <acqipc/asynchandler.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// These counters are shared by the handlers below and zeroed in SetUp before each test.
int g_runs = 0;
int g_runsInsideSignal = 0;
int g_isrCalls = 0;
int g_isrSig = 0;
// How many more times countingHandler raises SIGUSR1 from inside its own run.
int g_reraise = 0;

// Inside a signal handler (installed without SA_NODEFER) the signal is part
// of the mask; from the process's own flow it is not.
bool signalMasked(int sig)
{
    sigset_t cur;
    // A null set makes sigprocmask only read the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &cur);
    return sigismember(&cur, sig) == 1;
}

// Counts each run, and the runs made while SIGUSR1 is masked, which is how a run inside the signal
// handler would show.
void countingHandler()
{
    g_runs++;
    if (signalMasked(SIGUSR1))
        g_runsInsideSignal++;
    if (g_reraise > 0) {
        g_reraise--;
        raise(SIGUSR1);
    }
}

// Passes the signal on through processNonInterrupt, as an interrupt-level function would. The
// tests show that this only schedules the handler and does not run it.
void forwardingIsr(int sig)
{
    g_isrCalls++;
    g_isrSig = sig;
    processNonInterrupt(sig);
}

class AsyncHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_runs = g_runsInsideSignal = g_isrCalls = g_isrSig = g_reraise = 0;
    }
    // Unregisters both signals, then dispatches until nothing is pending. This keeps a signal left
    // over from one test from running a handler in the next.
    void TearDown() override
    {
        unregisterAsyncHandlers(SIGUSR1);
        unregisterAsyncHandlers(SIGUSR2);
        while (asyncDispatch() > 0) {
        }
    }
};

TEST_F(AsyncHandler, HandlerRunsOnlyAtDispatchAndOutsideTheSignalHandler)
{
    ASSERT_EQ(registerAsyncHandlers(SIGUSR1, nullptr, countingHandler), 0);
    ASSERT_GE(asyncHandlerFd(), 0);
    raise(SIGUSR1);
    EXPECT_EQ(g_runs, 0) << "the handler must wait for the dispatch";
    // The raise has already delivered the signal by this point. The handler runs only now, once,
    // and outside the signal handler.
    EXPECT_EQ(asyncDispatch(), 1);
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(g_runsInsideSignal, 0);
    EXPECT_EQ(asyncDispatch(), 0) << "nothing more is pending";
    EXPECT_EQ(g_runs, 1);
}

TEST_F(AsyncHandler, DeliveriesBeforeADispatchCoalesce)
{
    ASSERT_EQ(registerAsyncHandlers(SIGUSR1, nullptr, countingHandler), 0);
    // Three deliveries before a dispatch give a single run.
    for (int i = 0; i < 3; i++)
        raise(SIGUSR1);
    EXPECT_EQ(asyncDispatch(), 1);
    EXPECT_EQ(g_runs, 1);
}

TEST_F(AsyncHandler, InterruptLevelFunctionGetsTheSignalAndForwards)
{
    ASSERT_EQ(registerAsyncHandlers(SIGUSR2, forwardingIsr, countingHandler), 0);
    raise(SIGUSR2);
    EXPECT_EQ(g_isrCalls, 1);
    EXPECT_EQ(g_isrSig, SIGUSR2);
    EXPECT_EQ(g_runs, 0);
    // asyncWait waits up to the given number of milliseconds and dispatches whatever is pending.
    // It returns 1 here.
    EXPECT_EQ(asyncWait(1000), 1);
    EXPECT_EQ(g_runs, 1);
}

TEST_F(AsyncHandler, AnIsrThatDoesNotForwardRunsNoHandler)
{
    // This interrupt-level function never calls processNonInterrupt, so nothing is scheduled and
    // asyncWait(0) returns 0 at once.
    ASSERT_EQ(registerAsyncHandlers(SIGUSR1, [](int) { g_isrCalls++; }, countingHandler), 0);
    raise(SIGUSR1);
    EXPECT_EQ(g_isrCalls, 1);
    EXPECT_EQ(asyncWait(0), 0);
    EXPECT_EQ(g_runs, 0);
}

TEST_F(AsyncHandler, ASignalDuringTheHandlerSchedulesAnotherRun)
{
    ASSERT_EQ(registerAsyncHandlers(SIGUSR1, nullptr, countingHandler), 0);
    g_reraise = 1;
    raise(SIGUSR1);
    // The handler raises SIGUSR1 once during its run. That delivery is not served by the same
    // dispatch (one run) but schedules a second run for the next wait.
    EXPECT_EQ(asyncDispatch(), 1);
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(asyncWait(1000), 1);
    EXPECT_EQ(g_runs, 2);
}

TEST_F(AsyncHandler, WaitTimesOutWithNothingPending)
{
    ASSERT_EQ(registerAsyncHandlers(SIGUSR1, nullptr, countingHandler), 0);
    EXPECT_EQ(asyncWait(20), 0);
    EXPECT_EQ(g_runs, 0);
}

TEST_F(AsyncHandler, SignalFromAnotherProcessWakesTheWait)
{
    ASSERT_EQ(registerAsyncHandlers(SIGUSR1, nullptr, countingHandler), 0);
    pid_t parent = getpid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kill(parent, SIGUSR1);
        _exit(0);
    }
    int got = 0;
    // A signal sent from another process can arrive late, so the test keeps waiting in one-second
    // steps.
    for (int i = 0; i < 100 && got == 0; i++)  // up to 100 s on a loaded machine
        got = asyncWait(1000);
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(g_runsInsideSignal, 0);
}

TEST_F(AsyncHandler, ChildOfForkHasAPipeOfItsOwn)
{
    ASSERT_EQ(registerAsyncHandlers(SIGUSR1, nullptr, countingHandler), 0);
    int parentFd = asyncHandlerFd();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The registration is inherited; the wake-up goes to the child alone.
        bool ok = asyncHandlerFd() >= 0;
        raise(SIGUSR1);
        // In the child the registration still holds and the child's own raise wakes the child's
        // wait.
        ok = ok && asyncWait(5000) == 1 && g_runs == 1;
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(asyncHandlerFd(), parentFd);
    // The parent keeps its descriptor, and the child's signal leaves nothing pending in the
    // parent.
    EXPECT_EQ(asyncWait(0), 0) << "the child's signal must not wake the parent";
    EXPECT_EQ(g_runs, 0);
}

TEST_F(AsyncHandler, UnregisterRestoresThePreviousDisposition)
{
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR2, &ign, &before), 0);
    ASSERT_EQ(registerAsyncHandlers(SIGUSR2, nullptr, countingHandler), 0);
    // Registering twice must not replace the saved disposition with the service's own. After one
    // unregister, the SIG_IGN set before comes back.
    ASSERT_EQ(registerAsyncHandlers(SIGUSR2, nullptr, countingHandler), 0) << "re-registration";
    ASSERT_EQ(unregisterAsyncHandlers(SIGUSR2), 0);
    struct sigaction now {};
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    raise(SIGUSR2);  // ignored, and no handler runs
    EXPECT_EQ(asyncDispatch(), 0);
    EXPECT_EQ(g_runs, 0);
    sigaction(SIGUSR2, &before, nullptr);
}

TEST_F(AsyncHandler, ForwardingAnUnregisteredSignalDoesNothing)
{
    ASSERT_EQ(registerAsyncHandlers(SIGUSR1, nullptr, countingHandler), 0);
    // Signals that are unregistered or out of range are ignored. Only SIGUSR1, registered,
    // schedules a run, even when forwarded from the main flow.
    processNonInterrupt(SIGUSR2);
    processNonInterrupt(0);
    processNonInterrupt(1000);
    EXPECT_EQ(asyncDispatch(), 0);
    processNonInterrupt(SIGUSR1);  // from the main flow, too
    EXPECT_EQ(asyncDispatch(), 1);
}

struct BadSig {
    int sig;
};

// gtest calls PrintTo to show the parameter in test output.
void PrintTo(const BadSig &b, std::ostream *os)
{
    *os << "signal " << b.sig;
}
class AsyncHandlerBad : public ::testing::TestWithParam<BadSig> {};

TEST_P(AsyncHandlerBad, RefusedWithEinval)
{
    errno = 0;
    EXPECT_EQ(registerAsyncHandlers(GetParam().sig, nullptr, countingHandler), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(unregisterAsyncHandlers(GetParam().sig), -1);
    EXPECT_EQ(errno, EINVAL);
}

// 0 and -1 are refused, as are SIGKILL and SIGSTOP, which cannot be caught, and 65 and 1000, which
// lie above the Linux range of 1 to 64.
INSTANTIATE_TEST_SUITE_P(Signals, AsyncHandlerBad,
                         ::testing::Values(BadSig{0}, BadSig{-1}, BadSig{SIGKILL}, BadSig{SIGSTOP},
                                           BadSig{65}, BadSig{1000}));

} // namespace
