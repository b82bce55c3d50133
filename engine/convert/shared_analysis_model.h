// The shared neural pitch and voicing estimator: one network that reads
// normalised log band energies of the singer's input once per hop and
// answers with a pitch position in a fixed cents range and, with a second
// output, a voicing logit. Built once from the analysis model file; read-only
// afterwards and shared by any number of converters.
#pragma once

#include "convert/feature_config.h"
#include "convert/feature_range.h"
#include "core/model_arena.h"
#include "core/network.h"
#include "core/types.h"

#include <memory>
#include <vector>

namespace kestrane {

inline constexpr i32 analysisModelArenaBytes = 32 << 20;

struct SharedAnalysisModel {
    ModelArena arena;
    f32 pitchLowCents = 0;  // cents re 440 Hz of pitch output -1
    f32 pitchHighCents = 0; // cents re 440 Hz of pitch output +1
    std::vector<FeatureConfig> estimatorFeatures;
    std::vector<FeatureRange> estimatorRanges;
    Network estimatorNetwork;
};

// Reads a whole analysis model file into a new model and checks it
// (model_validation.h). Throws as createConversionVoiceModel does.
std::unique_ptr<SharedAnalysisModel> createSharedAnalysisModel(const u8* data, i64 size);

} // namespace kestrane
