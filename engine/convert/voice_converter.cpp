/*
 * Creates a voice converter: the model is checked first, then a fresh converter gets its arena and
 * a pointer to the borrowed model before buildConverterChain fills its state. The state's
 * constructor and destructor set up and release the synthesis core and feature analyzer.
 */
#include "convert/voice_converter.h"

#include "convert/model_validation.h"

#include <stdexcept>

namespace kestrane {

ConverterState::ConverterState() { constructSynthesisCore(&core); }

ConverterState::~ConverterState()
{
    destroySynthesisCore(&core);
    destroySpectralAnalyzer(&featureAnalyzer);
}

std::unique_ptr<VoiceConverter> createVoiceConverter(const ConversionVoiceModel& model, const ConverterConfig& config)
{
    checkConverterModel(model);
    auto converter = std::make_unique<VoiceConverter>();
    converter->arena = ModelArena(converterArenaBytes);
    converter->model = &model;
    // The opaque analysisModel handle is reinterpreted as the shared analysis model, and a null
    // handle stays null.
    const auto* analysis = reinterpret_cast<const SharedAnalysisModel*>(config.analysisModel);
    buildConverterChain(&converter->state, model, config.pitchFloor, config.pitchCeiling, analysis, &converter->arena);
    return converter;
}

} // namespace kestrane
