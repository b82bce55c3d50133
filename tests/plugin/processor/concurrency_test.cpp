// The processor's threads together: an audio thread processing the way the
// plug-in wrappers call it (under the callback lock, skipping suspended
// calls) while the message thread switches voices and the host saves and
// restores state and moves parameters. Nothing races (ThreadSanitizer runs
// this), nothing deadlocks, and the output stays finite.

#include "processor_test_support.h"

#include "plugin/processor/parameter_table.h"

#include <atomic>
#include <cmath>
#include <thread>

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

} // namespace
