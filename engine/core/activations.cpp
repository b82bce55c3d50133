/*
 * Applies activations in place with SSE, four floats per step, and finishes the remaining count %
 * 4 values in a scalar loop; the gate form multiplies the tanh of each gate value by the sigmoid
 * of its partner value.
 */
#include "core/activations.h"

namespace kestrane {

void applyActivation(ActivationKind kind, float* values, u32 count) noexcept
{
    // Kinds other than tanh and leakyClip leave the values unchanged.
    if (kind != ActivationKind::tanh && kind != ActivationKind::leakyClip)
        return;
    const bool tanhKind = kind == ActivationKind::tanh;
    u32 i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(values + i);
        _mm_storeu_ps(values + i, tanhKind ? fastTanhLanes(x) : leakyClipLanes(x));
    }
    for (; i < count; ++i)
        values[i] = tanhKind ? fastTanh(values[i]) : leakyClip(values[i]);
}

// The sigmoid half follows the gate half directly, channels values each, so 2 x channels floats
// are read.
void gateActivation(float* gate, u32 channels) noexcept { gateActivation(gate, channels, gate + channels); }

void gateActivation(float* gate, u32 count, const float* sigmoidHalf) noexcept
{
    u32 i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 g = _mm_mul_ps(fastTanhLanes(_mm_loadu_ps(gate + i)), fastSigmoidLanes(_mm_loadu_ps(sigmoidHalf + i)));
        _mm_storeu_ps(gate + i, g);
    }
    for (; i < count; ++i)
        gate[i] = fastTanh(gate[i]) * fastSigmoid(sigmoidHalf[i]);
}

} // namespace kestrane
