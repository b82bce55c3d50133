// The activation approximations every network, the recurrent layers, the
// converter and the vocoder use. Each value is computed by one fixed sequence
// of single-precision operations; the four-lane forms run the very same
// operations, so a value never depends on whether it went through a lane.
#pragma once

#include "core/types.h"

#include <emmintrin.h>

namespace kestrane {

// How a network activates a vector: 0 identity, 1 fastTanh, 2 leakyClip.
enum class ActivationKind : u32 {
    none = 0,
    tanh = 1,
    leakyClip = 2,
};

namespace activation {
inline constexpr float expLowest = -126.0f;
// The largest float below 128: fastExp2 reaches +infinity there and never
// leaves the exponent field (no NaN patterns), so fastSigmoid tends to 0
// and fastTanh to -1 for large negative arguments.
inline constexpr float expHighest = 127.99999237060546875f;
inline constexpr float expBias = 121.274055f;
inline constexpr float expNumerator = 27.7280235f;
inline constexpr float expDenominator = 4.84252548f;
inline constexpr float expSlope = -1.49012911f;
inline constexpr float log2e = 1.44269502f;
inline constexpr float leakSlope = 0.01f;
inline constexpr float clipLimit = 4.0f;
} // namespace activation

// 2^p for four lanes. offset = 1 where p < 0; c = p clamped to
// [-126, expHighest] (a NaN lane reads as -126); w = c truncated toward zero;
// z = (c - w) + offset; v = z * slope + (numerator / (denominator - z) +
// (c + bias)); the result is the float whose bits are v * 2^23 truncated.
KESTRANE_REALTIME inline __m128 fastExp2Lanes(__m128 p) noexcept
{
    using namespace activation;
    const __m128 offset = _mm_and_ps(_mm_cmplt_ps(p, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128 c = _mm_min_ps(_mm_max_ps(p, _mm_set1_ps(expLowest)), _mm_set1_ps(expHighest));
    const __m128 w = _mm_cvtepi32_ps(_mm_cvttps_epi32(c));
    const __m128 z = _mm_add_ps(_mm_sub_ps(c, w), offset);
    const __m128 t1 = _mm_add_ps(c, _mm_set1_ps(expBias));
    const __m128 t2 = _mm_div_ps(_mm_set1_ps(expNumerator), _mm_sub_ps(_mm_set1_ps(expDenominator), z));
    const __m128 t3 = _mm_add_ps(t2, t1);
    const __m128 t4 = _mm_mul_ps(z, _mm_set1_ps(expSlope));
    const __m128 v = _mm_add_ps(t4, t3);
    return _mm_castsi128_ps(_mm_cvttps_epi32(_mm_mul_ps(v, _mm_set1_ps(8388608.0f))));
}

// 1 / (fastExp2(x * -log2e) + 1).
KESTRANE_REALTIME inline __m128 fastSigmoidLanes(__m128 x) noexcept
{
    const __m128 one = _mm_set1_ps(1.0f);
    return _mm_div_ps(one, _mm_add_ps(fastExp2Lanes(_mm_mul_ps(x, _mm_set1_ps(-activation::log2e))), one));
}

// 2 / (fastExp2((x * -2) * log2e) + 1) - 1.
KESTRANE_REALTIME inline __m128 fastTanhLanes(__m128 x) noexcept
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 p = _mm_mul_ps(_mm_mul_ps(x, _mm_set1_ps(-2.0f)), _mm_set1_ps(activation::log2e));
    return _mm_sub_ps(_mm_div_ps(_mm_set1_ps(2.0f), _mm_add_ps(fastExp2Lanes(p), one)), one);
}

// min(4, x >= 0 ? x : 0.01 x).
KESTRANE_REALTIME inline __m128 leakyClipLanes(__m128 x) noexcept
{
    const __m128 negative = _mm_cmplt_ps(x, _mm_setzero_ps());
    const __m128 leaked = _mm_mul_ps(x, _mm_set1_ps(activation::leakSlope));
    const __m128 y = _mm_or_ps(_mm_and_ps(negative, leaked), _mm_andnot_ps(negative, x));
    return _mm_min_ps(y, _mm_set1_ps(activation::clipLimit));
}

KESTRANE_REALTIME inline float fastExp2(float p) noexcept { return _mm_cvtss_f32(fastExp2Lanes(_mm_set_ss(p))); }
KESTRANE_REALTIME inline float fastSigmoid(float x) noexcept { return _mm_cvtss_f32(fastSigmoidLanes(_mm_set_ss(x))); }
KESTRANE_REALTIME inline float fastTanh(float x) noexcept { return _mm_cvtss_f32(fastTanhLanes(_mm_set_ss(x))); }
KESTRANE_REALTIME inline float leakyClip(float x) noexcept { return _mm_cvtss_f32(leakyClipLanes(_mm_set_ss(x))); }

// values[i] = activation(values[i]) for i < count, four at a time where the
// count allows. values needs no alignment.
KESTRANE_REALTIME void applyActivation(ActivationKind kind, float* values, u32 count) noexcept;

// The gate of a dilated layer: gate[i] = fastTanh(gate[i]) *
// fastSigmoid(gate[channels + i]) for i < channels.
KESTRANE_REALTIME void gateActivation(float* gate, u32 channels) noexcept;

// The same for gate[i], i < count, with the sigmoid's inputs at sigmoidHalf.
KESTRANE_REALTIME void gateActivation(float* gate, u32 count, const float* sigmoidHalf) noexcept;

// gateActivation eight lanes at a time, with the same results; only where
// the processor runs AVX2 (the AVX2 kernel set's gate).
KESTRANE_REALTIME void gateActivationAvx2(float* gate, u32 channels) noexcept;

} // namespace kestrane
