// The exported score path of the conversion model family.

#include "kestrane_engine.h"

#include "synth/conversion_score_path.h"

namespace {

// Reinterprets the C handle as the engine's model object; the reference comes from dereferencing
// it, so both callers reject a null model first.
const kestrane::ConversionVoiceModel& unwrap(const ConversionVoiceModel* model)
{
    return *reinterpret_cast<const kestrane::ConversionVoiceModel*>(model);
}

} // namespace

extern "C" {

// Returns 0 for a null model or list, the same result as an empty list.
KESTRANE_API uint32_t Func_b2d96da8(const ConversionVoiceModel* model, const TimedPhonemeList* list)
{
    if (model == nullptr || list == nullptr)
        return 0;
    return kestrane::scoreFrameCount(unwrap(model), *list);
}

// Any exception becomes -1, whether a cannot-render check, a render limit or std::bad_alloc;
// renderScoreFeatures rejects a null list or out itself.
KESTRANE_API int32_t Func_133d38ab(const ConversionVoiceModel* model, const TimedPhonemeList* list, FeatureMatrix* out)
{
    try {
        if (model == nullptr)
            return -1;
        return kestrane::renderScoreFeatures(unwrap(model), list, out);
    } catch (...) {
        return -1;
    }
}

} // extern "C"
