/*
 * Sets up and tears down the streaming state of one voice's neural synthesis. A core is
 * constructed first, which seeds its noise and its vocoder section. It is then initialised once
 * from a checked setup: the model's feature layouts and ranges are copied, the core points at the
 * model's networks, their streaming state is taken from the caller's arena, and every per-frame
 * vector is sized from the networks' widths. Destroy releases the vectors and the vocoder section
 * and clears the network pointers.
 */
#include "convert/synthesis_core.h"

#include "core/ring_buffer.h"

#include <algorithm>

namespace kestrane {

void constructSynthesisCore(SynthesisCore* core) noexcept
{
    core->featureNoise = noiseSeed;
    constructVocoderSection(&core->vocoder);
}

void initSynthesisCore(SynthesisCore* core, const SynthesisCoreSetup& setup, ModelArena* arena, const FftContext& modelFft)
{
    // A setup that fails the check throws before any member of the core has been written.
    checkSynthesisCoreSetup(setup);
    const Network& frame = *setup.frameNetwork;
    const std::vector<FeatureConfig>& configs = *setup.featureConfigs;

    core->contentWidth = i32(setup.contentWidth);
    core->deltaKernel = setup.deltaKernel ? *setup.deltaKernel : std::vector<f32>();
    core->deltaScale = setup.deltaScale;

    core->frameNetwork = &frame;
    initNetworkState(&frame, &core->frameState, arena);
    if (setup.contextNetwork != nullptr) {
        const Network& context = *setup.contextNetwork;
        core->contextNetwork = &context;
        initNetworkState(&context, &core->contextState, arena);
        // The frame step reads the pitch from D steps back before it writes the current pitch, so
        // it reuses that slot. Masking with slots - 1 wraps the index only when the count is a
        // power of two. The max keeps a delay of 0 from underflowing the unsigned subtraction.
        core->pitchDelaySlots = powerOfTwoAbove(std::max(1u, context.delay()) - 1u);
        core->pitchDelayMask = core->pitchDelaySlots - 1u;
        core->pitchDelay.assign(core->pitchDelaySlots, 0.0f);
        core->contextSkip.assign(context.skipWidth, 0.0f);
        core->contextOutput.assign(std::size_t(context.outputWidths[0]), 0.0f);
    } else {
        core->contextNetwork = nullptr;
        core->pitchDelaySlots = 0;
        core->pitchDelayMask = 0;
        core->pitchDelay.clear();
        core->contextSkip.clear();
        core->contextOutput.clear();
    }

    core->featureConfigs = configs;
    if (setup.extraFeatureConfig != nullptr)
        core->extraFeatureConfig = *setup.extraFeatureConfig;
    // front() requires at least one feature configuration.
    core->stepHop = u32(configs.front().hopSize);
    core->featureRanges = *setup.featureRanges;
    core->pitchLowCents = setup.pitchLowCents;
    core->pitchHighCents = setup.pitchHighCents;
    core->expressionInput = setup.expressionInput;
    core->phaseInput = setup.phaseInput;
    core->pitchModeA = setup.pitchModeA;
    core->pitchModeB = setup.pitchModeB;

    core->frameInput.assign(std::size_t(frame.inputWidths[0]), 0.0f);
    core->frameOutput.assign(std::size_t(frame.outputWidths[0]), 0.0f);
    // With a context network, this vector is that network's input, and the frame network reads the
    // context output instead. Without one, it feeds the frame network's conditioning directly and
    // takes that width.
    const std::size_t condSize = core->contextNetwork ? std::size_t(core->contextNetwork->inputWidths[0]) : frame.condWidth;
    core->condVector.assign(condSize, 0.0f);
    core->frameSkip.assign(frame.skipWidth, 0.0f);

    // The row width handed on is one frame's share of the output, by integer division. For
    // example, 240 output floats over 3 frames per step give rows of 80.
    if (setup.vocoderKind == 2)
        initVocoderSection(&core->vocoder, *setup.config, configs, setup.harmonicWidth,
                           i64(frame.outputWidths[0]) / setup.framesPerStep, modelFft.setups);

    core->externalFeedback = setup.externalFeedback;
    if (setup.envelopeRange != nullptr)
        core->envelopeRange = *setup.envelopeRange;
    if (setup.noiseBandRange != nullptr)
        core->noiseBandRange = *setup.noiseBandRange;
    core->referenceCountA = setup.referenceCountA;
    core->referenceCountB = setup.referenceCountB;
    core->framesPerStep = setup.framesPerStep;
    core->noiseAmount = setup.noiseAmount;
    // Starting at zero makes the first frame step evaluate the frame network's output and read the
    // zeroed pitch slots.
    core->stepCount = 0;
}

void destroySynthesisCore(SynthesisCore* core) noexcept
{
    core->deltaKernel = {};
    core->noiseBandRange = {};
    core->envelopeRange = {};
    core->pitchDelay = {};
    core->contextOutput = {};
    core->contextSkip = {};
    core->frameSkip = {};
    core->condVector = {};
    core->frameOutput = {};
    core->frameInput = {};
    core->featureRanges = {};
    core->extraFeatureConfig = FeatureConfig{};
    core->featureConfigs = {};
    releaseVocoderSection(&core->vocoder);
    core->contextNetwork = nullptr;
    core->frameNetwork = nullptr;
}

} // namespace kestrane
