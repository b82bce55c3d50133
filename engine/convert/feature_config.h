// Reading a feature analysis record (core/feature_analysis.h) from a model
// document.
#pragma once

#include "core/feature_analysis.h"
#include "core/json.h"

namespace kestrane {

// Fills out from one configuration object: every field starts at its default
// and each member present replaces it (a missing window length follows the
// transform length). Throws std::runtime_error with the parser's type-mismatch
// text on a member of the wrong type, "Number out of range." on a number that
// does not fit its field; out is then partly written.
void readFeatureConfig(FeatureConfig* out, const picojson::object& obj);

} // namespace kestrane
