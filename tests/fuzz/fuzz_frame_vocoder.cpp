// Any bytes as a vocoder set-up (synthesis configuration, first feature
// configuration) and one frame's arguments and row: a set-up the checks pass
// must run a frame without output and two with finite output and level,
// whatever the finite row, pitch and warp; a refused one ends in an exception.

#include "convert/frame_vocoder.h"
#include "convert/model_validation.h"
#include "core/histories.h"
#include "core/model_arena.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace {

using namespace kestrane;

// Fields are read in order; a field that no longer fits in the remaining bytes keeps its default,
// so short inputs run with the defaults set before the read.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    template <typename T>
    void read(T& value)
    {
        if (at + sizeof(T) > size)
            return;
        std::memcpy(&value, data + at, sizeof(T));
        at += sizeof(T);
    }
};

// Shared is built once per process, so every input uses the same FFT setups, arena and history,
// which is filled with 4096 entries from a slowly rising value before any input runs.
struct Shared {
    FftContext fft;
    ModelArena arena{1 << 22};
    FrameHistory history;
    Shared()
    {
        initFftContext(&fft, 256, 2048);
        initFrameHistory(&history, 256, 4096, &arena, 32000.0f);
        for (int i = 0; i < 4096; ++i)
            advanceFrameHistory(&history, 150.0 + 0.05 * i);
    }
};

// An empty vector counts as finite.
bool finite(const std::vector<f32>& v)
{
    for (f32 x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Shared shared;
    Bytes in{data, size};
    SynthesisConfig c;
    FeatureConfig f;
    f.sampleRate = 32000.0f;
    f.hopSize = 160;
    f.bandCount = 40;
    u8 flags = 0;
    in.read(flags);
    // Each bit of the first byte sets one switch; bit 4 works inverted, so a clear bit turns band
    // noise levels on.
    c.aperiodicityMode = flags & 1;
    c.sigmoidFeatures = flags & 2;
    c.pitchScaledAmplitude = flags & 4;
    c.harmonicDensityOffset = flags & 8;
    c.bandNoiseLevels = (flags & 16) == 0;
    c.unscaledNoise = flags & 32;
    f.powerSpectrum = flags & 64;
    c.phaseMode = (flags & 128) ? 1 : 0;
    // The read order fixes what each byte of a corpus file means, so reordering these lists
    // changes every stored input.
    for (i32* field : {&c.envelopeBands, &c.auxBands, &c.noiseBands, &c.extraEnvelopeSets, &c.noiseLength, &c.noiseFftSize,
                       &c.noiseFftDisabled, &c.periodicSource, &c.cubicEnvelope, &c.cubicNoiseBands, &c.frequencyScale})
        in.read(*field);
    for (f32* field : {&c.warpAlpha, &c.envelopeLowHz, &c.envelopeHighHz, &c.noiseLowCut})
        in.read(*field);
    for (i32* field : {&f.hopSize, &f.fftLength, &f.windowLength, &f.windowShape, &f.bandCount, &f.scaleKind})
        in.read(*field);
    for (f32* field : {&f.sampleRate, &f.lowHz, &f.highHz, &f.warpCoefficient})
        in.read(*field);
    f32 pitchCents = 0.0f, warp = 0.0f, noiseFloor = 1e-4f;
    i32 harmonicLimit = 193;
    in.read(pitchCents);
    in.read(warp);
    in.read(noiseFloor);
    in.read(harmonicLimit);
    // Large band counts only slow the search down.
    if (c.envelopeBands > 256 || c.auxBands > 256 || c.noiseBands > 256 || c.extraEnvelopeSets > 4 || f.bandCount > 1100)
        return 0;
    // A noise floor that is not finite or has a magnitude above 1 goes back to its default.
    if (!std::isfinite(noiseFloor) || std::fabs(noiseFloor) > 1.0f)
        noiseFloor = 1e-4f;

    auto v = std::make_unique<VocoderSection>();
    constructVocoderSection(v.get());
    try {
        // A set-up the checks refuse throws here, and the input ends without any frame being run.
        initVocoderSection(v.get(), c, {f}, 256, vocoderRowWidth(c), shared.fft.setups);
    } catch (const std::exception&) {
        return 0;
    }
    // Row values that are missing or not finite become 0, so the frames only ever see finite
    // input.
    std::vector<f32> row(std::size_t(vocoderRowWidth(c)), 0.0f);
    for (f32& x : row) {
        in.read(x);
        if (!std::isfinite(x))
            x = 0.0f;
    }
    std::vector<f32> periodic(v->frameLength), noise(v->frameLength), cond(std::size_t(f.bandCount));
    // A priming frame without output, then two with output and level.
    vocodeFrame(v.get(), row.data(), harmonicLimit, 2048, cond.data(), &shared.history, pitchCents, warp, noiseFloor, nullptr,
                noise.data(), nullptr);
    for (int frame = 0; frame < 2; ++frame) {
        f32 level = 0.0f;
        vocodeFrame(v.get(), row.data(), harmonicLimit, 2048, cond.data(), &shared.history, pitchCents, warp, noiseFloor,
                    periodic.data(), noise.data(), &level);
        // The cond values written by the frame are checked along with both outputs.
        if (!finite(periodic) || !finite(noise) || !finite(cond) || !std::isfinite(level))
            std::abort();
    }
    return 0;
}
