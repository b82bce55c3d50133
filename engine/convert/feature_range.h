// Per-band value ranges of feature analyses, and the readers of the feature
// and range lists that the conversion and analysis models share.
#pragma once

#include "convert/feature_config.h"
#include "core/json.h"
#include "core/types.h"

#include <vector>

namespace kestrane {

// Per-band minimum and maximum of one FeatureConfig's log band energies. A
// value x of band k maps to 2 (x - minimum[k]) / (maximum[k] - minimum[k]) - 1.
struct FeatureRange {
    std::vector<f32> minimum;
    std::vector<f32> maximum;
};

// Range tensors are read with jsonToFloats: a typed string is binary32 data
// whatever its tag, so writers store ranges as "*F32".
// [tensor, tensor] -> {minimum, maximum}. Throws the type-mismatch text when
// value is no array, "Range needs two tensors." for fewer elements, and what
// jsonToFloats throws. A tensor of another JSON type gives an empty vector.
FeatureRange readFeatureRange(const picojson::value& value);

// [M, X] with M and X arrays of tensors, X at least as long as M: one range
// per element of M, {M[i], X[i]}; every minimum is read before any maximum.
// Throws the type-mismatch text, "Range list needs two lists." or "Range list
// has fewer maxima than minima.".
std::vector<FeatureRange> readFeatureRangeList(const picojson::value& value);

// Sum of the band counts: the width of the configurations' features laid
// one after another.
i64 featureBandTotal(const std::vector<FeatureConfig>& configs);

// One FeatureConfig per element of an array (each element an object).
std::vector<FeatureConfig> readFeatureConfigArray(const picojson::array& array);

} // namespace kestrane
