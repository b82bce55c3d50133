// The AVX2 kernel of simdGaussianNoise: the 32 lanes as four 8-lane vectors.
#include "core/noise.h"

#include <immintrin.h>

namespace kestrane {
namespace {

inline __m256i laneStep(__m256i s) noexcept
{
    s = _mm256_xor_si256(s, _mm256_slli_epi32(s, 13));
    s = _mm256_xor_si256(s, _mm256_srli_epi32(s, 17));
    s = _mm256_xor_si256(s, _mm256_slli_epi32(s, 5));
    return s;
}

// One round: twelve steps of every lane, each new state (as a signed 32-bit
// integer) converted to float and added in order; the sums scaled by 2^-32.
inline void noiseRound(__m256i (&s)[4], __m256 (&v)[4]) noexcept
{
    __m256 sum[4];
    for (int k = 0; k < 4; ++k)
        sum[k] = _mm256_setzero_ps();
    for (int step = 0; step < 12; ++step)
        for (int k = 0; k < 4; ++k) {
            s[k] = laneStep(s[k]);
            sum[k] = _mm256_add_ps(sum[k], _mm256_cvtepi32_ps(s[k]));
        }
    const __m256 scale = _mm256_set1_ps(0x1p-32f);
    for (int k = 0; k < 4; ++k)
        v[k] = _mm256_mul_ps(sum[k], scale);
}

} // namespace

void simdGaussianNoiseAvx2(SimdNoiseState* lanes, float* out, i32 n) noexcept
{
    if (n <= 0)
        return;
    auto* words = reinterpret_cast<__m256i*>(lanes->lanes);
    __m256i s[4];
    for (int k = 0; k < 4; ++k)
        s[k] = _mm256_load_si256(words + k);
    __m256 v[4];
    const i32 full = n / 32;
    for (i32 b = 0; b < full; ++b) {
        noiseRound(s, v);
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_ps(out + 32 * b + 8 * k, v[k]);
    }
    const i32 rest = n - 32 * full;
    if (rest > 0) {
        noiseRound(s, v);
        alignas(32) float values[32];
        for (int k = 0; k < 4; ++k)
            _mm256_store_ps(values + 8 * k, v[k]);
        for (i32 j = 0; j < rest; ++j)
            out[32 * full + j] = values[j];
    }
    for (int k = 0; k < 4; ++k)
        _mm256_store_si256(words + k, s[k]);
}

} // namespace kestrane
