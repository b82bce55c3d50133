// Model files for tests: the writer's tiny presets as bytes, and handles of
// the exported conversion family that destroy themselves.
#pragma once

#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"

#include <memory>
#include <vector>

namespace kestrane::test {

// Each deleter hands the pointer to the matching exported destroy function when its handle is
// reset or goes out of scope.
struct VoiceModelDeleter {
    void operator()(::ConversionVoiceModel* model) const { Func_2c6cd280(model); }
};
struct AnalysisModelDeleter {
    void operator()(::SharedAnalysisModel* model) const { Func_a1214ffe(model); }
};
using VoiceModelHandle = std::unique_ptr<::ConversionVoiceModel, VoiceModelDeleter>;
using AnalysisModelHandle = std::unique_ptr<::SharedAnalysisModel, AnalysisModelDeleter>;

// The byte count is narrowed to int32_t for the export, and the handle owns whatever pointer the
// create export returns.
inline VoiceModelHandle createVoiceModel(const std::vector<u8>& bytes)
{
    return VoiceModelHandle(Func_47a12a73(bytes.data(), int32_t(bytes.size())));
}
inline AnalysisModelHandle createAnalysisModel(const std::vector<u8>& bytes)
{
    return AnalysisModelHandle(Func_4e22ccf5(bytes.data(), int32_t(bytes.size())));
}

// Parts become a writer document, then the model file's bytes, which the create helpers above
// accept.
inline std::vector<u8> voiceModelBytes(const writer::VoiceModelParts& parts) { return writer::modelFile(writer::voiceModelDocument(parts)); }
inline std::vector<u8> analysisModelBytes(const writer::AnalysisModelParts& parts)
{
    return writer::modelFile(writer::analysisModelDocument(parts));
}

} // namespace kestrane::test
