// The entry point the plug-in format wrappers call for each instance.
#include "plugin/processor/kestrane_audio_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new KestraneAudioProcessor(); }
