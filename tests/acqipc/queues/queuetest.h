// Helpers of the queue tests: child processes with pipes, message capture,
// clean-up of the fixed keys and files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acqipcInternal.h"

namespace qtest {

// The peer process of the multi-process tests: ACQIPC_QPEER when set (a
// build against the installed library), else the one built here.
inline std::string peerProgram()
{
    const char *v = getenv("ACQIPC_QPEER");
    return v != nullptr && *v ? v : QPEER_BIN;
}

inline bool privateNs()
{
    const char *v = getenv("ACQIPC_PRIVATE_NS");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// The library's messages. In the private namespace a file is mounted over
// /dev/tty, so every message of this process and its children lands there;
// elsewhere only this process's last message is seen.
class Messages {
public:
    Messages()
    {
        if (!privateNs())
            return;
        int fd = open(kFile, O_CREAT | O_TRUNC | O_WRONLY, 0666);
        if (fd >= 0)
            close(fd);
        captured_ = mount(kFile, "/dev/tty", nullptr, MS_BIND, nullptr) == 0;
    }
    ~Messages()
    {
        if (captured_)
            umount("/dev/tty");
    }
    bool captured() const { return captured_; }
    // Forgets what was logged so far.
    void mark()
    {
        start_ = all().size();
        // Without capture, the library's last message is what shows that a
        // message came: clear it, so that the same text again is seen too.
        if (!captured_)
            const_cast<char *>(acqipc::lastErrMsg())[0] = '\0';
        last_ = acqipc::lastErrMsg();
    }
    // What was logged since mark(); without capture, this process's last
    // message when it changed.
    std::string since() const
    {
        if (captured_)
            return all().substr(std::min(start_, all().size()));
        std::string now = acqipc::lastErrMsg();
        return now != last_ ? now : std::string();
    }

private:
    static constexpr const char *kFile = "/tmp/acqipc-test-messages";
    std::string all() const
    {
        std::ifstream f(kFile, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool captured_ = false;
    size_t start_ = 0;
    std::string last_;
};

// A child process running argv, with its standard input and output on pipes.
class Child {
public:
    explicit Child(std::vector<std::string> argv)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char *> a;
            for (auto &s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Child()
    {
        if (to_ >= 0)
            close(to_);
        if (from_ >= 0)
            close(from_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }

    // One line of output without its newline; "" with timedOut set after
    // the time limit or at the end of the output.
    std::string line(int timeoutMs = 60000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            struct pollfd p {from_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return "<timeout>";
            char tmp[512];
            ssize_t n = read(from_, tmp, sizeof tmp);
            if (n <= 0)
                return "<eof>";
            buf_.append(tmp, size_t(n));
        }
    }
    void say(const std::string &s)
    {
        std::string l = s + "\n";
        (void)!write(to_, l.data(), l.size());
    }
    // The exit status, or -1 when it did not end within the limit (then it
    // is killed), or 1000 + signal when a signal ended it.
    int wait(int timeoutMs = 60000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int st = 0;
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                reaped_ = true;
                return -1;
            }
            usleep(2000);
        }
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool reaped_ = false;
    std::string buf_;
};

// Removes what the queue tests create under fixed names: the queues of the
// process table, the region files and the regions' semaphore sets.
inline void cleanFixedIpc()
{
    for (int k = 0x26330000; k <= 0x26330007; k++) {
        int id = msgget(k, 0);
        if (id >= 0)
            msgctl(id, IPC_RMID, nullptr);
    }
    for (int key : {26330, 101, 201, 4711}) {
        int id = semget(key + 342500000, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
    for (const char *f : {"/tmp/IPC_Proc_Info", "/tmp/ExpQs", "/tmp/ExpActiveQ", "/tmp/acqipc-test-keydb"})
        unlink(f);
}

inline std::vector<unsigned char> fileBytes(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

inline uint32_t be32(const std::vector<unsigned char> &b, size_t off)
{
    return (uint32_t(b.at(off)) << 24) | (uint32_t(b.at(off + 1)) << 16) | (uint32_t(b.at(off + 2)) << 8) |
           uint32_t(b.at(off + 3));
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { cleanFixedIpc(); }
    void TearDown() override { cleanFixedIpc(); }
};

} // namespace qtest
