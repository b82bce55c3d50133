// The gate activation eight lanes at a time: the operations of the four-lane
// forms in activations.h, one for one, so every value is the same bit for bit.

#include "core/activations.h"

#include <immintrin.h>

namespace kestrane {
namespace {

// Eight-lane copy of fastExp2Lanes. For p = 0, c, w and z are 0 and v comes to about 127; 127
// placed in the exponent field reads as about 1.0.
KESTRANE_REALTIME inline __m256 fastExp2Lanes8(__m256 p) noexcept
{
    using namespace activation;
    // _CMP_LT_OS is the predicate _mm_cmplt_ps uses, so a NaN lane gets offset 0 here as it does
    // in the four-lane form.
    const __m256 offset = _mm256_and_ps(_mm256_cmp_ps(p, _mm256_setzero_ps(), _CMP_LT_OS), _mm256_set1_ps(1.0f));
    // max_ps returns its second operand when the first is NaN, so a NaN lane becomes -126 here
    // too.
    const __m256 c = _mm256_min_ps(_mm256_max_ps(p, _mm256_set1_ps(expLowest)), _mm256_set1_ps(expHighest));
    const __m256 w = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(c));
    const __m256 z = _mm256_add_ps(_mm256_sub_ps(c, w), offset);
    const __m256 t1 = _mm256_add_ps(c, _mm256_set1_ps(expBias));
    const __m256 t2 = _mm256_div_ps(_mm256_set1_ps(expNumerator), _mm256_sub_ps(_mm256_set1_ps(expDenominator), z));
    const __m256 t3 = _mm256_add_ps(t2, t1);
    const __m256 t4 = _mm256_mul_ps(z, _mm256_set1_ps(expSlope));
    const __m256 v = _mm256_add_ps(t4, t3);
    return _mm256_castsi256_ps(_mm256_cvttps_epi32(_mm256_mul_ps(v, _mm256_set1_ps(8388608.0f))));
}

KESTRANE_REALTIME inline __m256 fastSigmoidLanes8(__m256 x) noexcept
{
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_div_ps(one, _mm256_add_ps(fastExp2Lanes8(_mm256_mul_ps(x, _mm256_set1_ps(-activation::log2e))), one));
}

KESTRANE_REALTIME inline __m256 fastTanhLanes8(__m256 x) noexcept
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 p = _mm256_mul_ps(_mm256_mul_ps(x, _mm256_set1_ps(-2.0f)), _mm256_set1_ps(activation::log2e));
    return _mm256_sub_ps(_mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(fastExp2Lanes8(p), one)), one);
}

} // namespace

// The gate is updated in place: stores go only to indices below channels, and the sigmoid inputs
// are read from channels onward, so no store overwrites an input still to be read.
void gateActivationAvx2(float* gate, u32 channels) noexcept
{
    const float* sigmoidHalf = gate + channels;
    u32 i = 0;
    for (; i + 8 <= channels; i += 8) {
        const __m256 g = _mm256_mul_ps(fastTanhLanes8(_mm256_loadu_ps(gate + i)), fastSigmoidLanes8(_mm256_loadu_ps(sigmoidHalf + i)));
        _mm256_storeu_ps(gate + i, g);
    }
    // The tail of fewer than eight channels goes to the four-lane form, with both pointers
    // advanced. For example, channels 20 runs the loop for 0 to 15 and passes 4 channels here; a
    // multiple of 8 passes a count of 0.
    gateActivation(gate + i, channels - i, sigmoidHalf + i);
}

} // namespace kestrane
