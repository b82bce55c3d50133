/*
 * Reads a conversion voice model's synthesis settings from its JSON document into a
 * SynthesisConfig. The record is first reset to its defaults. Each optional member of the
 * model-config object then overwrites one field when it is present, and two more fields come from
 * a separate top-level section. Both sections are required. No check between fields is made here;
 * the header lists what the core's creator must refuse.
 */
#include "convert/synthesis_config.h"

#include "core/json_access.h"
#include "core/model_format.h"

namespace kestrane {

void readSynthesisConfig(SynthesisConfig& config, const picojson::object& document)
{
    using namespace format;
    const picojson::object& object = asObject(requireMember(document, keyModelConfig));
    // Resetting first means a reused record keeps nothing from an earlier read, and any member
    // that is absent leaves its default in place.
    config = SynthesisConfig{};

    readOptionalInt(config.envelopeBands, object, keyEnvelopeBands);
    readOptionalInt(config.auxBands, object, keyAuxBands);
    readOptionalInt(config.noiseBands, object, keyNoiseBands);
    readOptionalInt(config.phaseMode, object, keyPhaseMode);
    readOptionalFloat(config.envelopeLowHz, object, keyEnvelopeLowHz);
    readOptionalFloat(config.envelopeHighHz, object, keyEnvelopeHighHz);
    readOptionalFloat(config.noiseLowCut, object, keyNoiseLowCut);
    readOptionalInt(config.noiseLength, object, keyNoiseLength);
    readOptionalBool(config.pitchScaledAmplitude, object, keyPitchScaledAmplitude);
    readOptionalBool(config.harmonicDensityOffset, object, keyHarmonicDensityOffset);
    readOptionalBool(config.aperiodicityMode, object, keyAperiodicityMode);
    readOptionalInt(config.extraEnvelopeSets, object, keyExtraEnvelopeSets);
    readOptionalBool(config.bandNoiseLevels, object, keyBandNoiseLevels);
    readOptionalBool(config.sigmoidFeatures, object, keySigmoidFeatures);
    // The mere presence of a warp alpha switches frequencyScale to 2, whatever its value. Without
    // the member the scale stays 1 and the alpha stays 0.
    if (hasMember(object, keyWarpAlpha)) {
        readOptionalFloat(config.warpAlpha, object, keyWarpAlpha);
        config.frequencyScale = 2;
    }
    // The second warp follows the same rule and sets secondFrequencyScale to 2 when its alpha is
    // present.
    if (hasMember(object, keySecondWarpAlpha)) {
        readOptionalFloat(config.secondWarpAlpha, object, keySecondWarpAlpha);
        config.secondFrequencyScale = 2;
    }
    readOptionalChoice(config.periodicSource, object, keyPeriodicSource,
                       {periodicSourceValue0, periodicSourceValue1, periodicSourceValue2, periodicSourceValue3});
    readOptionalInt(config.reservedCount, object, keyReservedCount);
    readOptionalFloat(config.reservedLowFrequency, object, keyReservedLowFrequency);
    readOptionalFloat(config.reservedHighFrequency, object, keyReservedHighFrequency);
    readOptionalFloat(config.reservedRatio, object, keyReservedRatio);
    readOptionalInt(config.reservedLevel, object, keyReservedLevel);
    readOptionalInt(config.reservedSize, object, keyReservedSize);
    readOptionalBool(config.reservedFlag, object, keyReservedFlag);
    readOptionalInt(config.reservedIndex, object, keyReservedIndex);
    readOptionalInt(config.noiseFftDisabled, object, keyNoiseFftDisabled);
    readOptionalInt(config.reservedWidth, object, keyReservedWidth);
    readOptionalInt(config.noiseIterations, object, keyNoiseIterations);
    readOptionalInt(config.noiseFftSize, object, keyNoiseFftSize);
    readOptionalBool(config.unscaledNoise, object, keyUnscaledNoise);
    readOptionalChoice(config.cubicEnvelope, object, keyCubicEnvelope, {actNameNone, interpolationCubic});
    readOptionalChoice(config.cubicNoiseBands, object, keyCubicNoiseBands, {actNameNone, interpolationCubic});

    // This section is looked up in the top-level document, not in the model-config object. It must
    // exist even when neither of its members does, because requireMember throws for an absent
    // section.
    const picojson::object& extra = asObject(requireMember(document, keyExtraSection));
    readOptionalChoice(config.reservedChoice, extra, keyReservedChoice, {valueHann, reservedChoiceValue1});
    readOptionalInt(config.reservedNumber, extra, keyReservedNumber);
}

} // namespace kestrane
