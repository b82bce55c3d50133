// Finding and loading a built plug-in in JUCE's own plug-in hosting, as
// kestrane-host and the hosted tests do: from a .vst3 bundle, an .lv2 bundle
// folder or an LV2 plug-in URI.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kestrane::host {

// The URI of the first plug-in that an LV2 bundle's manifest describes;
// empty when it describes none.
juce::String lv2UriOfBundle(const juce::File& bundle);

// An instance of the plug-in that plugin names, prepared for rate and
// blocks of at most block samples. plugin is a .vst3 bundle, an .lv2 bundle
// folder (its folder is searched, and the plug-in named by the URI of the
// bundle's manifest, whatever other LV2 plug-ins the machine holds) or an
// LV2 plug-in URI (found in the LV2 folders JUCE searches). Throws
// std::runtime_error, with the reason, when there is no such plug-in or it
// does not load.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats, const juce::String& plugin,
                                                      double rate, int block);

} // namespace kestrane::host
