/*
 * Reads feature range tensors and feature configuration lists out of parsed JSON, and totals band
 * counts across configurations. The two range readers check the array shape with asArray and then
 * convert each tensor with jsonToFloats. readFeatureConfigArray hands each element, checked by
 * asObject, to readFeatureConfig.
 */
#include "convert/feature_range.h"

#include "core/json_access.h"
#include "core/typed_tensor.h"

#include <stdexcept>

namespace kestrane {

FeatureRange readFeatureRange(const picojson::value& value)
{
    const picojson::array& pair = asArray(value);
    if (pair.size() < 2)
        throw std::runtime_error("Range needs two tensors.");
    FeatureRange range;
    range.minimum = jsonToFloats(pair[0]);
    range.maximum = jsonToFloats(pair[1]);
    return range;
}

std::vector<FeatureRange> readFeatureRangeList(const picojson::value& value)
{
    const picojson::array& lists = asArray(value);
    if (lists.size() < 2)
        throw std::runtime_error("Range list needs two lists.");
    const picojson::array& minima = asArray(lists[0]);
    const picojson::array& maxima = asArray(lists[1]);
    if (maxima.size() < minima.size())
        throw std::runtime_error("Range list has fewer maxima than minima.");
    // Sized by the minima, so any maxima past that count are never read. An empty M gives an empty
    // list.
    std::vector<FeatureRange> ranges(minima.size());
    for (std::size_t i = 0; i < minima.size(); ++i)
        ranges[i].minimum = jsonToFloats(minima[i]);
    for (std::size_t i = 0; i < minima.size(); ++i)
        ranges[i].maximum = jsonToFloats(maxima[i]);
    return ranges;
}

i64 featureBandTotal(const std::vector<FeatureConfig>& configs)
{
    // An empty list gives 0.
    i64 sum = 0;
    for (const FeatureConfig& config : configs)
        sum += config.bandCount;
    return sum;
}

std::vector<FeatureConfig> readFeatureConfigArray(const picojson::array& array)
{
    // Each entry is default-constructed first and then filled in place. A throw on any element
    // discards the whole vector.
    std::vector<FeatureConfig> configs(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
        readFeatureConfig(&configs[i], asObject(array[i]));
    return configs;
}

} // namespace kestrane
