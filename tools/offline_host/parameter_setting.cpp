/*
 * Turns each --set NAME=VALUE into a normalised value for one of a plug-in's parameters, and
 * refuses a name no parameter has, a value the parameter cannot take, or a second setting of the
 * same parameter. parameterSetting finds the parameter by name or ID. valueNames then decides how
 * the value is read: namedValue takes a name or position, spread evenly over 0 to 1, and
 * numericValue takes a number checked against the parameter's own texts. apply is meant to run
 * once the plug-in is prepared, and requireHeld after processing, to compare the wanted text with
 * the current one.
 */
#include "parameter_setting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrane::host {
namespace {

// The decimal number that text begins with (the whole text when whole is
// set), finite; empty when there is none.
std::optional<double> decimalNumber(const juce::String& text, bool whole)
{
    std::string s = text.trim().toStdString();
    // std::from_chars refuses a leading '+', so it is dropped here and "+3" reads as 3.
    if (!s.empty() && s[0] == '+')
        s.erase(0, 1);
    double value = 0.0;
    // Without whole, text after the number is ignored, so "12.0 dB" gives 12; with whole, "7x"
    // gives nothing.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (error != std::errc() || !std::isfinite(value) || (whole && end != s.data() + s.size()))
        return std::nullopt;
    return value;
}

juce::String parameterText(const juce::AudioProcessorParameter& p, float value) { return p.getText(value, 1024); }

juce::String refusal(const juce::String& key, const juce::String& text, const juce::String& what)
{
    return "--set " + key + "=" + text + ": " + what;
}

float namedValue(const juce::AudioProcessorParameter& p, const juce::StringArray& names, const juce::String& key,
                 const juce::String& text)
{
    int index = names.indexOf(text.trim(), true);
    if (index < 0) {
        const std::optional<double> number = decimalNumber(text, true);
        // A position counts only as a whole number in range: with three names, "2" gives index 2,
        // while "2.5" or "3" give none.
        if (number && *number >= 0.0 && *number < double(names.size()) && *number == std::floor(*number))
            index = int(*number);
    }
    if (index < 0)
        throw std::runtime_error(refusal(key, text, "the parameter takes " + names.joinIntoString(", ")
                                                        + " or their positions 0 to " + juce::String(names.size() - 1))
                                     .toStdString());
    // Indices are spread evenly over 0 to 1: with Off and On, index 1 gives 1.0; with three names,
    // index 1 gives 0.5. A single name would divide by zero, so it takes the default value.
    return names.size() > 1 ? float(index) / float(names.size() - 1) : p.getDefaultValue();
}

float numericValue(const juce::AudioProcessorParameter& p, const juce::String& key, const juce::String& text)
{
    // The range comes from the numbers that begin the parameter's texts at 0 and 1; min and max
    // below cover a parameter whose text falls as its value rises.
    const std::optional<double> low = decimalNumber(parameterText(p, 0.0f), false);
    const std::optional<double> high = decimalNumber(parameterText(p, 1.0f), false);
    if (!low || !high)
        throw std::runtime_error(refusal(key, text, "the parameter's values are not numbers").toStdString());
    const double lowest = std::min(*low, *high), highest = std::max(*low, *high);
    const std::optional<double> number = decimalNumber(text, true);
    // The tolerance grows with the span but is never below 1e-6: for -24 to 24 the span is 48, so
    // slack is 4.8e-5.
    const double slack = 1e-6 * std::max(1.0, highest - lowest);
    if (!number || *number < lowest - slack || *number > highest + slack)
        throw std::runtime_error(refusal(key, text, "the parameter takes a number from " + parameterText(p, 0.0f)
                                                        + " to " + parameterText(p, 1.0f))
                                     .toStdString());
    const float value = p.getValueForText(text.trim());
    // A number between the parameter's steps reads as another one.
    const juce::String reads = parameterText(p, value);
    const std::optional<double> read = decimalNumber(reads, false);
    // With steps of 0.1, "7.04" reads back as 7.0; the difference of 0.04 is far above the slack,
    // so it is refused.
    if (!read || std::abs(*read - *number) > slack)
        throw std::runtime_error(refusal(key, text, "the parameter cannot take it (it would read " + reads + ")")
                                     .toStdString());
    return value;
}

// The names of a parameter's values, in order: those it lists, or for a
// stepped parameter whose values read as no numbers (a VST3 switch), the
// text of each step. Empty for a parameter of numbers.
juce::StringArray valueNames(const juce::AudioProcessorParameter& p)
{
    juce::StringArray names = p.getAllValueStrings();
    const int steps = p.getNumSteps();
    // Step texts are built only for 2 to 1024 steps, and only when the text at 0 does not begin
    // with a number; otherwise the parameter stays numeric.
    if (names.isEmpty() && p.isDiscrete() && steps >= 2 && steps <= 1024
        && !decimalNumber(parameterText(p, 0.0f), false))
        for (int i = 0; i < steps; ++i)
            names.add(parameterText(p, float(i) / float(steps - 1)));
    return names;
}

} // namespace

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& key)
{
    if (key.isEmpty())
        return nullptr;
    for (juce::AudioProcessorParameter* p : instance.getParameters()) {
        // Parameters are checked in order, name before ID for each one, so the first parameter
        // that matches either way wins.
        if (p->getName(1024) == key)
            return p;
        // LV2 IDs carry the plug-in's URI in front of the plug-in's own ID.
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            if (withId->getParameterID() == key || withId->getParameterID().endsWith(":" + key))
                return p;
    }
    return nullptr;
}

ParameterSetting parameterSetting(juce::AudioPluginInstance& instance, const juce::String& key,
                                  const juce::String& text)
{
    ParameterSetting setting;
    setting.key = key;
    setting.text = text;
    if (key.isEmpty())
        throw std::runtime_error(refusal(key, text, "the parameter's name is empty").toStdString());
    setting.parameter = findParameter(instance, key);
    if (setting.parameter == nullptr)
        throw std::runtime_error(("no parameter " + key).toStdString());
    const juce::StringArray names = valueNames(*setting.parameter);
    setting.value = names.isEmpty() ? numericValue(*setting.parameter, key, text)
                                    : namedValue(*setting.parameter, names, key, text);
    return setting;
}

std::vector<ParameterSetting> parameterSettings(juce::AudioPluginInstance& instance,
                                                const std::vector<std::pair<juce::String, juce::String>>& texts)
{
    std::vector<ParameterSetting> settings;
    for (const auto& [key, text] : texts) {
        const ParameterSetting setting = parameterSetting(instance, key, text);
        // Repeats are found by parameter pointer, so the name and the ID of one parameter count as
        // the same setting.
        const auto earlier = std::find_if(settings.begin(), settings.end(), [&](const ParameterSetting& s) {
            return s.parameter == setting.parameter;
        });
        if (earlier != settings.end())
            throw std::runtime_error(refusal(key, text, "the parameter is already set by --set " + earlier->key + "="
                                                            + earlier->text + "; set each parameter once")
                                         .toStdString());
        settings.push_back(setting);
    }
    return settings;
}

void apply(const ParameterSetting& setting) { setting.parameter->setValueNotifyingHost(setting.value); }

void requireHeld(const ParameterSetting& setting)
{
    const juce::AudioProcessorParameter& p = *setting.parameter;
    // The check compares texts, so a value the plug-in rounds to the same reading still counts as
    // held.
    const juce::String wanted = parameterText(p, setting.value);
    const juce::String held = parameterText(p, p.getValue());
    if (held != wanted)
        throw std::runtime_error(("the plug-in did not take --set " + setting.key + ": the parameter reads " + held
                                  + ", not " + wanted)
                                     .toStdString());
}

} // namespace kestrane::host
