// AvwReadVolumes over a 256 x 256 x 128 x 4 float volume (128 MiB) in the
// machine's byte order and in the other, against references measured in the
// same run on the same files (warm in the page cache): `cat` of the .img
// file to /dev/null, and nibabel loading the whole volume (get_fdata). The
// volumes are written by nibabel (tests/analyze/make_avw_fixtures.py).
//
// usage: bench_avw [DIR] [RUNS]   (default DIR: a temporary directory, removed after)
#include "analyze/avwio.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a program with standard output into the file out; returns its status.
int run(std::vector<std::string> args, const std::string &out)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// Seconds to open the pair, read all volumes and close it: into buf (kept
// from run to run, as a reader of a series keeps its buffer), or, when buf
// is null, into a buffer allocated for the call as a C caller does
// (uninitialised, so the page faults of new memory are part of the time).
double read_volumes(const std::string &base, std::vector<float> *buf)
{
    double t0 = now();
    AVW *a = AvwOpen(base.c_str(), "r");
    if (!a)
        std::exit(1);
    short x, y, z, t;
    AvwGetDim(a, &x, &y, &z, &t);
    const size_t n = static_cast<size_t>(AvwGetVolSize(a)) * t;
    std::unique_ptr<float[]> fresh;
    float *dst;
    if (buf) {
        if (buf->size() < n)
            buf->resize(n);
        dst = buf->data();
    } else {
        fresh.reset(new float[n]);
        dst = fresh.get();
    }
    int got = AvwReadVolumes(a, dst, t);
    AvwClose(a);
    double dt = now() - t0;
    if (got != t) {
        std::fprintf(stderr, "bench_avw: read %d of %d volumes of %s\n", got, t, base.c_str());
        std::exit(1);
    }
    return dt;
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    bool own = argc < 2;
    if (own) {
        char t[] = "/tmp/zw-bench-avw-XXXXXX";
        if (!mkdtemp(t))
            return 1;
        dir = t;
    } else {
        dir = argv[1];
        std::filesystem::create_directories(dir);
    }
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 7;

    // nibabel writes the volumes and times its own loads of them.
    const std::string nibout = dir + "/nibabel.txt";
    if (run({AVW_PYTHON, AVW_FIXTURE_SCRIPT, "--bench", dir}, nibout) != 0) {
        std::fprintf(stderr, "bench_avw: the nibabel script failed (is python3-nibabel installed?)\n");
        return 1;
    }
    std::map<std::string, double> nib;
    if (FILE *f = std::fopen(nibout.c_str(), "r")) {
        char order[8];
        double s;
        while (std::fscanf(f, "nibabel %7s %lf\n", order, &s) == 2)
            nib[order] = s;
        std::fclose(f);
    }

    std::printf("AvwReadVolumes of 256 x 256 x 128 x 4 floats (128 MiB), median of %d runs, warm page cache\n", runs);
    std::printf("%-14s %10s %10s %10s %10s %10s %12s %14s\n", "file order", "read ms", "cat ms", "nibabel ms",
                "read/cat", "nib/read", "new buf ms", "nib/(new buf)");
    const double mib = 128.0;
    for (const char *order : {"le", "be"}) {
        const std::string base = dir + "/bench_" + order, img = base + ".img";
        std::vector<float> buf;
        read_volumes(base, &buf);                // warms the cache and the buffer
        run({"cat", img}, "/dev/null");
        std::vector<double> tr, tc, tf;
        for (int i = 0; i < runs; i++) {
            tr.push_back(read_volumes(base, &buf));
            double t0 = now();
            run({"cat", img}, "/dev/null");
            tc.push_back(now() - t0);
            tf.push_back(read_volumes(base, nullptr));
        }
        const double r = median(tr), c = median(tc), f = median(tf);
        const double n = nib.count(order) ? nib[order] : 0;
        const char *label = (std::string(order) == "le") == (IsBackwardOrder() == 1) ? "machine" : "other";
        std::printf("%-14s %10.1f %10.1f %10.1f %10.2f %10.2f %12.1f %14.2f\n",
                    (std::string(order) + " (" + label + ")").c_str(), r * 1e3, c * 1e3, n * 1e3, r / c,
                    n > 0 ? n / r : 0.0, f * 1e3, n > 0 ? n / f : 0.0);
        std::printf("%-14s %10.0f MiB/s read, %.0f MiB/s cat\n", "", mib / r, mib / c);
    }
    std::printf("goals: machine order within 1.25x of cat, other order within 2x, faster than nibabel in both\n");
    if (own)
        std::filesystem::remove_all(dir);
    return 0;
}
