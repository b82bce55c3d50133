// Finding and loading a built plug-in in JUCE's own plug-in hosting, as
// kestrane-host and the hosted tests do: from a .vst3 bundle, an .lv2 bundle
// folder or an LV2 plug-in URI.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kestrane::host {

// The URI of the first plug-in that an LV2 bundle's manifest declares, as
// the LV2 library reads it; empty when it declares none.
juce::String lv2UriOfBundle(const juce::File& bundle);

// The bundle from which an LV2 host built on JUCE's LV2 library loads the
// plug-in uri once it has searched the folders of searchPath in order, as
// the library chooses among copies of one plug-in: the first copy it finds,
// unless a later one declares a newer version. A non-existent file when no
// bundle there declares uri.
juce::File lv2BundleLoaded(const juce::String& uri, const juce::String& searchPath);

// An instance of the plug-in that plugin names, prepared for rate and
// blocks of at most block samples. plugin is a .vst3 bundle, an .lv2 bundle
// folder (the plug-in named by the URI of the bundle's manifest, whatever
// other LV2 plug-ins the machine holds) or an LV2 plug-in URI (found in the
// LV2 folders JUCE searches). Throws std::runtime_error, with the reason,
// when there is no such plug-in or it does not load, and, before loading
// anything, for an .lv2 bundle whose plug-in JUCE would load from another
// bundle (a copy of it in the LV2 folders, ~/.lv2 among them): that error
// names the copy.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats, const juce::String& plugin,
                                                      double rate, int block);

} // namespace kestrane::host
