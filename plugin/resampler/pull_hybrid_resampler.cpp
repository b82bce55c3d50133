#include "resampler/pull_hybrid_resampler.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Ferro {
namespace {

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

} // namespace

bool PullHybridResampler<float>::configure(uint32_t inRate, uint32_t outRate, const float* prototype,
                                           uint32_t tapCount, ISupplier* supplierToUse, KernelChoice choice)
{
    // Everything is built aside first, so a refusal or std::bad_alloc never
    // leaves a core with rings sized for another set-up.
    HybridResampler<float> core;
    if (!core.init(inRate, outRate, prototype, tapCount, choice)) {
        core_ = HybridResampler<float>();
        ring_ = {};
        scratch_ = {};
        ringMask_ = ringWrite_ = ringRead_ = 0;
        supplier = supplierToUse;
        return false;
    }
    // The most inputs a round of maxChunk outputs can need (the request of
    // inputsFor with the clock lead at its largest, stepNum), and the most
    // outputs those inputs can make: maxChunk plus one push's worth.
    const uint64_t scratchLength = ceilDiv(uint64_t(maxChunk) * core.stepNum() + 1, 8ull * core.stepDen());
    const uint64_t ringNeed = std::max(ceilDiv(uint64_t(outRate) * scratchLength, inRate),
                                       uint64_t(maxChunk) + core.maxOutputsPerPush());
    std::vector<float> scratch(scratchLength, 0.0f);
    std::vector<float> ring(nextPowerOfTwo(ringNeed), 0.0f);
    core_ = std::move(core);
    scratch_ = std::move(scratch);
    ring_ = std::move(ring);
    ringMask_ = uint32_t(ring_.size()) - 1;
    ringWrite_ = ringRead_ = 0;
    supplier = supplierToUse;
    return true;
}

uint32_t PullHybridResampler<float>::inputsFor(uint32_t needed) const noexcept
{
    // Output k of the round falls clockLead + k * stepNum ahead of the clock,
    // which moves 8 x stepDen per input; the +1 makes the request at least
    // one input (sometimes one more than necessary). 64-bit: the product
    // passes 32 bits for large rate ratios.
    const uint64_t ahead = uint64_t(needed - 1) * core_.stepNum() + core_.clockLead() + 1;
    return uint32_t(ceilDiv(ahead, 8ull * core_.stepDen()));
}

uint32_t PullHybridResampler<float>::maxSupplyCount(uint32_t pullCount) const noexcept
{
    if (passThrough)
        return pullCount;
    if (!core_.isReady() || pullCount == 0)
        return 0;
    const uint64_t round = std::min(pullCount, maxChunk);
    return uint32_t(ceilDiv(round * core_.stepNum() + 1, 8ull * core_.stepDen()));
}

void PullHybridResampler<float>::readRing(float* dest, uint32_t count) noexcept
{
    for (uint32_t i = 0; i < count; ++i)
        dest[i] = ring_[(ringRead_ + i) & ringMask_];
    ringRead_ += count;
}

void PullHybridResampler<float>::pull(float* dest, uint32_t count) noexcept
{
    if (supplier == nullptr || (!passThrough && ring_.empty())) {
        if (count > 0)
            std::memset(dest, 0, sizeof(float) * count);
        return;
    }
    if (passThrough) {
        supplier->supply(*this, count, dest);
        return;
    }
    while (count > 0) {
        const uint32_t round = std::min(count, maxChunk);
        pullChunk(dest, round);
        dest += round;
        count -= round;
    }
}

void PullHybridResampler<float>::pullChunk(float* dest, uint32_t count) noexcept
{
    const uint32_t first = std::min(count, ringWrite_ - ringRead_);
    readRing(dest, first);
    if (first == count)
        return;
    // The ring is empty now; the inputs below make at least the missing
    // outputs and at most maxChunk plus one push's worth, which it holds.
    const uint32_t needed = count - first;
    const uint32_t inputs = inputsFor(needed);
    supplier->supply(*this, inputs, scratch_.data());
    for (uint32_t i = 0; i < inputs; ++i) {
        const uint32_t n = core_.pushSample(scratch_[i]);
        for (uint32_t j = 0; j < n; ++j)
            ring_[(ringWrite_ + j) & ringMask_] = core_.output_[(core_.outputRead_ + j) & core_.outputMask_];
        core_.outputRead_ += n;
        ringWrite_ += n;
    }
    readRing(dest + first, needed);
}

} // namespace Ferro
