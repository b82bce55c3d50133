#include "plugin_loading.h"

#include <stdexcept>

namespace kestrane::host {

juce::String lv2UriOfBundle(const juce::File& bundle)
{
    const juce::StringArray lines = juce::StringArray::fromLines(bundle.getChildFile("manifest.ttl").loadFileAsString());
    juce::String subject;
    for (const juce::String& line : lines) {
        const juce::String trimmed = line.trim();
        if (trimmed.startsWith("<") && trimmed.endsWith(">"))
            subject = trimmed.substring(1, trimmed.length() - 1);
        else if (trimmed.startsWith("a lv2:Plugin") && subject.isNotEmpty())
            return subject;
    }
    return {};
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats, const juce::String& plugin,
                                                      double rate, int block)
{
    juce::String identifier = plugin;
    juce::String formatName = "VST3";
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(plugin);
    if (file.hasFileExtension(".lv2") || !file.exists())
        formatName = "LV2";
    for (int i = 0; i < formats.getNumFormats(); ++i) {
        juce::AudioPluginFormat* format = formats.getFormat(i);
        if (format->getName() != formatName)
            continue;
        if (formatName == "LV2" && file.isDirectory()) {
            // Make the bundle known, then name the plug-in by its URI.
            format->searchPathsForPlugins(juce::FileSearchPath(file.getParentDirectory().getFullPathName()), false, false);
            identifier = lv2UriOfBundle(file);
        } else if (formatName == "VST3") {
            identifier = file.getFullPathName();
        }
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile(types, identifier);
        if (types.isEmpty())
            throw std::runtime_error(("no plug-in found at " + plugin).toStdString());
        juce::String error;
        std::unique_ptr<juce::AudioPluginInstance> instance = formats.createPluginInstance(*types[0], rate, block, error);
        if (instance == nullptr)
            throw std::runtime_error(("cannot load " + plugin + ": " + error).toStdString());
        return instance;
    }
    throw std::runtime_error(("this host has no " + formatName + " support").toStdString());
}

} // namespace kestrane::host
