// Configuration objects for FeatureConfig records, for model files and tests.
#pragma once

#include "convert/feature_config.h"
#include "core/json.h"

namespace kestrane::writer {

// Every field written, so that readFeatureConfig gives the same record back.
// Throws std::runtime_error for a scaleKind other than 0 or 2, or a
// windowShape other than 0, 1 or 15: the format has no way to say them.
picojson::object featureConfigObject(const FeatureConfig& config);

} // namespace kestrane::writer
