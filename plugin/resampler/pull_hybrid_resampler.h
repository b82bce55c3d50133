// Pull converter: asked for a number of output samples, it asks its
// supplier for exactly the input samples it needs to make them. In
// pass-through it hands each request straight to the supplier.
#pragma once

#include "resampler/hybrid_resampler.h"

#include <cstdint>
#include <vector>

namespace Ferro {

template <>
class PullHybridResampler<float> {
public:
    class ISupplier {
    public:
        virtual ~ISupplier() = default;
        // Writes count input-rate samples to dest[0..count); whatever dest
        // holds afterwards is converted. Runs on the audio thread inside pull
        // and must not throw. count is at most caller.maxSupplyCount(n) for a
        // pull of n samples.
        KESTRANE_REALTIME virtual void supply(PullHybridResampler<float>& caller, uint32_t count, float* dest) = 0;
    };

    // The largest count one round of pull converts; longer pulls are made
    // of several rounds.
    static constexpr uint32_t maxChunk = 8192;

    PullHybridResampler() = default;
    PullHybridResampler(const PullHybridResampler&) = delete;
    PullHybridResampler& operator=(const PullHybridResampler&) = delete;

    // Sets the converter up (see HybridResampler<float>::init), sizes its
    // scratch and ring for pulls of maxChunk samples, empties the ring and
    // stores the supplier. Returns false, leaving the converter empty (pulls
    // outside pass-through then write silence), when init refuses the
    // arguments. Throws std::bad_alloc, leaving the converter as it was.
    [[nodiscard]] bool configure(uint32_t inRate, uint32_t outRate, const float* prototype, uint32_t tapCount,
                                 ISupplier* supplierToUse, KernelChoice choice = KernelChoice::fastest);

    // Writes count output-rate samples to dest. Writes silence when no
    // supplier is set, or outside pass-through when not configured.
    KESTRANE_REALTIME void pull(float* dest, uint32_t count) noexcept;

    // The most samples one supply request can ask for during a pull of
    // pullCount samples: pullCount in pass-through. Size the supplier's
    // buffers with it.
    uint32_t maxSupplyCount(uint32_t pullCount) const noexcept;

    const HybridResampler<float>& core() const noexcept { return core_; }
    uint32_t scratchLength() const noexcept { return uint32_t(scratch_.size()); }
    uint32_t ringSize() const noexcept { return uint32_t(ring_.size()); }

    // The source of input samples (not owned); set by configure or directly.
    ISupplier* supplier = nullptr;
    // When true, pull hands each request straight to the supplier and the
    // converter's own set-up is left as it was. Set by the owner.
    bool passThrough = false;

private:
    friend struct HybridResamplerTestAccess;

    KESTRANE_REALTIME void pullChunk(float* dest, uint32_t count) noexcept;
    KESTRANE_REALTIME void readRing(float* dest, uint32_t count) noexcept;
    uint32_t inputsFor(uint32_t needed) const noexcept;

    HybridResampler<float> core_;
    std::vector<float> ring_;
    uint32_t ringMask_ = 0;
    uint32_t ringWrite_ = 0;
    uint32_t ringRead_ = 0;
    std::vector<float> scratch_;
};

} // namespace Ferro
