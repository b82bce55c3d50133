// Helpers shared by the benchmark files.
#pragma once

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

} // namespace kestrane::bench
