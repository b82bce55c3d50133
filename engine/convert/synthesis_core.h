// The streaming state of the neural synthesis of one voice: the frame
// network that predicts a vocoder row per frame, an optional context network
// that conditions it, their streaming states, the frame vocoder's section and
// the vectors of the per-frame step. Embedded by value in its owner (a
// converter or a synthesis stream), constructed, initialised once from a
// conversion voice model, stepped once per hop and destroyed.
#pragma once

#include "convert/feature_config.h"
#include "convert/feature_range.h"
#include "convert/frame_vocoder.h"
#include "convert/model_validation.h"
#include "core/model_arena.h"
#include "core/network.h"
#include "core/network_stream.h"
#include "core/noise.h"
#include "core/real_fft.h"
#include "core/types.h"

#include <vector>

namespace kestrane {

struct SynthesisCore {
    // Networks, borrowed from the model (which must outlive the core); their
    // states' storage comes from the owner's arena.
    i32 contentWidth = 0;
    const Network* frameNetwork = nullptr;
    NetworkState frameState;
    const Network* contextNetwork = nullptr; // null without one
    NetworkState contextState;

    // Built only for vocoder kind 2.
    VocoderSection vocoder;

    // Frame-step section.
    std::vector<FeatureConfig> featureConfigs; // layout of the feedback features; hop and rate of the first
    FeatureConfig extraFeatureConfig;          // only its bandCount is used
    u32 stepHop = 0;
    std::vector<FeatureRange> featureRanges;   // one per feature configuration
    f32 pitchLowCents = 0.0f;
    f32 pitchHighCents = 0.0f;
    bool expressionInput = false;
    bool phaseInput = false;
    i32 pitchModeA = 0;
    i32 pitchModeB = 0;
    std::vector<f32> frameInput;    // inputWidths[0] of frameNetwork
    std::vector<f32> frameOutput;   // outputWidths[0] of frameNetwork: framesPerStep rows
    std::vector<f32> condVector;    // inputWidths[0] of contextNetwork, else condWidth of frameNetwork
    std::vector<f32> frameSkip;     // skipWidth of frameNetwork
    std::vector<f32> contextSkip;   // skipWidth of contextNetwork
    std::vector<f32> contextOutput; // outputWidths[0] of contextNetwork
    std::vector<f32> pitchDelay;    // pitchDelaySlots pitches in cents
    u32 pitchDelaySlots = 0;
    u32 pitchDelayMask = 0;
    u32 stepCount = 0;
    NoiseState featureNoise{};
    i32 referenceCountA = 0;
    i32 referenceCountB = 0;
    i32 framesPerStep = 0;
    f32 noiseAmount = 0.0f;
    i32 externalFeedback = 0;
    FeatureRange envelopeRange;
    FeatureRange noiseBandRange;
    std::vector<f32> deltaKernel; // only its length is used
    f32 deltaScale = 0.0f;

    SynthesisCore() = default;
    SynthesisCore(const SynthesisCore&) = delete;
    SynthesisCore& operator=(const SynthesisCore&) = delete;
};

// Seeds a newly created core: its noise generators with their fixed words,
// the vocoder's cosine table and noise path. Everything else is empty.
void constructSynthesisCore(SynthesisCore* core) noexcept;

// Initialises a constructed core from one owner's setup (synthesisCoreSetupOf
// gives the converter's and the stream's). The setup is checked first with
// checkSynthesisCoreSetup, the same checks a voice model passes at creation,
// and must be fully described (frame network, feature configurations and
// ranges, and for vocoder kind 2 the synthesis configuration); modelFft's
// setups (which must outlive the core) must hold the vocoder's transforms.
// Throws std::runtime_error naming the fault, "Failed to alloc memory." when
// the arena runs out, "malloc failed." or std::bad_alloc otherwise; the core
// must then be destroyed. The noise generators carry on from construction.
void initSynthesisCore(SynthesisCore* core, const SynthesisCoreSetup& setup, ModelArena* arena, const FftContext& modelFft);

// Releases everything the core owns; the networks, their states' storage and
// the model's setups stay with their owners. Safe on a core never
// initialised or already destroyed.
void destroySynthesisCore(SynthesisCore* core) noexcept;

// The context network's delay in frames (0 without one).
inline u32 contextDelay(const SynthesisCore& core) noexcept { return core.contextNetwork ? core.contextNetwork->delay() : 0u; }

} // namespace kestrane
