// The latency the processor reports is the delay a listener measures. A
// level bump goes through the whole processor (real engine, a model whose
// loudness follows the input's band energies) and through the engine alone
// at its own rate. Each output is compared with the same run without the
// bump, so only the bump's own effect is weighed; the engine's answer to it
// leans late by the model's feedback, the same in both, so the processor's
// bump must lie exactly one reported latency minus the engine's own delay
// behind the engine-alone bump: at host rates below, at and above the
// engine's, and for any block size.

#include "processor_test_support.h"

#include "energy_following_models.h"
#include "kestrane_converter.h"
#include "resampler/kaiser_design.h"

#include <cmath>
#include <random>

namespace {

const double bumpCentreSeconds = 0.4;
const double bumpWidthSeconds = 0.015;
const double lengthSeconds = 0.8;

// A steady chord, with or without a Gaussian bump of level at the centre.
std::vector<float> chordInput(double rate, int latency, bool bump)
{
    std::vector<float> x(std::size_t(lengthSeconds * rate) + std::size_t(latency));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        const double d = (t - bumpCentreSeconds) / bumpWidthSeconds;
        const double level = 0.02 + (bump ? 0.6 * std::exp(-0.5 * d * d) : 0.0);
        const double chord = (std::sin(2.0 * M_PI * 310.0 * t) + std::sin(2.0 * M_PI * 1130.0 * t)
                              + std::sin(2.0 * M_PI * 2570.0 * t)) / 3.0;
        x[i] = float(level * chord);
    }
    return x;
}

// The bump's output centre after its input centre, in samples at rate:
// the centre of the energy the bump adds, looked for around `expected`.
double bumpDelay(const std::vector<float>& with, const std::vector<float>& without, double rate, int expected)
{
    const double at = bumpCentreSeconds * rate + expected;
    const double reach = 6.0 * bumpWidthSeconds * rate;
    double sum = 0.0, moment = 0.0;
    for (auto i = std::size_t(at - reach); i < std::size_t(at + reach); ++i) {
        const double added = double(with[i]) * with[i] - double(without[i]) * without[i];
        sum += added;
        moment += added * double(i);
    }
    return moment / sum - bumpCentreSeconds * rate;
}

class LatencyTruth : public ProcessorTest {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        const kestrane::test::LatencyCase model{"FeaturePath", 512, 0, 2, {1, 2}, {1, 2}, false, false, false, false};
        voice = kestrane::test::voiceModelBytes(kestrane::test::energyModel(model));
        analysis = kestrane::test::analysisModelBytes(kestrane::test::steadyEstimator(512));
        installBank("LATENCY", withTrailer(voice), withTrailer(analysis));
    }

    // The engine alone, fed as the processor feeds it.
    std::vector<float> engineAlone(const std::vector<float>& input)
    {
        ConversionVoiceModel* model = Func_47a12a73(voice.data(), std::int32_t(voice.size()));
        SharedAnalysisModel* estimator = Func_4e22ccf5(analysis.data(), std::int32_t(analysis.size()));
        const ConverterConfig config{60.0f, 800.0f, estimator};
        VoiceConverter* converter = Func_b3549a42(model, &config);
        EXPECT_NE(converter, nullptr);
        std::vector<float> out(input.size());
        kestrane::ConverterState* state = kestrane::converterStateOf(converter);
        for (std::size_t i = 0; i < input.size(); ++i) {
            float a = 0.0f, b = 0.0f;
            ConverterSampleInfo sample{};
            kestrane::convertSample(state, 0, 1, -1, 1, &sample, input[i], 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f,
                                    1800.0f, &a, &b);
            out[i] = a + b;
        }
        Func_dfd72123(converter);
        Func_a1214ffe(estimator);
        Func_2c6cd280(model);
        return out;
    }

    // How far the engine's bump leans beyond its reported delay, in seconds.
    double engineLean()
    {
        auto probe = std::make_unique<KestraneAudioProcessor>();
        const double rate = KestraneAudioProcessorTestAccess::engineSampleRate(*probe);
        const int latency = int(KestraneAudioProcessorTestAccess::engineLatency(*probe));
        const double delay = bumpDelay(engineAlone(chordInput(rate, latency, true)),
                                       engineAlone(chordInput(rate, latency, false)), rate, latency);
        return (delay - latency) / rate;
    }

    std::vector<std::uint8_t> voice;
    std::vector<std::uint8_t> analysis;
};

TEST_F(LatencyTruth, BumpLandsAtTheReportedLatency)
{
    const double lean = engineLean();
    const double rates[] = {32000.0, 44100.0, 48000.0, 96000.0};
    const int blocks[] = {1, 64, 441, 512, 0}; // 0: random sizes up to 512
    for (const double rate : rates) {
        for (const int block : blocks) {
            std::vector<float> outputs[2];
            int latency = 0;
            for (const bool bump : {true, false}) {
                auto processor = std::make_unique<KestraneAudioProcessor>();
                ASSERT_TRUE(KestraneAudioProcessorTestAccess::voiceLoaded(*processor));
                prepare(*processor, rate, block == 0 ? 512 : block);
                latency = processor->getLatencySamples();
                std::mt19937 random(unsigned(rate) + unsigned(block));
                const auto sizes = [&](int) { return block == 0 ? int(random() % 512) + 1 : block; };
                outputs[bump ? 0 : 1] = render(*processor, chordInput(rate, latency, bump), sizes)[0];
            }
            const double measured = bumpDelay(outputs[0], outputs[1], rate, latency) - lean * rate;
            EXPECT_NEAR(measured, double(latency), 1.0) << "host " << rate << " Hz, blocks " << block;
        }
    }
}

// A host that prepares again after playing (another block size) keeps the
// report true: both converters start afresh from the same point of the
// engine's input.
TEST_F(LatencyTruth, AnotherPrepareAfterPlayingKeepsTheReportTrue)
{
    const double lean = engineLean();
    const double rate = 44100.0;
    std::vector<float> outputs[2];
    int latency = 0;
    for (const bool bump : {true, false}) {
        auto processor = std::make_unique<KestraneAudioProcessor>();
        prepare(*processor, rate, 512);
        render(*processor, chordInput(rate, 0, false), 441);
        prepare(*processor, rate, 256);
        latency = processor->getLatencySamples();
        outputs[bump ? 0 : 1] = render(*processor, chordInput(rate, latency, bump), 256)[0];
    }
    EXPECT_NEAR(bumpDelay(outputs[0], outputs[1], rate, latency) - lean * rate, double(latency), 1.0);
}

// At a host running at the engine's rate the output converter is bypassed
// and the report is the converter's delay, the input converter's and four
// samples of look-back.
TEST_F(LatencyTruth, AtTheEngineRateTheReportHasNoOutputTerm)
{
    auto processor = std::make_unique<KestraneAudioProcessor>();
    prepare(*processor, 32000.0, 256);
    const auto& output = KestraneAudioProcessorTestAccess::outputResampler(*processor);
    EXPECT_TRUE(output.passThrough);
    const std::uint32_t taps = std::uint32_t(Ferro::designKaiserLowpass(32000, {16000.0f, 40.0f, 3200.0f}).size());
    EXPECT_EQ(KestraneAudioProcessorTestAccess::inputResampler(*processor).tapCount(), taps);
    const double engine = double(KestraneAudioProcessorTestAccess::engineLatency(*processor)) / 32000.0;
    const double input = double((taps >> 1) + 3) / (8.0 * 32000.0);
    EXPECT_EQ(processor->getLatencySamples(), int(std::round((engine + input) * 32000.0)) + 4);
}

} // namespace
