// The processor's automatable parameters and their texts.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace parameterId {
inline constexpr const char* pitchShift = "pitchShift";
inline constexpr const char* expression = "expression";
inline constexpr const char* inputGain = "inputGain";
inline constexpr const char* outputGain = "outputGain";
inline constexpr const char* dryWet = "dryWet";
inline constexpr const char* dirty = "dirty";
} // namespace parameterId

// "pitchShift", "inputGain" and "outputGain": the value times 10 rounded
// half away from zero, shown with one decimal. The length is ignored.
juce::String valueToTextOneDecimal(float value, int maximumLength);
// "expression" and "dryWet": the value rounded half away from zero. The
// length is ignored.
juce::String valueToTextInteger(float value, int maximumLength);

// The six parameters in the order hosts list them: "pitchShift",
// "expression", "inputGain", "outputGain", "dryWet" and the unnamed "dirty"
// (-1 or 1), which flips when the chosen voice bank changes.
juce::AudioProcessorValueTreeState::ParameterLayout CreateParameters();
