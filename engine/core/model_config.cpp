/*
 * Reads a voice model's configuration object and its small top-level sections from a parsed JSON
 * document, looking up each member by its fixed key from the format header. readModelConfig first
 * resets the whole ModelConfig, then fills the required fields and maps the vocoder name to a kind
 * number. It overwrites the struct's defaults only where optional members appear. The table
 * readers turn an object of name-to-number pairs into an ordered NameTable, and the section
 * readers return copies of the named sub-objects.
 */
#include "core/model_config.h"

#include "core/json_access.h"
#include "core/model_format.h"

#include <cmath>

namespace kestrane {
namespace {

using namespace format;

// Names come from the object's keys, so a table never holds duplicates, and an empty object gives
// an empty table; each number is narrowed to i32 as it is read.
NameTable readTable(const picojson::value& member)
{
    NameTable table;
    for (const auto& [name, value] : asObject(member))
        table[name] = toInt32(asNumber(value));
    return table;
}

} // namespace

bool pitchRangeUsable(f32 low, f32 high) noexcept
{
    // The width is taken in single precision, as every user maps it. For example, low -1e38 and
    // high 3e38 overflow to an infinite width and are refused, and high == low gives 0 and is
    // refused. A NaN end makes the width NaN, which fails both tests.
    const f32 width = high - low;
    return width > 0.0f && std::isfinite(width);
}

void readModelConfig(ModelConfig& config, const picojson::object& document)
{
    const picojson::object& object = asObject(requireMember(document, keyModelConfig));
    // Resetting first means every optional member absent from this document takes the struct's
    // default, not a value left from an earlier call with the same config.
    config = ModelConfig{};

    config.pitchLowCents = requireFloat(object, keyPitchLowCents);
    config.pitchHighCents = requireFloat(object, keyPitchHighCents);
    config.scoreDurationLow = requireFloat(object, keyScoreDurationLow);
    config.scoreDurationHigh = requireFloat(object, keyScoreDurationHigh);
    config.hopSize = requireInt(object, keyHopSize);
    config.sampleRate = requireFloat(object, keySampleRate);

    // The vocoder name is compared after asciiLower, so case does not matter. One name gives kind
    // 1, any of three names gives kind 2, and every other string gives 0.
    const std::string vocoder = asciiLower(asString(requireMember(object, keyVocoderKind)));
    if (vocoder == keyText(valueVocoder1))
        config.vocoderKind = 1;
    else if (vocoder == keyText(valueVocoder2a) || vocoder == keyText(valueVocoder2b) || vocoder == keyText(valueVocoder2c))
        config.vocoderKind = 2;
    else
        config.vocoderKind = 0;

    // externalFeedback keeps its default 1 unless the member is present and names the same value
    // as valueVocoder2a. Any other string leaves it at 1.
    if (const picojson::value* feedback = findMember(object, keyExternalFeedback))
        if (asciiLower(asString(*feedback)) == keyText(valueVocoder2a))
            config.externalFeedback = 0;

    // harmonicWidth is required only for kind 2. Other kinds get 0 whether or not the member
    // exists.
    config.harmonicWidth = config.vocoderKind == 2 ? requireInt(object, keyHarmonicWidth) : 0;
    config.expressionInput = asBool(requireMember(object, keyExpressionInput));
    readOptionalBool(config.phaseInput, object, keyPhaseInput);
    // Both choice members are matched against the same three value keys in the order valueChoice0,
    // valueChoice1, valueChoice2. When a member is absent, the defaults 0 for A and 2 for B
    // remain.
    readOptionalChoice(config.pitchModeA, object, keyPitchModeA, {valueChoice0, valueChoice1, valueChoice2});
    readOptionalChoice(config.pitchModeB, object, keyPitchModeB, {valueChoice0, valueChoice1, valueChoice2});

    readOptionalInt(config.referenceCountA, object, keyReferenceCountA);
    readOptionalInt(config.referenceCountB, object, keyReferenceCountB);
    readOptionalInt(config.framesPerStep, object, keyFramesPerStep);
    readOptionalInt(config.scoreContextAfter, object, keyScoreContextAfter);
    readOptionalInt(config.scoreContextBefore, object, keyScoreContextBefore);
    readOptionalInt(config.controlInputCount, object, keyControlInputCount);

    readOptionalBool(config.scoreItemFlagInputs, object, keyScoreItemFlagInputs);
    readOptionalBool(config.scoreAlternateLayout, object, keyScoreAlternateLayout);
    readOptionalBool(config.scoreFlagC, object, keyScoreFlagC);

    // With no kernel member, deltaKernel stays empty; so does a present but empty array. Otherwise
    // the elements are copied in order, each narrowed to f32.
    if (const picojson::value* kernel = findMember(object, keyDeltaKernel)) {
        const picojson::array& values = asArray(*kernel);
        config.deltaKernel.reserve(values.size());
        for (const picojson::value& v : values)
            config.deltaKernel.push_back(toFloat32(asNumber(v)));
    }
    readOptionalFloat(config.deltaScale, object, keyDeltaScale);

    readOptionalInt(config.scoreExtraInputs, object, keyScoreExtraInputs);
    readOptionalInt(config.leadFrames, object, keyLeadFrames);
    readOptionalInt(config.contextFrames, object, keyContextFrames);
}

NameTable readNameIdTable(const picojson::object& document)
{
    // A missing name-id table is not an error and yields an empty table, unlike the index table
    // below, which is required.
    const picojson::value* member = findMember(document, keyNameIdTable);
    return member == nullptr ? NameTable{} : readTable(*member);
}

NameTable readIndexTable(const picojson::object& document) { return readTable(requireMember(document, keyIndexTable)); }

bool hasNetworkSectionB(const picojson::object& document) { return hasMember(document, keyNetworkSectionB); }
bool hasNetworkSectionC(const picojson::object& document) { return hasMember(document, keyNetworkSectionC); }

picojson::object readNetworkSectionB(const picojson::object& document) { return asObject(requireMember(document, keyNetworkSectionB)); }
picojson::object readNetworkSectionC(const picojson::object& document) { return asObject(requireMember(document, keyNetworkSectionC)); }
picojson::object readNetworkSectionD(const picojson::object& document) { return asObject(requireMember(document, keyNetworkSectionD)); }

// The dims object is taken from a copy of section B and returned as a copy of its own, so the
// document itself is never modified.
picojson::object readNetworkSectionBDims(const picojson::object& document)
{
    const picojson::object section = readNetworkSectionB(document);
    return asObject(requireMember(section, keyNetworkDims));
}

} // namespace kestrane
