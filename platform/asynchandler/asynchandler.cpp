// The asynchronous signal-handler service: interrupt-level forwarding through
// a self-pipe, handlers run from the process's own flow.
#include <acqipc/asynchandler.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kMaxSig = 65;  // signals 1 .. 64

struct Slot {
    std::atomic<void (*)(int)> isr{nullptr};
    void (*handler)(void) = nullptr;
    std::atomic<int> registered{0};
    std::atomic<int> pending{0};
    struct sigaction previous {};
};

Slot g_slots[kMaxSig];
// Both ends are read at interrupt level; kept in atomics so a fork handler
// that replaces them is seen whole.
std::atomic<int> g_rfd{-1};
std::atomic<int> g_wfd{-1};
bool g_atfork = false;

static_assert(std::atomic<int>::is_always_lock_free, "signal-safe flags need lock-free atomics");

bool validSig(int sig)
{
    return sig > 0 && sig < kMaxSig && sig < NSIG;
}

int makePipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    g_rfd.store(fds[0]);
    g_wfd.store(fds[1]);
    return 0;
}

// In a child made by fork the pipe would be shared with the parent, so a
// signal to one would wake the other: give the child its own. Deliveries
// pending in the parent are not the child's.
void afterForkInChild()
{
    int r = g_rfd.exchange(-1), w = g_wfd.exchange(-1);
    if (r >= 0)
        close(r);
    if (w >= 0)
        close(w);
    for (Slot &s : g_slots)
        s.pending.store(0);
    (void)makePipe();
}

void signalEntry(int sig)
{
    int saved = errno;
    if (validSig(sig)) {
        void (*isr)(int) = g_slots[sig].isr.load();
        if (isr)
            isr(sig);
        else
            processNonInterrupt(sig);
    }
    errno = saved;
}

void drainPipe()
{
    int r = g_rfd.load();
    if (r < 0)
        return;
    char buf[64];
    while (read(r, buf, sizeof buf) > 0) {
    }
}

bool anyPending()
{
    for (int s = 1; s < kMaxSig; s++)
        if (g_slots[s].registered.load() && g_slots[s].pending.load())
            return true;
    return false;
}

// Blocks sig for the life of the object, so that registration data are not
// read half-changed by the signal handler.
class BlockSig {
public:
    explicit BlockSig(int sig)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~BlockSig() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    BlockSig(const BlockSig &) = delete;
    BlockSig &operator=(const BlockSig &) = delete;

private:
    sigset_t old_;
};

} // namespace

extern "C" int registerAsyncHandlers(int sig, void (*isr)(int), void (*handler)(void))
{
    if (!validSig(sig) || sig == SIGKILL || sig == SIGSTOP) {
        errno = EINVAL;
        return -1;
    }
    if (g_rfd.load() < 0 && makePipe() != 0)
        return -1;
    if (!g_atfork) {
        int rc = pthread_atfork(nullptr, nullptr, afterForkInChild);
        if (rc != 0) {
            errno = rc;
            return -1;
        }
        g_atfork = true;
    }
    BlockSig block(sig);
    Slot &s = g_slots[sig];
    s.isr.store(isr);
    s.handler = handler;
    if (!s.registered.load()) {
        struct sigaction sa {};
        sa.sa_handler = signalEntry;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        if (sigaction(sig, &sa, &s.previous) != 0) {
            int e = errno;
            s.isr.store(nullptr);
            s.handler = nullptr;
            errno = e;
            return -1;
        }
        s.pending.store(0);
        s.registered.store(1);
    }
    return 0;
}

extern "C" int unregisterAsyncHandlers(int sig)
{
    if (!validSig(sig) || !g_slots[sig].registered.load()) {
        errno = EINVAL;
        return -1;
    }
    BlockSig block(sig);
    Slot &s = g_slots[sig];
    sigaction(sig, &s.previous, nullptr);
    s.registered.store(0);
    s.pending.store(0);
    s.isr.store(nullptr);
    s.handler = nullptr;
    return 0;
}

extern "C" void processNonInterrupt(int sig)
{
    if (!validSig(sig) || !g_slots[sig].registered.load())
        return;
    int saved = errno;
    g_slots[sig].pending.store(1);
    int w = g_wfd.load();
    if (w >= 0) {
        // A full pipe already holds a wake-up; nothing is lost.
        const char one = 1;
        (void)!write(w, &one, 1);
    }
    errno = saved;
}

extern "C" int asyncHandlerFd(void)
{
    return g_rfd.load();
}

extern "C" int asyncDispatch(void)
{
    // Empty the pipe first: a signal that comes after this point writes a
    // fresh byte, so the next wait wakes for it.
    drainPipe();
    int ran = 0;
    for (int sig = 1; sig < kMaxSig; sig++) {
        Slot &s = g_slots[sig];
        if (!s.registered.load() || !s.pending.exchange(0))
            continue;
        void (*h)(void);
        {
            BlockSig block(sig);
            h = s.handler;
        }
        if (h)
            h();
        ran++;
    }
    return ran;
}

extern "C" int asyncWait(int timeout_ms)
{
    int r = g_rfd.load();
    if (r < 0) {
        errno = EINVAL;
        return -1;
    }
    if (anyPending())
        return asyncDispatch();
    struct pollfd p {};
    p.fd = r;
    p.events = POLLIN;
    int n = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (n < 0 && errno != EINTR)
        return -1;
    if (n == 0 && !anyPending())
        return 0;
    return asyncDispatch();
}
