// Arbitrary state chunks restored into one processor (no voice banks
// installed): the restore never crashes, hangs or exhausts memory, every
// parameter stays finite and within its range, and the state saves again.

#include "plugin/processor/kestrane_audio_processor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KestraneAudioProcessor* processor = [] {
        ::setenv("KESTRANE_LIBRARY_FOLDER", "/nonexistent-kestrane-library", 1);
        ::setenv("KESTRANE_VERSION_CHECK", "off", 1);
        juce::MessageManager::getInstance();
        return new KestraneAudioProcessor();
    }();
    processor->setStateInformation(data, int(size));
    for (juce::AudioProcessorParameter* p : processor->getParameters()) {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        const float raw = ranged->convertFrom0to1(p->getValue());
        if (!std::isfinite(raw) || raw < ranged->getNormalisableRange().start || raw > ranged->getNormalisableRange().end)
            std::abort();
    }
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    if (saved.getSize() == 0)
        std::abort();
    return 0;
}
