/*
 * Measures memory read bandwidth. A buffer is rounded up to a multiple of 256 bytes, aligned to 64
 * bytes and filled, then read once to warm it and read again in 40 timed batches. The fastest time
 * per pass gives bytes per second. Passes use readAllAvx2 where the processor runs AVX2 and the
 * SSE2 loop here otherwise; each ORs every byte into a volatile sink.
 */
#include "read_bandwidth.h"

#include "core/kernel_table.h"

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kestrane::bench {
namespace {

unsigned readAllSse2(const unsigned char* bytes, std::size_t size)
{
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (std::size_t i = 0; i < size; i += 64) {
        const __m128i* p = reinterpret_cast<const __m128i*>(bytes + i);
        a = _mm_or_si128(a, _mm_load_si128(p + 0));
        b = _mm_or_si128(b, _mm_load_si128(p + 1));
        c = _mm_or_si128(c, _mm_load_si128(p + 2));
        d = _mm_or_si128(d, _mm_load_si128(p + 3));
    }
    return unsigned(_mm_cvtsi128_si32(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))));
}

} // namespace

double readBandwidth(std::size_t workingSet)
{
    // For example, 1000 becomes 1024 and 0 becomes 256.
    const std::size_t size = (std::max<std::size_t>(workingSet, 256) + 255) / 256 * 256;
    unsigned char* bytes = static_cast<unsigned char*>(std::aligned_alloc(64, size));
    std::memset(bytes, 1, size);
    const bool wide = processorRuns(KernelMode::avx2);
    volatile unsigned sink = 0;
    const auto pass = [&] { sink = sink + (wide ? readAllAvx2(bytes, size) : readAllSse2(bytes, size)); };
    pass();
    // Passes per timing so that each lasts about a millisecond.
    const std::size_t repeat = std::max<std::size_t>(1, (1u << 20) * 16 / size);
    double best = 1e30;
    for (int t = 0; t < 40; ++t) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t r = 0; r < repeat; ++r)
            pass();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(repeat));
    }
    std::free(bytes);
    return double(size) / best;
}

} // namespace kestrane::bench
