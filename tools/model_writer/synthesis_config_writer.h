// Writing a SynthesisConfig into a model document, so that
// readSynthesisConfig gives the same record back.
#pragma once

#include "convert/synthesis_config.h"
#include "core/json.h"

namespace kestrane::writer {

// Sets every member of the record: fields of the configuration object into
// `modelConfig` (the keyModelConfig object, shared with modelConfigObject),
// reservedChoice and reservedNumber into `extraSection` (the keyExtraSection
// object). keyWarpAlpha is written only for frequencyScale 2 and
// keySecondWarpAlpha only for secondFrequencyScale 2. Throws
// std::invalid_argument for a value the format cannot express: a frequency
// scale other than 1 or 2 (or 1 with a non-zero alpha), periodicSource outside
// 0..3, cubicEnvelope, cubicNoiseBands or reservedChoice outside 0..1.
void addSynthesisConfig(picojson::object& modelConfig, picojson::object& extraSection, const SynthesisConfig& config);

} // namespace kestrane::writer
