/*
 * Writes a synthesis configuration into two JSON objects: the reserved choice and reserved number
 * go into extra, and everything else goes into o. Enumerated fields become key values picked by
 * index from a fixed list. A frequency scale is written only as the presence of its alpha member.
 * A value neither form can represent throws std::invalid_argument, after any members written
 * before it have already been set.
 */
#include "model_writer/synthesis_config_writer.h"

#include "core/model_format.h"
#include "model_writer/document_writer.h"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace kestrane::writer {
namespace {

picojson::value flag(bool v) { return picojson::value(v); }

// The value indexes the choice list. For example, cubicEnvelope 1 writes interpolationCubic, while
// 2 or -1 throws "cubicEnvelope 2 cannot be written."
picojson::value choice(i32 value, std::initializer_list<KeyDigest> choices, const char* field)
{
    if (value < 0 || value >= i32(choices.size()))
        throw std::invalid_argument(std::string(field) + " " + std::to_string(value) + " cannot be written.");
    return keyValue(choices.begin()[value]);
}

// Writes the alpha member of a frequency scale: present exactly for scale 2.
void setScale(picojson::object& o, const KeyDigest& key, i32 scale, f32 alpha, const char* field)
{
    // Scale 2 writes its alpha. Scale 1 with alpha 0 writes nothing. Any other pair throws,
    // including scale 1 with a nonzero alpha, which would otherwise be dropped.
    if (scale == 2)
        setMember(o, key, number(alpha));
    else if (scale != 1 || alpha != 0.0f)
        throw std::invalid_argument(std::string(field) + " " + std::to_string(scale) + " cannot be written.");
}

} // namespace

// Members are set in a fixed order, and a throw from setScale or choice leaves o and extra partly
// filled.
void addSynthesisConfig(picojson::object& o, picojson::object& extra, const SynthesisConfig& c)
{
    using namespace format;
    setMember(o, keyEnvelopeBands, number(c.envelopeBands));
    setMember(o, keyAuxBands, number(c.auxBands));
    setMember(o, keyNoiseBands, number(c.noiseBands));
    setMember(o, keyPhaseMode, number(c.phaseMode));
    setMember(o, keyNoiseLength, number(c.noiseLength));
    setMember(o, keyEnvelopeLowHz, number(c.envelopeLowHz));
    setMember(o, keyEnvelopeHighHz, number(c.envelopeHighHz));
    setMember(o, keyNoiseLowCut, number(c.noiseLowCut));
    setMember(o, keyPitchScaledAmplitude, flag(c.pitchScaledAmplitude));
    setMember(o, keyHarmonicDensityOffset, flag(c.harmonicDensityOffset));
    setMember(o, keyAperiodicityMode, flag(c.aperiodicityMode));
    setMember(o, keyExtraEnvelopeSets, number(c.extraEnvelopeSets));
    setMember(o, keyBandNoiseLevels, flag(c.bandNoiseLevels));
    setMember(o, keySigmoidFeatures, flag(c.sigmoidFeatures));
    // The scale number itself is never written. Only the presence of the alpha member records
    // scale 2.
    setScale(o, keyWarpAlpha, c.frequencyScale, c.warpAlpha, "frequencyScale");
    setScale(o, keySecondWarpAlpha, c.secondFrequencyScale, c.secondWarpAlpha, "secondFrequencyScale");
    setMember(o, keyPeriodicSource,
              choice(c.periodicSource, {periodicSourceValue0, periodicSourceValue1, periodicSourceValue2, periodicSourceValue3}, "periodicSource"));
    setMember(o, keyReservedCount, number(c.reservedCount));
    setMember(o, keyReservedLowFrequency, number(c.reservedLowFrequency));
    setMember(o, keyReservedHighFrequency, number(c.reservedHighFrequency));
    setMember(o, keyReservedRatio, number(c.reservedRatio));
    setMember(o, keyReservedLevel, number(c.reservedLevel));
    setMember(o, keyReservedSize, number(c.reservedSize));
    setMember(o, keyReservedFlag, flag(c.reservedFlag));
    setMember(o, keyReservedIndex, number(c.reservedIndex));
    setMember(o, keyNoiseFftDisabled, number(c.noiseFftDisabled));
    setMember(o, keyReservedWidth, number(c.reservedWidth));
    setMember(o, keyNoiseIterations, number(c.noiseIterations));
    setMember(o, keyNoiseFftSize, number(c.noiseFftSize));
    setMember(o, keyUnscaledNoise, flag(c.unscaledNoise));
    // Index 0 is written as the none key and 1 as the cubic key; any other index throws.
    setMember(o, keyCubicEnvelope, choice(c.cubicEnvelope, {actNameNone, interpolationCubic}, "cubicEnvelope"));
    setMember(o, keyCubicNoiseBands, choice(c.cubicNoiseBands, {actNameNone, interpolationCubic}, "cubicNoiseBands"));
    // This choice goes into extra rather than o, along with the reserved number below.
    setMember(extra, keyReservedChoice, choice(c.reservedChoice, {valueHann, reservedChoiceValue1}, "reservedChoice"));
    setMember(extra, keyReservedNumber, number(c.reservedNumber));
}

} // namespace kestrane::writer
