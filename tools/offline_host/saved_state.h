// Restoring a hosted plug-in's state from a file that kestrane-host's
// --save-state wrote: the state as the plug-in's format host keeps it (JUCE's
// VST3 host, a VST3PluginState document around the plug-in's own data;
// JUCE's LV2 host, an LV2 state in Turtle). Neither host tells whether a
// state was taken: it drops one it cannot read without a word, and the
// plug-in then plays on with its own settings. So a state is first read as
// the format's host reads it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

namespace kestrane::host {

// Why the host of the plug-in format formatName ("LV2" or "VST3") would not
// restore state into the plug-in pluginUri (an LV2 plug-in's URI; not read
// for the VST3): it is no state of the format (another format's, one cut
// short, any other bytes), an LV2 state that applies to another plug-in or
// has no preset (which the LV2 library would not survive), or a VST3 state
// whose text is no UTF-8 or whose plug-in data is not in the form JUCE
// writes (which JUCE's readers would overread or over-reserve). Empty when
// it would.
std::string stateProblem(const juce::String& formatName, const juce::String& pluginUri, const juce::MemoryBlock& state);

// Hands state to the plug-in. Throws std::runtime_error, saying why
// (stateProblem) and before handing anything over, when the plug-in's format
// host would not restore it.
void restoreState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state);

} // namespace kestrane::host
