// ttyacct over a 1,000,000-record extended accounting file (372 MB) against
// `cat` of the same file to /dev/null, measured in the same run from a warm
// page cache. The program reads its fixed path /var/adm/wtmpx, so it runs in
// a private mount namespace with the data directory mounted on /var/adm (as
// the command-line tests do); the cost of making the namespace alone is
// measured too, and so is the library on the same file in this process.
//
// usage: bench_ttyacct [DIR] [RUNS]   (DIR on the disk to measure; default bench-data)
#include "utils/ttyacct.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;
namespace fs = std::filesystem;

namespace {

const long RECORDS = 1000000;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a command with its output thrown away; returns its exit status.
int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int st;
    if (waitpid(pid, &st, 0) < 0)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double time_run(const std::vector<std::string> &args, int *status)
{
    double t0 = now();
    *status = run(args);
    return now() - t0;
}

// A year of a busy console: sessions of 1 to 90 minutes with other lines'
// records between them and a boot now and then; every seventh record is a
// console login or logout.
int generate(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return -1;
    std::vector<unsigned char> buf(UTMP_EXT_SIZE * 4096);
    size_t used = 0;
    int32_t t = 1000000000;
    int32_t pid = 100;
    bool open = false;
    for (long i = 0; i < RECORDS; i++) {
        utmp_rec r {};
        r.time = t;
        t += 37;
        if (i % 7 == 0) {
            std::strcpy(r.line, "console");
            if (!open) {
                std::snprintf(r.user, sizeof r.user, "user%ld", (i / 7) % 40);
                r.type = UTMP_USER_PROCESS;
                r.pid = ++pid;
            } else {
                r.type = UTMP_DEAD_PROCESS;
                r.pid = pid;
            }
            open = !open;
        } else if (i % 100003 == 1) {
            std::strcpy(r.line, "system boot");
            r.type = UTMP_BOOT_TIME;
        } else {
            std::snprintf(r.line, sizeof r.line, "pts/%ld", i % 23);
            std::snprintf(r.user, sizeof r.user, "remote%ld", i % 11);
            std::snprintf(r.host, sizeof r.host, "host%ld.example", i % 17);
            r.type = (i % 2) ? UTMP_USER_PROCESS : UTMP_DEAD_PROCESS;
            r.pid = static_cast<int32_t>(5000 + i % 977);
        }
        utmp_encode(r, utmp_kind::extended, buf.data() + used);
        used += UTMP_EXT_SIZE;
        if (used == buf.size() || i == RECORDS - 1) {
            if (std::fwrite(buf.data(), 1, used, f) != used) {
                std::fclose(f);
                return -1;
            }
            used = 0;
        }
    }
    return std::fclose(f) == 0 ? 0 : -1;
}

const char *const ns_script =
    "adm=$1; shift\n"
    "mount --make-rprivate / || exit 125\n"
    "if [ -d /var/adm ]; then mount --bind \"$adm\" /var/adm || exit 125\n"
    "else mount -t tmpfs -o mode=0755,size=1m ttyacct-bench /var && mkdir /var/adm &&\n"
    "  mount --bind \"$adm\" /var/adm || exit 125; fi\n"
    "exec \"$@\"\n";

} // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "bench-data";
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (runs < 1)
        runs = 1;
    dir = fs::absolute(dir).string() + "/ttyacct";
    const std::string adm = dir + "/adm", file = adm + "/wtmpx", save = dir + "/open.save";
    fs::create_directories(adm);
    const uintmax_t want = static_cast<uintmax_t>(RECORDS) * UTMP_EXT_SIZE;
    std::error_code ec;
    if (fs::file_size(file, ec) != want) {
        std::printf("generating %ld extended records (%.0f MB) in %s\n", RECORDS, want / 1e6, file.c_str());
        if (generate(file) < 0) {
            std::printf("cannot write %s: %s\n", file.c_str(), std::strerror(errno));
            return 0;
        }
    }
    setenv("TZ", "UTC0", 1);

    // The first way to a private mount namespace that works here.
    std::vector<std::string> ns;
    if (dir.rfind("/var/", 0) != 0 && std::string(TTYACCT_BIN).rfind("/var/", 0) != 0) {
        for (auto prefix : {std::vector<std::string>{"unshare", "--mount"},
                            std::vector<std::string>{"unshare", "--user", "--map-root-user", "--mount"}}) {
            std::vector<std::string> a = prefix;
            a.insert(a.end(), {"sh", "-c", ns_script, "sh", adm, "true"});
            if (run(a) == 0) {
                ns = a;
                ns.pop_back();
                break;
            }
        }
    }
    std::vector<std::string> cat = {"cat", file};
    std::vector<std::string> prog = ns, empty = ns;
    prog.insert(prog.end(), {TTYACCT_BIN, "x", save});
    empty.push_back("true");

    // Warm the page cache, then alternate the commands.
    int st = 0;
    time_run(cat, &st);
    std::vector<double> tcat, tprog, tns, tlib;
    for (int i = 0; i < runs; i++) {
        tcat.push_back(time_run(cat, &st));
        if (st != 0) {
            std::printf("cat failed (status %d)\n", st);
            return 0;
        }
        if (!ns.empty()) {
            tprog.push_back(time_run(prog, &st));
            if (st != 0) {
                std::printf("ttyacct failed (status %d)\n", st);
                return 0;
            }
            tns.push_back(time_run(empty, &st));
        }
        FILE *null = std::fopen("/dev/null", "w");
        double t0 = now();
        int rc = ttyacct_account((adm + "/wtmp").c_str(), file.c_str(), save.c_str(), null, stderr);
        tlib.push_back(now() - t0);
        std::fclose(null);
        if (rc != 0)
            return 0;
    }
    const double mb = want / 1e6;
    std::printf("ttyacct on %ld records (%.0f MB), %d runs, medians:\n", RECORDS, mb, runs);
    std::printf("  cat file > /dev/null          %7.3f s  %6.0f MB/s\n", median(tcat), mb / median(tcat));
    if (!ns.empty()) {
        std::printf("  ttyacct (private namespace)   %7.3f s  %6.0f MB/s  ratio to cat %.2f (goal <= 2)\n",
                    median(tprog), mb / median(tprog), median(tprog) / median(tcat));
        std::printf("  namespace alone (true)        %7.3f s\n", median(tns));
    } else {
        std::printf("  ttyacct program: not run, no private mount namespace on this machine\n");
    }
    std::printf("  library in this process       %7.3f s  %6.0f MB/s  ratio to cat %.2f\n", median(tlib),
                mb / median(tlib), median(tlib) / median(tcat));
    return 0;
}
