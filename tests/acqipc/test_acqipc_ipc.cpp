// libacqipc across processes: semaphore sets with attach counts, the record
// file, mapped files, shared-memory regions and the routing of log messages.
//
// Run by run_private_ns.sh. With ACQIPC_PRIVATE_NS=1 the program is alone in
// an IPC namespace with its own /tmp and may replace /dev in its own mount
// namespace (for the terminal devices and the system log). Without it the
// tests that would touch shared state of the machine are skipped and the
// others clean up the sets and records they made.
#include <acqipc/errLogLib.h>
#include <acqipc/mfileObj.h>
#include <acqipc/semLib.h>
#include <acqipc/shrMLib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acqipcInternal.h"
#include "support/temp_dir.h"

namespace {

constexpr const char *kRecordFile = "/tmp/IPC_V_SEM_DBM";
constexpr int kProcCnt = 20000;

bool privateNs() {
  const char *v = getenv("ACQIPC_PRIVATE_NS");
  return v != nullptr && strcmp(v, "1") == 0;
}

#define NEED_PRIVATE_NS()                                                                    \
  if (!privateNs()) GTEST_SKIP() << "needs a private IPC and mount namespace "               \
                                    "(run through tests/acqipc/run_private_ns.sh as root " \
                                    "or with user namespaces)"

// Keys of this run: distinct per process so that, outside a private
// namespace, they do not meet another run's sets.
int testKey(int n) { return 0x7A000000 | ((getpid() & 0xFFFF) << 8) | n; }

long fileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

long pageSize() { return sysconf(_SC_PAGESIZE); }
long roundUpPage(long n) { return (n + pageSize() - 1) / pageSize() * pageSize(); }

int semValue(int id, int index) { return semctl(id, index, GETVAL); }
bool setExists(int id) {
  semid_ds ds;
  return semctl(id, 0, IPC_STAT, &ds) == 0;
}

// Waits (up to 60 s on a loaded machine) until cond holds.
bool waitFor(const std::function<bool()> &cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A child process running fn; its exit status is fn's result. The pipe lets
// the parent tell it when to go on.
struct Child {
  pid_t pid = -1;
  int go[2] = {-1, -1};
  int said[2] = {-1, -1};

  explicit Child(const std::function<int(Child &)> &fn) {
    if (pipe(go) != 0 || pipe(said) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(said[0]);
      _exit(fn(*this));
    }
    close(go[0]);
    close(said[1]);
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(go[1]);
    close(said[0]);
  }
  // In the child.
  void tell(char c) { (void)!write(said[1], &c, 1); }
  char await() {
    char c = 0;
    return read(go[0], &c, 1) == 1 ? c : 0;
  }
  // In the parent.
  void release(char c = 'g') { (void)!write(go[1], &c, 1); }
  char heard() {
    pollfd p = {said[0], POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return 0;
    char c = 0;
    return read(said[0], &c, 1) == 1 ? c : 0;
  }
  // Exit status, or 1000 + signal.
  int wait() {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
  }
};

// True when sig is pending (sent, blocked, not yet delivered) for pid.
bool signalPending(pid_t pid, int sig) {
  std::string st = readFile("/proc/" + std::to_string(pid) + "/status");
  auto at = st.find("ShdPnd:");
  if (at == std::string::npos) return false;
  unsigned long long bits = strtoull(st.c_str() + at + 7, nullptr, 16);
  return (bits >> (sig - 1)) & 1;
}

// Whether the record file existed when the program started.
const bool hadRecordFile = access(kRecordFile, F_OK) == 0;

// Removes the records of the given sets from the record file (clean-up when
// running outside a private namespace).
void dropRecords(const std::vector<int> &ids) {
  std::string all = readFile(kRecordFile);
  std::string kept;
  for (size_t at = 0; at + 50 <= all.size(); at += 50) {
    std::string rec = all.substr(at, 50);
    long pid = 0, id = -1;
    bool ours = false;
    if (sscanf(rec.c_str(), "%ld %ld", &pid, &id) == 2)
      for (int mine : ids) ours = ours || mine == id;
    if (!ours) kept += rec;
  }
  if (kept.empty() && !hadRecordFile) {
    unlink(kRecordFile);
  } else if (kept.size() != all.size()) {
    int fd = open(kRecordFile, O_WRONLY);
    if (fd >= 0) {
      if (ftruncate(fd, 0) == 0) (void)!write(fd, kept.data(), kept.size());
      close(fd);
    }
  }
}

// In the private namespace, /dev is replaced for the whole program by a
// tmpfs holding links to the real null and random devices, so that the
// terminal devices are plain files (the library's messages land there, not
// on the machine's console) and /dev/log can be a socket of the test.
bool fakeDevices = false;

void setDevices(bool tty, bool console) {
  unlink("/dev/tty");
  unlink("/dev/console");
  mode_t old = umask(0);
  if (tty) close(open("/dev/tty", O_CREAT | O_WRONLY, 0666));
  if (console) close(open("/dev/console", O_CREAT | O_WRONLY, 0666));
  umask(old);
}

class FakeDevices : public testing::Environment {
 public:
  void SetUp() override {
    if (!privateNs()) return;
    mkdir("/tmp/realdev", 0755);
    if (mount("/dev", "/tmp/realdev", nullptr, MS_BIND | MS_REC, nullptr) != 0) return;
    if (mount("acqipc-dev", "/dev", "tmpfs", 0, "mode=755") != 0) return;
    for (const char *n : {"null", "zero", "full", "random", "urandom"})
      (void)!symlink((std::string("/tmp/realdev/") + n).c_str(), (std::string("/dev/") + n).c_str());
    setDevices(true, true);
    fakeDevices = true;
  }
};
[[maybe_unused]] testing::Environment *const fakeDevicesEnv =
    testing::AddGlobalTestEnvironment(new FakeDevices);

class Ipc : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path;
  }
  void TearDown() override {
    for (int id : ids_) semctl(id, 0, IPC_RMID);
    if (!privateNs()) dropRecords(ids_);
    for (const auto &f : created_) unlink(f.c_str());
  }
  // A set id to remove at the end of the test.
  int track(int id) {
    if (id >= 0) ids_.push_back(id);
    return id;
  }
  std::string path(const std::string &name) {
    created_.push_back(dir_ + "/" + name);
    return created_.back();
  }
  zwtest::TempDir tmp_{"acqipc-test-"};
  std::string dir_;
  std::vector<int> ids_;
  std::vector<std::string> created_;
};

// ---------------------------------------------------------------- semaphores

TEST_F(Ipc, TwoProcessesCountAttachesAndTheLastCloseRemoves) {
  const int key = testKey(1);
  int id = track(semOpen(key, 1));
  ASSERT_GE(id, 0);
  EXPECT_EQ(semValue(id, 1), kProcCnt - 1);
  EXPECT_EQ(semValue(id, 0), 1);
  EXPECT_EQ(semValue(id, 2), 0);  // the lock is free again
  Child child([&](Child &c) {
    int cid = semOpen(key, 5);  // exists: the value is not used
    c.tell(cid == id ? 'a' : 'x');
    c.await();
    return semClose(cid) == cid ? 0 : 1;
  });
  ASSERT_EQ(child.heard(), 'a');
  EXPECT_EQ(semValue(id, 1), kProcCnt - 2);
  EXPECT_EQ(semValue(id, 0), 1);
  child.release();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(semValue(id, 1), kProcCnt - 1);
  EXPECT_TRUE(setExists(id));
  EXPECT_EQ(semClose(id), id);
  EXPECT_FALSE(setExists(id));
  EXPECT_EQ(semget(key, 3, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Ipc, AProcessThatExitsWithoutCloseIsDetached) {
  const int key = testKey(2);
  int id = track(semCreate(key, 1));
  ASSERT_GE(id, 0);
  Child child([&](Child &) { return semOpen(key, 1) == id ? 0 : 1; });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(semValue(id, 1), kProcCnt - 1);
  EXPECT_EQ(semClose(id), id);
  EXPECT_FALSE(setExists(id));
}

TEST_F(Ipc, AKilledHolderGivesBackItsTake) {
  const int key = testKey(3);
  int id = track(semOpen(key, 1));
  ASSERT_GE(id, 0);
  Child child([&](Child &c) -> int {
    int cid = semOpen(key, 1);
    if (semTake(cid) != cid) return 1;
    c.tell('t');
    for (;;) pause();
  });
  ASSERT_EQ(child.heard(), 't');
  EXPECT_EQ(semValue(id, 0), 0);
  EXPECT_EQ(semValue(id, 1), kProcCnt - 2);
  kill(child.pid, SIGKILL);
  EXPECT_EQ(child.wait(), 1000 + SIGKILL);
  EXPECT_EQ(semValue(id, 0), 1);
  EXPECT_EQ(semValue(id, 1), kProcCnt - 1);
  EXPECT_EQ(semTake(id), id);
  EXPECT_EQ(semGive(id), id);
  EXPECT_EQ(semClose(id), id);
}

TEST_F(Ipc, TakeBlocksUntilGiveAndSignalsWaitUntilItReturns) {
  const int key = testKey(4);
  int id = track(semOpen(key, 1));
  ASSERT_GE(id, 0);
  ASSERT_EQ(semTake(id), id);
  static volatile sig_atomic_t got = 0;
  Child child([&](Child &c) {
    struct sigaction sa = {};
    sa.sa_handler = [](int) { got = 1; };
    sigaction(SIGUSR1, &sa, nullptr);
    int cid = semOpen(key, 1);
    c.tell('o');
    // Blocks; SIGUSR1 arrives meanwhile and stays pending (the parent sees
    // it so) instead of interrupting the wait.
    if (semTake(cid) != cid) return 1;
    if (got == 0) return 3;  // delivered once the mask is restored
    semGive(cid);
    semClose(cid);
    return 0;
  });
  ASSERT_EQ(child.heard(), 'o');
  ASSERT_TRUE(waitFor([&] { return semctl(id, 0, GETNCNT) == 1; }));
  kill(child.pid, SIGUSR1);
  // The signal stays pending: the child is still waiting on the semaphore.
  ASSERT_TRUE(waitFor([&] { return signalPending(child.pid, SIGUSR1); }));
  EXPECT_EQ(semctl(id, 0, GETNCNT), 1);
  EXPECT_EQ(semGive(id), id);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(semValue(id, 0), 1);
  EXPECT_EQ(semClose(id), id);
}

TEST_F(Ipc, NoProcessAttachesWhileTheLastCloserHoldsTheLock) {
  // This process plays the last closer half-way through semClose: it holds
  // the lock and has counted itself out. An opener must wait for the lock
  // rather than attach to the set that is about to be removed.
  const int key = testKey(11);
  int id = track(semOpen(key, 1));
  ASSERT_GE(id, 0);
  sembuf closing[] = {{2, 0, 0}, {2, 1, SEM_UNDO}, {1, 1, SEM_UNDO}};
  ASSERT_EQ(semop(id, closing, 3), 0);
  ASSERT_EQ(semValue(id, 1), kProcCnt);
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  Child child([&](Child &c) {
    int cid = semOpen(key, 1);
    (void)!write(ids[1], &cid, sizeof cid);
    c.await();
    return semClose(cid) == cid ? 0 : 1;
  });
  ASSERT_TRUE(waitFor([&] { return semctl(id, 2, GETZCNT) == 1; }));
  EXPECT_EQ(semValue(id, 1), kProcCnt);  // not attached
  ASSERT_EQ(semctl(id, 0, IPC_RMID), 0);  // the closer removes the set
  int cid = -1;
  ASSERT_EQ(read(ids[0], &cid, sizeof cid), static_cast<ssize_t>(sizeof cid));
  track(cid);
  EXPECT_NE(cid, id);  // the opener made the set anew
  EXPECT_EQ(semValue(cid, 1), kProcCnt - 1);
  EXPECT_EQ(semValue(cid, 0), 1);
  child.release();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(setExists(cid));
  close(ids[0]);
  close(ids[1]);
}

TEST_F(Ipc, ManyProcessesOpeningAndClosingOneKeyShareOneSet) {
  // Sets come and go as the last process closes and the next one opens; the
  // processes that are attached at the same time always share one set, so
  // the take excludes the others.
  const int key = testKey(10);
  auto *shared = static_cast<volatile long *>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  shared[0] = 0;  // counter
  shared[1] = 0;  // processes inside the take at once (must stay 1)
  const int procs = 4, rounds = 400;
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < procs; p++) {
    children.push_back(std::make_unique<Child>([&](Child &) {
      for (int i = 0; i < rounds; i++) {
        int id = semOpen(key, 1);
        if (id < 0) return 1;
        if (semTake(id) != id) return 2;
        long inside = shared[1] + 1;
        shared[1] = inside;
        if (inside != 1) return 3;
        long v = shared[0];
        shared[0] = v + 1;
        shared[1] = inside - 1;
        if (semGive(id) != id) return 4;
        if (semClose(id) != id) return 5;
      }
      return 0;
    }));
  }
  std::vector<long> pids;
  for (auto &c : children) {
    pids.push_back(c->pid);
    EXPECT_EQ(c->wait(), 0);
  }
  EXPECT_EQ(shared[0], procs * rounds);
  // The last close removed the set.
  EXPECT_EQ(semget(key, 3, 0), -1);
  if (!privateNs()) {
    // Outside a namespace: forget the records the children left.
    std::string all = readFile(kRecordFile);
    std::vector<int> ids;
    for (size_t at = 0; at + 50 <= all.size(); at += 50) {
      long pid = 0, id = -1;
      if (sscanf(all.c_str() + at, "%ld %ld", &pid, &id) == 2 &&
          std::find(pids.begin(), pids.end(), pid) != pids.end())
        ids.push_back(static_cast<int>(id));
    }
    dropRecords(ids);
  }
  munmap(const_cast<long *>(shared), 4096);
}

TEST_F(Ipc, CallsRestoreTheCallersSignalMask) {
  sigset_t mine, before, after;
  sigemptyset(&mine);
  sigaddset(&mine, SIGUSR2);
  sigprocmask(SIG_BLOCK, &mine, &before);
  int id = track(semOpen(testKey(5), 1));
  ASSERT_GE(id, 0);
  semTake(id);
  semGive(id);
  semClose(id);
  sigprocmask(SIG_SETMASK, &before, &after);
  EXPECT_TRUE(sigismember(&after, SIGUSR2));
  EXPECT_FALSE(sigismember(&after, SIGUSR1));
}

TEST_F(Ipc, InvalidKeysTouchNothing) {
  NEED_PRIVATE_NS();  // semOpen reports on the terminal device
  ASSERT_TRUE(fakeDevices);
  setDevices(true, true);
  long before = fileSize(kRecordFile);
  testing::internal::CaptureStderr();
  EXPECT_EQ(semCreate(0, 1), -1);
  EXPECT_EQ(semCreate(-1, 1), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "semCreate: Invalid Key given.\nsemCreate: Invalid Key given.\n");
  EXPECT_EQ(semOpen(0, 1), -1);
  EXPECT_EQ(semOpen(-1, 1), -1);
  EXPECT_EQ(readFile("/dev/tty"), "semOpen: Invalid Key(0) given.\nsemOpen: Invalid Key(-1) given.\n");
  EXPECT_EQ(fileSize(kRecordFile), before);
  EXPECT_EQ(semget(0x7A000000, 3, 0), -1);
}

TEST_F(Ipc, ClosingOrTakingARemovedSetFails) {
  NEED_PRIVATE_NS();  // the failures are reported on the terminal device
  ASSERT_TRUE(fakeDevices);
  int id = track(semOpen(testKey(6), 1));
  ASSERT_GE(id, 0);
  setDevices(true, true);
  EXPECT_EQ(semDelete(id), id);
  EXPECT_FALSE(setExists(id));
  EXPECT_EQ(semDelete(id), id);  // already gone: not an error
  EXPECT_EQ(readFile("/dev/tty"), "");
  EXPECT_EQ(semTake(id), -1);
  EXPECT_EQ(semGive(id), -1);
  EXPECT_EQ(semClose(id), -1);
  const std::string err = " (Invalid argument)";
  const std::string sid = std::to_string(id);
  EXPECT_EQ(readFile("/dev/tty"), "sem_op: semid: " + sid + ", semop() error" + err +
                                      "sem_op: semid: " + sid + ", semop() error" + err +
                                      "semClose: semid: " + sid + ", semop() can't get lock" + err);
}

TEST_F(Ipc, RecordFileHoldsFiftyByteRecordsAndCleanKeepsLiveSets) {
  NEED_PRIVATE_NS();
  unlink(kRecordFile);
  EXPECT_EQ(semClean(3), -1);  // no record file
  int a = track(semCreate(testKey(7), 1));
  int b = track(semCreate(testKey(8), 1));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  auto record = [](long pid, int id) {
    std::string r = std::to_string(pid) + " " + std::to_string(id) + "\n";
    r.resize(50, '\0');
    return r;
  };
  EXPECT_EQ(readFile(kRecordFile), record(getpid(), a) + record(getpid(), b));
  struct stat st;
  ASSERT_EQ(stat(kRecordFile, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  // A child's set that it removes again, and a record written by another process.
  Child child([&](Child &) {
    int id = semCreate(testKey(9), 1);
    return semClose(id) == id ? 0 : 1;
  });
  pid_t childPid = child.pid;
  EXPECT_EQ(child.wait(), 0);
  std::string all = readFile(kRecordFile);
  ASSERT_EQ(all.size(), 150u);
  long rpid = 0, rid = 0;
  ASSERT_EQ(sscanf(all.c_str() + 100, "%ld %ld", &rpid, &rid), 2);
  EXPECT_EQ(rpid, childPid);
  EXPECT_FALSE(setExists(static_cast<int>(rid)));
  EXPECT_EQ(semDelete(b), b);
  // A truncated record at the end is dropped too.
  {
    std::ofstream out(kRecordFile, std::ios::binary | std::ios::app);
    out << "123 4";
  }
  EXPECT_EQ(semClean(42), 42);
  EXPECT_EQ(readFile(kRecordFile), record(getpid(), a));
  EXPECT_EQ(semClose(a), a);
  EXPECT_EQ(semClean(0), 0);
  EXPECT_EQ(readFile(kRecordFile), "");
}

TEST_F(Ipc, SemDbmAddAppendsOneRecord) {
  NEED_PRIVATE_NS();
  unlink(kRecordFile);
  EXPECT_EQ(semDbmAdd(77), 77);
  std::string expect = std::to_string(getpid()) + " 77\n";
  expect.resize(50, '\0');
  EXPECT_EQ(readFile(kRecordFile), expect);
}

// -------------------------------------------------------------- mapped files

TEST_F(Ipc, ReadOnlyMapOfA5000ByteFileLeavesItAt5000Bytes) {
  std::string p = path("five");
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  writeFile(p, data);
  MFILE_ID m = mOpen(p.c_str(), 0, O_RDONLY);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(static_cast<long>(mfileMapLen(m)), roundUpPage(5000));
  EXPECT_EQ(mfileMapLen(m) % pageSize(), 0u);
  EXPECT_EQ(mfileOpenSize(m), 5000u);
  EXPECT_EQ(memcmp(mfileAddr(m), data.data(), 5000), 0);
  EXPECT_EQ(mAdvise(m, MADV_SEQUENTIAL), 0);
  testing::internal::CaptureStderr();
  mShow(m);
  std::string shown = testing::internal::GetCapturedStderr();
  char expect[512];
  snprintf(expect, sizeof expect,
           "File Mapped: %s\nFile Size on Open: 5000\n"
           "Mapped Address and Size: 0x%lx, 0x%lx (%ld)\n"
           "Present Location with file: 0x%lx, Page: 0\nNew File Size: 5000\n",
           p.c_str(), reinterpret_cast<unsigned long>(mfileAddr(m)),
           static_cast<unsigned long>(mfileMapLen(m)), static_cast<long>(mfileMapLen(m)),
           reinterpret_cast<unsigned long>(mfileAddr(m)));
  EXPECT_EQ(shown, expect);
  EXPECT_EQ(mClose(m), 0);
  EXPECT_EQ(fileSize(p), 5000);
  EXPECT_EQ(readFile(p), data);
}

TEST_F(Ipc, WritableMapsAreSizedAndCutOnClose) {
  struct Case {
    const char *name;
    long existing;    // -1: no file
    unsigned size;    // requested
    unsigned cutTo;   // new size set before close (0: none)
    long whileOpen;   // file length while mapped
    long afterClose;
  };
  const long pg = pageSize();
  const Case cases[] = {
      {"new file, cut to the size", -1, 5000, 5000, roundUpPage(5000), 5000},
      {"new file, left as mapped", -1, 5000, 0, roundUpPage(5000), roundUpPage(5000)},
      {"page multiple keeps a longer file", 3 * pg, static_cast<unsigned>(pg), 0, 3 * pg, 3 * pg},
      {"a shorter file grows", 10, static_cast<unsigned>(2 * pg), 0, 2 * pg, 2 * pg},
      {"not a page multiple sizes a longer file to the map", 3 * pg, 100, 100, pg, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path("w");
    unlink(p.c_str());
    if (c.existing >= 0) writeFile(p, std::string(static_cast<size_t>(c.existing), 'e'));
    MFILE_ID m = mOpen(p.c_str(), c.size, O_RDWR | O_CREAT);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(static_cast<long>(mfileMapLen(m)), roundUpPage(c.size));
    EXPECT_EQ(fileSize(p), c.whileOpen);
    memset(mfileAddr(m), 'm', 10);
    if (c.cutTo != 0) mfileSetNewSize(m, c.cutTo);
    EXPECT_EQ(mClose(m), 0);
    EXPECT_EQ(fileSize(p), c.afterClose);
    EXPECT_EQ(readFile(p).substr(0, 10), std::string(10, 'm'));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    if (c.existing < 0) {
      EXPECT_EQ(st.st_mode & 0777, 0666u);
    }
  }
}

TEST_F(Ipc, ASuperuserProcessMapsWithEffectiveUserZero) {
  if (getuid() != 0) GTEST_SKIP() << "needs the real user to be the superuser";
  std::string p = path("rootonly");  // in a 0700 directory of the superuser
  writeFile(p, std::string(100, 'r'));
  Child child([&](Child &) {
    if (seteuid(65534) != 0) return 10;  // no such user mapped here
    if (open(p.c_str(), O_RDONLY) != -1 || errno != EACCES) return 1;
    MFILE_ID m = mOpen(p.c_str(), 0, O_RDONLY);
    if (m == nullptr) return 2;
    if (geteuid() != 65534) return 3;  // restored on return
    if (static_cast<const char *>(mfileAddr(m))[99] != 'r') return 4;
    if (mClose(m) != 0) return 5;
    if (geteuid() != 65534) return 6;
    return 0;
  });
  int rc = child.wait();
  if (rc == 10) GTEST_SKIP() << "cannot switch to user 65534 here";
  EXPECT_EQ(rc, 0);
}

TEST_F(Ipc, MOpenFailuresAreReported) {
  std::string missing = dir_ + "/missing";
  testing::internal::CaptureStderr();
  EXPECT_EQ(mOpen(missing.c_str(), 0, O_RDONLY), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mOpen: open of " + missing + " failed (No such file or directory)\n");

  std::string empty = path("empty");
  writeFile(empty, "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(mOpen(empty.c_str(), 0, O_RDONLY), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mOpen: mmap of " + empty + " failed (Invalid argument)\n");

  // Beyond the file-size limit (in a child: the limit is per process).
  Child child([&](Child &) {
    rlimit rl = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &rl);
    signal(SIGXFSZ, SIG_IGN);
    std::string p = dir_ + "/big";
    FILE *err = tmpfile();
    dup2(fileno(err), 2);
    MFILE_ID m = mOpen(p.c_str(), 200000, O_RDWR | O_CREAT);
    fflush(stderr);
    rewind(err);
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, err);
    std::string msg(buf, n);
    if (m != nullptr) return 1;
    if (msg != "mOpen: 200000d is beyond maximum OS System File size: 100000d\n") return 2;
    return access(p.c_str(), F_OK) == 0 ? 3 : 0;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(mClose(nullptr), -1);
  EXPECT_EQ(mAdvise(nullptr, 0), -1);
}

// ------------------------------------------------------------ shared memory

TEST_F(Ipc, ARegionWrittenByOneProcessIsSeenByAnother) {
  std::string p = path("region");
  const int key = 4242;
  SHR_MEM_ID r = shrmCreate(p.c_str(), key, 1000);
  ASSERT_NE(r, nullptr);
  int semId = semget(key + 342500000, 3, 0);
  ASSERT_GE(semId, 0);
  track(semId);
  EXPECT_EQ(semValue(semId, 0), 1);
  auto *counter = static_cast<volatile long *>(shrmAddr(r));
  *counter = 0;
  Child child([&](Child &) {
    SHR_MEM_ID cr = shrmCreate(p.c_str(), key, 1000);
    if (cr == nullptr) return 1;
    auto *c = static_cast<volatile long *>(shrmAddr(cr));
    for (int i = 0; i < 2000; i++) {
      shrmTake(cr);
      long v = *c;
      *c = v + 1;
      shrmGive(cr);
    }
    strcpy(static_cast<char *>(shrmAddr(cr)) + 100, "from the child");
    shrmRelease(cr);
    return 0;
  });
  for (int i = 0; i < 2000; i++) {
    ASSERT_GE(shrmTake(r), 0);
    long v = *counter;
    *counter = v + 1;
    ASSERT_GE(shrmGive(r), 0);
  }
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(*counter, 4000);
  EXPECT_STREQ(static_cast<char *>(shrmAddr(r)) + 100, "from the child");
  EXPECT_EQ(semValue(semId, 1), kProcCnt - 1);
  testing::internal::CaptureStderr();
  shrmShow(r);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown.rfind("File Mapped: " + p + "\nFile Size on Open: ", 0), 0u) << shown;
  EXPECT_NE(shown.find("\nNew File Size: 1000\n"), std::string::npos) << shown;
  shrmRelease(r);
  EXPECT_FALSE(setExists(semId));
  EXPECT_EQ(fileSize(p), 1000);
}

TEST_F(Ipc, RegionsWithoutSemaphore) {
  NEED_PRIVATE_NS();  // keys 24484 and 24485 are fixed
  std::string w = path("nosem");
  SHR_MEM_ID r = shrmCreate(w.c_str(), 24485, 1000);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(semget(24485 + 342500000, 3, 0), -1);
  EXPECT_EQ(shrmTake(r), 0);
  strcpy(static_cast<char *>(shrmAddr(r)), "written");
  EXPECT_EQ(shrmGive(r), 0);
  shrmRelease(r);
  EXPECT_EQ(fileSize(w), roundUpPage(1000));  // left as mapped

  SHR_MEM_ID ro = shrmCreate(w.c_str(), 24484, 1000);
  ASSERT_NE(ro, nullptr);
  EXPECT_STREQ(static_cast<const char *>(shrmAddr(ro)), "written");
  shrmRelease(ro);
  EXPECT_EQ(fileSize(w), roundUpPage(1000));

  // A read-only file shorter than the region is refused.
  std::string shortFile = path("short");
  writeFile(shortFile, std::string(500, 's'));
  testing::internal::CaptureStderr();
  EXPECT_EQ(shrmCreate(shortFile.c_str(), 24484, 1000), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("500 bytes, 1000 expected"),
            std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(shrmCreate((dir_ + "/none").c_str(), 24484, 10), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("shrmCreate: mOpen failed\n"),
            std::string::npos);
  shrmRelease(nullptr);
}

// ------------------------------------------------------------------ logging

// Replaces /dev in this (private) mount namespace by a tmpfs holding links to
// the real null and random devices, so that the terminal devices can be
// plain files and /dev/log a socket of the test.
class Logging : public testing::Test {
 protected:
  void SetUp() override {
    if (!privateNs()) GTEST_SKIP() << "needs a private mount namespace";
    ASSERT_TRUE(fakeDevices) << "could not replace /dev in the private namespace";
    closelog();
    unlink("/dev/log");
    log_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, "/dev/log");
    ASSERT_EQ(bind(log_, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    devices(true, true);
  }
  void TearDown() override {
    closelog();
    if (log_ >= 0) close(log_);
  }
  static void devices(bool tty, bool console) { setDevices(tty, console); }
  // The next message on the system log, "" when none comes within the wait.
  std::string syslogMessage(int ms = 5000) {
    pollfd p = {log_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return "";
    char buf[2048];
    ssize_t n = recv(log_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  static bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  int log_ = -1;
};

TEST_F(Logging, DeviceChoiceAndLevelOne) {
  struct Case {
    const char *name;
    bool tty, console;
    int level;
    const char *where;  // "tty", "console" or "syslog"
  };
  const Case cases[] = {
      {"terminal first", true, true, 2, "tty"},
      {"console without a terminal", false, true, 2, "console"},
      {"system log without a device", false, false, 2, "syslog"},
      {"level 1 goes to the system log", true, true, 1, "syslog"},
      {"level 0 prefers the terminal", true, false, 0, "tty"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    devices(c.tty, c.console);
    EXPECT_EQ(errLogRet(c.level, "pos: ", "value %d %s", 42, c.name), c.level);
    std::string text = std::string("pos: value 42 ") + c.name;
    std::string where = c.where;
    EXPECT_EQ(readFile("/dev/tty"), where == "tty" ? text : "");
    EXPECT_EQ(readFile("/dev/console"), where == "console" ? text : "");
    std::string logged = syslogMessage(where == "syslog" ? 5000 : 50);
    if (where == "syslog") {
      EXPECT_TRUE(endsWith(logged, text)) << logged;
      EXPECT_EQ(logged.rfind("<11>", 0), 0u) << logged;  // user facility (8), priority error (3)
    } else {
      EXPECT_EQ(logged, "");
    }
    EXPECT_STREQ(acqipc::lastErrMsg(), text.c_str());
  }
}

TEST_F(Logging, MessagesAreDataNotFormats) {
  devices(false, false);
  errLogRet(1, "%s%n", "%s", "%s %n %d");
  EXPECT_TRUE(endsWith(syslogMessage(), "%s%n%s %n %d"));
  diagPrint("%x", "%s", "%n");
  EXPECT_TRUE(endsWith(syslogMessage(), "%x%n"));
}

TEST_F(Logging, SystemErrorText) {
  errno = ENOENT;
  EXPECT_EQ(errLogSysRet(2, nullptr, "open %s", "f"), 2);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(readFile("/dev/tty"), "open f (No such file or directory)");
  devices(true, true);
  errno = 0;
  errLogSysRet(2, "p ", "x");
  EXPECT_EQ(readFile("/dev/tty"), "p x ");  // a single blank
  devices(true, true);
  errno = 4321;
  errLogSysRet(2, nullptr, "y");
  EXPECT_EQ(readFile("/dev/tty"), "y (errno = 4321)");
}

TEST_F(Logging, MessagesAreBoundedByTheirBuffers) {
  std::string huge(5000, 'h');
  errLogRet(2, huge.c_str(), "%s", huge.c_str());
  EXPECT_EQ(readFile("/dev/tty"), std::string(254, 'h'));
  devices(true, true);
  errno = EACCES;
  errLogSysRet(2, nullptr, "%s", huge.c_str());
  EXPECT_EQ(readFile("/dev/tty"), std::string(254, 'h'));
  devices(true, true);
  diagPrint(nullptr, "%s", huge.c_str());
  EXPECT_EQ(strlen(acqipc::lastDiagMsg()), 254u);
  EXPECT_EQ(readFile("/dev/tty"), std::string(254, 'h'));
}

TEST_F(Logging, DiagPrintUsesTheDeviceAlreadyChosen) {
  errLogRet(2, nullptr, "choose");  // chooses /dev/tty
  devices(true, true);
  diagPrint("here: ", "%d", 7);
  EXPECT_EQ(readFile("/dev/tty"), "here: 7");
  EXPECT_STREQ(acqipc::lastDiagMsg(), "here: 7");
  devices(false, false);
  errLogRet(1, nullptr, "x");  // level 1 still chooses afresh: no device now
  syslogMessage();
  diagPrint(nullptr, "to the log");
  EXPECT_TRUE(endsWith(syslogMessage(), "to the log"));
}

TEST_F(Logging, LogSysInitAndLogprintf) {
  std::string dir = "/tmp/zelt-tmp";
  mkdir(dir.c_str(), 0777);
  Child child([&](Child &) {
    acqipc::setLogDir(dir.c_str());
    const char *name = "averyverylongname";
    if (logSysInit(name, LOG_LOCAL3) != name) return 1;
    // Descriptors 0 to 19 are closed.
    if (fcntl(0, F_GETFD) != -1 || fcntl(2, F_GETFD) != -1 || fcntl(19, F_GETFD) != -1) return 2;
    logprintf("x=%d\n", 3);
    logprintf("%s", std::string(300, 'L').c_str());
    errLogRet(1, nullptr, "through the log");
    logSysClose();
    return 0;
  });
  pid_t cpid = child.pid;
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(readFile(dir + "/averyvery.log"), "x=3\n" + std::string(123, 'L'));
  std::string logged = syslogMessage();
  // local3 (19) * 8 + error (3) = 155, the cut name and the process id.
  EXPECT_EQ(logged.rfind("<155>", 0), 0u) << logged;
  EXPECT_NE(logged.find("averyverylongname[" + std::to_string(cpid) + "]: "), std::string::npos)
      << logged;
  EXPECT_TRUE(endsWith(logged, "through the log")) << logged;
  unlink((dir + "/averyvery.log").c_str());
  rmdir(dir.c_str());
}

TEST_F(Logging, QuitExitsAndDumpAborts) {
  Child quit([&](Child &) -> int {
    errLogQuit(2, nullptr, "quitting");
  });
  EXPECT_EQ(quit.wait(), 1);
  EXPECT_EQ(readFile("/dev/tty"), "quitting");
  devices(true, true);
  Child sysquit([&](Child &) -> int {
    errno = EPERM;
    errLogSysQuit(2, nullptr, "sysquit");
  });
  EXPECT_EQ(sysquit.wait(), 1);
  EXPECT_EQ(readFile("/dev/tty"), "sysquit (Operation not permitted)");
  devices(true, true);
  Child dump([&](Child &) -> int {
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(SIGABRT, SIG_DFL);
    errno = EIO;
    errLogSysDump(2, nullptr, "dump");
  });
  EXPECT_EQ(dump.wait(), 1000 + SIGABRT);
  EXPECT_EQ(readFile("/dev/tty"), "dump (Input/output error)");
}

}  // namespace
