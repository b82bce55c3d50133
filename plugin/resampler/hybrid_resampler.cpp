/*
 * Implements the float push converter. init lays the prototype out as a polyphase table, sizes the
 * history, and reduces the ratio of 8 x inRate to outRate. pushSample runs the kernel once per
 * input to make eight 8-fold-rate samples, then steps a rational output clock across them and
 * interpolates wherever an output falls due. takeOutput drains the small output ring those outputs
 * land in.
 */
#include "resampler/hybrid_resampler.h"

#include "resampler/kaiser_design.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace Ferro {
bool HybridResampler<float>::supportsRates(uint32_t inRate, uint32_t outRate) noexcept
{
    // The division test comes first so that 8u * inRate cannot wrap in the last comparison.
    return inRate > 0 && outRate > 0 && inRate <= std::numeric_limits<uint32_t>::max() / 8 && outRate <= 8u * inRate;
}

uint32_t HybridResampler<float>::maxOutputsPerPush() const noexcept
{
    // floor(outRate / inRate) + 1 outputs can fall in the 8 steps of one push
    // when the ratio is a whole number and the clock starts exactly on an
    // output (the first push after init); never more than one per step.
    return inRate_ == 0 ? 0 : std::min(maxOutputs, outRate_ / inRate_ + 1);
}

bool HybridResampler<float>::init(uint32_t inRate, uint32_t outRate, const float* prototype, uint32_t tapCount,
                                  KernelChoice choice)
{
    if (!supportsRates(inRate, outRate) || prototype == nullptr || tapCount == 0 || tapCount > maxKaiserTaps) {
        *this = HybridResampler();
        return false;
    }
    // Taps spread over 8 phases, plus one, rounded down to even because the kernel takes terms in
    // pairs. For example, 255 taps give 32 and 257 taps give 34. The stride then rounds up to a
    // multiple of 8, so 34 becomes 40.
    const uint32_t phaseLength = ((tapCount + 7) / 8 + 1) & ~1u;
    const uint32_t phaseStride = (phaseLength + 7) & ~7u;
    // Allocated before the converter is reset, so a bad_alloc leaves the old state intact.
    AlignedFloats coefficients(phaseStride * polyphaseCount);
    AlignedFloats history(2 * phaseLength);
    for (uint32_t i = 0; i < tapCount; ++i)
        coefficients[i] = prototype[i] * 8.0f;

    const uint32_t upRate = 8u * inRate;
    // For example, 44100 to 48000 Hz gives upRate 352800 and gcd 2400, so stepNum is 147 and
    // stepDen is 20.
    const uint32_t g = std::gcd(upRate, outRate);
    *this = HybridResampler();
    kernel_ = choosePolyphaseKernel(choice);
    inRate_ = inRate;
    outRate_ = outRate;
    tapCount_ = tapCount;
    phaseLength_ = phaseLength;
    phaseStride_ = phaseStride;
    stepNum_ = upRate / g;
    stepDen_ = outRate / g;
    coefficients_ = std::move(coefficients);
    history_ = std::move(history);
    outputMask_ = nextPowerOfTwo(maxOutputsPerPush()) - 1;
    return true;
}

uint32_t HybridResampler<float>::pushSample(float x) noexcept
{
    if (kernel_ == nullptr)
        return 0;
    // The position moves backwards so the newest sample sits first in the window.
    historyPos_ = (historyPos_ == 0 ? phaseLength_ : historyPos_) - 1;
    history_[historyPos_] = x;
    history_[historyPos_ + phaseLength_] = x;
    // upsampledWrite_ advances in steps of 8 through a ring of 16, so the
    // kernel's 8 outputs land contiguously.
    kernel_(coefficients_.data(), history_.data() + historyPos_, phaseLength_, upsampled_ + (upsampledWrite_ & (upsampledSize - 1)));
    upsampledWrite_ += polyphaseCount;

    constexpr uint32_t mask = upsampledSize - 1;
    uint32_t count = 0;
    for (uint32_t step = 0; step < polyphaseCount; ++step) {
        position_ += stepDen_;
        const uint32_t d = position_ - nextOutput_;
        if (d < 0x80000000u) { // the signed difference is >= 0: an output is due
            // Continuing the 147 / 20 example: the clock first passes 147 at 160, so d = 13 and t
            // = 0.35.
            const float t = 1.0f - float(d) / float(stepDen_);
            const float y0 = upsampled_[(readPos_ - 2) & mask];
            const float y1 = upsampled_[(readPos_ - 1) & mask];
            const float y2 = upsampled_[readPos_ & mask];
            const float y3 = upsampled_[(readPos_ + 1) & mask];
            // Cubic Lagrange weights in Horner form: t = 0 yields y1 and t = 1 yields y2.
            const float c1 = y2 + y0 * -0.33333334f + y1 * -0.5f + y3 * -0.16666667f;
            const float c2 = (y0 + y2) * 0.5f - y1;
            const float c3 = (y3 - y0) * 0.16666667f + (y1 - y2) * 0.5f;
            output_[outputWrite_ & outputMask_] = ((c3 * t + c2) * t + c1) * t + y1;
            ++outputWrite_;
            nextOutput_ += stepNum_;
            ++count;
        }
        ++readPos_;
    }
    return count;
}

uint32_t HybridResampler<float>::takeOutput(float* dest, uint32_t count) noexcept
{
    // The unsigned difference stays correct when the counters wrap.
    const uint32_t n = std::min(count, outputWrite_ - outputRead_);
    for (uint32_t i = 0; i < n; ++i)
        dest[i] = output_[(outputRead_ + i) & outputMask_];
    outputRead_ += n;
    return n;
}

} // namespace Ferro
