// Converters for tests: models from the writer's parts and converter handles
// that destroy themselves.
#pragma once

#include "convert/conversion_voice_model.h"
#include "convert/shared_analysis_model.h"
#include "kestrane_engine.h"
#include "model_test_support.h"

#include <memory>

namespace kestrane::test {

inline std::unique_ptr<kestrane::ConversionVoiceModel> loadVoice(const writer::VoiceModelParts& parts)
{
    const std::vector<u8> bytes = voiceModelBytes(parts);
    return createConversionVoiceModel(bytes.data(), i64(bytes.size()));
}

inline std::unique_ptr<kestrane::SharedAnalysisModel> loadAnalysis(const writer::AnalysisModelParts& parts)
{
    const std::vector<u8> bytes = analysisModelBytes(parts);
    return createSharedAnalysisModel(bytes.data(), i64(bytes.size()));
}

struct ConverterDeleter {
    void operator()(::VoiceConverter* converter) const { Func_dfd72123(converter); }
};
using ConverterHandle = std::unique_ptr<::VoiceConverter, ConverterDeleter>;

// A converter on voice (and analysis when not null) through the exported
// create function, with the plug-in's pitch range; null when refused.
inline ConverterHandle makeConverter(const kestrane::ConversionVoiceModel& voice, const kestrane::SharedAnalysisModel* analysis,
                                     f32 pitchFloor = 60.0f, f32 pitchCeiling = 800.0f)
{
    const ConverterConfig config{pitchFloor, pitchCeiling, reinterpret_cast<const ::SharedAnalysisModel*>(analysis)};
    return ConverterHandle(Func_b3549a42(reinterpret_cast<const ::ConversionVoiceModel*>(&voice), &config));
}

} // namespace kestrane::test
