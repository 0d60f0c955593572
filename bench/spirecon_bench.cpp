// spirecon against the adjoint NUFFT of the BART toolbox (`bart nufft -a`,
// one thread) on the same spiral trajectory and the same 16-bit samples of
// a phantom, in one run: seconds per image, the ratio, and each one's
// normalised RMS error against the phantom; then how spirecon's time per
// image grows with interleaves x samples and with npix.
//
// BART's adjoint does no density compensation of its own: its samples are
// weighted with the same density compensation spirecon uses, so that both
// reconstruct the same image. Orientation conventions differ, so each image
// is compared with the phantom in the best of the eight flips and
// transposes, for both programs alike.
//
// usage: spirecon_bench [--quick] [--keep] [--compare-only] [path/to/spirecon]
// (default program: ../bin/spirecon). --quick: fewer images and runs;
// --keep: leave the files of the last run; --compare-only: the comparison
// table alone, its files kept.
#include "spiralgen/spiralgen.h"

#include "common/bigendian.h"
#include "spiral/spirecon.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// Runs a program (no shell), its output discarded; returns the wall time in
// seconds, or a negative value when it fails; *cpu gets the program's CPU
// time (user and system).
double run_timed(const std::vector<std::string> &args, const std::vector<std::string> &extra_env, double *cpu)
{
    std::vector<char *> argv;
    std::vector<std::string> a = args;
    for (std::string &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.emplace_back(*e);
    for (const std::string &e : extra_env)
        env.push_back(e);
    std::vector<char *> envp;
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    *cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Median wall time of reps runs; *cpu gets the median CPU time.
double median_time(const std::vector<std::string> &args, const std::vector<std::string> &env, int reps,
                   double *cpu)
{
    std::vector<double> t, c;
    for (int i = 0; i < reps; i++) {
        double ct = 0;
        const double s = run_timed(args, env, &ct);
        if (s < 0)
            return -1;
        t.push_back(s);
        c.push_back(ct);
    }
    std::sort(t.begin(), t.end());
    std::sort(c.begin(), c.end());
    *cpu = c[c.size() / 2];
    return t[t.size() / 2];
}

bool have_program(const char *name)
{
    const char *path = std::getenv("PATH");
    if (!path)
        return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::vector<unsigned char> read_file(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A BART array: text header of dimensions, little-endian complex floats.
void write_cfl(const std::string &base, const std::vector<long> &dims, const std::vector<float> &re_im)
{
    std::ofstream h(base + ".hdr");
    h << "# Dimensions\n";
    for (long d : dims)
        h << d << ' ';
    h << "\n";
    std::ofstream c(base + ".cfl", std::ios::binary);
    c.write(reinterpret_cast<const char *>(re_im.data()), static_cast<std::streamsize>(re_im.size() * 4));
}

std::vector<float> read_cfl(const std::string &base)
{
    const std::vector<unsigned char> b = read_file(base + ".cfl");
    std::vector<float> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

// The eight flips and transposes of an n x n image.
std::vector<double> dihedral(const std::vector<double> &img, int n, int k)
{
    std::vector<double> o(img.size());
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            int rr = r, cc = c;
            if (k & 1) rr = n - 1 - rr;
            if (k & 2) cc = n - 1 - cc;
            if (k & 4) std::swap(rr, cc);
            o[static_cast<size_t>(r) * n + c] = img[static_cast<size_t>(rr) * n + cc];
        }
    return o;
}

double nrmse_masked(const std::vector<double> &a, const std::vector<double> &t, const std::vector<char> &m)
{
    double at = 0, aa = 0, tt = 0;
    for (size_t k = 0; k < a.size(); k++)
        if (m[k]) {
            at += a[k] * t[k];
            aa += a[k] * a[k];
            tt += t[k] * t[k];
        }
    if (!(aa > 0))
        return 1e9;
    const double s = at / aa;
    double e = 0;
    for (size_t k = 0; k < a.size(); k++)
        if (m[k])
            e += (s * a[k] - t[k]) * (s * a[k] - t[k]);
    return std::sqrt(e / tt);
}

double best_nrmse(const std::vector<double> &img, int n, const std::vector<double> &truth,
                  const std::vector<char> &mask)
{
    double best = 1e9;
    for (int k = 0; k < 8; k++)
        best = std::min(best, nrmse_masked(dihedral(img, n, k), truth, mask));
    return best;
}

// The phantom on the image grid (4 x 4 points per pixel) and the pixels
// inside it away from edges.
void phantom_image(const spiralgen_spec &s, int n, std::vector<double> &truth, std::vector<char> &mask)
{
    const std::vector<sg_ellipse> els = sg_default_phantom(s.gfov);
    const double d = s.gfov / n;
    truth.assign(static_cast<size_t>(n) * n, 0);
    mask.assign(truth.size(), 0);
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) {
            double sum = 0, first = 0;
            bool same = true;
            for (int a = 0; a < 4; a++)
                for (int b = 0; b < 4; b++) {
                    const double x = (n / 2 - (r + (a - 1.5) / 4)) * d;
                    const double y = (n / 2 - (c + (b - 1.5) / 4)) * d;
                    const double f = sg_phantom_value(els, x, y);
                    if (a + b == 0)
                        first = f;
                    else if (f != first)
                        same = false;
                    sum += f;
                }
            truth[static_cast<size_t>(r) * n + c] = sum / 16;
            mask[static_cast<size_t>(r) * n + c] = same && sum != 0;
        }
}

struct Figures {
    double sec_per_image = -1;
    double cpu_per_image = -1;
    double nrmse = -1;
    int nsamp = 0;
};

spiralgen_spec bench_spec(int npix, int nl, double dts, int nslc, int reps)
{
    spiralgen_spec s;
    s.rawimsize = npix;
    s.N = npix;
    s.nl = nl;
    s.dts = dts;
    s.nslc = nslc;
    s.reps = reps;
    s.gfov = 24;
    s.noise = 4;
    return s;
}

// spirecon on a data set: seconds per image and the mean error of its images.
Figures run_spirecon(const std::string &prog, const spiralgen_spec &s, const fs::path &dir, int runs,
                     bool errors)
{
    Figures f;
    const std::string raw = dir / "raw", hdr = dir / "hdr", out = dir / "img";
    std::string err;
    if (sg_write(s, raw, hdr, &err) < 0) {
        std::fprintf(stderr, "spirecon_bench: %s\n", err.c_str());
        return f;
    }
    sg_traj t;
    sg_trajectory(s, t, nullptr);
    f.nsamp = t.nsamp;
    const int images = s.nslc * s.reps;
    double cpu = 0;
    const double sec = median_time({prog, "-print", "0", "-float", "-navc", "0", raw, hdr, out}, {}, runs, &cpu);
    if (sec < 0)
        return f;
    f.sec_per_image = sec / images;
    f.cpu_per_image = cpu / images;
    if (!errors)
        return f;
    std::vector<double> truth;
    std::vector<char> mask;
    phantom_image(s, s.rawimsize, truth, mask);
    double sum = 0;
    for (int sl = 1; sl <= s.nslc; sl++)
        for (int fr = 1; fr <= s.reps; fr++) {
            char name[32];
            std::snprintf(name, sizeof name, ".%02d.%04d", sl, fr);
            const std::vector<unsigned char> b = read_file(out + name);
            std::vector<double> img(b.size() / 4);
            for (size_t k = 0; k < img.size(); k++)
                img[k] = be::load_f32(&b[4 * k]);
            sum += best_nrmse(img, s.rawimsize, truth, mask);
        }
    f.nrmse = sum / images;
    return f;
}

// BART's adjoint NUFFT on the same trajectory and samples, all images in one call.
Figures run_bart(const spiralgen_spec &s, const fs::path &dir, int runs)
{
    Figures f;
    sg_traj t;
    if (sg_trajectory(s, t, nullptr) < 0)
        return f;
    f.nsamp = t.nsamp;
    const int images = s.nslc * s.reps;
    const size_t per = static_cast<size_t>(s.nl) * t.nsamp;
    // Trajectory in cycles per field of view (half the oversampled-grid cells).
    std::vector<float> tr(2 * 3 * per, 0.0f);   // (x, y, z) per sample, complex
    for (size_t k = 0; k < per; k++) {
        tr[2 * (3 * k)] = t.kx[k] / 2;
        tr[2 * (3 * k + 1)] = t.ky[k] / 2;
    }
    write_cfl(dir / "traj", {3, t.nsamp, s.nl}, tr);
    // The samples as stored, weighted by the density compensation.
    const std::vector<unsigned char> raw = read_file(dir / "raw");
    if (raw.size() != per * images * 4)
        return f;
    std::vector<float> data(2 * per * images);
    for (size_t im = 0; im < static_cast<size_t>(images); im++)
        for (size_t k = 0; k < per; k++) {
            const size_t at = (im * per + k) * 4;
            data[2 * (im * per + k)] = be::load_i16(&raw[at]) * t.dens[k];
            data[2 * (im * per + k) + 1] = be::load_i16(&raw[at + 2]) * t.dens[k];
        }
    write_cfl(dir / "data", {1, t.nsamp, s.nl, images}, data);
    const std::string size = std::to_string(s.rawimsize) + ":" + std::to_string(s.rawimsize) + ":1";
    double cpu = 0;
    const double sec = median_time({"bart", "nufft", "-a", "-d", size, dir / "traj", dir / "data", dir / "bimg"},
                                   {"OMP_NUM_THREADS=1"}, runs, &cpu);
    if (sec < 0)
        return f;
    f.sec_per_image = sec / images;
    f.cpu_per_image = cpu / images;
    std::vector<double> truth;
    std::vector<char> mask;
    phantom_image(s, s.rawimsize, truth, mask);
    const std::vector<float> out = read_cfl(dir / "bimg");
    const size_t n2 = static_cast<size_t>(s.rawimsize) * s.rawimsize;
    if (out.size() != 2 * n2 * images)
        return f;
    double sum = 0;
    for (int im = 0; im < images; im++) {
        std::vector<double> img(n2);
        for (size_t k = 0; k < n2; k++)
            img[k] = std::hypot(out[2 * (im * n2 + k)], out[2 * (im * n2 + k) + 1]);
        // BART's arrays are column-major: the transpose is among the eight.
        sum += best_nrmse(img, s.rawimsize, truth, mask);
    }
    f.nrmse = sum / images;
    return f;
}

// CPU time of this thread, seconds: unlike the wall clock it does not count
// the time other processes on the machine take.
double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// In-process: the reconstruction of one image (gridding of all views, the
// transform) repeated, without program start-up and file output. Returns
// seconds per image; *grid gets the gridding part alone.
double inprocess_time(const spiralgen_spec &s, const fs::path &dir, int images, double *grid, int *nsamp)
{
    const std::string raw = dir / "raw", hdr = dir / "hdr", out = dir / "img";
    std::string err;
    if (sg_write(s, raw, hdr, &err) < 0)
        return -1;
    std::vector<std::string> args = {"spirecon", "-print", "0", "-navc", "0", raw, hdr, out};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    static FILE *devnull = std::fopen("/dev/null", "w");
    spirecon_ctx c;
    c.out = devnull;
    c.err = stderr;
    if (!open_files(c, static_cast<int>(args.size()), argv.data()) || init(c) < 0)
        return -1;
    c.fd = ::open(raw.c_str(), O_RDONLY);
    if (c.fd < 0)
        return -1;
    *nsamp = c.p.nsamp;
    // The best of three passes over the images, against other load on the machine.
    double best_total = 1e30, best_grid = 1e30;
    for (int pass = 0; pass < 3; pass++) {
        double gsum = 0;
        const double t0 = cpu_now();
        for (int k = 0; k < images; k++) {
            c.pos = 0;
            const double g0 = cpu_now();
            if (load_ft(c, 0) < 0)
                return -1;
            gsum += cpu_now() - g0;
            ft2d(c);
        }
        best_total = std::min(best_total, cpu_now() - t0);
        best_grid = std::min(best_grid, gsum);
    }
    const double total = best_total;
    const double gsum = best_grid;
    *grid = gsum / images;
    return total / images;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false, keep = false, compare_only = false;
    std::string prog;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--compare-only") == 0)
            compare_only = true;
        else
            prog = argv[i];
    }
    if (prog.empty())
        prog = (fs::path(argv[0]).parent_path() / ".." / "bin" / "spirecon").string();
    if (access(prog.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "spirecon_bench: %s: not an executable program\n", prog.c_str());
        return 1;
    }
    char tmpl[] = "/tmp/spirecon_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("spirecon_bench: mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    const int runs = quick ? 1 : 3;
    const bool bart = have_program("bart");

    std::printf("spirecon against bart nufft -a (OMP_NUM_THREADS=1), 16 interleaves, 4 slices x 10 repetitions\n");
    std::printf("median of %d runs; seconds per image, wall clock (CPU time in the second table);\n", runs);
    std::printf("NRMSE: mean over the images, inside the phantom\n\n");
    if (!bart)
        std::printf("(bart not found: install the Debian package bart for the comparison)\n\n");
    std::printf("%6s %7s | %12s %8s | %12s %8s | %9s %9s\n", "npix", "samples", "spirecon s", "NRMSE",
                "bart s", "NRMSE", "time ratio", "err ratio");
    std::vector<Figures> fa, fb;
    for (int npix : {128, 256}) {
        const spiralgen_spec s = bench_spec(npix, 16, 4.0, 4, quick ? 2 : 10);
        const Figures a = run_spirecon(prog, s, dir, runs, true);
        Figures b;
        if (bart)
            b = run_bart(s, dir, runs);
        fa.push_back(a);
        fb.push_back(b);
        if (b.sec_per_image > 0)
            std::printf("%6d %7d | %12.5f %8.4f | %12.5f %8.4f | %9.3f %9.3f\n", npix, a.nsamp,
                        a.sec_per_image, a.nrmse, b.sec_per_image, b.nrmse,
                        a.sec_per_image / b.sec_per_image, a.nrmse / b.nrmse);
        else
            std::printf("%6d %7d | %12.5f %8.4f | %12s %8s |\n", npix, a.nsamp, a.sec_per_image, a.nrmse,
                        "-", "-");
        std::fflush(stdout);
    }

    std::printf("\n%6s | %14s | %14s | %10s\n", "npix", "spirecon cpu s", "bart cpu s", "cpu ratio");
    for (size_t k = 0; k < fa.size(); k++) {
        if (fb[k].cpu_per_image > 0)
            std::printf("%6d | %14.5f | %14.5f | %10.3f\n", k == 0 ? 128 : 256, fa[k].cpu_per_image,
                        fb[k].cpu_per_image, fa[k].cpu_per_image / fb[k].cpu_per_image);
        else
            std::printf("%6d | %14.5f | %14s |\n", k == 0 ? 128 : 256, fa[k].cpu_per_image, "-");
    }
    if (compare_only) {
        std::printf("\nfiles of the last comparison: %s\n", dir.c_str());
        return 0;
    }
    const int inproc = quick ? 5 : 40;
    std::printf("\nspirecon in-process CPU time per image against interleaves x samples (npix 128, N 128),\n");
    std::printf("best of 3 passes over %d images: the whole image, and the gridding part (reading, demodulating,\n", inproc);
    std::printf("convolving every sample) per 1000 samples\n");
    std::printf("%4s %6s %7s %12s | %10s %10s %18s\n", "nl", "dts us", "samples", "nl x samples", "ms/image",
                "grid ms", "grid us/1k samples");
    struct Shape { int nl; double dts; };
    std::vector<double> xs, ys;
    for (Shape sh : {Shape{16, 4.0}, Shape{16, 2.0}, Shape{16, 1.0}, Shape{16, 0.5}, Shape{32, 1.0},
                     Shape{64, 1.0}, Shape{128, 1.0}}) {
        const spiralgen_spec s = bench_spec(128, sh.nl, sh.dts, 1, 1);
        double grid = 0;
        int ns = 0;
        const double t = inprocess_time(s, dir, inproc, &grid, &ns);
        const double total = static_cast<double>(sh.nl) * ns;
        xs.push_back(total);
        ys.push_back(grid);
        std::printf("%4d %6.1f %7d %12.0f | %10.3f %10.3f %18.2f\n", sh.nl, sh.dts, ns, total, t * 1e3,
                    grid * 1e3, grid * 1e6 / (total / 1000));
        std::fflush(stdout);
    }
    {
        // Least-squares line through the gridding times: a fixed part (the
        // grid cleared and normalised) and a part per sample.
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const double n = static_cast<double>(xs.size());
        for (size_t k = 0; k < xs.size(); k++) {
            sx += xs[k];
            sy += ys[k];
            sxx += xs[k] * xs[k];
            sxy += xs[k] * ys[k];
        }
        const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        const double a = (sy - b * sx) / n;
        double worst = 0;
        for (size_t k = 0; k < xs.size(); k++)
            worst = std::max(worst, std::fabs(ys[k] - (a + b * xs[k])) / ys[k]);
        std::printf("gridding = %.3f ms + %.2f us per 1000 samples; largest deviation from the line %.0f%%\n",
                    a * 1e3, b * 1e6 * 1000, worst * 100);
    }

    std::printf("\nspirecon in-process CPU time per image against npix (16 interleaves, dts 2 us, N 128)\n");
    std::printf("%6s %7s %10s %10s %14s\n", "npix", "samples", "ms/image", "grid ms", "rest ns/npix^2");
    for (int npix : {32, 64, 128, 256}) {
        spiralgen_spec s = bench_spec(npix, 16, 2.0, 1, 1);
        s.N = 128;
        double grid = 0;
        int ns = 0;
        const double t = inprocess_time(s, dir, inproc, &grid, &ns);
        std::printf("%6d %7d %10.3f %10.3f %14.2f\n", npix, ns, t * 1e3, grid * 1e3,
                    (t - grid) * 1e9 / (double(npix) * npix));
        std::fflush(stdout);
    }

    std::printf("\nspirecon program time per image against npix (16 interleaves, N = npix, 10 images)\n");
    std::printf("%6s %7s %12s\n", "npix", "samples", "s/image");
    for (int npix : {64, 128, 256}) {
        const spiralgen_spec s = bench_spec(npix, 16, 4.0, 1, quick ? 2 : 10);
        const Figures a = run_spirecon(prog, s, dir, runs, false);
        std::printf("%6d %7d %12.5f\n", npix, a.nsamp, a.sec_per_image);
        std::fflush(stdout);
    }
    if (keep) {
        std::printf("\nfiles of the last run: %s\n", dir.c_str());
        return 0;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
