/*
 * Generates a pitch curve frame by frame from a pitch voice model's network, feeding each frame's
 * chosen pitch back as the next frame's input. createPitchStream checks the network against the
 * model's configuration, allocates the stream's buffers from the stream's own arena and primes the
 * network by repeating the first frame. advancePitchStream then adds clamped Gaussian noise and
 * calls pitchStreamStep once per frame. Each step builds the input from the previous pitch and its
 * slope-filtered value, writes a block of K predictions into a ring and reads back the value
 * scheduled for this step. lastPitch, lastSmoothedPitch and lastResidual carry results between
 * calls.
 */
#include "synth/pitch_stream.h"

#include "core/finite_values.h"
#include "synth/phoneme_sequence_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kestrane {
namespace {

constexpr double twoPi = 6.283185307179586;

// The least power of two not below max(order, 2).
u32 historyLength(u32 order) { return powerOfTwoAbove(std::max<u32>(order, 2u) - 1u); }

f32 normalisedPitch(const PitchStream& s, f32 value) noexcept
{
    // Maps pitchLow..pitchHigh linearly onto -1..1 and clamps anything outside; the midpoint gives
    // 0. pitchFromOutput below is its inverse but does not clamp.
    return std::clamp(2.0f * (value - s.pitchLow) / (s.pitchHigh - s.pitchLow) - 1.0f, -1.0f, 1.0f);
}

f32 pitchFromOutput(const PitchStream& s, f32 o) noexcept { return (s.pitchHigh - s.pitchLow) * ((o + 1.0f) * 0.5f) + s.pitchLow; }

// The value for the current step: element k of the block's output, cross-faded
// in its first eight steps with element k + 16 of the previous block's.
f32 readScheduled(const RingBuffer& ring, u32 k) noexcept
{
    if (k >= 8)
        return ring.frame(k)[k];
    // The current block's weight rises by 1/8 per step, so k = 4 mixes the two blocks equally.
    const f32 f = f32(k) * 0.125f;
    return (1.0f - f) * ring.frame(k + 16)[k + 16] + f * ring.frame(k)[k];
}

float* nextRow(RingBuffer& ring) noexcept
{
    // Masking wraps the counter, so the ring's row count must be a power of two; the row is
    // returned before the counter advances.
    float* row = ring.data + std::size_t(ring.counter & ring.mask) * ring.stride;
    ring.counter += 1u;
    return row;
}

} // namespace

f32 RingFilter::run(f32 x) noexcept
{
    // Computes y[n] = b[0] x[n] + sum of b[k] x[n-k] + sum of a[k] y[n-k] for k from 1; a is
    // added, not subtracted, and a[0] is unused. Histories are read before this sample is stored,
    // so count - k reaches k samples back. A history of at least order entries keeps the masked
    // indices apart.
    f32 y = b[0] * x;
    for (std::size_t k = 1; k < b.size(); ++k)
        y += b[k] * inputHistory[(count - u32(k)) & inputMask];
    for (std::size_t k = 1; k < a.size(); ++k)
        y += a[k] * outputHistory[(count - u32(k)) & outputMask];
    inputHistory[count & inputMask] = x;
    outputHistory[count & outputMask] = y;
    count += 1u;
    return y;
}

void initRingFilter(RingFilter& filter, u32 bOrder, u32 aOrder)
{
    filter.b.assign(std::size_t(bOrder) + 1, 0.0f);
    filter.a.assign(std::size_t(aOrder) + 1, 0.0f);
    // With unit leading taps and zeros elsewhere, the filter passes its input through until the
    // caller replaces the taps.
    filter.b[0] = 1.0f;
    filter.a[0] = 1.0f;
    filter.inputHistory.assign(historyLength(bOrder), 0.0f);
    filter.outputHistory.assign(historyLength(aOrder), 0.0f);
    filter.inputMask = u32(filter.inputHistory.size()) - 1u;
    filter.outputMask = u32(filter.outputHistory.size()) - 1u;
    filter.count = 0;
}

std::vector<f32> slopeFilterTaps(f32 spanFrames)
{
    // Spans under two frames, and NaN, give a single unit tap, which means no slope filtering.
    if (!(spanFrames >= 2.0f))
        return {1.0f};
    if (spanFrames >= f32(maximumSlopeTaps))
        throw std::runtime_error("Slope span too long.");
    const i64 n = i64(spanFrames);
    // The span is truncated and rounded down to an even order, so the ramp is centred on tap m /
    // 2.
    const i64 m = n - (n & 1);
    std::vector<double> taps(std::size_t(m) + 1);
    double absoluteSum = 0;
    for (i64 k = 0; k <= m; ++k) {
        // A ramp from m/2 down to -m/2 under a Hamming window, scaled so the absolute values sum
        // to 0.5. The taps are antisymmetric and sum to 0, so a constant pitch gives 0. Example: a
        // span of 4.7 frames gives m = 4 and raw taps 0.16, 0.54, 0, -0.54, -0.16, with absolute
        // sum 1.4; each is divided by 2.8.
        taps[std::size_t(k)] = double(m / 2 - k) * (0.54 - 0.46 * std::cos(twoPi * double(k) / double(m)));
        absoluteSum += std::fabs(taps[std::size_t(k)]);
    }
    std::vector<f32> result(taps.size());
    for (std::size_t k = 0; k < taps.size(); ++k)
        result[k] = f32(taps[k] / (2.0 * absoluteSum));
    return result;
}

std::unique_ptr<PitchStream> createPitchStream(const PitchVoiceModel& model, const PitchStreamInput& first)
{
    const PitchModelConfig& config = model.config;
    const Network& net = model.streamNetwork;
    const i64 K = config.predictionCount;
    const i64 F = model.featureCount();
    const i64 flags = i64(config.notePitchConditioning) + i64(config.zeroConditioning) + i64(config.markConditioning);
    const i64 outputWidth = net.outputWidths[0];
    // Singer indices are bounded by the embedding table when the network has one, else by the
    // model's singer count, at least 1.
    const u32 singerLimit = net.embeddingWidth > 0 ? net.embeddingCount : u32(std::max<i32>(1, model.singerCount));
    // A network that cannot take this stream's layout gives null rather than an exception. The
    // condition must hold the features plus one value per enabled flag, and the output must hold
    // at least K values.
    if (K < minimumPredictionCount || net.inputWidthTotal > 2 || i64(net.condWidth) < F + flags || outputWidth < K ||
        first.row == nullptr || first.singerIndex >= singerLimit)
        return nullptr;

    auto stream = std::make_unique<PitchStream>();
    PitchStream& s = *stream;
    s.arena = ModelArena(pitchStreamArenaBytes);
    s.noise = noiseSeed;
    s.pitchLow = config.pitchLow;
    s.pitchHigh = config.pitchHigh;
    s.predictionCount = i32(K);
    s.notePitchConditioning = config.notePitchConditioning;
    s.zeroConditioning = config.zeroConditioning;
    s.markConditioning = config.markConditioning;
    // An output of exactly 2K values is read as K pairs of pitch and residual.
    s.residualMode = outputWidth == 2 * K;
    s.featureCount = i32(F);
    s.singerLimit = singerLimit;
    s.network = &net;
    initNetworkState(&net, &s.networkState, &s.arena);

    const std::vector<f32> taps = slopeFilterTaps(config.slopeSpan / model.sequence.framePeriod);
    initRingFilter(s.slopeFilter, u32(taps.size() - 1), 0);
    std::copy(taps.begin(), taps.end(), s.slopeFilter.b.begin());
    // The output filter spans 0 s: a single unit tap, no delay.
    initRingFilter(s.outputFilter, 0, 0);
    // The delay is half the output filter's order, which is 0 for its single tap.
    s.delay = u32(s.outputFilter.b.size() - 1) / 2u;

    s.condition = zeroedFloatBlocks(s.arena, net.condWidth);
    s.skip = zeroedFloatBlocks(s.arena, net.skipWidth);
    s.networkOutput = zeroedFloatBlocks(s.arena, u32(outputWidth));
    initRingBuffer(s.predictionRing, u32(K), u32(2 * K - 1), s.arena);
    initRingBuffer(s.residualRing, u32(K), u32(2 * K - 1), s.arena);
    s.stepCounter = 0;

    // Priming runs the network for its span on the first frame, using its note pitch as the
    // previous pitch and no noise. The first real frame then sees a warmed-up state and a fed-back
    // pitch.
    const u64 priming = networkSpan(net);
    const f32 notePitch = first.row[0];
    for (u64 i = 0; i < priming; ++i) {
        const PitchStreamResult r = pitchStreamStep(s, first.row + 2, first.singerIndex, notePitch, notePitch, first.markValue, 0.0f);
        s.lastPitch = r.pitch;
        s.lastSmoothedPitch = r.smoothedPitch;
        s.lastResidual = r.residual;
    }
    return stream;
}

PitchStreamResult pitchStreamStep(PitchStream& s, const float* features, u32 singerIndex, f32 previousPitch, f32 notePitch,
                                  f32 markValue, f32 noise) noexcept
{
    const Network& net = *s.network;
    const u32 F = u32(s.featureCount), K = u32(s.predictionCount);
    // The conditioning is the F features, then the note pitch, a zero and the mark value, each
    // only when its flag is set; createPitchStream checked that condWidth leaves room for them.
    std::memcpy(s.condition, features, std::size_t(F) * sizeof(float));
    s.input[0] = normalisedPitch(s, previousPitch);
    // The second input is the slope of past pitches, squashed to -1..1 by tanh before noise is
    // added.
    s.input[1] = std::tanh(s.slopeFilter.run(previousPitch)) + noise;
    u32 at = F;
    if (s.notePitchConditioning)
        s.condition[at++] = normalisedPitch(s, notePitch);
    if (s.zeroConditioning)
        s.condition[at++] = 0.0f;
    if (s.markConditioning)
        s.condition[at++] = markValue;

    stepNetwork(net, s.networkState, s.input, s.condition, s.skip, singerIndex);
    stepNetworkOutput(net, s.networkState, s.skip, s.networkOutput);

    // A prediction that is not finite (finite parameters can still add up
    // to an infinity) is the frame's note pitch, a residual 0: the rings, the
    // result and the next step's previous pitch stay finite.
    const f32 fallback = finiteOr(notePitch, 0.0f);
    const float* o = s.networkOutput;
    float* predictions = nextRow(s.predictionRing);
    if (s.residualMode) {
        float* residuals = nextRow(s.residualRing);
        for (u32 i = 0; i < K; ++i) {
            const f32 p = pitchFromOutput(s, o[2 * i]);
            // The residual output maps -1..1 to -600..600 cents, and the prediction is the pitch
            // plus that residual.
            const f32 r = finiteOr((o[2 * i + 1] + 1.0f) * 0.5f * 1200.0f - 600.0f, 0.0f);
            predictions[i] = finiteOr(p + r, fallback);
            residuals[i] = r;
        }
    } else {
        for (u32 i = 0; i < K; ++i)
            predictions[i] = finiteOr(pitchFromOutput(s, o[i]), fallback);
    }

    // The cross-fade of two huge finite predictions may still round past the
    // largest float.
    const u32 k = s.stepCounter & 15u;
    const f32 pitch = finiteOr(readScheduled(s.predictionRing, k), fallback);
    const f32 residual = s.residualMode ? finiteOr(readScheduled(s.residualRing, k), 0.0f) : 0.0f;
    // The smoothed value is kept in lastSmoothedPitch but is not written out by
    // advancePitchStream.
    const f32 smoothed = s.outputFilter.run(pitch);
    s.stepCounter += 1u;
    return {pitch, smoothed, residual};
}

bool advancePitchStream(PitchStream& s, const PitchStreamInput& frame, float* out) noexcept
{
    if (frame.row == nullptr || frame.singerIndex >= s.singerLimit)
        return false;
    // The noise amount is clamped to 0..1; NaN falls to 0 because std::max(0, NaN) returns its
    // first argument.
    const f32 amount = std::min(1.0f, std::max(0.0f, frame.noiseAmount));
    const f32 noise = f32(double(amount) * 5.0 * gaussianNoise(&s.noise));
    // The previous step's pitch is fed back as this step's previous pitch.
    const PitchStreamResult r = pitchStreamStep(s, frame.row + 2, frame.singerIndex, s.lastPitch, frame.row[0], frame.markValue, noise);
    s.lastPitch = r.pitch;
    s.lastSmoothedPitch = r.smoothedPitch;
    s.lastResidual = r.residual;
    out[0] = r.pitch;
    out[1] = r.residual;
    return true;
}

} // namespace kestrane
