// Helpers shared by the benchmark files.
#pragma once

#include "core/kernel_table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <random>
#include <vector>

namespace kestrane::bench {

// n values uniform in [-1, 1), the same for the same seed.
inline std::vector<float> randomValues(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& f : v)
        f = value(rng);
    return v;
}

// CPU time of the calling thread, in seconds.
inline double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Skips the benchmark where the processor cannot run the kernel set.
inline bool kernelSetRuns(benchmark::State& state, KernelMode mode)
{
    if (processorRuns(mode))
        return true;
    state.SkipWithError("kernel set not supported here");
    return false;
}

// Sorts hop times (seconds) and reports their mean and 99th percentile in µs
// as hop_mean_us and hop_p99_us.
inline void reportHops(benchmark::State& state, std::vector<double>& hops)
{
    std::sort(hops.begin(), hops.end());
    double total = 0.0;
    for (double h : hops)
        total += h;
    state.counters["hop_mean_us"] = 1e6 * total / double(hops.size());
    state.counters["hop_p99_us"] = 1e6 * hops[hops.size() * 99 / 100];
}

} // namespace kestrane::bench
