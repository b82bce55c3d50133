// The processor beside a message thread that is not the host's: JUCE's LV2
// and VST3 wrappers on Linux run one inside the plug-in, and the host
// creates, restores, marks and frees the processor from threads of its own
// meanwhile. The parameter state's timer runs on that message thread; no
// callback of it may read a processor that is being or has been destroyed,
// nor race with the host's calls. ThreadSanitizer runs this.

#include "processor_test_support.h"

#include "plugin/processor/parameter_table.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A thread that takes the message thread's part and dispatches messages
// (timers among them) until it is destroyed; the constructing thread is the
// message thread again afterwards.
class MessageThreadOfItsOwn {
public:
    MessageThreadOfItsOwn()
    {
        std::atomic<bool> started{false};
        thread = std::thread([&] {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            started.store(true);
            while (!stop.load())
                juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        });
        while (!started.load())
            std::this_thread::yield();
    }

    ~MessageThreadOfItsOwn()
    {
        stop.store(true);
        thread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A listener on the parameter state. The state's timer flushes changed
// parameter values into the tree on the message thread, which calls this
// from inside the timer's callback. Once armed, the first such call holds
// the message thread there until the host thread has freed the processor,
// or for 200 ms after it began to: a free that does not wait for the
// callback is over by then, and the callback goes on in freed memory.
class TimerCallbackHold final : public juce::ValueTree::Listener {
public:
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override
    {
        if (!juce::MessageManager::existsAndIsCurrentThread())
            return;
        flushes.fetch_add(1);
        if (!armed.load() || entered.exchange(true))
            return;
        awaitTrue([&] { return freeing.load(); }, 20s);
        awaitTrue([&] { return freed.load(); }, 200ms);
    }

    // Waits until the message thread has flushed more than `count` values
    // in all, or is held; false after 20 s (the timer runs every 20 to
    // 100 ms here, but a loaded machine may hold it up).
    bool awaitFlushesBeyond(int count) const { return awaitTrue([&] { return flushes.load() > count; }, 20s); }
    bool awaitHeld() const { return awaitTrue([&] { return entered.load(); }, 20s); }

    std::atomic<int> flushes{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> freeing{false};
    std::atomic<bool> freed{false};

private:
    template <typename Condition>
    static bool awaitTrue(Condition condition, std::chrono::milliseconds patience)
    {
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    }
};

class ProcessorBesideItsMessageThread : public ProcessorTest {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        installTwoBanks();
    }
};

// Each round: the host thread creates a processor, then moves a parameter,
// saves and restores state (with a bank ID that no bank has, so the dirty
// marker flips too) while the timer flushes, then frees the processor while
// the message thread is inside the timer's callback.
TEST_F(ProcessorBesideItsMessageThread, IsFreedWhileItsTimerRunsAndRestoredWhileItFlushes)
{
    const MessageThreadOfItsOwn messageThread;
    for (int round = 0; round < 12; ++round) {
        TimerCallbackHold hold;
        auto processor = std::make_unique<KestraneAudioProcessor>();
        {
            const juce::MessageManagerLock lock;
            processor->parameters.state.addListener(&hold);
        }

        setParameter(*processor, parameterId::pitchShift, 1.0f + float(round % 7));
        ASSERT_TRUE(hold.awaitFlushesBeyond(0)) << "round " << round << ": the state's timer never ran";
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        juce::ValueTree state = juce::ValueTree::readFromData(saved.getData(), saved.getSize());
        state.setProperty("componentId", "NO-SUCH-BANK", nullptr);
        juce::MemoryOutputStream missingBank;
        state.writeToStream(missingBank);
        for (int i = 0; i < 2; ++i) {
            processor->setStateInformation(missingBank.getData(), int(missingBank.getDataSize()));
            processor->nudgeDirtyParameter();
            processor->getStateInformation(saved);
            const int flushed = hold.flushes.load();
            setParameter(*processor, parameterId::pitchShift, -2.0f - float(i));
            ASSERT_TRUE(hold.awaitFlushesBeyond(flushed)) << "round " << round;
        }

        hold.armed.store(true);
        setParameter(*processor, parameterId::pitchShift, 10.0f + float(round % 7));
        ASSERT_TRUE(hold.awaitHeld()) << "round " << round << ": the state's timer never flushed the change";
        hold.freeing.store(true);
        processor.reset();
        hold.freed.store(true);
    }
}

} // namespace
