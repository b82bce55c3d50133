// The SSE2 kernel set: four-lane vectors, every product and sum rounded
// separately, so results equal the portable set's. 32-row blocks keep their
// sums in eight registers over all columns. Wider blocks read the columns in
// order, a group of four at a time: each four-row slice of the sums is loaded
// from y, takes the four columns' terms in column order and is stored back,
// so every weight is fetched once, front to back.

#include "core/kernel_sets.h"

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace kestrane {
namespace {

template <bool accumulate>
KESTRANE_REALTIME inline void product32(const float* W, const float* x, float* y, i32 n, i32 stride) noexcept
{
    __m128 acc[8];
    // Fully unrolled so that the accumulators stay in registers.
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v)
        acc[v] = accumulate ? _mm_loadu_ps(y + 4 * v) : _mm_setzero_ps();
    for (i32 k = 0; k < n; ++k) {
        const float* column = W + std::ptrdiff_t(k) * stride;
        const __m128 xk = _mm_set1_ps(x[k]);
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v)
            acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(_mm_loadu_ps(column + 4 * v), xk));
    }
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v)
        _mm_storeu_ps(y + 4 * v, acc[v]);
}

constexpr i32 groupColumns = 4;
constexpr i32 prefetchDistance = 16;

// Adds columns [k, k + G) times x to the R sums in y, column by column.
template <int R, int G>
KESTRANE_REALTIME inline void addColumns(const float* W, const float* x, float* y, i32 k, i32 stride, bool fromY) noexcept
{
    const float* column[G];
    __m128 xk[G];
#pragma GCC unroll 8
    for (int j = 0; j < G; ++j) {
        column[j] = W + std::ptrdiff_t(k + j) * stride;
        xk[j] = _mm_set1_ps(x[k + j]);
    }
#pragma GCC unroll 24
    for (int v = 0; v < R / 4; ++v) {
        if (v % 4 == 0) {
            // The same line prefetchDistance columns on; a prefetch never faults, so addresses past W are harmless.
#pragma GCC unroll 8
            for (int j = 0; j < G; ++j)
                _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(column[j] + 4 * v) +
                                                            std::uintptr_t(std::ptrdiff_t(prefetchDistance) * stride * 4)),
                             _MM_HINT_T0);
        }
        __m128 acc = fromY ? _mm_loadu_ps(y + 4 * v) : _mm_setzero_ps();
#pragma GCC unroll 8
        for (int j = 0; j < G; ++j)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(column[j] + 4 * v), xk[j]));
        _mm_storeu_ps(y + 4 * v, acc);
    }
}

template <int R, bool accumulate>
KESTRANE_REALTIME inline void productWide(const float* W, const float* x, float* y, i32 n, i32 stride) noexcept
{
    if (n <= 0) {
        if (!accumulate)
            for (int v = 0; v < R / 4; ++v)
                _mm_storeu_ps(y + 4 * v, _mm_setzero_ps());
        return;
    }
    // The first column group starts from zero unless accumulating; storing and reloading the sums is exact.
    i32 k = 0;
    for (; k + groupColumns <= n; k += groupColumns)
        addColumns<R, groupColumns>(W, x, y, k, stride, accumulate || k > 0);
    for (; k < n; ++k)
        addColumns<R, 1>(W, x, y, k, stride, accumulate || k > 0);
}

KESTRANE_REALTIME void dotLanes8Sse2(const float* a, const float* b, float* out, i32 groups) noexcept
{
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    for (i32 g = 0; g < groups; ++g) {
        low = _mm_add_ps(low, _mm_mul_ps(_mm_loadu_ps(a + 8 * g), _mm_loadu_ps(b + 8 * g)));
        high = _mm_add_ps(high, _mm_mul_ps(_mm_loadu_ps(a + 8 * g + 4), _mm_loadu_ps(b + 8 * g + 4)));
    }
    _mm_storeu_ps(out, low);
    _mm_storeu_ps(out + 4, high);
}

__m128 constant(u32 bits) noexcept
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return _mm_set1_ps(value);
}

KESTRANE_REALTIME inline __m128 cosines4(__m128i p, __m128 c3, __m128 c2, __m128 c1, __m128 c0) noexcept
{
    const __m128i m = _mm_and_si128(p, _mm_set1_epi32(0x7FFFFF));
    const __m128 xv = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(m), _mm_set1_ps(0x1p-22f)), _mm_set1_ps(1.0f));
    const __m128 s = _mm_mul_ps(xv, xv);
    __m128 q = _mm_add_ps(_mm_mul_ps(c3, s), c2);
    q = _mm_add_ps(_mm_mul_ps(q, s), c1);
    q = _mm_add_ps(_mm_mul_ps(q, s), c0);
    const __m128i flip = _mm_slli_epi32(_mm_and_si128(p, _mm_set1_epi32(0x800000)), 8);
    return _mm_xor_ps(_mm_mul_ps(xv, q), _mm_castsi128_ps(flip));
}

KESTRANE_REALTIME void harmonicCosinesSse2(float* out, i32 groups, float phase) noexcept
{
    const __m128 c3 = constant(cosineC3Bits), c2 = constant(cosineC2Bits);
    const __m128 c1 = constant(cosineC1Bits), c0 = constant(cosineC0Bits);
    const u32 P = u32(_mm_cvtss_si32(_mm_set_ss(phase * 16777216.0f)));
    // p = h * P modulo 2^32; each group of eight adds 8 P.
    __m128i low = _mm_setr_epi32(i32(P), i32(2 * P), i32(3 * P), i32(4 * P));
    __m128i high = _mm_setr_epi32(i32(5 * P), i32(6 * P), i32(7 * P), i32(8 * P));
    const __m128i step = _mm_set1_epi32(i32(8 * P));
    for (i32 g = 0; g < groups; ++g) {
        _mm_storeu_ps(out + 8 * std::ptrdiff_t(g), cosines4(low, c3, c2, c1, c0));
        _mm_storeu_ps(out + 8 * std::ptrdiff_t(g) + 4, cosines4(high, c3, c2, c1, c0));
        low = _mm_add_epi32(low, step);
        high = _mm_add_epi32(high, step);
    }
}

struct Sse2Set {
    template <int R, bool accumulate>
    static KESTRANE_REALTIME void product(const float* W, const float* x, float* y, i32 n, i32 stride) noexcept
    {
        if constexpr (R == 32)
            product32<accumulate>(W, x, y, n, stride);
        else
            productWide<R, accumulate>(W, x, y, n, stride);
    }
    static constexpr DotLanes8Kernel dotLanes8 = dotLanes8Sse2;
    static constexpr HarmonicCosinesKernel harmonicCosines = harmonicCosinesSse2;
};

} // namespace

void installSse2Kernels(KernelTable& table) noexcept { installCommonKernels<Sse2Set>(table); }

} // namespace kestrane
