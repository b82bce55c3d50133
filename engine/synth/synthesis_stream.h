// The synthesis stream: audio from feature rows and a pitch curve on a
// conversion voice model's synthesis core, without an input voice. It makes
// its own excitation (a jittered harmonic oscillator), feeds the core's
// measured features of one frame back as the next frame's analysis input, and
// analyses its own output for the feature analyses after the first.
#pragma once

#include "convert/conversion_voice_model.h"
#include "convert/synthesis_core.h"
#include "core/filterbank.h"
#include "core/histories.h"
#include "core/model_arena.h"
#include "core/noise.h"
#include "core/ring_buffer.h"
#include "core/split_radix_fft.h"
#include "core/types.h"

#include <memory>
#include <vector>

namespace kestrane {

inline constexpr i32 streamArenaBytes = 8 << 20;
inline constexpr u32 streamOutputRingSize = 1u << 20;
inline constexpr u32 streamSignalStride = 256;      // second signal's offset in a hop's output
inline constexpr u32 streamAnalysisLength = 1024;   // the self-analysis transform
inline constexpr f32 streamMinCents = -4800.0f;
inline constexpr f32 streamMaxCents = 3600.0f;
inline constexpr f32 streamExpressionLimit = 1.5f;

// What the stream reads of the model file beyond the converter's settings.
// The file keeps them in fields the converter never reads:
//  - windowKind (the synthesis configuration's reservedChoice, whose value 0
//    is written as the Hann value): 0, a periodic Hann window over two hops;
//    1, a Hann window of windowLength samples;
//  - windowLength (reservedNumber, beside it in the extra section);
//  - lookaheadSpan (reservedWidth): samples added to half the first analysis
//    window in the look-ahead; 0 adds none;
//  - subharmonicBank (reservedFlag): the stream keeps the phases of f0 / 2
//    and f0 / 3.
struct SynthesisStreamSettings {
    i32 windowKind = 0;
    i32 windowLength = 0;
    i32 lookaheadSpan = 0;
    bool subharmonicBank = false;
};
SynthesisStreamSettings synthesisStreamSettingsOf(const SynthesisConfig& config) noexcept;

// The frame a hop or creation reads (the exported SynthesisStreamFrame).
struct StreamFrame {
    const f32* features = nullptr; // featureDim floats
    f32 pitch = 0.0f;              // cents re 440 Hz
    f32 expression = 0.0f;
    u32 singerIndex = 0;
    f32 formantWarp = 0.0f;
};

struct SynthesisStream {
    ModelArena arena;
    const ConversionVoiceModel* model = nullptr;
    SynthesisCore core;
    SynthesisStreamSettings settings;

    // The previous frame (its warp is not kept).
    std::vector<f32> previousFeatures; // featureDim
    f32 previousPitch = 0.0f;
    f32 previousExpression = 0.0f;
    u32 previousSinger = 0;
    u32 singerLimit = 1; // rows of the frame network's singer embedding (at least 1)

    // Timing.
    u32 hop = 0;
    f32 sampleRate = 0.0f;
    u32 frameLength = 0; // vocoder frame: power of two not below 2 hop
    u32 lookahead = 0;   // L frames: the first window's, or more to cover half a vocoder frame
    u32 sampleDelay = 0; // D = L hop
    u32 sampleCounter = 0;
    u32 frameCounter = 0;
    u32 latency = 0;

    RingBuffer conditioningRing; // contentWidth floats, L + 1 rows kept
    std::vector<f32> pitchRing;  // cents per sample
    u32 pitchMask = 0;
    FrameHistory harmonics;
    PairHistory subharmonics; // set up only with the bank

    std::vector<f32> conditioningInput; // contentWidth
    std::vector<f32> analysisInput;     // the measured features (plus room for the last analysis)
    std::vector<f32> frameOutput;       // condOut of the frame step
    std::vector<f32> vocoderFrameA;     // frameLength
    std::vector<f32> vocoderFrameB;
    std::vector<f32> synthesisWindow;   // 2 hop
    std::vector<f32> futurePitches;     // referenceCountA + 1
    std::vector<f32> pastPitches;       // referenceCountB + 1
    f32 periodicLevel = 0.0f;           // the frame step's result slot

    FilterState overlapA, overlapB, overlapW;
    std::vector<f32> outRing1, outRing2; // streamOutputRingSize each
    NoiseState jitter = noiseSeed;

    // Self-analysis of the output for the feature analyses after the first.
    std::vector<FeatureConfig> featureConfigs;
    Filterbank analysisBank; // of the second configuration
    SplitRadixFft fft;       // 1024 points
    std::vector<f32> analysisWindow; // 1024, sums to 2
    std::vector<f32> spectrumDb;     // 513
    std::vector<f32> warpedMagnitudes; // 513
    u32 analysisLookBack = 0;

    SynthesisStream() = default;
    SynthesisStream(const SynthesisStream&) = delete;
    SynthesisStream& operator=(const SynthesisStream&) = delete;
    ~SynthesisStream();
};

// A primed stream on model (which must outlive it), checked first with
// checkSynthesisStreamModel. Throws std::runtime_error naming the reason for
// a model the stream cannot render or a singer without
// an embedding row, "Failed to alloc memory." and the allocation errors.
std::unique_ptr<SynthesisStream> createSynthesisStream(const ConversionVoiceModel& model, const StreamFrame& first);

// Renders one hop: H samples of each signal into out[0 .. H) and
// out[streamSignalStride .. + H) (nothing when out is null). Returns false
// with the stream unchanged when the frame's features are null or its singer
// has no row. Allocates nothing, never throws.
KESTRANE_REALTIME bool renderStreamHop(SynthesisStream* s, const StreamFrame& frame, f32* out) noexcept;

// The spectrum position bin j of a 1024-point transform moves to under the
// all-pass warp alpha: the neighbours lo, hi (within 0 .. 512) and the
// fraction between them. Any alpha gives indices in range (a non-finite
// position reads bin 0).
struct WarpedBin {
    u32 lo;
    u32 hi;
    f32 fraction;
};
KESTRANE_REALTIME WarpedBin warpedBin(u32 j, f32 alpha) noexcept;

} // namespace kestrane
