/*
 * Runs one frame of a voice's neural synthesis on a core that has already been initialised. The
 * frame network's input comes either from the caller's measured features or from the vocoder's own
 * decoded bands; each band is normalised by its range and dithered with the core's gaussian noise.
 * The conditioning is filled from the content features and pitch controls and passed through the
 * optional context network. The frame network then advances. When rendering, its output row drives
 * the vocoder at a delayed pitch.
 */
#include "convert/synthesis_frame_step.h"

#include "convert/hop_stages.h"

#include "core/network_stream.h"
#include "core/noise.h"

#include <algorithm>
#include <cmath>

namespace kestrane {
namespace {

constexpr f32 twoPi = 6.28318530717958647692f;
constexpr f32 silentDb = -140.0f;

KESTRANE_REALTIME inline f32 normalise(f32 x, f32 lo, f32 hi) noexcept
{
    // Maps lo to -1 and hi to +1 and clamps outside that range. For example, x = 30 with lo 0 and
    // hi 40 gives 0.5.
    return std::min(1.0f, std::max(-1.0f, 2.0f * (x - lo) / (hi - lo) - 1.0f));
}

// Frame network input from the caller's measured features.
KESTRANE_REALTIME void externalInput(SynthesisCore* core, const f32* feedback) noexcept
{
    // This one comparison picks both the dither strength (0.6 or else 0.1) and whether each
    // configuration gets a random power floor.
    const f32 a = core->noiseAmount + (-0.599f);
    const f64 k = a > 0.0f ? 0.6 : 0.1;
    f32* in = core->frameInput.data();
    std::size_t o = 0;
    for (std::size_t i = 0; i < core->featureConfigs.size(); ++i) {
        const std::size_t n = std::size_t(core->featureConfigs[i].bandCount);
        const FeatureRange& R = core->featureRanges[i];
        f32 floor = 1e-14f;
        if (a > 0.0f) {
            // The floor lies at -140 dB plus twelve times the magnitude of one gaussian draw per
            // configuration. It is added as power before the log.
            const f32 operand = f32(12.0 * std::fabs(gaussianNoise(&core->featureNoise)) - 140.0);
            floor = std::pow(10.0f, 0.1f * operand);
        }
        for (std::size_t b = 0; b < n; ++b) {
            // Features in dB become power, get the floor added and go back to dB. For example,
            // -150 dB with the fixed 1e-14 floor comes back near -139.6 dB.
            const f32 p = std::pow(10.0f, 0.1f * feedback[o + b]) + floor;
            const f32 L = p < 1.17549435e-38f ? -379.29779f : 10.0f * std::log10(p);
            in[o + b] = normalise(L, R.minimum[b], R.maximum[b]);
        }
        for (std::size_t b = 0; b < n; ++b)
            in[o + b] = f32(f64(in[o + b]) + k * gaussianNoise(&core->featureNoise));
        o += n;
    }
}

// Frame network input from the core's own decoded envelope and noise bands.
KESTRANE_REALTIME void internalInput(SynthesisCore* core) noexcept
{
    const VocoderSection& v = core->vocoder;
    const f32* x = v.envelopeDb.data();
    const f32* y = v.noiseBandDb.data();
    const FeatureRange& er = core->envelopeRange;
    const FeatureRange& nr = core->noiseBandRange;
    const std::size_t Ce = std::min({er.minimum.size(), er.maximum.size(), std::size_t(std::max(0, v.config.envelopeBands))});
    const std::size_t Cn = std::min({nr.minimum.size(), nr.maximum.size(), std::size_t(std::max(0, v.config.noiseBands))});
    f32* in = core->frameInput.data();
    for (std::size_t j = 0; j < Ce; ++j)
        in[j] = f32(f64(normalise(x[j + 1], er.minimum[j], er.maximum[j])) + 0.2 * gaussianNoise(&core->featureNoise));
    for (std::size_t j = 0; j < Cn; ++j)
        in[Ce + j] = f32(f64(normalise(y[j + 1], nr.minimum[j], nr.maximum[j])) + 0.2 * gaussianNoise(&core->featureNoise));
    // With a kernel of at least two taps that is shorter than Ce + 1, the input gains Ce - m + 1
    // tanh-squashed differences of adjacent envelope bands. They come after the envelope and noise
    // inputs. For example, 40 bands and 3 taps give 38.
    const std::size_t m = core->deltaKernel.size();
    if (m >= 2 && Ce + 1 > m) {
        const std::size_t d = Ce - m + 1;
        for (std::size_t j = 0; j < d; ++j)
            in[Ce + Cn + j] =
                f32(f64(std::tanh(core->deltaScale * (x[j + 2] - x[j + 1]))) + 0.2 * gaussianNoise(&core->featureNoise));
    }
}

} // namespace

void synthesisFrameStep(SynthesisCore* core, const f32* feedback, const f32* features, f32* condOut, f32* extraOut, u32 singer,
                        i32 harmonicLimit, i32 samplePosition, const FrameHistory* cosineRows, f32* periodicOut, f32* noiseOut,
                        bool pitchInputs, bool render, const f32* referenceA, const f32* referenceB, f32* periodicLevel,
                        bool /*recordFlag*/, f32 pitchCents, f32 expression, f32 /*shapeValue*/, f32 formantWarp, f32 minCents,
                        f32 maxCents) noexcept
{
    const f32 pc = pitchCents, e = expression;
    if (core->externalFeedback != 0)
        externalInput(core, feedback);
    else
        internalInput(core);

    f32* cond = core->condVector.data();
    const std::size_t c = std::size_t(core->contentWidth);
    std::copy(features, features + c, cond);
    if (pitchInputs) {
        const f32 q = std::min(maxCents, std::max(minCents, pc));
        // The clamped pitch maps pitchLowCents to -1 and pitchHighCents to +1. For example, with
        // -2400 and 2400, a pitch of 1200 gives 0.5.
        const f32 p = 2.0f * (q - core->pitchLowCents) / (core->pitchHighCents - core->pitchLowCents) - 1.0f;
        std::size_t at = c;
        // After the content features come: the pitch (0 in mode 2), a constant 1, the pitch again,
        // then optional expression, each reference's unclamped tanh distance in 300-cent units,
        // and the phase's cosine and sine. Without pitchInputs these slots keep their last values.
        cond[at++] = core->pitchModeA == 2 ? 0.0f : p;
        cond[at++] = 1.0f;
        cond[at++] = core->pitchModeB == 2 ? 0.0f : p;
        if (core->expressionInput)
            cond[at++] = e;
        for (i32 i = 0; i < core->referenceCountA; ++i)
            cond[at++] = std::tanh((referenceA[i] - pc) / 300.0f);
        for (i32 i = 0; i < core->referenceCountB; ++i)
            cond[at++] = std::tanh((referenceB[i] - pc) / 300.0f);
        if (core->phaseInput) {
            // The history stores radians already; the inputs take 2 pi once more.
            const f32 v = cosineRows->slotPhase[u32(samplePosition) & cosineRows->rows.mask];
            cond[at++] = std::cos(twoPi * v);
            cond[at++] = std::sin(twoPi * v);
        }
    }

    markHopStage(HopStage::frameInput);
    const f32* frameCond = cond;
    if (core->contextNetwork != nullptr) {
        stepNetwork(*core->contextNetwork, core->contextState, cond, nullptr, core->contextSkip.data(), 0);
        stepNetworkOutput(*core->contextNetwork, core->contextState, core->contextSkip.data(), core->contextOutput.data());
        frameCond = core->contextOutput.data();
    }
    markHopStage(HopStage::contextNetwork);
    const Network& frame = *core->frameNetwork;
    stepNetwork(frame, core->frameState, core->frameInput.data(), frameCond, core->frameSkip.data(), singer);
    markHopStage(HopStage::frameNetwork);

    // The network has still advanced, but its output is not read. The step is still counted, which
    // keeps the frames-per-step phase.
    if (!render) {
        f32* out = condOut;
        for (const FeatureConfig& f : core->featureConfigs)
            out = std::fill_n(out, std::max(0, f.bandCount), silentDb);
        if (extraOut != nullptr && core->extraFeatureConfig.bandCount > 0)
            std::fill_n(extraOut, core->extraFeatureConfig.bandCount, silentDb);
        core->stepCount += 1u;
        return;
    }

    const u32 framesPerStep = u32(core->framesPerStep);
    // One output holds framesPerStep rows and is evaluated only when r is 0. For example, with 3
    // frames per step, steps 0 to 2 use rows 0 to 2 of one output and step 3 evaluates anew.
    const u32 r = core->stepCount % framesPerStep;
    if (r == 0)
        stepNetworkOutput(frame, core->frameState, core->frameSkip.data(), core->frameOutput.data());
    markHopStage(HopStage::frameOutput);

    if (harmonicLimit > 0) {
        const u32 D = contextDelay(*core);
        f32 pd = pc;
        if (core->contextNetwork != nullptr && D > 0) {
            // The pitch of D frames ago is read before the current pitch is stored. This keeps it
            // in step with the sample position, which is moved back by D hops below.
            pd = core->pitchDelay[(core->stepCount - D) & core->pitchDelayMask];
            core->pitchDelay[core->stepCount & core->pitchDelayMask] = pc;
        }
        const f32* row = core->frameOutput.data() + (std::size_t(r) * core->frameOutput.size()) / framesPerStep;
        // Expression 0 gives 1e-4, and the floor never drops below 5e-5, which it reaches at
        // expression -0.5.
        const f32 noiseFloor = std::max(5e-5f, (e + 1.0f) * 1e-4f);
        vocodeFrame(&core->vocoder, row, harmonicLimit, i32(u32(samplePosition) - D * core->stepHop), condOut, cosineRows, pd,
                    formantWarp, noiseFloor, periodicOut, noiseOut, periodicLevel);
    }
    markHopStage(HopStage::vocoder);
    core->stepCount += 1u;
}

} // namespace kestrane
