#include "resampler/polyphase_kernel.h"

#include <immintrin.h>

namespace Ferro {

// Eight accumulators over k (k mod 8) keep both FMA units busy; what is left
// (length is even) goes to the first two in pairs. The sums are combined in
// a fixed tree, so results are reproducible run to run.
void polyphaseKernelAvx2(const float* coefficients, const float* history, uint32_t length, float* out) noexcept
{
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    __m256 a4 = _mm256_setzero_ps(), a5 = _mm256_setzero_ps(), a6 = _mm256_setzero_ps(), a7 = _mm256_setzero_ps();
    const float* c = coefficients;
    const float* h = history;
    const float* const end = history + length;
    for (; h + 8 <= end; h += 8, c += 64) {
        a0 = _mm256_fmadd_ps(_mm256_load_ps(c), _mm256_broadcast_ss(h), a0);
        a1 = _mm256_fmadd_ps(_mm256_load_ps(c + 8), _mm256_broadcast_ss(h + 1), a1);
        a2 = _mm256_fmadd_ps(_mm256_load_ps(c + 16), _mm256_broadcast_ss(h + 2), a2);
        a3 = _mm256_fmadd_ps(_mm256_load_ps(c + 24), _mm256_broadcast_ss(h + 3), a3);
        a4 = _mm256_fmadd_ps(_mm256_load_ps(c + 32), _mm256_broadcast_ss(h + 4), a4);
        a5 = _mm256_fmadd_ps(_mm256_load_ps(c + 40), _mm256_broadcast_ss(h + 5), a5);
        a6 = _mm256_fmadd_ps(_mm256_load_ps(c + 48), _mm256_broadcast_ss(h + 6), a6);
        a7 = _mm256_fmadd_ps(_mm256_load_ps(c + 56), _mm256_broadcast_ss(h + 7), a7);
    }
    for (; h < end; h += 2, c += 16) {
        a0 = _mm256_fmadd_ps(_mm256_load_ps(c), _mm256_broadcast_ss(h), a0);
        a1 = _mm256_fmadd_ps(_mm256_load_ps(c + 8), _mm256_broadcast_ss(h + 1), a1);
    }
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                                     _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)));
    _mm256_storeu_ps(out, sum);
}

} // namespace Ferro
