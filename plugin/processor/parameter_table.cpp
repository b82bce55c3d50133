/*
 * Builds the processor's parameter layout: five ranged float parameters, each with a label and a
 * text formatter, plus a control-less "dirty" parameter. Its value is flipped to mark the session
 * as changed. Both formatters replace non-finite values with zero before rounding, so what they
 * print is always a defined number.
 */
#include "plugin/processor/parameter_table.h"

#include <cmath>

namespace {

// "dirty": a parameter with no control, whose change marks the session as
// changed.
class DummyAudioParameter final : public juce::AudioParameterFloat {
public:
    using juce::AudioParameterFloat::AudioParameterFloat;
    ~DummyAudioParameter() override = default;
};

// NaN and the infinities become 0, so nothing after this ever rounds or casts them.
float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

std::unique_ptr<juce::AudioParameterFloat> makeParameter(const char* id, const char* name, float low, float high,
                                                         float step, float defaultValue, const char* label,
                                                         juce::String (*toText)(float, int))
{
    // Every parameter gets version 1 in its ID, and the step sets the range's snapping interval,
    // for example 0.1 for the gains.
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(low, high, step), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel(label).withStringFromValueFunction(toText));
}

} // namespace

juce::String valueToTextOneDecimal(float value, int)
{
    // Rounding to tenths first, 2.349 becomes 23.49, then 23, then "2.3".
    const float tenths = std::round(finiteOrZero(value) * 10.0f);
    return juce::String(tenths / 10.0f, 1);
}

juce::String valueToTextInteger(float value, int)
{
    // Parameter values lie within their ranges; the clamp keeps any other
    // value a defined conversion.
    const float rounded = std::round(juce::jlimit(-1.0e9f, 1.0e9f, finiteOrZero(value)));
    // For example, 57.6 rounds to 58 and is shown as "58".
    return juce::String(static_cast<int>(rounded));
}

juce::AudioProcessorValueTreeState::ParameterLayout CreateParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(makeParameter(parameterId::pitchShift, "Pitch Shift", -24.0f, 24.0f, 0.1f, 0.0f, "",
                             valueToTextOneDecimal));
    layout.add(makeParameter(parameterId::expression, "Expression", 0.0f, 100.0f, 1.0f, 50.0f, "",
                             valueToTextInteger));
    layout.add(makeParameter(parameterId::inputGain, "Input Gain", -12.0f, 12.0f, 0.1f, 0.0f, "dB",
                             valueToTextOneDecimal));
    layout.add(makeParameter(parameterId::outputGain, "Output Gain", -12.0f, 12.0f, 0.1f, 0.0f, "dB",
                             valueToTextOneDecimal));
    layout.add(makeParameter(parameterId::dryWet, "Dry/Wet", 0.0f, 100.0f, 1.0f, 100.0f, "%", valueToTextInteger));
    // A range from -1 to 1 with step 2 snaps only to the two ends, which nudgeDirtyParameter flips
    // between; the default is 1.
    layout.add(std::make_unique<DummyAudioParameter>(juce::ParameterID{parameterId::dirty, 1}, "",
                                                     juce::NormalisableRange<float>(-1.0f, 1.0f, 2.0f), 1.0f));
    return layout;
}
