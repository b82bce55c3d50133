// One voice bank's conversion model: configuration, singers, feature
// analyses with their ranges, the networks of the converter and of the
// synthesis core, the offline phoneme front end and free-form metadata. Built
// once from a model file's bytes and read-only afterwards; converters and
// synthesis streams keep pointers into it.
#pragma once

#include "convert/feature_config.h"
#include "convert/feature_range.h"
#include "convert/phoneme_sequence_model.h"
#include "convert/synthesis_config.h"
#include "core/json.h"
#include "core/model_arena.h"
#include "core/model_config.h"
#include "core/network.h"
#include "core/real_fft.h"
#include "core/recurrent_layers.h"
#include "core/types.h"

#include <memory>
#include <vector>

namespace kestrane {

inline constexpr i32 voiceModelArenaBytes = 32 << 20;
inline constexpr i32 recurrentArenaBytes = 64 << 20;
// The FFT lengths every model prepares; converters and cores borrow them.
inline constexpr u32 modelFftMinLength = 256;
inline constexpr u32 modelFftMaxLength = 2048;

struct ConversionVoiceModel {
    ModelArena arena;
    ModelConfig config;
    SynthesisConfig synthesisConfig;
    f32 streamNoiseAmount = 0.0f;
    bool extraFlag = false;
    NameTable singers;
    i32 singerCount = 0;
    FeatureRange analysisRange;
    FeatureConfig analysisFeatures;
    std::vector<FeatureConfig> synthesisFeatures;
    std::vector<FeatureRange> synthesisRanges;
    FeatureConfig streamFeatures;
    PhonemeSequenceModel sequenceModel;
    Network encoderNetwork;
    Network secondSynthesisNetwork; // valid when hasSecondSynthesisNetwork
    Network synthesisNetwork;
    bool hasSectionC = false;
    bool hasSectionB = false;
    bool hasSecondSynthesisNetwork = false;
    picojson::object metadata;
    FeatureRange streamRangeA;
    FeatureRange streamRangeB;
    FftContext fft;

    // Width of one feature row: the first output width of section D.
    u32 featureDim() const noexcept { return u32(sequenceModel.sectionDNetwork.outputWidths[0]); }
};

// Reads a whole model file into a new model and checks what loading and the
// queries need (validateConversionVoiceModel, model_validation.h); what a
// renderer needs is checked when a converter or synthesis stream is created.
// Throws std::invalid_argument for a negative size or null data with a
// non-zero size; std::runtime_error for every fault of the file (container,
// parse, member types, network sections, broken invariants), "Failed to alloc
// memory." and "malloc failed." when memory runs out. Nothing leaks.
std::unique_ptr<ConversionVoiceModel> createConversionVoiceModel(const u8* data, i64 size);

// 1 + the largest id (the largest taken as at least -1); throws "Singer id out
// of range." when that count does not fit i32.
i32 singerCountOf(const NameTable& singers);

} // namespace kestrane
