#include "convert/voice_converter.h"

#include "core/filterbank.h"
#include "core/kernel_table.h"
#include "core/real_fft.h"
#include "kernel_test_support.h"
#include "kestrane_converter.h"
#include "converter_test_support.h"
#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"
#include "ring_junk.h"
#include "test_support.h"
#include "test_signals/sung_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace kestrane;

namespace {

const ConverterState& stateOf(::VoiceConverter* converter) { return *converterStateOf(converter); }

struct Controls {
    f32 cents = 0.0f;
    u8 relative = 1;
    i32 sourceMode = -1;
    i32 singer = 0;
};

// Converts input[from, to) with the plug-in's settings; out holds out1 + out2.
void convertRange(::VoiceConverter* converter, const std::vector<f32>& input, std::size_t from, std::size_t to, const Controls& c,
                  std::vector<f32>* out, std::vector<ConverterSampleInfo>* infos = nullptr)
{
    ConverterState* state = converterStateOf(converter);
    for (std::size_t i = from; i < to; ++i) {
        f32 a = 0.0f, b = 0.0f;
        ConverterSampleInfo info;
        convertSample(state, c.singer, c.relative, c.sourceMode, 1, &info, input[i], c.cents, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f,
                      1800.0f, &a, &b);
        (*out)[i] = a + b;
        if (infos)
            (*infos)[i] = info;
    }
}

std::vector<f32> convertAll(::VoiceConverter* converter, const std::vector<f32>& input, const Controls& c = {},
                            std::vector<ConverterSampleInfo>* infos = nullptr)
{
    std::vector<f32> out(input.size());
    if (infos)
        infos->resize(input.size());
    convertRange(converter, input, 0, input.size(), c, &out, infos);
    return out;
}

std::vector<f32> tone(std::size_t count, f64 hz, f64 amplitude = 0.3)
{
    std::vector<f32> x(count);
    f64 phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        x[i] = f32(amplitude * std::sin(phase));
        phase += 6.283185307179586 * hz / 32000.0;
    }
    return x;
}

// A singer's worst: a gliding voice, silence, clicks, full scale, and values
// no converter should see (NaN, infinities, huge and subnormal numbers).
std::vector<f32> hostileInput(std::size_t count)
{
    std::vector<f32> x(count);
    f64 phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const f64 t = f64(i) / 32000.0;
        const f64 hz = 110.0 * std::exp2(2.0 * std::fabs(std::sin(t * 0.7)));
        phase += 6.283185307179586 * hz / 32000.0;
        const std::size_t section = (i / 16000) % 6;
        f32 v = f32(0.5 * std::sin(phase) + 0.2 * std::sin(3.0 * phase));
        if (section == 1)
            v = 0.0f;
        else if (section == 3)
            v = (i % 4000 == 0) ? 1.0f : 0.0f;
        else if (section == 5)
            v = v > 0 ? 1.0f : -1.0f;
        x[i] = v;
    }
    const f32 bad[] = {std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity(),
                       -std::numeric_limits<f32>::infinity(), 3.0e38f, -3.0e38f, 1.0e-42f};
    for (std::size_t k = 0; k < std::size(bad); ++k)
        for (std::size_t i = 40000 + k * 7001; i < count; i += 50000)
            x[i] = bad[k];
    return x;
}

bool allFinite(const std::vector<f32>& v)
{
    for (f32 x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

bool sameBits(const std::vector<f32>& a, const std::vector<f32>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(f32)) == 0;
}

class ConverterKernelMode : public testing::TestWithParam<KernelMode> {};

// In every kernel set: converting allocates nothing and yields only finite
// samples whatever the input, and the same models and input give the same
// bits in any converter (two at once, and one made after them).
TEST_P(ConverterKernelMode, RealTimeSafeAndDeterministic)
{
    KESTRANE_REQUIRE_MODE(GetParam());
    const ForcedKernelMode forced(GetParam());
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 1));
    const auto analysis = test::loadAnalysis(writer::analysisModelPreset(writer::ModelSize::tiny, 2));
    test::ConverterHandle first = test::makeConverter(*voice, analysis.get());
    test::ConverterHandle second = test::makeConverter(*voice, analysis.get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    const std::vector<f32> input = hostileInput(10 * 32000);
    std::vector<f32> a(input.size()), b(input.size());
    std::size_t allocations = 0;
    {
        test::AllocationCounter counter;
        // Interleaved in blocks: two converters share the models.
        for (std::size_t at = 0; at < input.size(); at += 1000) {
            const std::size_t end = std::min(input.size(), at + 1000);
            convertRange(first.get(), input, at, end, Controls{}, &a);
            convertRange(second.get(), input, at, end, Controls{}, &b);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(allFinite(a));
    EXPECT_TRUE(sameBits(a, b));

    first.reset();
    test::ConverterHandle third = test::makeConverter(*voice, analysis.get());
    EXPECT_TRUE(sameBits(convertAll(third.get(), input), a));
}

INSTANTIATE_TEST_SUITE_P(Modes, ConverterKernelMode, testing::ValuesIn(test::allKernelModes()),
                         [](const testing::TestParamInfo<KernelMode>& info) { return std::string(test::modeName(info.param)); });

// Minutes of singing on the event tracker and on the estimator: no heap
// allocation at all on the audio path.
TEST(VoiceConverter, MinutesOfAudioWithoutAllocating)
{
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 5));
    const auto analysis = test::loadAnalysis(writer::analysisModelPreset(writer::ModelSize::tiny, 6));
    test::ConverterHandle neural = test::makeConverter(*voice, analysis.get());
    test::ConverterHandle tracked = test::makeConverter(*voice, nullptr);
    ASSERT_NE(neural, nullptr);
    ASSERT_NE(tracked, nullptr);
    const std::vector<f32> input = hostileInput(60 * 32000);
    std::vector<f32> out(input.size());
    test::AllocationCounter counter;
    convertRange(neural.get(), input, 0, input.size(), Controls{}, &out);
    const bool neuralFinite = allFinite(out);
    convertRange(tracked.get(), input, 0, input.size(), Controls{700.0f, 1, 1, 0}, &out);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(neuralFinite);
    EXPECT_TRUE(allFinite(out));
}

// An estimator with a constant answer: the tracked f0 is exactly its f0, the
// relative target that f0 shifted, the absolute target 440 Hz shifted.
TEST(VoiceConverter, PitchPathsFollowTheEstimate)
{
    writer::AnalysisModelParts estimator = writer::analysisModelPreset(writer::ModelSize::tiny, 2);
    writer::setConstantEstimator(estimator, -0.25f, 8.0f);
    const f32 low = estimator.pitchLowCents, high = estimator.pitchHighCents;
    const f32 f0 = 440.0f * std::exp2(((-0.25f + 1.0f) * ((high - low) * 0.5f) + low) / 1200.0f);
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 1));
    const auto analysis = test::loadAnalysis(estimator);
    const std::vector<f32> input = tone(16000, 200.0);

    struct Case {
        Controls controls;
        f32 inputF0;
        f32 targetF0;
    };
    const Case cases[] = {
        {{700.0f, 1, -1, 0}, f0, f0 * std::exp2(700.0f / 1200.0f)},
        {{-1200.0f, 1, 1, 0}, f0, f0 * std::exp2(-1200.0f / 1200.0f)},
        {{300.0f, 0, -1, 0}, f0, 440.0f * std::exp2(300.0f / 1200.0f)},
        // Unvoiced throughout: nothing tracked, the target holds the start's 220 Hz.
        {{0.0f, 1, 0, 0}, 0.0f, 220.0f},
    };
    for (const Case& c : cases) {
        test::ConverterHandle converter = test::makeConverter(*voice, analysis.get());
        ASSERT_NE(converter, nullptr);
        std::vector<ConverterSampleInfo> infos;
        convertAll(converter.get(), input, c.controls, &infos);
        const ConverterSampleInfo& last = infos.back();
        EXPECT_EQ(last.inputF0, c.inputF0);
        EXPECT_EQ(last.targetF0, c.targetF0);
        EXPECT_TRUE(std::isfinite(last.level) && last.level >= -1.0f && last.level <= 1.0f);
    }
}

// A change of the pitch control reaches the synthesis E1 samples after it
// (the target is written that far ahead of the frames) and is reported with
// the frame's output, the synthesis delay and one hop later.
TEST(VoiceConverter, PitchStepReachesTheOutputAtItsDelay)
{
    writer::AnalysisModelParts estimator = writer::analysisModelPreset(writer::ModelSize::tiny, 2);
    writer::setConstantEstimator(estimator, 0.0f, 8.0f);
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 1));
    const auto analysis = test::loadAnalysis(estimator);
    test::ConverterHandle converter = test::makeConverter(*voice, analysis.get());
    const ConverterState& s = stateOf(converter.get());
    const std::vector<f32> input = tone(40000, 200.0);
    const std::size_t step = 20000 + 37;
    std::vector<f32> out(input.size());
    std::vector<ConverterSampleInfo> infos(input.size());
    convertRange(converter.get(), input, 0, step, Controls{0.0f, 1, -1, 0}, &out, &infos);
    convertRange(converter.get(), input, step, input.size(), Controls{1200.0f, 1, -1, 0}, &out, &infos);

    const u32 H = s.hop;
    const std::size_t firstHop = (step + s.pitchPathDelay + H - 1) / H * H;
    const std::size_t expected = firstHop + std::size_t(s.synthesisDelay + 1) * H;
    std::size_t changed = step;
    while (changed < infos.size() && infos[changed].targetF0 == infos[step].targetF0)
        ++changed;
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(infos[changed].targetF0, infos[step].targetF0 * 2.0f);
}

// A new converter's pitch records hold no f0 (held 0) until estimates reach
// them, and its first estimate bends the records of the hop before it into a
// line from that 0 up to its f0. The frame whose record lies on that line
// sings at a fraction of the estimate with its harmonics nearly in phase:
// the start-up output peaks several times above the steady voice, on silence
// too. All of it comes out before the converter's latency, where the output
// converts no input sample yet. The same models with records that hold the
// estimate from the start have no such peak: the line is the whole cause.
TEST(VoiceConverter, StartUpPeakBeforeTheLatencyComesFromTheFirstEstimatesLine)
{
    writer::AnalysisModelParts estimator = writer::analysisModelPreset(writer::ModelSize::tiny, 2);
    writer::setConstantEstimator(estimator, -0.2f, 8.0f);
    const auto analysis = test::loadAnalysis(estimator);
    for (u32 seed = 1; seed <= 3; ++seed) {
        const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, seed));
        // The estimate, as the steady output reports it.
        std::vector<ConverterSampleInfo> probe;
        convertAll(test::makeConverter(*voice, analysis.get()).get(), std::vector<f32>(16000, 0.0f), Controls{}, &probe);
        const f32 f0 = probe.back().inputF0;
        ASSERT_GT(f0, 50.0f);
        for (const bool heldFromTheStart : {false, true}) {
            test::ConverterHandle converter = test::makeConverter(*voice, analysis.get());
            ASSERT_NE(converter, nullptr);
            const auto latency = std::size_t(Func_87a2cfb3(converter.get()));
            const std::vector<f32> silence(latency + 16000, 0.0f);
            if (heldFromTheStart)
                for (PitchRecord& r : converterStateOf(converter.get())->pitchRing)
                    r.held = f0;
            std::vector<ConverterSampleInfo> infos;
            const std::vector<f32> out = convertAll(converter.get(), silence, Controls{}, &infos);
            const auto peak = [&out](std::size_t from, std::size_t to) {
                f32 m = 0.0f;
                for (std::size_t i = from; i < to; ++i)
                    m = std::max(m, std::abs(out[i]));
                return m;
            };
            const f32 steady = peak(latency + 8000, out.size());
            ASSERT_GT(steady, 0.0f) << seed;
            f32 lowestTarget = f0;
            for (std::size_t i = 0; i < latency; ++i)
                lowestTarget = std::min(lowestTarget, infos[i].targetF0);
            // From the latency on the voice is steady in either case.
            EXPECT_LE(peak(latency, latency + 8000), 1.1f * steady) << seed;
            if (heldFromTheStart) {
                EXPECT_LE(peak(0, latency), 1.1f * steady) << seed;
                EXPECT_EQ(lowestTarget, f0) << seed;
            } else {
                EXPECT_GT(peak(0, latency), 2.5f * steady) << seed;
                EXPECT_GT(lowestTarget, 0.0f) << seed;
                EXPECT_LT(lowestTarget, 0.5f * f0) << seed;
            }
        }
    }
}

// Without an analysis model the converter follows the singer with its event
// tracker: a tone is tracked, and a step of the tone's pitch comes out about
// one latency later.
TEST(VoiceConverter, WithoutAnAnalysisModelTheEventTrackerFollowsThePitch)
{
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 1));
    test::ConverterHandle converter = test::makeConverter(*voice, nullptr);
    ASSERT_NE(converter, nullptr);
    const ConverterState& s = stateOf(converter.get());
    ASSERT_NE(s.eventTracker, nullptr);
    EXPECT_EQ(s.pitchAnalysisDelay, pitchEventTrackerDelay(*s.eventTracker));
    const i32 latency = Func_87a2cfb3(converter.get());

    const std::size_t step = 32000;
    std::vector<f32> input = tone(step, 220.0);
    const std::vector<f32> upper = tone(32000, 330.0);
    input.insert(input.end(), upper.begin(), upper.end());
    std::vector<ConverterSampleInfo> infos;
    convertAll(converter.get(), input, Controls{}, &infos);
    EXPECT_NEAR(infos[step - 1].inputF0, 220.0f, 4.0f);
    EXPECT_NEAR(infos.back().inputF0, 330.0f, 6.0f);
    std::size_t crossed = step;
    while (crossed < infos.size() && infos[crossed].inputF0 < 275.0f)
        ++crossed;
    EXPECT_NEAR(f64(crossed), f64(step) + latency, 3.0 * s.hop);
}

// The latency itself is measured by the click tests (converter_latency_test).
TEST(VoiceConverter, ReferenceModelConvertsEverySingerWithoutAllocating)
{
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::reference, 1));
    const auto analysis = test::loadAnalysis(writer::analysisModelPreset(writer::ModelSize::reference, 2));
    test::ConverterHandle converter = test::makeConverter(*voice, analysis.get());
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(Func_67a90e12(converter.get()), Func_87a2cfb3(converter.get()) + 160);
    // Four singers: every one converts (an index beyond them reads the last),
    // and the phase-shaping vocoder of this model allocates nothing either.
    const std::vector<f32> input = tone(4000, 180.0);
    std::vector<f32> out(input.size());
    for (i32 singer : {0, 3, 9}) {
        test::AllocationCounter counter;
        convertRange(converter.get(), input, 0, input.size(), Controls{0.0f, 1, -1, singer}, &out);
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_TRUE(allFinite(out));
    }
}

// A frame renders the harmonic rows of a frame length around its sample,
// which the context network's delay puts that many hops further back: the
// history must still hold them when the newest row is written.
TEST(VoiceConverter, HarmonicHistoryHoldsEveryRowAFrameReads)
{
    writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 1);
    writer::addContextNetwork(parts, 4);
    const auto voice = test::loadVoice(parts);
    test::ConverterHandle converter = test::makeConverter(*voice, nullptr);
    ASSERT_NE(converter, nullptr);
    const ConverterState& s = stateOf(converter.get());
    const u32 contextFrames = contextDelay(s.core);
    ASSERT_GT(contextFrames, 0u);
    const u32 frameLength = u32(s.frameA.size());
    EXPECT_GE(s.pitchPathDelay, frameLength / 2);
    EXPECT_GE(s.harmonics.rows.slots, frameLength / 2 + contextFrames * s.hop + s.pitchPathDelay + 1);
}

// Overwrites every slot the converter has not written yet and no read of a
// later hop reaches back to: the harmonic rows from the history's head up to
// the oldest row a frame reads (half a frame and the context network's delay
// behind its sample, which is E1 behind the head), the pitch records from the
// one the next estimate goes to (half the ring: the test models' delays are
// far shorter), the output samples from the first one the next hop
// overlap-adds.
void junkAhead(ConverterState* s)
{
    const u32 reach = s->pitchPathDelay + u32(s->frameA.size()) / 2 + contextDelay(s->core) * s->hop;
    test::junkRowsAhead(s->harmonics, s->harmonics.rows.slots - reach);
    test::junkSlotsAhead(s->pitchRing, s->sampleCounter - s->pitchAnalysisDelay, pitchRingSize / 2, [](u32 slot) {
        const f32 v = test::junkValue(slot, 2) * 400.0f;
        return PitchRecord{v, v, v};
    });
    for (std::vector<f32>* ring : {&s->outRing1, &s->outRing2})
        test::junkSlotsAhead(*ring, s->sampleCounter - s->hop, 4096, [](u32 slot) { return test::junkValue(slot, 1); });
}

// A hop reads only harmonic rows, pitch records and output samples at or
// behind the converter's write heads: junk written ahead of them before every
// hop leaves the output bit for bit as it was, with the neural estimator and
// with the event tracker, behind a context network too. A row holds the
// harmonics below half the rate at its own pitch; where a frame at a lower
// pitch reads more of them, the row's further entries keep what the slot held
// one ring length before, which junk would change. So the pitch is steady (a
// tone, an estimator that reports its pitch) and the junk starts once the
// rows of the first estimate's glide from 0 Hz have left the history.
TEST(VoiceConverter, NothingAheadOfTheWriteHeadsIsRead)
{
    writer::VoiceModelParts withContext = writer::voiceModelPreset(writer::ModelSize::tiny, 1);
    writer::addContextNetwork(withContext, 4);
    writer::AnalysisModelParts steady = writer::analysisModelPreset(writer::ModelSize::tiny, 2);
    writer::setConstantEstimator(steady, -0.2f, 4.0f); // 220 Hz, voiced
    const auto analysis = test::loadAnalysis(steady);
    const std::vector<f32> input = tone(32000, 220.0);
    for (const writer::VoiceModelParts& parts : {writer::voiceModelPreset(writer::ModelSize::tiny, 1), withContext}) {
        const auto voice = test::loadVoice(parts);
        for (const kestrane::SharedAnalysisModel* estimator : {analysis.get(), static_cast<kestrane::SharedAnalysisModel*>(nullptr)}) {
            const char* what = estimator ? "estimator" : "tracker";
            test::ConverterHandle a = test::makeConverter(*voice, estimator);
            test::ConverterHandle b = test::makeConverter(*voice, estimator);
            ASSERT_TRUE(a && b);
            ConverterState* junked = converterStateOf(b.get());
            ASSERT_LT(junked->alignedDelay + junked->gapFillLength, pitchRingSize / 2);
            std::vector<f32> x(input.size()), y(input.size());
            for (std::size_t i = 0; i < input.size(); ++i) {
                if (junked->hopPhase == 0 && i >= input.size() / 4)
                    junkAhead(junked);
                convertRange(a.get(), input, i, i + 1, {}, &x);
                convertRange(b.get(), input, i, i + 1, {}, &y);
            }
            EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(f32))) << what << (parts.secondSynthesisNetwork ? " context" : "");
            EXPECT_GT(*std::max_element(x.begin(), x.end()), 1e-4f) << what;
        }
    }
}

// With hops under 128 samples, four hops back is not far enough for the
// 1024-point analysis of the converted signal: its window must still end at
// samples already produced.
TEST(VoiceConverter, ShortHopsAnalyseOnlyProducedOutput)
{
    writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 1);
    parts.config.hopSize = 64;
    parts.analysisFeatures.hopSize = 64;
    std::vector<FeatureConfig> features = parts.synthesisFeatures;
    FeatureConfig second = features[0];
    second.fftLength = second.windowLength = 1024;
    features.push_back(second);
    for (FeatureConfig& f : features)
        f.hopSize = 64;
    writer::setSynthesisFeatures(parts, std::move(features), 3);
    const auto voice = test::loadVoice(parts);
    test::ConverterHandle converter = test::makeConverter(*voice, nullptr);
    ASSERT_NE(converter, nullptr);
    const ConverterState& s = stateOf(converter.get());
    // The window [n - lookBack, n - lookBack + 1024) ends at the hop's newest
    // output sample n - 1 at the latest, and at least four hops back.
    EXPECT_GE(s.outputFeatures.lookBack, outputFeatureFftLength);
    EXPECT_GE(s.outputFeatures.lookBack, 4 * s.hop + outputFeatureFftLength / 2);
    EXPECT_TRUE(allFinite(convertAll(converter.get(), tone(6000, 300.0))));
}

// Synthesis feature entries after the second fill their feedback blocks
// with the second entry's filterbank on the same 1024-point spectrum; their
// own analysis (here 512 points, other edges, fewer bands) is not used, only
// their band counts, which place the blocks. A block may run into the next,
// which then overwrites it, but never past the feedback vector.
TEST(VoiceConverter, LaterSynthesisFeatureEntriesUseTheSecondEntrysAnalysis)
{
    auto partsWith = [](const std::vector<i32>& order) {
        writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 1);
        FeatureConfig second = parts.synthesisFeatures[0];
        second.fftLength = second.windowLength = 1024;
        FeatureConfig narrow = parts.synthesisFeatures[0];
        narrow.bandCount = 8;
        narrow.highHz = 6000.0f;
        FeatureConfig other = second;
        other.highHz = 8000.0f;
        const FeatureConfig later[] = {narrow, other};
        std::vector<FeatureConfig> features = parts.synthesisFeatures;
        features.push_back(second);
        for (i32 k : order)
            features.push_back(later[k]);
        writer::setSynthesisFeatures(parts, std::move(features), 3);
        return parts;
    };

    // Entries: 16 bands (own), 16 (the analysis), 8 at 32, 16 at 40.
    const auto voice = test::loadVoice(partsWith({0, 1}));
    ASSERT_NE(voice, nullptr);
    test::ConverterHandle converter = test::makeConverter(*voice, nullptr);
    ASSERT_NE(converter, nullptr);
    EXPECT_TRUE(allFinite(convertAll(converter.get(), tone(4000, 300.0))));
    const std::vector<f32>& c = stateOf(converter.get()).conditioning;
    ASSERT_EQ(c.size(), 56u);
    for (std::size_t b = 0; b < 16; ++b) {
        EXPECT_EQ(c[40 + b], c[16 + b]) << b;
        if (b < 8) {
            EXPECT_EQ(c[32 + b], c[16 + b]) << b;
        }
    }
    EXPECT_NE(c[16], c[0]);

    // The blocks, bit for bit: each sample of the converted signal times its
    // Hann weight, divided by half the window's sum, through the 1024-point
    // transform and the second entry's filterbank (hop n = 3840 ran last).
    const ConverterState& st = stateOf(converter.get());
    FftContext fft;
    initFftContext(&fft, 1024, 1024);
    std::vector<f32> w(1024);
    f32 sum = 0.0f;
    for (u32 m = 0; m < 1024; ++m) {
        w[m] = 0.5f - 0.5f * std::cos(f32(6.283185307179586) * f32(m) / 1024.0f);
        sum += w[m];
    }
    const u32 start = 3840u - st.outputFeatures.lookBack, mask = u32(st.outRing1.size()) - 1u;
    f32* d = fft.scratch.scratch;
    for (u32 m = 0; m < 1024; ++m)
        d[m] = ((st.outRing1[(start + m) & mask] + st.outRing2[(start + m) & mask]) * w[m]) / (sum * 0.5f);
    ASSERT_TRUE(realFft(fft.setups, &fft.scratch, 1024, 0));
    std::vector<f32> magnitudes(513);
    for (u32 k = 0; k <= 512; ++k)
        magnitudes[k] = std::hypot(d[2 * k], d[2 * k + 1]);
    Filterbank bank;
    designFilterbankEdges(&bank, &voice->synthesisFeatures[1]);
    std::vector<f32> expected(16);
    filterbankLogEnergies(&bank, magnitudes.data(), expected.data(), false);
    for (std::size_t b = 0; b < 16; ++b)
        EXPECT_EQ(c[16 + b], expected[b]) << b;

    // The 8-band entry last: the analysis's 16 bands would end 8 past the
    // vector. The model loads; the converter refuses it.
    const test::VoiceModelHandle overrun = test::createVoiceModel(test::voiceModelBytes(partsWith({1, 0})));
    ASSERT_NE(overrun, nullptr);
    const ConverterConfig converterConfig{60.0f, 800.0f, nullptr};
    EXPECT_EQ(Func_b3549a42(overrun.get(), &converterConfig), nullptr);
}

// An encoder or estimator whose input is wider than its features loads; the
// inputs beyond the features stay zero.
TEST(VoiceConverter, NetworksWiderThanTheirFeaturesReadZerosBeyondThem)
{
    writer::VoiceModelParts voiceParts = writer::voiceModelPreset(writer::ModelSize::tiny, 1);
    writer::NetworkShape encoder = voiceParts.encoder.shape;
    const i32 encoderFeatures = encoder.inputWidths[0];
    encoder.inputWidths = {encoderFeatures + 5};
    voiceParts.encoder = writer::randomNetworkWeights(encoder, 5);
    writer::AnalysisModelParts analysisParts = writer::analysisModelPreset(writer::ModelSize::tiny, 2);
    writer::NetworkShape estimator = analysisParts.estimator.shape;
    const i32 estimatorFeatures = estimator.inputWidths[0];
    estimator.inputWidths = {estimatorFeatures + 4};
    analysisParts.estimator = writer::randomNetworkWeights(estimator, 6);

    const auto voice = test::loadVoice(voiceParts);
    const auto analysis = test::loadAnalysis(analysisParts);
    ASSERT_NE(voice, nullptr);
    ASSERT_NE(analysis, nullptr);
    test::ConverterHandle converter = test::makeConverter(*voice, analysis.get());
    ASSERT_NE(converter, nullptr);
    EXPECT_TRUE(allFinite(convertAll(converter.get(), tone(3000, 220.0))));
    const ConverterState& s = stateOf(converter.get());
    ASSERT_EQ(s.encoderInput.size(), std::size_t(encoderFeatures + 5));
    ASSERT_EQ(s.pitchEstimator.input.size(), std::size_t(estimatorFeatures + 4));
    EXPECT_NE(s.encoderInput[0], 0.0f);
    for (std::size_t i = std::size_t(encoderFeatures); i < s.encoderInput.size(); ++i)
        EXPECT_EQ(s.encoderInput[i], 0.0f) << i;
    for (std::size_t i = std::size_t(estimatorFeatures); i < s.pitchEstimator.input.size(); ++i)
        EXPECT_EQ(s.pitchEstimator.input[i], 0.0f) << i;
}

// Models outlive converters; a converter may go while another converts on
// the same models, and the models serve new converters afterwards.
TEST(VoiceConverter, DestroyOrderLeavesModelsUsable)
{
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 1));
    const auto analysis = test::loadAnalysis(writer::analysisModelPreset(writer::ModelSize::tiny, 2));
    const std::vector<f32> input = tone(8000, 250.0);
    test::ConverterHandle reference = test::makeConverter(*voice, analysis.get());
    const std::vector<f32> expected = convertAll(reference.get(), input);
    reference.reset();

    test::ConverterHandle a = test::makeConverter(*voice, analysis.get());
    test::ConverterHandle b = test::makeConverter(*voice, analysis.get());
    std::vector<f32> outB(input.size());
    convertRange(b.get(), input, 0, 4000, Controls{}, &outB);
    a.reset();
    convertRange(b.get(), input, 4000, input.size(), Controls{}, &outB);
    EXPECT_TRUE(sameBits(outB, expected));
    Func_dfd72123(nullptr);
}

TEST(VoiceConverter, CreationRefusesWhatItCannotServe)
{
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 1));
    const ConverterConfig config{60.0f, 800.0f, nullptr};
    EXPECT_EQ(Func_b3549a42(nullptr, &config), nullptr);
    EXPECT_EQ(Func_b3549a42(reinterpret_cast<const ::ConversionVoiceModel*>(voice.get()), nullptr), nullptr);
    // The event tracker runs at its table's rates and needs a usable range.
    const ConverterConfig inverted{800.0f, 60.0f, nullptr};
    EXPECT_EQ(Func_b3549a42(reinterpret_cast<const ::ConversionVoiceModel*>(voice.get()), &inverted), nullptr);
    writer::VoiceModelParts odd = writer::voiceModelPreset(writer::ModelSize::tiny, 1);
    odd.config.sampleRate = 30000.0f;
    odd.analysisFeatures.sampleRate = 30000.0f;
    for (FeatureConfig& f : odd.synthesisFeatures)
        f.sampleRate = 30000.0f;
    const auto oddVoice = test::loadVoice(odd);
    EXPECT_EQ(Func_b3549a42(reinterpret_cast<const ::ConversionVoiceModel*>(oddVoice.get()), &config), nullptr);
    // With an estimator any rate serves.
    const auto analysis = test::loadAnalysis(writer::analysisModelPreset(writer::ModelSize::tiny, 2));
    test::ConverterHandle withEstimator = test::makeConverter(*oddVoice, analysis.get());
    EXPECT_NE(withEstimator, nullptr);
}

TEST(AnalysisWindow, SplitAndShapeRules)
{
    // Periodic Hann of 1024 summing to 2.
    const std::vector<f32> hann = makeAnalysisWindow(1024, -1, 1, false);
    f32 sum = 0.0f;
    for (f32 v : hann)
        sum += v;
    EXPECT_NEAR(sum, 2.0f, 1e-5f);
    EXPECT_EQ(hann[0], 0.0f);
    EXPECT_NEAR(hann[512], 1.0f / 256.0f, 1e-9f);
    // Split: rises over N - K samples, peaks there, falls over K.
    const std::vector<f32> split = makeAnalysisWindow(1024, 256, 1, false);
    EXPECT_EQ(std::max_element(split.begin(), split.end()) - split.begin(), 768);
    // Shape rule at K = N / 2 takes the table row (Blackman here), not the split.
    const std::vector<f32> table = makeAnalysisWindow(8, 4, 2, true);
    EXPECT_NEAR(table[0], (0.42f - 0.5f + 0.08f) / (0.5f * 8.0f * 0.42f), 1e-6f);
    EXPECT_THROW(makeAnalysisWindow(512, 513, 1, false), std::runtime_error);
    EXPECT_THROW(makeAnalysisWindow(0, -1, 1, false), std::runtime_error);
}

TEST(AnalysisWindow, AWeightingRows)
{
    const f32* T = aWeightingTable();
    EXPECT_FLOAT_EQ(T[0], -73.7f);
    EXPECT_NEAR(T[1], -39.6038f, 1e-3f);
    EXPECT_NEAR(T[2], -26.3538f, 1e-3f);
    const std::pair<int, f32> rows[] = {{4, -16.1f}, {8, -8.6f}, {16, -3.2f}, {32, 0.0f}, {64, 1.2f}, {80, 1.3f},
                                        {128, 1.0f}, {160, 0.5f}, {256, -1.1f}, {320, -2.5f}, {400, -4.3f}, {512, -6.6f}};
    for (const auto& [i, db] : rows)
        EXPECT_NEAR(T[i], db, 1e-4f) << i;
}

} // namespace
