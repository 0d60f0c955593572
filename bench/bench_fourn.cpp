// Speed of the FFT kernels on 1-D transforms of 64 .. 1024 points: the
// table-driven kernels (fourn, fourn_d) against the direct loop nest
// (fourn_direct, fourn_d_direct), with a single-precision FFTW plan measured
// in the same run as an outside reference.
//
// Every timed iteration restores the input from a pristine copy before
// transforming it in place (an unnormalised transform repeated on its own
// output would overflow within a few dozen calls). The cost of that copy is
// measured on its own and subtracted in the summary table.
//
// After the runs a table gives ns per transform, the direct/cached ratio (the
// aim is at least 1.5) and the cached/FFTW ratio, and whether the cached
// output was bit-identical to the direct one for every size, sign and
// precision.
#include "fidtools/fourn.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kSizes[] = {64, 128, 256, 512, 1024};
constexpr int kSign = -1;  // same sign as FFTW_FORWARD

using Fn = void (*)(float[], const int[], int, int);

// Input of n complex points, stored 1-based: element 0 is a spare float, so
// the storage address is the data argument the kernels expect.
std::vector<float> random_input(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(1 + 2 * static_cast<size_t>(n), 0.0f);
    for (size_t i = 1; i < v.size(); ++i) v[i] = u(rng);
    return v;
}

void bm_copy(benchmark::State &st, int n) {
    const std::vector<float> src = random_input(n, 1);
    std::vector<float> work(src.size());
    for (auto _ : st) {
        std::memcpy(work.data(), src.data(), src.size() * sizeof(float));
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
}

void bm_kernel(benchmark::State &st, Fn fn, int n) {
    const std::vector<float> src = random_input(n, 1);
    std::vector<float> work(src.size());
    const int nn[2] = {0, n};
    fn(work.data(), nn, 1, kSign);  // builds any tables outside the timing
    for (auto _ : st) {
        std::memcpy(work.data(), src.data(), src.size() * sizeof(float));
        fn(work.data(), nn, 1, kSign);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
}

void bm_fftw(benchmark::State &st, int n) {
    const std::vector<float> src = random_input(n, 1);
    const size_t bytes = 2 * static_cast<size_t>(n) * sizeof(float);
    auto *buf = static_cast<fftwf_complex *>(fftwf_malloc(bytes));
    fftwf_plan plan = fftwf_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : st) {
        std::memcpy(buf, src.data() + 1, bytes);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(buf);
}

// Keeps the fastest repetition of every benchmark, by name.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> best_ns;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const double ns = r.GetAdjustedRealTime();  // unit set to ns below
            const std::string name = r.run_name.function_name;
            auto it = best_ns.find(name);
            if (it == best_ns.end() || ns < it->second) best_ns[name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

bool bit_identical(Fn cached, Fn direct, int n, int isign) {
    std::vector<float> a = random_input(n, 7u + static_cast<unsigned>(n));
    std::vector<float> b = a;
    const int nn[2] = {0, n};
    cached(a.data(), nn, 1, isign);
    cached(a.data(), nn, 1, -isign);  // second call reuses the tables
    direct(b.data(), nn, 1, isign);
    direct(b.data(), nn, 1, -isign);
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Relative difference (2-norm) between our forward transform and FFTW's, as
// a check that both compute the same thing.
double fftw_agreement(int n) {
    std::vector<float> ours = random_input(n, 3);
    std::vector<std::complex<float>> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    for (size_t i = 0; i < in.size(); ++i) in[i] = {ours[1 + 2 * i], ours[2 + 2 * i]};
    fftwf_plan plan = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex *>(in.data()),
                                        reinterpret_cast<fftwf_complex *>(out.data()),
                                        FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    const int nn[2] = {0, n};
    fourn(ours.data(), nn, 1, kSign);
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const std::complex<double> a(ours[1 + 2 * i], ours[2 + 2 * i]);
        const std::complex<double> b(out[i].real(), out[i].imag());
        num += std::norm(a - b);
        den += std::norm(b);
    }
    return std::sqrt(num / den);
}

}  // namespace

int main(int argc, char **argv) {
    const std::pair<const char *, Fn> kernels[] = {
        {"fourn", fourn},
        {"fourn_direct", fourn_direct},
        {"fourn_d", fourn_d},
        {"fourn_d_direct", fourn_d_direct},
    };
    // Short runs, three repetitions each; the summary keeps the fastest.
    auto setup = [](benchmark::internal::Benchmark *b) {
        b->Unit(benchmark::kNanosecond)->MinTime(0.08)->Repetitions(3);
    };
    for (int n : kSizes) {
        const std::string sz = "/" + std::to_string(n);
        setup(benchmark::RegisterBenchmark(("copy" + sz).c_str(), bm_copy, n));
        for (const auto &k : kernels)
            setup(benchmark::RegisterBenchmark((k.first + sz).c_str(), bm_kernel, k.second, n));
        setup(benchmark::RegisterBenchmark(("fftwf" + sz).c_str(), bm_fftw, n));
    }

    benchmark::Initialize(&argc, argv);
    Collector rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();

    auto ns = [&](const char *what, int n) {
        auto it = rep.best_ns.find(std::string(what) + "/" + std::to_string(n));
        return it == rep.best_ns.end() ? std::nan("") : it->second;
    };

    std::printf("\nns per transform (best repetition, input copy subtracted; copy shown)\n");
    std::printf("%6s %7s %9s %9s %9s %9s %9s | %13s %15s %12s | %s\n", "size", "copy", "fourn",
                "direct", "fourn_d", "d_direct", "fftwf", "direct/fourn", "d_direct/fourn_d",
                "fourn/fftwf", "bit-identical to direct");
    bool all_identical = true;
    for (int n : kSizes) {
        const double copy = ns("copy", n);
        const double c = ns("fourn", n) - copy;
        const double d = ns("fourn_direct", n) - copy;
        const double cd = ns("fourn_d", n) - copy;
        const double dd = ns("fourn_d_direct", n) - copy;
        const double fw = ns("fftwf", n) - copy;
        const bool same_s = bit_identical(fourn, fourn_direct, n, +1) &&
                            bit_identical(fourn, fourn_direct, n, -1);
        const bool same_d = bit_identical(fourn_d, fourn_d_direct, n, +1) &&
                            bit_identical(fourn_d, fourn_d_direct, n, -1);
        all_identical = all_identical && same_s && same_d;
        std::printf("%6d %7.1f %9.1f %9.1f %9.1f %9.1f %9.1f | %12.2fx %14.2fx %11.2fx | "
                    "single %s, double %s\n",
                    n, copy, c, d, cd, dd, fw, d / c, dd / cd, c / fw, same_s ? "yes" : "NO",
                    same_d ? "yes" : "NO");
    }
    std::printf("\ngoal: direct/fourn >= 1.50x at every size\n");
    std::printf("fourn vs FFTW forward transform, relative difference:");
    for (int n : kSizes) std::printf(" %d: %.1e", n, fftw_agreement(n));
    std::printf("\ncached output bit-identical to direct: %s\n", all_identical ? "yes, all sizes" : "NO");
    return all_identical ? 0 : 1;
}
