// Sample-rate conversion in two stages: 8-fold interpolation with a
// polyphase FIR filter (a Kaiser-windowed sinc prototype designed at 8 x the
// input rate), then 4-point third-order Lagrange interpolation from the
// 8-fold rate to the output rate. Single precision, sample by sample; all
// memory is taken at set-up.
#pragma once

#include "resampler/polyphase_kernel.h"

#include <cstdint>

namespace Ferro {

// The smallest power of two not below n (n at most 2^31).
inline uint32_t nextPowerOfTwo(uint64_t n) noexcept
{
    uint32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

template <typename Sample>
class HybridResampler;

template <typename Sample>
class PullHybridResampler;

// Push converter: every input sample pushed yields 0 to 8 output samples.
// Not thread-safe: set up while processing is stopped, run on one thread.
template <>
class HybridResampler<float> {
public:
    HybridResampler() = default;
    HybridResampler(const HybridResampler&) = delete;
    HybridResampler& operator=(const HybridResampler&) = delete;
    HybridResampler(HybridResampler&&) noexcept = default;
    HybridResampler& operator=(HybridResampler&&) noexcept = default;

    // True when init accepts the pair: both rates positive, 8 x inRate within
    // 32 bits, and outRate at most 8 x inRate (one output per 8-fold-rate
    // sample at most).
    static bool supportsRates(uint32_t inRate, uint32_t outRate) noexcept;

    // Configures the converter for the prototype (tapCount taps designed at
    // 8 x inRate, see designKaiserLowpass) and clears all signal state.
    // Returns false, and leaves the converter empty (pushes yield nothing),
    // when the rates are not supported, the prototype is null or its tap
    // count is 0 or above maxKaiserTaps. Throws std::bad_alloc; the converter
    // is then left as it was.
    [[nodiscard]] bool init(uint32_t inRate, uint32_t outRate, const float* prototype, uint32_t tapCount,
                            KernelChoice choice = KernelChoice::fastest);

    // Consumes one input sample; returns how many output samples it made
    // ready (0 to maxOutputsPerPush()). Take them with takeOutput before the
    // next push.
    KESTRANE_REALTIME uint32_t pushSample(float x) noexcept;

    // Copies up to count ready output samples to dest, oldest first, and
    // returns how many it copied.
    KESTRANE_REALTIME uint32_t takeOutput(float* dest, uint32_t count) noexcept;

    bool isReady() const noexcept { return kernel_ != nullptr; }
    uint32_t inRate() const noexcept { return inRate_; }
    uint32_t outRate() const noexcept { return outRate_; }
    uint32_t upRate() const noexcept { return 8u * inRate_; }
    uint32_t tapCount() const noexcept { return tapCount_; }
    // Filter terms per phase (even) and the coefficient table's padded stride.
    uint32_t phaseLength() const noexcept { return phaseLength_; }
    uint32_t phaseStride() const noexcept { return phaseStride_; }
    // The output clock advances stepDen per 8-fold-rate sample; an output is
    // due every stepNum (upRate : outRate = stepNum : stepDen in lowest terms).
    uint32_t stepNum() const noexcept { return stepNum_; }
    uint32_t stepDen() const noexcept { return stepDen_; }
    // The most outputs one push can yield, and the ring that holds them.
    uint32_t maxOutputsPerPush() const noexcept;
    uint32_t outputCapacity() const noexcept { return outputMask_ + 1; }
    // The delay the converter adds, in samples at upRate:
    // floor(tapCount / 2) for the linear-phase filter plus 3 for the
    // interpolator's look-ahead.
    uint32_t delayAtUpRate() const noexcept { return (tapCount_ >> 1) + 3; }

private:
    friend class PullHybridResampler<float>;
    friend struct HybridResamplerTestAccess;

    static constexpr uint32_t upsampledSize = 16;
    static constexpr uint32_t maxOutputs = 8;

    // Distance from the output clock to the next due output (0 to stepNum).
    uint32_t clockLead() const noexcept { return nextOutput_ - position_; }

    PolyphaseKernel kernel_ = nullptr;
    uint32_t inRate_ = 0;
    uint32_t outRate_ = 0;
    uint32_t tapCount_ = 0;
    uint32_t phaseLength_ = 0;
    uint32_t phaseStride_ = 0;
    uint32_t stepNum_ = 0;
    uint32_t stepDen_ = 0;
    // Taps x 8 in their own order, k-major: phase p of term k at [k * 8 + p].
    AlignedFloats coefficients_;
    // The latest phaseLength inputs twice over, so that the newest-first
    // window starting at historyPos_ is always contiguous.
    AlignedFloats history_;
    uint32_t historyPos_ = 0;
    // Ring of 8-fold-rate samples; the kernel stores 8 at a time, aligned so
    // the scalar reads that follow are forwarded from that store.
    alignas(32) float upsampled_[upsampledSize] = {};
    uint32_t upsampledWrite_ = 0;
    // Free-running counters: they wrap at 2^32 and are masked at every use.
    uint32_t readPos_ = uint32_t(-2);
    uint32_t position_ = 0;
    uint32_t nextOutput_ = 0;
    float output_[maxOutputs] = {};
    uint32_t outputMask_ = 0;
    uint32_t outputWrite_ = 0;
    uint32_t outputRead_ = 0;
};

} // namespace Ferro
