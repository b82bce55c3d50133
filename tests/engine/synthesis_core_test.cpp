/*
 * Tests the life of a SynthesisCore from construction to destruction. Construction seeds its noise
 * generators. Initialisation sizes its network buffers and vocoder from a voice model, and refuses
 * setups outside the core's limits. A frame step must vocode network rows without allocating, and
 * destruction may be repeated. Models are built in memory from writer presets through createModel,
 * and the Core helper brackets each core with construction and destruction beside a 16 MiB arena.
 */
#include "convert/synthesis_core.h"

#include "convert/conversion_voice_model.h"
#include "core/histories.h"
#include "model_writer/voice_model_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

using namespace kestrane;

namespace {

// The parts are written as a complete model file and parsed back by createConversionVoiceModel, so
// every test runs on a model that passed creation.
std::unique_ptr<ConversionVoiceModel> createModel(const writer::VoiceModelParts& parts)
{
    const std::vector<u8> bytes = writer::modelFile(writer::voiceModelDocument(parts));
    return createConversionVoiceModel(bytes.data(), i64(bytes.size()));
}

// Compares the generator state byte for byte, so a difference in any word fails.
bool sameState(const NoiseState& a, const NoiseState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Owns a heap core and a 16 << 20 = 16777216-byte arena. The constructor and destructor call
// constructSynthesisCore and destroySynthesisCore, so tests need not.
struct Core {
    ModelArena arena{16 << 20};
    std::unique_ptr<SynthesisCore> core = std::make_unique<SynthesisCore>();
    Core() { constructSynthesisCore(core.get()); }
    ~Core() { destroySynthesisCore(core.get()); }
};

TEST(SynthesisCore, ConstructionSeedsEveryGenerator)
{
    Core a;
    const SynthesisCore& c = *a.core;
    // The feature noise and both vocoder generators share this fixed seed. The lanes count up from
    // lane 0: 0x92d68ca2 + 31 = 0x92d68cc1 at lane 31.
    const NoiseState seed{0xa1d31f49u, 0x857194d4u, 0x4a82ab01u, 0xe3b21af0u};
    EXPECT_TRUE(sameState(c.featureNoise, seed));
    EXPECT_TRUE(sameState(c.vocoder.measureState, seed));
    EXPECT_TRUE(sameState(c.vocoder.noiseState, seed));
    EXPECT_EQ(c.vocoder.noiseLanes.lanes[0], 0x92d68ca2u);
    EXPECT_EQ(c.vocoder.noiseLanes.lanes[31], 0x92d68cc1u);
    // Entry 128 of the cosine table holds the float nearest √2/2.
    EXPECT_EQ(c.vocoder.cosineTable[128], 0.707106769f);
    // Before initialisation nothing is sized: there is no frame network, no vocoder frame and no
    // step taken.
    EXPECT_EQ(c.frameNetwork, nullptr);
    EXPECT_EQ(c.vocoder.frameLength, 0u);
    EXPECT_EQ(c.stepCount, 0u);
}

// The tiny model: 8 envelope and 4 noise bands, hop 160 at 32 kHz.
TEST(SynthesisCore, InitialisationSizesTheCoreFromTheModel)
{
    writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 7);
    // Runs with and without a context network, each streaming and not, giving four initialised
    // cores.
    for (bool context : {false, true}) {
        if (context)
            writer::addContextNetwork(parts, 9);
        const auto model = createModel(parts);
        for (bool stream : {false, true}) {
            Core a;
            SynthesisCore& c = *a.core;
            (void)gaussianNoise(&c.featureNoise);
            const NoiseState before = c.featureNoise;
            initSynthesisCore(&c, synthesisCoreSetupOf(*model, stream), &a.arena, model->fft);
            EXPECT_TRUE(sameState(c.featureNoise, before)) << "initialisation leaves the noise where it was";

            const Network& frame = model->synthesisNetwork;
            EXPECT_EQ(c.frameNetwork, &frame);
            EXPECT_EQ(c.frameInput.size(), std::size_t(frame.inputWidths[0]));
            EXPECT_EQ(c.frameOutput.size(), std::size_t(frame.outputWidths[0]));
            EXPECT_EQ(c.frameSkip.size(), std::size_t(frame.skipWidth));
            if (context) {
                const Network& ctx = model->secondSynthesisNetwork;
                EXPECT_EQ(c.contextNetwork, &ctx);
                EXPECT_EQ(c.condVector.size(), std::size_t(ctx.inputWidths[0]));
                EXPECT_EQ(c.contextOutput.size(), std::size_t(ctx.outputWidths[0]));
                // The expected slot count is the smallest power of two not below max(1, delay). A
                // delay of 5 gives 8 slots and mask 7; a delay of 0 gives 1 slot and mask 0.
                u32 slots = 1;
                while (slots < std::max(1u, ctx.delay()))
                    slots <<= 1;
                EXPECT_EQ(c.pitchDelaySlots, slots);
                EXPECT_EQ(c.pitchDelayMask, slots - 1);
                EXPECT_EQ(c.pitchDelay, std::vector<f32>(slots, 0.0f));
            } else {
                EXPECT_EQ(c.contextNetwork, nullptr);
                // Without a context network, the conditioning vector takes the frame network's
                // conditioning width instead of the context network's input width.
                EXPECT_EQ(c.condVector.size(), std::size_t(frame.condWidth));
                EXPECT_EQ(c.pitchDelaySlots, 0u);
                EXPECT_TRUE(c.pitchDelay.empty() && c.contextSkip.empty() && c.contextOutput.empty());
            }
            EXPECT_EQ(c.stepHop, 160u);
            // Streaming takes the model's own noise amount; otherwise the amount is fixed at 0.2.
            EXPECT_EQ(c.noiseAmount, stream ? model->streamNoiseAmount : 0.2f);

            const VocoderSection& v = c.vocoder;
            EXPECT_EQ(v.frameLength, 512u);
            EXPECT_EQ(v.hop, 160u);
            // With the tiny model's 8 envelope and 4 noise bands these hold 11 and 7 entries.
            // Periodic bins number noiseFftSize / 2 + 1, for example 513 for a 1024-point
            // transform.
            EXPECT_EQ(v.envelopeDb.size(), std::size_t(model->synthesisConfig.envelopeBands + 3));
            EXPECT_EQ(v.noiseBandDb.size(), std::size_t(model->synthesisConfig.noiseBands + 3));
            EXPECT_EQ(v.periodicBinDb.size(), std::size_t(model->synthesisConfig.noiseFftSize / 2 + 1));
            EXPECT_EQ(v.harmonicCapacity, model->config.harmonicWidth);
            EXPECT_EQ(v.analysisWindows.size(), model->synthesisFeatures.size());
            EXPECT_EQ(v.filterbanks.size(), model->synthesisFeatures.size());
            // harmonicAmp must start on a 32-byte boundary.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.harmonicAmp) % 32, 0u);
        }
    }
}

// A core whose model writes no vocoder section still has its frame step.
TEST(SynthesisCore, OtherVocoderKindsBuildNoVocoder)
{
    const writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 3);
    const auto model = createModel(parts);
    SynthesisCoreSetup setup = synthesisCoreSetupOf(*model, false);
    // Kind 1 skips the vocoder, leaving no frame length, harmonic buffer or FFT setups, while the
    // frame network buffers are still sized.
    setup.vocoderKind = 1;
    Core a;
    initSynthesisCore(a.core.get(), setup, &a.arena, model->fft);
    EXPECT_EQ(a.core->vocoder.frameLength, 0u);
    EXPECT_EQ(a.core->vocoder.harmonicAmp, nullptr);
    EXPECT_EQ(a.core->vocoder.fft.setups, nullptr);
    EXPECT_EQ(a.core->frameInput.size(), std::size_t(model->synthesisNetwork.inputWidths[0]));
}

// A named edit to copies of a setup, its configuration, its feature list and a delta kernel
// vector, each meant to trip one check in initialisation.
struct SetupFault {
    const char* name;
    void (*change)(SynthesisCoreSetup&, SynthesisConfig&, std::vector<FeatureConfig>&, std::vector<f32>&);
};

const SetupFault setupFaults[] = {
    {"hop 300", [](SynthesisCoreSetup&, SynthesisConfig&, std::vector<FeatureConfig>& f, std::vector<f32>&) { f[0].hopSize = 300; }},
    {"window above its transform",
     [](SynthesisCoreSetup&, SynthesisConfig&, std::vector<FeatureConfig>& f, std::vector<f32>&) { f[0].windowLength = f[0].fftLength * 2; }},
    {"window shape 25", [](SynthesisCoreSetup&, SynthesisConfig&, std::vector<FeatureConfig>& f, std::vector<f32>&) { f[0].windowShape = 25; }},
    {"noise fft 3000", [](SynthesisCoreSetup&, SynthesisConfig& c, std::vector<FeatureConfig>&, std::vector<f32>&) { c.noiseFftSize = 3000; }},
    {"noise length 2000", [](SynthesisCoreSetup&, SynthesisConfig& c, std::vector<FeatureConfig>&, std::vector<f32>&) { c.noiseLength = 2000; }},
    {"harmonic width 100", [](SynthesisCoreSetup& s, SynthesisConfig&, std::vector<FeatureConfig>&, std::vector<f32>&) { s.harmonicWidth = 100; }},
    {"rows wider than the network's", [](SynthesisCoreSetup&, SynthesisConfig& c, std::vector<FeatureConfig>&, std::vector<f32>&) {
         // 100 extra bands make the vocoder row wider than the frame network's output.
         c.envelopeBands += 100;
     }},
    {"feedback wider than the network input", [](SynthesisCoreSetup&, SynthesisConfig&, std::vector<FeatureConfig>& f, std::vector<f32>&) {
         // A second feature with 4000 bands makes the feedback wider than the frame network's
         // input.
         f.push_back(f[0]);
         f.back().bandCount = 4000;
     }},
    {"frames per step 3", [](SynthesisCoreSetup& s, SynthesisConfig&, std::vector<FeatureConfig>&, std::vector<f32>&) { s.framesPerStep = 3; }},
    {"empty pitch range", [](SynthesisCoreSetup& s, SynthesisConfig&, std::vector<FeatureConfig>&, std::vector<f32>&) {
         s.pitchHighCents = s.pitchLowCents;
     }},
    {"pitch range wider than a float", [](SynthesisCoreSetup& s, SynthesisConfig&, std::vector<FeatureConfig>&, std::vector<f32>&) {
         s.pitchLowCents = -3.4e38f;
         s.pitchHighCents = 3.4e38f;
     }},
    {"delta scale not finite", [](SynthesisCoreSetup& s, SynthesisConfig&, std::vector<FeatureConfig>&, std::vector<f32>& delta) {
         // static keeps this range alive after the lambda returns, because the setup holds its
         // address until initialisation runs. The kernel lives in the caller's vector for the same
         // reason.
         static FeatureRange envelope{std::vector<f32>(6, -100.0f), std::vector<f32>(6, 0.0f)};
         s.externalFeedback = 0;
         s.envelopeRange = &envelope;
         s.noiseBandRange = nullptr;
         delta = {1.0f, -1.0f};
         s.deltaKernel = &delta;
         s.deltaKernelLength = 2;
         s.deltaScale = NAN;
     }},
    {"no feature configuration", [](SynthesisCoreSetup&, SynthesisConfig&, std::vector<FeatureConfig>& f, std::vector<f32>&) { f.clear(); }},
};

// Every limit the core relies on is refused at initialisation with the
// checks the voice model passes at creation.
TEST(SynthesisCore, InitialisationRefusesSetupsTheCoreCannotRun)
{
    const auto model = createModel(writer::voiceModelPreset(writer::ModelSize::tiny, 5));
    for (const SetupFault& fault : setupFaults) {
        SynthesisCoreSetup setup = synthesisCoreSetupOf(*model, false);
        // The copies let a fault change the configuration and features without touching the
        // model's own, and the setup is repointed at them.
        SynthesisConfig config = *setup.config;
        std::vector<FeatureConfig> features = *setup.featureConfigs;
        std::vector<FeatureRange> ranges = *setup.featureRanges;
        std::vector<f32> delta;
        setup.config = &config;
        setup.featureConfigs = &features;
        fault.change(setup, config, features, delta);
        // Ranges are padded to one per feature and stretched to each feature's band count, with
        // minimum -140 and maximum 20, so a missing or short range is not what gets refused. max
        // with 0 keeps a negative bandCount from becoming a huge size.
        while (ranges.size() < features.size())
            ranges.push_back(ranges.front());
        for (std::size_t i = 0; i < features.size(); ++i) {
            ranges[i].minimum.resize(std::max<std::size_t>(ranges[i].minimum.size(), std::size_t(std::max(0, features[i].bandCount))), -140.0f);
            ranges[i].maximum.resize(ranges[i].minimum.size(), 20.0f);
        }
        setup.featureRanges = &ranges;
        Core a;
        // A fresh Core for each fault keeps one refused initialisation from affecting the next.
        EXPECT_THROW(initSynthesisCore(a.core.get(), setup, &a.arena, model->fft), std::runtime_error) << fault.name;
    }
}

// Rows from the model's own frame network, through the vocoder the core
// built: nothing is allocated, nothing is not finite.
TEST(SynthesisCore, VocodesNetworkRowsWithoutAllocating)
{
    writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 11);
    parts.synthesis.phaseMode = 1; // rows carry 8 phase controls more
    writer::NetworkShape shape = parts.synthesisNetwork.shape;
    // The frame network's output width is set to the vocoder row width, so each network output is
    // exactly one row for vocodeFrame.
    shape.outputWidths = {i32(vocoderRowWidth(parts.synthesis))};
    parts.synthesisNetwork = writer::randomNetworkWeights(shape, 11);
    const auto model = createModel(parts);
    Core a;
    SynthesisCore& c = *a.core;
    initSynthesisCore(&c, synthesisCoreSetupOf(*model, false), &a.arena, model->fft);
    FrameHistory history;
    initFrameHistory(&history, u32(model->config.harmonicWidth), 2048, &a.arena, 32000.0f);
    // The history is advanced 1024 times at 210.0 before counting starts, so the vocoder reads a
    // history that has already moved.
    for (int i = 0; i < 1024; ++i)
        advanceFrameHistory(&history, 210.0);
    // All buffers are allocated before the counter starts. cond has 256 entries, more than the
    // feature band count checked below.
    std::vector<f32> periodic(c.vocoder.frameLength), noise(c.vocoder.frameLength), cond(256);
    std::size_t allocations = 0;
    {
        // Allocations are counted only inside this block, which covers four full steps: network
        // step, network output, then vocodeFrame.
        test::AllocationCounter counter;
        for (int frame = 0; frame < 4; ++frame) {
            for (std::size_t i = 0; i < c.frameInput.size(); ++i)
                c.frameInput[i] = 0.1f * f32((i + frame) % 7) - 0.3f;
            stepNetwork(*c.frameNetwork, c.frameState, c.frameInput.data(), c.condVector.data(), c.frameSkip.data(), 0);
            stepNetworkOutput(*c.frameNetwork, c.frameState, c.frameSkip.data(), c.frameOutput.data());
            vocodeFrame(&c.vocoder, c.frameOutput.data(), model->config.harmonicWidth, 700, cond.data(), &history, -300.0f, 0.05f,
                        1e-4f, periodic.data(), noise.data(), nullptr);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    for (u32 t = 0; t < c.vocoder.frameLength; ++t)
        ASSERT_TRUE(std::isfinite(periodic[t]) && std::isfinite(noise[t])) << t;
    for (i32 b = 0; b < model->synthesisFeatures[0].bandCount; ++b)
        ASSERT_TRUE(std::isfinite(cond[std::size_t(b)])) << b;
}

TEST(SynthesisCore, DestroyIsSafeTwiceAndOnAnEmptyCore)
{
    const auto model = createModel(writer::voiceModelPreset(writer::ModelSize::tiny, 2));
    Core a;
    initSynthesisCore(a.core.get(), synthesisCoreSetupOf(*model, false), &a.arena, model->fft);
    // The second destroy must do nothing harmful, and the first leaves the harmonic buffer pointer
    // cleared.
    destroySynthesisCore(a.core.get());
    destroySynthesisCore(a.core.get());
    EXPECT_EQ(a.core->vocoder.harmonicAmp, nullptr);
    Core empty;
    destroySynthesisCore(empty.core.get());
    // The model's setups still work after the core let them go.
    FftContext probe;
    // The model's setups are shared directly. A 512-point real FFT that still succeeds shows that
    // destroying the cores left those setups usable.
    shareFftSetups(&probe, model->fft.setups);
    EXPECT_TRUE(realFft(probe.setups, &probe.scratch, 512, 0));
}

} // namespace
