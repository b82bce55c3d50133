// Setting a hosted plug-in's parameter from text, as kestrane-host's --set
// does: the parameter is found by name or ID, and the text must be a value
// the parameter takes, or the setting is refused with the reason.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace kestrane::host {

// The parameter of instance whose name or ID is key (an LV2 ID also without
// the plug-in's URI in front of the plug-in's own ID); null when none.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& key);

// A parameter, as a setting names it, and the normalised value that the
// setting's text gives it.
struct ParameterSetting {
    juce::AudioProcessorParameter* parameter = nullptr;
    juce::String key;
    juce::String text;
    float value = 0.0f;
};

// The setting key=text of instance. A parameter that names its values (a
// switch such as Bypass, Off and On) takes one of those names, in any case,
// or its position among them (0, 1, ...); any other parameter takes a
// decimal number within the range that it reads at its two ends, and then
// the nearest value its steps allow. Throws std::runtime_error, with the
// reason, when no parameter has the name or ID key, or when text is no value
// of it.
ParameterSetting parameterSetting(juce::AudioPluginInstance& instance, const juce::String& key,
                                  const juce::String& text);

// The settings of instance, one for each key=text, in order. Throws as
// parameterSetting does, and when two of them set one parameter, whether
// they name it alike or one by its name and one by its ID.
std::vector<ParameterSetting> parameterSettings(juce::AudioPluginInstance& instance,
                                                const std::vector<std::pair<juce::String, juce::String>>& texts);

// Sets the parameter to the setting's value, telling the plug-in.
void apply(const ParameterSetting& setting);

// Throws std::runtime_error, naming the setting and what the parameter
// reads, when the parameter does not read the setting's value (the
// plug-in or its host dropped it).
void requireHeld(const ParameterSetting& setting);

} // namespace kestrane::host
