// The processor's threads together: an audio thread processing the way the
// plug-in wrappers call it (under the callback lock, skipping suspended
// calls) while the message thread switches voices and the host saves and
// restores state and moves parameters. Nothing races (ThreadSanitizer runs
// this), nothing deadlocks, and the output stays finite.

#include "processor_test_support.h"

#include "energy_following_models.h"
#include "plugin/processor/parameter_table.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

class ProcessorThreads : public ProcessorTest {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        installTwoBanks();
    }
};

TEST_F(ProcessorThreads, LoadsSavesAndRestoresBesideProcessing)
{
    auto processor = std::make_unique<KestraneAudioProcessor>();
    prepare(*processor, 44100.0, 128);
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::atomic<int> processed{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        for (int i = 0; !stop.load(); ++i) {
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 128; ++s)
                    buffer.setSample(ch, s, 0.3f * std::sin(0.05f * float(i * 128 + s)));
            const juce::ScopedLock lock(processor->getCallbackLock());
            if (processor->isSuspended())
                continue;
            processor->processBlock(buffer, midi);
            for (int s = 0; s < 128; ++s)
                if (!std::isfinite(buffer.getSample(0, s)))
                    finite.store(false);
            processed.fetch_add(1);
        }
    });
    std::thread host([&] {
        juce::MemoryBlock state;
        for (int i = 0; i < 4; ++i) {
            setParameter(*processor, parameterId::pitchShift, float(i % 5));
            processor->getStateInformation(state);
            processor->setStateInformation(state.getData(), int(state.getSize()));
        }
    });
    auto controller = processor->getEditorController().lock();
    for (int i = 0; i < 4; ++i) {
        controller->selectVoice(i % 2 == 0 ? "BETA" : "ALPHA");
        processor->nudgeDirtyParameter();
        EXPECT_LE(processor->inputLevelDb.load(), 0.0f);
        processor->outputClipped.exchange(false);
    }
    host.join();
    while (processed.load() < 50)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_TRUE(KestraneAudioProcessorTestAccess::voiceLoaded(*processor));
}

// A voice change while audio plays: processing goes on through the whole
// load without waiting for it, and what it outputs meanwhile is silence,
// never the input. The audio thread here calls processBlock under the
// callback lock whatever the suspension says, since what a wrapper outputs
// for a suspended processor is the wrapper's own (JUCE's LV2 wrapper sends
// the input). The engine's voice model creation holds each load until eight
// whole blocks have been processed in the middle of it.
TEST_F(ProcessorThreads, ProcessingGoesOnInSilenceWhileAVoiceLoads)
{
    auto processor = std::make_unique<KestraneAudioProcessor>();
    constexpr int block = 64;
    prepare(*processor, 48000.0, block);
    const int latency = processor->getLatencySamples();
    ASSERT_GT(latency, 0);

    constexpr int ring = 1 << 16;
    std::vector<float> peaks(ring, 0.0f); // by block number
    std::atomic<int> completed{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int i = 0; !stop.load(); ++i) {
            // A ramp that never rests at 0: any trace of the input shows.
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < block; ++s)
                    buffer.setSample(ch, s, 0.1f + 0.4f * float((i * block + s) % 4096) / 4096.0f);
            {
                const juce::ScopedLock lock(processor->getCallbackLock());
                processor->processBlock(buffer, midi);
            }
            peaks[std::size_t(i % ring)] = std::max(buffer.getMagnitude(0, 0, block), buffer.getMagnitude(1, 0, block));
            completed.fetch_add(1);
        }
    });
    const auto waitForBlocks = [&](int count) {
        const int target = completed.load() + count;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (completed.load() < target && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        return completed.load() >= target;
    };
    // The road has run well past its latency: the delayed input is sound.
    ASSERT_TRUE(waitForBlocks(latency / block + 16));

    // Blocks that begin after the hook was called and end before it returns.
    std::vector<float> peaksDuringLoad;
    std::vector<float> outputLevelsDuringLoad;
    int holds = 0;
    setVoiceModelCreationHook([&] {
        const int first = completed.load() + 1;
        ++holds;
        if (!waitForBlocks(9)) {
            ADD_FAILURE() << "processing waited for the load";
            return;
        }
        for (int k = first; k < first + 8; ++k)
            peaksDuringLoad.push_back(peaks[std::size_t(k % ring)]);
        outputLevelsDuringLoad.push_back(processor->outputLevelDb.load());
    });
    auto controller = processor->getEditorController().lock();
    for (const char* id : {"BETA", "ALPHA", "BETA"}) {
        ASSERT_TRUE(controller->selectVoice(id));
        EXPECT_TRUE(KestraneAudioProcessorTestAccess::voiceLoaded(*processor)) << id;
    }
    setVoiceModelCreationHook({});
    // Afterwards the road plays again: the delayed input, then the voice.
    const int loaded = completed.load();
    ASSERT_TRUE(waitForBlocks(latency / block + 16));
    stop.store(true);
    audio.join();

    EXPECT_EQ(holds, 3);
    ASSERT_EQ(peaksDuringLoad.size(), 24u);
    for (std::size_t k = 0; k < peaksDuringLoad.size(); ++k)
        EXPECT_EQ(peaksDuringLoad[k], 0.0f) << "block " << k % 8 << " of load " << k / 8;
    for (float level : outputLevelsDuringLoad)
        EXPECT_EQ(level, -100.0f);
    const int last = completed.load();
    float peakAfter = 0.0f;
    for (int k = std::max(loaded + latency / block + 2, last - ring + 1); k < last; ++k)
        peakAfter = std::max(peakAfter, peaks[std::size_t(k % ring)]);
    EXPECT_GT(peakAfter, 0.05f);
}

// A load waits for the block in progress when it begins, and never takes
// the callback lock again: designing the new road's filters, sizing its
// buffers and releasing the old voice hold up neither the host's audio
// thread nor, in a host that processes every plug-in under such locks, the
// whole mix. Here the audio thread takes the callback lock in the middle of
// a load and keeps it; the load still ends.
TEST_F(ProcessorThreads, ALoadEndsWhileTheAudioThreadHoldsTheCallbackLock)
{
    auto processor = std::make_unique<KestraneAudioProcessor>();
    prepare(*processor, 48000.0, 64);
    std::atomic<bool> holding{false};
    std::atomic<bool> letGo{false};
    std::thread audio;
    setVoiceModelCreationHook([&] {
        audio = std::thread([&] {
            const juce::ScopedLock lock(processor->getCallbackLock());
            holding.store(true);
            while (!letGo.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!holding.load())
            std::this_thread::yield();
    });
    auto controller = processor->getEditorController().lock();
    std::atomic<bool> ended{false};
    std::thread loading([&] {
        EXPECT_TRUE(controller->selectVoice("BETA"));
        ended.store(true);
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool endedWhileHeld = ended.load();
    letGo.store(true);
    loading.join();
    if (audio.joinable())
        audio.join();
    setVoiceModelCreationHook({});

    EXPECT_TRUE(endedWhileHeld) << "the load waited for the callback lock after the block in progress";
    EXPECT_TRUE(KestraneAudioProcessorTestAccess::voiceLoaded(*processor));
    EXPECT_EQ(processor->getLatencySamples(), KestraneAudioProcessorTestAccess::reportedLatency(*processor));
}

// Two banks of different latency loaded in turn while the host prepares the
// processor for other rates on another thread: again and again throughout
// the load, once while the new voice model is being created, and once while
// the old voice is released after the swap. After each pair the latency the
// host was told is the one of the bank and the last rate now in place,
// which is the road's delay (the latency tests measure that).
// ThreadSanitizer runs this too.
class LatencyBesidePreparation : public ProcessorTest {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        using namespace kestrane::test;
        const std::vector<char> analysis = withTrailer(analysisModelBytes(steadyEstimator(512)));
        const LatencyCase near{"Near", 512, 0, 2, {1, 2}, {1, 2}, false, false, false, false};
        const LatencyCase far{"Far", 512, 6, 8, {1, 2, 4}, {1, 2, 4}, false, false, false, false};
        installBank("NEAR", withTrailer(voiceModelBytes(energyModel(near))), analysis, 0, "A near bank");
        installBank("FAR", withTrailer(voiceModelBytes(energyModel(far))), analysis, 0, "B far bank");
    }

    static constexpr int block = 256;
    static void prepareAt(KestraneAudioProcessor& processor, double rate)
    {
        processor.setRateAndBufferSizeDetails(rate, block);
        processor.prepareToPlay(rate, block);
    }
};

TEST_F(LatencyBesidePreparation, TheHostIsToldTheLatencyOfTheVoiceAndRateInPlace)
{
    const double rates[] = {44100.0, 48000.0, 96000.0, 32000.0};
    std::map<std::pair<std::string, double>, int> expected;
    for (const char* id : {"NEAR", "FAR"})
        for (double rate : rates) {
            auto processor = std::make_unique<KestraneAudioProcessor>();
            prepareAt(*processor, rate);
            ASSERT_TRUE(processor->getEditorController().lock()->selectVoice(id));
            expected[std::make_pair(std::string(id), rate)] = processor->getLatencySamples();
        }
    const auto expectedLatency = [&](const std::string& id, double rate) { return expected.at(std::make_pair(id, rate)); };
    ASSERT_NE(expectedLatency("NEAR", 48000.0), expectedLatency("FAR", 48000.0));

    enum class Moment { throughout, whileCreating, whileReleasing };
    auto processor = std::make_unique<KestraneAudioProcessor>();
    prepareAt(*processor, 48000.0);
    auto controller = processor->getEditorController().lock();
    for (int i = 0; i < 24; ++i) {
        const std::string id = i % 2 == 0 ? "FAR" : "NEAR";
        const double rate = rates[(i / 2) % 4];
        const auto moment = Moment(i % 3);
        std::thread preparation;
        const auto prepareNow = [&] {
            preparation = std::thread([&] { prepareAt(*processor, rate); });
            preparation.join();
        };
        std::atomic<bool> loadEnded{false};
        if (moment == Moment::whileCreating)
            setVoiceModelCreationHook(prepareNow);
        if (moment == Moment::whileReleasing)
            setVoiceModelReleaseHook(prepareNow);
        if (moment == Moment::throughout)
            preparation = std::thread([&] {
                for (int k = 0; !loadEnded.load(); ++k)
                    prepareAt(*processor, rates[k % 4]);
                prepareAt(*processor, rate);
            });
        EXPECT_TRUE(controller->selectVoice(id));
        loadEnded.store(true);
        if (preparation.joinable())
            preparation.join();
        setVoiceModelCreationHook({});
        setVoiceModelReleaseHook({});
        EXPECT_EQ(processor->getLatencySamples(), expectedLatency(id, rate)) << id << " at " << rate << ", moment " << i % 3;
        EXPECT_EQ(KestraneAudioProcessorTestAccess::reportedLatency(*processor), expectedLatency(id, rate));
    }
}

} // namespace
