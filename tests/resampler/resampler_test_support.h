// Helpers shared by the converter tests.
#pragma once

#include "resampler/hybrid_resampler.h"
#include "resampler/kaiser_design.h"
#include "resampler/pull_hybrid_resampler.h"

#include <cstdint>
#include <random>
#include <vector>

namespace Ferro {

// Moves the free-running counters of a converter by the same amount, as if
// it had run that long: with an amount that is a multiple of every ring size
// its output must not change.
struct HybridResamplerTestAccess {
    static void advanceCounters(HybridResampler<float>& r, uint32_t amount)
    {
        r.upsampledWrite_ += amount;
        r.readPos_ += amount;
        r.position_ += amount;
        r.nextOutput_ += amount;
        r.outputWrite_ += amount;
        r.outputRead_ += amount;
    }
    static void advanceCounters(PullHybridResampler<float>& r, uint32_t amount)
    {
        advanceCounters(r.core_, amount);
        r.ringWrite_ += amount;
        r.ringRead_ += amount;
    }
    static uint32_t readPos(const HybridResampler<float>& r) { return r.readPos_; }
};

} // namespace Ferro

namespace kestrane::test {

// The filter request the processor makes, from its filter base frequency.
inline Ferro::KaiserSpec processorSpec(float base = 32000.0f) { return {0.5f * base, 40.0f, 0.1f * base}; }

inline std::vector<float> noise(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// Pushes every input through a converter and collects every output.
inline std::vector<float> pushAll(Ferro::HybridResampler<float>& r, const std::vector<float>& input)
{
    std::vector<float> out;
    float block[8];
    for (float x : input) {
        const uint32_t n = r.pushSample(x);
        r.takeOutput(block, n);
        out.insert(out.end(), block, block + n);
    }
    return out;
}

// A supplier that hands out a fixed signal (zeros past its end) and records
// every request.
class SignalSupplier : public Ferro::PullHybridResampler<float>::ISupplier {
public:
    explicit SignalSupplier(std::vector<float> signal) : signal_(std::move(signal)) { requests.reserve(1 << 16); }

    void supply(Ferro::PullHybridResampler<float>&, uint32_t count, float* dest) override
    {
        if (requests.size() < requests.capacity())
            requests.push_back(count);
        for (uint32_t i = 0; i < count; ++i, ++next_)
            dest[i] = next_ < signal_.size() ? signal_[next_] : 0.0f;
    }

    std::size_t consumed() const { return next_; }
    std::vector<uint32_t> requests;

private:
    std::vector<float> signal_;
    std::size_t next_ = 0;
};

} // namespace kestrane::test
