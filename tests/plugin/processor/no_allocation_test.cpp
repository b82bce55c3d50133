// After prepareToPlay the block operations allocate nothing and take no lock.
// (Its own file: the counters replace operator new and the lock functions,
// which ThreadSanitizer's runtime also does, so the ThreadSanitizer tree
// leaves this file out.)

#include "processor_test_support.h"

#include "plugin/processor/parameter_table.h"
#include "test_support.h"

#include <cmath>

namespace {

class NoAllocation : public ProcessorTest {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        installDemo();
    }
};

// After prepareToPlay nothing in either block operation allocates or waits
// on a lock, with every control moving and blocks of every size up to the
// announced one.
TEST_F(NoAllocation, BlocksAllocateNothing)
{
    auto processor = std::make_unique<KestraneAudioProcessor>();
    prepare(*processor, 44100.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    // The constructor books its storage without the rounding setSize applies,
    // so the first resize to the full size reallocates: do it before counting
    // (by way of 511, since a resize to the same size does nothing).
    buffer.setSize(2, 511, false, false, true);
    buffer.setSize(2, 512, false, false, true);
    juce::MidiBuffer midi;
    std::vector<float> input(882);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * std::sin(float(i) * 0.0285f);
    kestrane::test::AllocationCounter counter;
    std::size_t locks = 0;
    for (int i = 0; i < 400; ++i) {
        const int n = 1 + (i * 37) % 512;
        buffer.setSize(2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input.data(), std::min<int>(n, int(input.size())));
        processor->parameters.getParameter(parameterId::inputGain)->setValue(float(i % 7) / 7.0f);
        processor->parameters.getParameter(parameterId::dryWet)->setValue(float(i % 5) / 5.0f);
        const kestrane::test::LockCounter blockLocks;
        if (i % 50 < 10)
            processor->processBlockBypassed(buffer, midi);
        else
            processor->processBlock(buffer, midi);
        locks += blockLocks.count();
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(locks, 0u);
}

} // namespace
