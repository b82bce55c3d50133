/*
 * Builds the shared pitch and voicing estimator from a model file. The creator allocates the model
 * and readModel parses the JSON document into it. Validation runs only after every member has been
 * read, so any throw discards the partly filled model through its unique_ptr. Reading takes the
 * pitch range, the feature configurations and ranges, and then the network, whose weights go into
 * an arena reserved just before.
 */
#include "convert/shared_analysis_model.h"

#include "convert/model_validation.h"
#include "core/json_access.h"
#include "core/model_container.h"
#include "core/model_format.h"

#include <stdexcept>

namespace kestrane {
namespace {

using namespace format;

void readModel(SharedAnalysisModel& model, const u8* data, i64 size)
{
    // The size is cast to u64 below, so a negative value has to be refused first.
    if (size < 0)
        throw std::invalid_argument("Negative model size.");
    const picojson::value documentValue = readModelDocument(data, u64(size));
    const picojson::object& document = documentValue.get<picojson::object>();

    const picojson::object& config = asObject(requireMember(document, keyModelConfig));
    model.pitchLowCents = toFloat32(asNumber(requireMember(config, keyPitchLowCents)));
    model.pitchHighCents = toFloat32(asNumber(requireMember(config, keyPitchHighCents)));

    const picojson::value& list = requireMember(document, keyEstimatorFeatureList);
    // An array gives several configurations; any other value falls back to one configuration read
    // from the separate keyEstimatorFeature member.
    if (list.is<picojson::array>()) {
        model.estimatorFeatures = readFeatureConfigArray(list.get<picojson::array>());
    } else {
        model.estimatorFeatures.resize(1);
        readFeatureConfig(&model.estimatorFeatures[0], asObject(requireMember(document, keyEstimatorFeature)));
    }

    model.estimatorRanges = readFeatureRangeList(requireMember(document, keyEstimatorRanges));
    model.arena = ModelArena(analysisModelArenaBytes); // reserved once the cheap members have been read
    loadNetwork(&model.estimatorNetwork, asObject(requireMember(document, keyEstimatorNetwork)), &model.arena);
}

} // namespace

std::unique_ptr<SharedAnalysisModel> createSharedAnalysisModel(const u8* data, i64 size)
{
    auto model = std::make_unique<SharedAnalysisModel>();
    readModel(*model, data, size);
    validateSharedAnalysisModel(*model);
    return model;
}

} // namespace kestrane
