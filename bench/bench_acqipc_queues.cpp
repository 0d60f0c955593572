// Named queues and experiment queues under load, against bare System V
// calls measured in the same run:
//   - ping-pong between two processes through sendMsgQ/recvMsgQ (signalling
//     on, as a queue is created, and off) against msgsnd/msgrcv;
//   - experiment-queue add + delete pairs per second, one process alone and
//     two processes competing for the region's semaphore.
// The fixed keys and /tmp paths are used inside a private IPC and mount
// namespace (the program re-runs itself through the test wrapper).
#include <acqipc/expQfuncs.h>
#include <acqipc/msgQLib.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Msg {
    long type;
    char text[64];
};

// Round trips per second between two processes over two private queues.
double bareRate(int n)
{
    int a = msgget(IPC_PRIVATE, IPC_CREAT | 0600), b = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    pid_t kid = fork();
    if (kid == 0) {
        Msg m;
        for (int i = 0; i < n; i++) {
            if (msgrcv(a, &m, sizeof m.text, -500, 0) < 0)
                _exit(1);
            msgsnd(b, &m, 16, 0);
        }
        _exit(0);
    }
    Msg m {};
    m.type = 1;
    std::strcpy(m.text, "ping-0123456789");
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
        msgsnd(a, &m, 16, 0);
        msgrcv(b, &m, sizeof m.text, -500, 0);
    }
    auto t1 = Clock::now();
    waitpid(kid, nullptr, 0);
    msgctl(a, IPC_RMID, nullptr);
    msgctl(b, IPC_RMID, nullptr);
    return n / seconds(t0, t1);
}

// The signal flag of a row of the process-information region (big-endian
// word at row * 32 + 28), written in the file the region maps.
void setSignalFlag(int row, int on)
{
    int fd = open("/tmp/IPC_Proc_Info", O_RDWR);
    unsigned char w[4] = {0, 0, 0, (unsigned char)on};
    if (fd < 0 || pwrite(fd, w, 4, row * 32 + 28) != 4)
        std::perror("IPC_Proc_Info");
    if (fd >= 0)
        close(fd);
}

// Round trips per second through the named queues Qalpha (this process
// receives) and Qbravo (the child receives).
double namedRate(int n, bool signalling)
{
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0)
        return 0;
    pid_t kid = fork();
    if (kid == 0) {
        NAMED_Q_ID mine = createMsgQ("Qbravo", 0, 0);
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        NAMED_Q_ID peer = openMsgQ("Qalpha");
        char buf[300];
        for (int i = 0; i < n; i++) {
            int len = recvMsgQ(mine, buf, 256, 1);
            if (len < 0 || sendMsgQ(peer, buf, len, 1, 1) != 0)
                _exit(1);
        }
        closeMsgQ(peer);
        deleteMsgQ(mine);
        _exit(0);
    }
    NAMED_Q_ID mine = createMsgQ("Qalpha", 0, 0);
    char c;
    (void)!read(ready[0], &c, 1);
    setSignalFlag(0, signalling);
    setSignalFlag(1, signalling);
    (void)!write(go[1], "g", 1);
    NAMED_Q_ID peer = openMsgQ("Qbravo");
    char buf[300];
    const char *ping = "ping-0123456789";
    double rate = 0;
    if (mine != nullptr && peer != nullptr) {
        auto t0 = Clock::now();
        int i = 0;
        for (; i < n; i++)
            if (sendMsgQ(peer, ping, 16, 1, 1) != 0 || recvMsgQ(mine, buf, 256, 1) < 0)
                break;
        auto t1 = Clock::now();
        rate = i == n ? n / seconds(t0, t1) : 0;
    }
    int st = 0;
    waitpid(kid, &st, 0);
    closeMsgQ(peer);
    deleteMsgQ(mine);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    return rate;
}

// Send + receive pairs per second within one process (no scheduling in the
// figure): the library's own cost per message against the bare calls.
double selfRate(int n, bool named)
{
    char buf[300];
    const char *ping = "ping-0123456789";
    if (!named) {
        int id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        Msg m {};
        m.type = 1;
        std::strcpy(m.text, ping);
        auto t0 = Clock::now();
        for (int i = 0; i < n; i++) {
            msgsnd(id, &m, 16, IPC_NOWAIT);
            msgrcv(id, &m, sizeof m.text, -500, IPC_NOWAIT);
        }
        auto t1 = Clock::now();
        msgctl(id, IPC_RMID, nullptr);
        return n / seconds(t0, t1);
    }
    NAMED_Q_ID mine = createMsgQ("Qcharlie", 0, 0);
    setSignalFlag(2, 0);
    NAMED_Q_ID to = openMsgQ("Qcharlie");
    double rate = 0;
    if (mine != nullptr && to != nullptr) {
        auto t0 = Clock::now();
        int i = 0;
        for (; i < n; i++)
            if (sendMsgQ(to, ping, 16, 1, 0) != 0 || recvMsgQ(mine, buf, 256, 0) < 0)
                break;
        auto t1 = Clock::now();
        rate = i == n ? n / seconds(t0, t1) : 0;
    }
    closeMsgQ(to);
    deleteMsgQ(mine);
    return rate;
}

// Add + delete pairs per second over all workers together.
double expqRate(int workers, int n)
{
    initExpQs(1);
    int start[2];
    if (pipe(start) != 0)
        return 0;
    std::vector<pid_t> kids;
    for (int w = 0; w < workers; w++) {
        pid_t k = fork();
        if (k == 0) {
            close(start[1]);
            char c;
            (void)!read(start[0], &c, 1);
            initExpQs(0);
            char id[32];
            int bad = 0;
            for (int i = 0; i < n; i++) {
                snprintf(id, sizeof id, "w%d-%d", w, i);
                bad += expQaddToTail(w % 2, id, "1 bench") != 0;
                bad += expQdelete(w % 2, id) != 0;
            }
            _exit(bad ? 1 : 0);
        }
        kids.push_back(k);
    }
    close(start[0]);
    usleep(100000);  // let every worker reach its read
    auto t0 = Clock::now();
    close(start[1]);  // all start at once
    bool ok = true;
    for (pid_t k : kids) {
        int st = 0;
        waitpid(k, &st, 0);
        ok = ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    auto t1 = Clock::now();
    expQRelease();
    return ok ? double(workers) * n / seconds(t0, t1) : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (getenv("ACQIPC_PRIVATE_NS") == nullptr && getenv("ACQIPC_BENCH_WRAPPED") == nullptr) {
        setenv("ACQIPC_BENCH_WRAPPED", "1", 1);
        std::vector<char *> a = {const_cast<char *>(NS_WRAPPER), argv[0]};
        for (int i = 1; i < argc; i++)
            a.push_back(argv[i]);
        a.push_back(nullptr);
        execv(NS_WRAPPER, a.data());
        std::perror(NS_WRAPPER);
    }
    const int rounds = 7;
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::vector<double> bare, on, off, selfBare, selfNamed;
    for (int r = 0; r < rounds; r++) {
        bare.push_back(bareRate(n));
        off.push_back(namedRate(n, false));
        on.push_back(namedRate(n, true));
        selfBare.push_back(selfRate(5 * n, false));
        selfNamed.push_back(selfRate(5 * n, true));
    }
    double mb = median(bare), moff = median(off), mon = median(on);
    double msb = median(selfBare), msn = median(selfNamed);
    std::printf("ping-pong, %d round trips, median of %d runs (round trips per second)\n", n, rounds);
    std::printf("  bare msgsnd/msgrcv              %10.0f\n", mb);
    std::printf("  sendMsgQ/recvMsgQ, signal off   %10.0f   %.2fx bare\n", moff, moff / mb);
    std::printf("  sendMsgQ/recvMsgQ, signal on    %10.0f   %.2fx bare\n", mon, mon / mb);
    std::printf("send + receive within one process, %d pairs, median of %d runs (pairs per second)\n", 5 * n,
                rounds);
    std::printf("  bare msgsnd/msgrcv              %10.0f\n", msb);
    std::printf("  sendMsgQ/recvMsgQ, signal off   %10.0f   %.2fx bare\n", msn, msn / msb);

    const int pairs = 20000;
    std::vector<double> one, two;
    for (int r = 0; r < 3; r++) {
        one.push_back(expqRate(1, pairs));
        two.push_back(expqRate(2, pairs));
    }
    double m1 = median(one), m2 = median(two);
    std::printf("experiment queue add + delete pairs per second, %d pairs per process, median of 3\n", pairs);
    std::printf("  one process                     %10.0f\n", m1);
    std::printf("  two competing processes         %10.0f   %.2fx one\n", m2, m2 / m1);
    return 0;
}
