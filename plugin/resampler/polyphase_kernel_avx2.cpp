#include "resampler/polyphase_kernel.h"

#include <immintrin.h>

namespace Ferro {

// Four accumulators over k (k mod 4) hide the FMA latency; the sums are
// combined as (0 + 2) + (1 + 3), the pairs-of-k order of the portable form.
void polyphaseKernelAvx2(const float* coefficients, const float* history, uint32_t length, float* out) noexcept
{
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    uint32_t k = 0;
    for (; k + 4 <= length; k += 4) {
        const float* c = coefficients + k * polyphaseCount;
        a0 = _mm256_fmadd_ps(_mm256_load_ps(c), _mm256_broadcast_ss(history + k), a0);
        a1 = _mm256_fmadd_ps(_mm256_load_ps(c + 8), _mm256_broadcast_ss(history + k + 1), a1);
        a2 = _mm256_fmadd_ps(_mm256_load_ps(c + 16), _mm256_broadcast_ss(history + k + 2), a2);
        a3 = _mm256_fmadd_ps(_mm256_load_ps(c + 24), _mm256_broadcast_ss(history + k + 3), a3);
    }
    if (k < length) {
        const float* c = coefficients + k * polyphaseCount;
        a0 = _mm256_fmadd_ps(_mm256_load_ps(c), _mm256_broadcast_ss(history + k), a0);
        a1 = _mm256_fmadd_ps(_mm256_load_ps(c + 8), _mm256_broadcast_ss(history + k + 1), a1);
    }
    _mm256_storeu_ps(out, _mm256_add_ps(_mm256_add_ps(a0, a2), _mm256_add_ps(a1, a3)));
}

} // namespace Ferro
