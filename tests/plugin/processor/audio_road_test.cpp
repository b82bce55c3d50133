// The audio road with the demo voice: the pitch it sings, allocation-free
// blocks, the crossfades, the meters and clip flags, the dry path, and each
// instance's filters designed for its own rates.

#include "processor_test_support.h"

#include "plugin/processor/parameter_table.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace {

std::vector<float> tone(double rate, double hz, double seconds, float amplitude = 0.3f)
{
    std::vector<float> x(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * float(std::sin(2.0 * M_PI * hz * double(i) / rate));
    return x;
}

// The fundamental frequency of a steady periodic stretch, found without the
// plug-in's code: the first dip of the cumulative-mean-normalised difference
// function below 0.15, refined by a parabola through its neighbours.
double fundamentalHz(const std::vector<float>& x, std::size_t from, std::size_t count, double rate)
{
    const std::size_t maxLag = std::size_t(rate / 50.0);
    std::vector<double> d(maxLag + 2, 0.0);
    for (std::size_t lag = 1; lag <= maxLag + 1; ++lag)
        for (std::size_t i = from; i < from + count; ++i) {
            const double diff = double(x[i]) - double(x[i + lag]);
            d[lag] += diff * diff;
        }
    double running = 0.0;
    std::vector<double> normalised(d.size(), 1.0);
    for (std::size_t lag = 1; lag < d.size(); ++lag) {
        running += d[lag];
        normalised[lag] = d[lag] * double(lag) / running;
    }
    for (std::size_t lag = std::size_t(rate / 1000.0); lag <= maxLag; ++lag) {
        if (normalised[lag] < 0.15) {
            while (lag < maxLag && normalised[lag + 1] < normalised[lag])
                ++lag;
            const double a = normalised[lag - 1], b = normalised[lag], c = normalised[lag + 1];
            const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
            return rate / (double(lag) + shift);
        }
    }
    return 0.0;
}

// Runs mono input (a whole number of 480-sample blocks) through both
// channels of a processor prepared for blocks of 480: through
// processBlockBypassed where bypassed(index of the block's first sample)
// holds, through processBlock elsewhere. Returns both output channels.
std::vector<std::vector<float>> renderSwitching(KestraneAudioProcessor& processor, const std::vector<float>& input,
                                                const std::function<bool(std::size_t)>& bypassed)
{
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    std::vector<std::vector<float>> out(2);
    for (std::size_t at = 0; at < input.size(); at += 480) {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input.data() + at, 480);
        if (bypassed(at))
            processor.processBlockBypassed(buffer, midi);
        else
            processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out[std::size_t(ch)].insert(out[std::size_t(ch)].end(), buffer.getReadPointer(ch),
                                        buffer.getReadPointer(ch) + 480);
    }
    return out;
}

class AudioRoad : public ProcessorTest {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        installDemo();
    }
};

// The demo's estimate is 220 Hz whatever it hears; the pitch control moves
// it by semitones, and the host rate must not.
TEST_F(AudioRoad, DemoVoiceSingsTheShiftedPitch)
{
    for (const double rate : {44100.0, 48000.0}) {
        for (const float semitones : {0.0f, 7.0f, -5.0f, 12.0f}) {
            auto processor = std::make_unique<KestraneAudioProcessor>();
            ASSERT_TRUE(KestraneAudioProcessorTestAccess::voiceLoaded(*processor));
            prepare(*processor, rate, 512);
            setParameter(*processor, parameterId::pitchShift, semitones);
            const std::vector<float> out = render(*processor, tone(rate, 180.0, 1.0), 512)[0];
            const double expected = 220.0 * std::exp2(double(semitones) / 12.0);
            const double measured = fundamentalHz(out, std::size_t(0.6 * rate), std::size_t(0.2 * rate), rate);
            EXPECT_NEAR(measured / expected, 1.0, 0.002) << rate << " Hz host, shift " << semitones;
        }
    }
}

// The fade-in of a fresh instance waits one latency (the road's warm-up)
// and then lasts fadeLength samples; a bypass in its middle turns it back
// from where it stood.
TEST_F(AudioRoad, CrossfadesRunAndReverseFromTheirPosition)
{
    auto processor = std::make_unique<KestraneAudioProcessor>();
    prepare(*processor, 48000.0, 100);
    EXPECT_EQ(KestraneAudioProcessorTestAccess::fadeLength(*processor), 279);
    EXPECT_EQ(KestraneAudioProcessorTestAccess::fadePosition(*processor), 1.0f);
    juce::AudioBuffer<float> buffer(2, 100);
    juce::MidiBuffer midi;
    buffer.clear();
    const int latency = processor->getLatencySamples();
    for (int left = latency; left > 0; left -= 100) {
        buffer.setSize(2, std::min(100, left), false, false, true);
        processor->processBlock(buffer, midi);
    }
    EXPECT_EQ(KestraneAudioProcessorTestAccess::fadePosition(*processor), 1.0f);
    buffer.setSize(2, 100, false, false, true);
    processor->processBlock(buffer, midi);
    EXPECT_NEAR(KestraneAudioProcessorTestAccess::fadePosition(*processor), 179.0f / 279.0f, 1e-6f);
    processor->processBlockBypassed(buffer, midi);
    EXPECT_EQ(KestraneAudioProcessorTestAccess::fadePosition(*processor), 1.0f);
    for (int i = 0; i < 3; ++i)
        processor->processBlock(buffer, midi);
    EXPECT_EQ(KestraneAudioProcessorTestAccess::fadePosition(*processor), 0.0f);
    processor->processBlockBypassed(buffer, midi);
    EXPECT_NEAR(KestraneAudioProcessorTestAccess::fadePosition(*processor), 100.0f / 279.0f, 1e-6f);
}

// With "dryWet" at 0 a faded-in block is the input after the input gain,
// one latency late, times the output gain; the meters read the gained input
// (one latency late) and the output, and set the clip flags above 0 dB.
TEST_F(AudioRoad, DryPathGainsMetersAndClipFlags)
{
    auto processor = std::make_unique<KestraneAudioProcessor>();
    prepare(*processor, 44100.0, 256);
    setParameter(*processor, parameterId::dryWet, 0.0f);
    setParameter(*processor, parameterId::inputGain, 6.0f);
    setParameter(*processor, parameterId::outputGain, -12.0f);
    const int latency = processor->getLatencySamples();
    std::vector<float> input = tone(44100.0, 300.0, 0.5, 0.6f);
    const std::vector<std::vector<float>> out = render(*processor, input, 256);
    const float in = juce::Decibels::decibelsToGain(6.0f), outGain = juce::Decibels::decibelsToGain(-12.0f);
    // The mixer glides to a new proportion over 50 ms.
    for (std::size_t i = 4096; i < input.size(); i += 97)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_NEAR(out[std::size_t(ch)][i], input[i - std::size_t(latency)] * in * outGain, 1e-5f) << i;
    EXPECT_NEAR(processor->inputLevelDb.load(), 20.0f * std::log10(0.6f * in), 0.05f);
    EXPECT_TRUE(processor->inputClipped.load());
    EXPECT_NEAR(processor->outputLevelDb.load(), 20.0f * std::log10(0.6f * in * outGain), 0.05f);
    EXPECT_FALSE(processor->outputClipped.load());

    prepare(*processor, 44100.0, 256);
    EXPECT_FALSE(processor->inputClipped.load());
    render(*processor, std::vector<float>(size_t(44100), 0.0f), 256);
    EXPECT_EQ(processor->inputLevelDb.load(), -100.0f);
    EXPECT_EQ(processor->outputLevelDb.load(), -100.0f);
}

// After every start of the road (a fresh instance, a new prepare, a new
// voice) its output carries no converted input until the reported latency
// has passed: before that it holds the converter's start-up (the demo's
// first frames peak at 0.91, four times its steady voice) or the conversion
// of what came before the start. The delayed input plays meanwhile, and the
// converted sound fades in right after. At "dryWet" 0 the output is the
// delayed input from the first sample on, with no trace of the wet path.
TEST_F(AudioRoad, NothingConvertedPlaysBeforeTheLatencyAfterAStart)
{
    enum class Start { freshInstance, newPrepare, newVoice };
    struct Case {
        double rate;
        Start start;
        float dryWet;
        float outputGainDb;
    };
    // At +12 dB the steady voice stays below full scale; the start-up's
    // first frames would not.
    const Case cases[] = {
        {32000.0, Start::freshInstance, 100.0f, 0.0f}, {48000.0, Start::freshInstance, 100.0f, 12.0f},
        {48000.0, Start::newPrepare, 100.0f, 0.0f},    {48000.0, Start::newVoice, 100.0f, 12.0f},
        {32000.0, Start::newVoice, 100.0f, 0.0f},      {48000.0, Start::freshInstance, 0.0f, 0.0f},
        {32000.0, Start::newPrepare, 0.0f, 0.0f},      {48000.0, Start::newVoice, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(int(c.rate)) + " Hz, start " + std::to_string(int(c.start)) + ", dry/wet "
                                  + std::to_string(int(c.dryWet));
        auto processor = std::make_unique<KestraneAudioProcessor>();
        setParameter(*processor, parameterId::outputGain, c.outputGainDb);
        prepare(*processor, c.rate, 64);
        if (c.start != Start::freshInstance) {
            render(*processor, tone(c.rate, 180.0, 0.5), 64);
            if (c.start == Start::newPrepare)
                prepare(*processor, c.rate, 64);
            else
                ASSERT_EQ(processor->loadVoice(std::make_unique<component::Voice>(
                              *processor->getEditorController().lock()->getCurrentVoice())),
                          VoiceLoadResult::Loaded);
        }
        // Set after the start, as an LV2 host's first block sets it.
        setParameter(*processor, parameterId::dryWet, c.dryWet);
        const auto latency = std::size_t(processor->getLatencySamples());
        const auto fade = std::size_t(KestraneAudioProcessorTestAccess::fadeLength(*processor));
        ASSERT_GT(latency, 1000u) << label;
        if (c.dryWet == 0.0f) {
            const std::vector<float> input = tone(c.rate, 300.0, 0.5, 0.5f);
            const std::vector<std::vector<float>> out = render(*processor, input, 64);
            for (std::size_t i = 0; i < input.size(); ++i)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_NEAR(out[std::size_t(ch)][i], i < latency ? 0.0f : input[i - latency], 1e-6f) << label << ", " << i;
            continue;
        }
        const std::vector<float> out = render(*processor, std::vector<float>(std::size_t(c.rate), 0.0f), 64)[0];
        const auto peak = [&out](std::size_t from, std::size_t to) {
            float m = 0.0f;
            for (std::size_t i = from; i < to; ++i)
                m = std::max(m, std::abs(out[i]));
            return m;
        };
        const float steady = peak(out.size() / 2, out.size());
        ASSERT_GT(steady, 0.1f) << label;
        EXPECT_EQ(peak(0, latency), 0.0f) << label;
        EXPECT_LE(peak(latency, out.size()), 1.05f * steady) << label;
        EXPECT_GE(peak(latency + fade, latency + fade + std::size_t(c.rate / 50.0)), 0.9f * steady) << label;
        EXPECT_LT(steady, 1.0f) << label;
        EXPECT_FALSE(processor->outputClipped.load()) << label;
    }
}

// One NaN and one infinity in the input act as silence in both block
// operations: the output equals that of the same input with zeros there,
// bit for bit, so it is finite again one latency later, and the meters read
// the finite audio that follows.
TEST_F(AudioRoad, NonFiniteInputSamplesActAsSilence)
{
    const std::vector<float> clean = tone(48000.0, 200.0, 0.5);
    struct Case {
        const char* name;
        bool bypassed;
    };
    for (const Case c : {Case{"processBlock", false}, Case{"processBlockBypassed", true}}) {
        const auto run = [&](float first, float second, float& inputLevel, float& outputLevel) {
            auto processor = std::make_unique<KestraneAudioProcessor>();
            prepare(*processor, 48000.0, 480);
            setParameter(*processor, parameterId::dryWet, 50.0f);
            // Meters hold while bypassed: measure the finite audio actively.
            std::vector<float> input = clean;
            input[1000] = first;
            input[1700] = second;
            const auto out = renderSwitching(*processor, input,
                                             [&](std::size_t at) { return c.bypassed && at < input.size() - 4800; });
            inputLevel = processor->inputLevelDb.load();
            outputLevel = processor->outputLevelDb.load();
            return out;
        };
        float zeroIn = 0.0f, zeroOut = 0.0f, badIn = 0.0f, badOut = 0.0f;
        const auto expected = run(0.0f, 0.0f, zeroIn, zeroOut);
        const auto out = run(std::nanf(""), std::numeric_limits<float>::infinity(), badIn, badOut);
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < out[0].size(); ++i)
                ASSERT_EQ(out[std::size_t(ch)][i], expected[std::size_t(ch)][i]) << c.name << " channel " << ch << " at " << i;
        EXPECT_EQ(badIn, zeroIn) << c.name;
        EXPECT_EQ(badOut, zeroOut) << c.name;
        EXPECT_GT(badIn, -20.0f) << c.name;
        EXPECT_GT(badOut, -20.0f) << c.name;
    }
}

// One huge finite input sample made infinite by a gain, or two near the
// float range whose difference overflows, never make the output non-finite,
// in either block operation and at any mix; once their neighbourhood (one
// latency and 0.1 s) has passed, the output is that of the input without
// them, bit for bit. Each case runs a 220 Hz tone at 0.1 for 2 s at 48 kHz
// with the huge samples at 1 s; "bypassed" runs processBlockBypassed from
// 0.1 s before them to 0.1 s after.
TEST_F(AudioRoad, HugeInputSamplesLeaveNoTrace)
{
    constexpr std::size_t at = 48000, settle = 4800;
    const float huge = 1.0e38f, largest = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, float>> samples;
        float inputGainDb, outputGainDb, dryWet;
        bool bypassed;
    };
    const Case cases[] = {
        {"input gain +12 dB", {{at, huge}}, 12.0f, 0.0f, 100.0f, false},
        {"input gain +12 dB, dry", {{at, huge}}, 12.0f, 0.0f, 0.0f, false},
        {"input gain +12 dB, bypassed", {{at, huge}}, 12.0f, 0.0f, 50.0f, true},
        {"output gain +12 dB", {{at, huge}}, 0.0f, 12.0f, 0.0f, false},
        {"largest, opposite", {{at, largest}, {at + 2, -largest}}, 0.0f, 0.0f, 50.0f, false},
        {"largest, opposite, bypassed", {{at, largest}, {at + 2, -largest}}, 0.0f, 0.0f, 100.0f, true},
    };
    const std::vector<float> clean = tone(48000.0, 220.0, 2.0, 0.1f);
    for (const Case& c : cases) {
        const auto run = [&c](const std::vector<float>& input) {
            auto processor = std::make_unique<KestraneAudioProcessor>();
            prepare(*processor, 48000.0, 480);
            setParameter(*processor, parameterId::inputGain, c.inputGainDb);
            setParameter(*processor, parameterId::outputGain, c.outputGainDb);
            setParameter(*processor, parameterId::dryWet, c.dryWet);
            const auto out = renderSwitching(*processor, input, [&c](std::size_t block) {
                return c.bypassed && block + settle > at && block < at + settle;
            });
            return std::make_pair(out, std::size_t(processor->getLatencySamples()));
        };
        std::vector<float> input = clean;
        for (const auto& [index, value] : c.samples)
            input[index] = value;
        const auto [expected, latency] = run(clean);
        const auto out = run(input).first;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const auto nonFinite = std::find_if(out[ch].begin(), out[ch].end(), [](float x) { return !std::isfinite(x); });
            EXPECT_EQ(nonFinite, out[ch].end())
                << c.name << ", channel " << ch << ": not finite from " << (nonFinite - out[ch].begin());
            const auto from = std::ptrdiff_t(at + latency + settle);
            const auto [differs, unused] = std::mismatch(out[ch].begin() + from, out[ch].end(), expected[ch].begin() + from);
            EXPECT_EQ(differs, out[ch].end()) << c.name << ", channel " << ch << ": differs at " << (differs - out[ch].begin());
        }
    }
}

// A block larger than announced (and beyond the converter's 8192) is
// converted in pieces: the output equals the same audio in announced blocks.
TEST_F(AudioRoad, OversizedBlocksMatchAnnouncedOnes)
{
    const std::vector<float> input = tone(44100.0, 200.0, 0.8);
    auto reference = std::make_unique<KestraneAudioProcessor>();
    prepare(*reference, 44100.0, 512);
    const std::vector<float> expected = render(*reference, input, 512)[0];
    auto oversized = std::make_unique<KestraneAudioProcessor>();
    prepare(*oversized, 44100.0, 512);
    const std::vector<float> out = render(*oversized, input, [](int i) { return i % 2 == 0 ? 512 : 20000; })[0];
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 1e-6f) << i;
}

// Each instance designs its filters for its own host rate: a 22.05 kHz
// instance prepared first changes nothing in a 48 kHz one.
TEST_F(AudioRoad, AnotherInstanceRateLeavesTheFiltersAlone)
{
    const std::vector<float> input = tone(48000.0, 200.0, 0.5);
    auto alone = std::make_unique<KestraneAudioProcessor>();
    prepare(*alone, 48000.0, 480);
    const std::vector<float> expected = render(*alone, input, 480)[0];
    // A process of one rate designs what the single shared design gave:
    // cut-off and width from min(48000, 32000).
    const std::uint32_t taps = KestraneAudioProcessorTestAccess::inputResampler(*alone).tapCount();
    EXPECT_EQ(taps, 267u);
    EXPECT_EQ(KestraneAudioProcessorTestAccess::outputResampler(*alone).core().tapCount(), 179u);
    alone.reset();

    auto low = std::make_unique<KestraneAudioProcessor>();
    prepare(*low, 22050.0, 480);
    auto high = std::make_unique<KestraneAudioProcessor>();
    prepare(*high, 48000.0, 480);
    EXPECT_EQ(KestraneAudioProcessorTestAccess::inputResampler(*high).tapCount(), taps);
    EXPECT_EQ(render(*high, input, 480)[0], expected);
}

} // namespace
