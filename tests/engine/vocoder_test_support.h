// An in-memory frame vocoder for tests and benchmarks: the model's FFT
// setups, an arena, a harmonic history filled at a constant f0, and rows
// written by hand.
#pragma once

#include "convert/frame_vocoder.h"
#include "convert/model_validation.h"
#include "core/histories.h"
#include "core/model_arena.h"
#include "core/noise.h"
#include "core/real_fft.h"

#include <memory>
#include <vector>

namespace kestrane::test {

inline FeatureConfig vocoderFeatures(i32 hop = 160, i32 fftLength = 1024)
{
    FeatureConfig f;
    f.sampleRate = 32000.0f;
    f.hopSize = hop;
    f.fftLength = fftLength;
    f.windowLength = fftLength;
    f.bandCount = 80;
    return f;
}

// Row values that decode to the given envelope dB (mode 0, linear decoding).
inline f32 envelopeValue(f32 db) { return (db + 140.0f) / 70.0f - 1.0f; }
// Row values that decode to the given noise level dB (mode 0, linear decoding).
inline f32 noiseValue(f32 db) { return (db + 120.0f) / 120.0f - 1.0f; }

struct TestVocoder {
    static constexpr u32 historyLength = 4096;
    static constexpr i32 harmonicWidth = 192;

    FftContext modelFft;
    ModelArena arena{1 << 22};
    FrameHistory history;
    std::unique_ptr<VocoderSection> v = std::make_unique<VocoderSection>();
    std::vector<FeatureConfig> features;
    SynthesisConfig config;
    std::vector<f32> periodic, noise, cond;

    explicit TestVocoder(const SynthesisConfig& c, std::vector<FeatureConfig> f = {vocoderFeatures()}, i64 rowWidth = -1)
        : features(std::move(f)), config(c)
    {
        initFftContext(&modelFft, 256, 2048);
        constructVocoderSection(v.get());
        initVocoderSection(v.get(), config, features, harmonicWidth, rowWidth < 0 ? vocoderRowWidth(config) : rowWidth,
                           modelFft.setups);
        initFrameHistory(&history, harmonicWidth, historyLength, &arena, features.front().sampleRate);
        periodic.assign(v->frameLength, 0.0f);
        noise.assign(v->frameLength, 0.0f);
        cond.assign(std::size_t(features.front().bandCount), 0.0f);
    }

    // Fills `samples` rows of the history at a constant fundamental.
    void fillHistory(f64 f0, u32 samples = 2048)
    {
        for (u32 i = 0; i < samples; ++i)
            advanceFrameHistory(&history, f0);
    }

    // A row of the configuration's layout: envelope bands at envDb, noise
    // values at noiseDb, phase controls 0.
    std::vector<f32> flatRow(f32 envDb, f32 noiseDb) const
    {
        std::vector<f32> row(std::size_t(vocoderRowWidth(config)), 0.0f);
        for (i32 b = 0; b < config.envelopeBands; ++b)
            row[std::size_t(b)] = envelopeValue(envDb);
        const i64 start = vocoderNoiseOffset(config);
        for (i32 k = 0; k < config.noiseBands; ++k)
            row[std::size_t(start + k)] = noiseValue(noiseDb);
        return row;
    }

    void vocode(const std::vector<f32>& row, f32 cents, f32 warp = 0.0f, i32 centre = 1024, bool output = true)
    {
        vocodeFrame(v.get(), row.data(), harmonicWidth + 1, centre, cond.data(), &history, cents, warp, 1e-4f,
                    output ? periodic.data() : nullptr, noise.data(), nullptr);
    }
};

// Forces a kernel set and the noise path for the sections constructed while
// it lives.
class VocoderModes {
public:
    VocoderModes(KernelMode mode, bool scalarNoise) : kernels_(mode) { forceScalarNoise(scalarNoise); }
    ~VocoderModes() { forceScalarNoise(false); }
    VocoderModes(const VocoderModes&) = delete;
    VocoderModes& operator=(const VocoderModes&) = delete;

private:
    ForcedKernelMode kernels_;
};

} // namespace kestrane::test
