// Restoring a hosted plug-in's state from a file that kestrane-host's
// --save-state wrote: the state as the plug-in's format host keeps it (JUCE's
// VST3 host, a VST3PluginState document around the plug-in's own data;
// JUCE's LV2 host, an LV2 state in Turtle). Neither host tells whether a
// state was taken: it drops one it cannot read without a word, and the
// plug-in then plays on with its own settings. So a state is first read as
// the format's host reads it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrane::host {

// Hands state to the plug-in. Throws std::runtime_error, saying why and
// before handing anything over, when state is no state of the plug-in's
// format (another format's, one cut short, any other bytes) or, for an LV2
// state, one that applies to another plug-in.
void restoreState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state);

} // namespace kestrane::host
