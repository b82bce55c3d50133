// The streaming pitch generator: an autoregressive loop around the pitch
// model's streaming network that turns rows of the pitch feature matrix into
// a sung pitch curve, one frame per step. Each step feeds the network the
// previous pitch and a slope estimate of the recent curve, conditioned on the
// frame's features; the network predicts K pitches at once, and the stream
// reads the current frame's value out of a ring of earlier predictions,
// cross-fading between two of them in eighths at the start of every 16-step
// block. Created primed; a step allocates nothing, locks nothing, throws
// nothing. One thread at a time per stream; streams on one model may run on
// several threads.
#pragma once

#include "core/model_arena.h"
#include "core/network_stream.h"
#include "core/noise.h"
#include "core/ring_buffer.h"
#include "core/types.h"
#include "synth/pitch_voice_model.h"

#include <memory>
#include <vector>

namespace kestrane {

inline constexpr i32 pitchStreamArenaBytes = 256 << 10;
// The cross-fade schedule reads predictions up to element 23, 24 steps back.
inline constexpr i32 minimumPredictionCount = 24;
// Longest slope filter a stream sets up (taps).
inline constexpr i64 maximumSlopeTaps = 1 << 20;

// A direct-form filter whose histories are powers of two long.
struct RingFilter {
    std::vector<f32> b; // feed-forward taps, b[0] on the current input
    std::vector<f32> a; // feedback taps, added as stored; a[0] unused
    std::vector<f32> inputHistory;
    std::vector<f32> outputHistory;
    u32 inputMask = 0;
    u32 outputMask = 0;
    u32 count = 0;

    // Filters one value and advances the histories.
    KESTRANE_REALTIME f32 run(f32 x) noexcept;
};

// b = {1, 0 ...} (bOrder + 1 taps), a likewise (aOrder + 1), zeroed histories
// of the least power of two not below max(order, 2).
void initRingFilter(RingFilter& filter, u32 bOrder, u32 aOrder);

// The slope filter's taps for `spanFrames` = slope span / frame period: a
// Hamming-weighted ramp over an even number of frames, normalised so that
// the absolute values sum to 1/2; {1} below two frames (and for NaN).
// Throws when the span asks for more than maximumSlopeTaps taps.
std::vector<f32> slopeFilterTaps(f32 spanFrames);

struct PitchStreamResult {
    f32 pitch;
    f32 smoothedPitch;
    f32 residual;
};

struct PitchStream {
    ModelArena arena;
    f32 pitchLow = 0;
    f32 pitchHigh = 0;
    i32 predictionCount = 0; // K
    bool notePitchConditioning = false;
    bool zeroConditioning = false;
    bool markConditioning = false;
    bool residualMode = false; // the network outputs 2K values: (pitch, residual) pairs
    i32 featureCount = 0; // F
    u32 singerLimit = 1;  // singer indices below this are valid
    const Network* network = nullptr;
    NetworkState networkState;
    RingFilter slopeFilter;
    RingFilter outputFilter;
    float* condition = nullptr;     // the network's conditioning width
    float* skip = nullptr;          // its skip width
    float* networkOutput = nullptr; // its output width
    float input[2] = {0, 0};
    RingBuffer predictionRing; // K wide
    RingBuffer residualRing;   // K wide; stays zero outside residual mode
    u32 stepCounter = 0;
    u32 delay = 0;
    f32 lastPitch = 0;
    f32 lastSmoothedPitch = 0;
    f32 lastResidual = 0;
    NoiseState noise{};
};

// What one step reads of the caller's frame.
struct PitchStreamInput {
    const float* row; // note pitch, note-on flag (not read), F features
    f32 markValue;
    f32 noiseAmount;
    u32 singerIndex;
};

// A stream on the model, primed with the first frame, or null when the model
// cannot run one: fewer than 24 predictions per step, a network input wider
// than 2, conditioning narrower than F plus the set flags, an output narrower
// than K, a slope span beyond maximumSlopeTaps, a singer index at or above
// singerLimit, a null row. Throws "Failed to alloc memory." when the network
// state and rings do not fit the stream's arena, std::bad_alloc.
std::unique_ptr<PitchStream> createPitchStream(const PitchVoiceModel& model, const PitchStreamInput& first);

// One network step on the given values; returns {pitch, smoothed, residual}.
// A pitch the network's output makes non-finite is the note pitch (0 cents
// when that is not finite either), a non-finite residual 0, so every result
// and the state the next step reads are finite.
KESTRANE_REALTIME PitchStreamResult pitchStreamStep(PitchStream& stream, const float* features, u32 singerIndex, f32 previousPitch,
                                                    f32 notePitch, f32 markValue, f32 noise) noexcept;

// One frame: draws the jitter (every step, whatever the amount), steps and
// writes out[0] = pitch, out[1] = residual. Returns false, changing nothing
// (the noise generator included), when the row is null or the singer index is
// at or above singerLimit.
KESTRANE_REALTIME bool advancePitchStream(PitchStream& stream, const PitchStreamInput& frame, float* out) noexcept;

} // namespace kestrane
