// The AVX2 kernel set: eight-lane vectors with fused multiply-add and the
// processor's binary16 conversion. Runs only where fillKernelTable found
// AVX2, FMA, F16C and the OS support for 256-bit registers.

#include "core/kernel_sets.h"

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace kestrane {
namespace {

inline __m256 loadWeights(const float* w) noexcept { return _mm256_loadu_ps(w); }
inline __m256 loadWeights(const u16* w) noexcept { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w))); }

// How far ahead of the column being read the binary16 members fetch their
// weights into the first-level cache. The weights of a network step do not
// fit the second-level cache, and the hardware's own prefetching falls short
// of what the product can take; at a few kilobytes ahead each line arrives
// just in time (distances from 2 to 8 KiB measure the same).
constexpr std::uintptr_t prefetchBytes = 4096;

template <int R, bool accumulate, typename Element>
KESTRANE_REALTIME void blockProduct(const Element* W, const float* x, float* y, i32 n, i32 stride) noexcept
{
    constexpr int V = R / 8;
    __m256 acc[V];
    // Fully unrolled so that the accumulators stay in registers.
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v)
        acc[v] = accumulate ? _mm256_loadu_ps(y + 8 * v) : _mm256_setzero_ps();
    for (i32 k = 0; k < n; ++k) {
        const Element* column = W + std::ptrdiff_t(k) * stride;
        if constexpr (sizeof(Element) == 2) {
            // Every line of the column that far ahead; a prefetch never faults,
            // so addresses past the matrix are harmless.
            const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(column) + prefetchBytes;
#pragma GCC unroll 4
            for (int line = 0; line < R / 32; ++line)
                _mm_prefetch(reinterpret_cast<const char*>(ahead + std::uintptr_t(64 * line)), _MM_HINT_T0);
        }
        const __m256 xk = _mm256_broadcast_ss(x + k);
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
            acc[v] = _mm256_fmadd_ps(loadWeights(column + 8 * v), xk, acc[v]);
    }
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v)
        _mm256_storeu_ps(y + 8 * v, acc[v]);
}

KESTRANE_REALTIME void dotLanes8Avx2(const float* a, const float* b, float* out, i32 groups) noexcept
{
    __m256 acc = _mm256_setzero_ps();
    for (i32 g = 0; g < groups; ++g)
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + 8 * std::ptrdiff_t(g)), _mm256_loadu_ps(b + 8 * std::ptrdiff_t(g)), acc);
    _mm256_storeu_ps(out, acc);
}

__m256 constant(u32 bits) noexcept
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return _mm256_set1_ps(value);
}

KESTRANE_REALTIME void harmonicCosinesAvx2(float* out, i32 groups, float phase) noexcept
{
    const __m256 c3 = constant(cosineC3Bits), c2 = constant(cosineC2Bits);
    const __m256 c1 = constant(cosineC1Bits), c0 = constant(cosineC0Bits);
    const u32 P = u32(_mm_cvtss_si32(_mm_set_ss(phase * 16777216.0f)));
    // p = h * P modulo 2^32; each group of eight adds 8 P.
    __m256i p = _mm256_mullo_epi32(_mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8), _mm256_set1_epi32(i32(P)));
    const __m256i step = _mm256_set1_epi32(i32(8 * P));
    const __m256i fraction = _mm256_set1_epi32(0x7FFFFF);
    const __m256i half = _mm256_set1_epi32(0x800000);
    for (i32 g = 0; g < groups; ++g) {
        const __m256 xv = _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(p, fraction)), _mm256_set1_ps(0x1p-22f)),
                                        _mm256_set1_ps(1.0f));
        const __m256 s = _mm256_mul_ps(xv, xv);
        __m256 q = _mm256_fmadd_ps(c3, s, c2);
        q = _mm256_fmadd_ps(q, s, c1);
        q = _mm256_fmadd_ps(q, s, c0);
        const __m256i flip = _mm256_slli_epi32(_mm256_and_si256(p, half), 8);
        _mm256_storeu_ps(out + 8 * std::ptrdiff_t(g), _mm256_xor_ps(_mm256_mul_ps(xv, q), _mm256_castsi256_ps(flip)));
        p = _mm256_add_epi32(p, step);
    }
}

u16 floatToHalf(float value) noexcept
{
    return u16(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(value), _MM_FROUND_TO_NEAREST_INT), 0));
}

struct Avx2Set {
    template <int R, bool accumulate>
    static KESTRANE_REALTIME void product(const float* W, const float* x, float* y, i32 n, i32 stride) noexcept
    {
        blockProduct<R, accumulate>(W, x, y, n, stride);
    }
    static constexpr DotLanes8Kernel dotLanes8 = dotLanes8Avx2;
    static constexpr HarmonicCosinesKernel harmonicCosines = harmonicCosinesAvx2;
};

} // namespace

void installAvx2Kernels(KernelTable& table) noexcept
{
    installCommonKernels<Avx2Set>(table);
    table.accumulateF16Rows32 = blockProduct<32, true, u16>;
    table.accumulateF16Rows64 = blockProduct<64, true, u16>;
    table.accumulateF16Rows96 = blockProduct<96, true, u16>;
    table.multiplyF16Rows32 = blockProduct<32, false, u16>;
    table.multiplyF16Rows64 = blockProduct<64, false, u16>;
    table.multiplyF16Rows96 = blockProduct<96, false, u16>;
    table.floatToHalf = floatToHalf;
    table.gate = gateActivationAvx2;
}

} // namespace kestrane
