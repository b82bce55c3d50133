// Finding and loading a built plug-in in JUCE's own plug-in hosting, as
// kestrane-host and the hosted tests do: from a .vst3 bundle, an .lv2 bundle
// folder or an LV2 plug-in URI.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace kestrane::host {

// The URI of the first plug-in that an LV2 bundle's manifest declares, as
// the LV2 library reads it; empty when it declares none.
juce::String lv2UriOfBundle(const juce::File& bundle);

// Every bundle in the folders of the folder list folders (separated by ':')
// whose manifest, as the LV2 library reads it, says anything of the plug-in
// uri, in the order the library reads them: the library reads every bundle
// of the folders and merges what each says of a plug-in, a duplicate it
// ignores and a manifest that breaks after its plug-in's lines among them.
std::vector<juce::File> lv2BundlesDeclaring(const juce::String& uri, const juce::String& folders);

// The files the plug-in that plugin names is loaded from, as loadPlugin
// finds it: every file in its bundle (a .vst3 bundle, an .lv2 bundle folder)
// or, for an LV2 plug-in URI, in each bundle of the LV2 folders JUCE
// searches that declares it; a link in a bundle stands for the file it
// names, a link to a folder is not followed. None when plugin names no such
// bundle.
std::vector<juce::File> pluginFiles(juce::AudioPluginFormatManager& formats, const juce::String& plugin);

// An instance of the plug-in that plugin names, prepared for rate and
// blocks of at most block samples. plugin is a .vst3 bundle, an .lv2 bundle
// folder (the plug-in named by the URI of the bundle's manifest, whatever
// other LV2 plug-ins the machine holds) or an LV2 plug-in URI (found in the
// LV2 folders JUCE searches). Throws std::runtime_error, with the reason,
// when there is no such plug-in or it does not load, and, before loading
// anything, when JUCE's LV2 host would not host the plug-in of one bundle
// alone: for an .lv2 bundle that it would not read where it is (its folder's
// name splits into other folders) or whose plug-in another bundle in the
// folders it reads also declares (a copy in ~/.lv2, the system's LV2
// folders or beside the bundle, whatever their order or versions), and for
// an LV2 URI that several bundles declare. The error names every other
// bundle.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats, const juce::String& plugin,
                                                      double rate, int block);

} // namespace kestrane::host
