// The exported pitch voice model family: C functions over opaque handles.
// Each one that can fail catches every exception and reports it as null or -1.

#include "kestrane_engine.h"

#include "convert/conversion_model_queries.h"
#include "synth/offline_pitch.h"
#include "synth/pitch_stream.h"
#include "synth/pitch_voice_model.h"

#include <cstddef>

// The frame record is laid out naturally (pointers 8 bytes).
static_assert(offsetof(PitchStreamFrame, row) == 0 && offsetof(PitchStreamFrame, markValue) == sizeof(void*) &&
              offsetof(PitchStreamFrame, noiseAmount) == sizeof(void*) + 4 &&
              offsetof(PitchStreamFrame, singerIndex) == sizeof(void*) + 8 && sizeof(PitchStreamFrame) == 2 * sizeof(void*) + 8);

namespace {

// Each opaque handle is the internal object itself, cast back and forth; the const and non-const
// overloads keep the caller's constness.
const kestrane::PitchVoiceModel* unwrap(const PitchVoiceModel* handle) { return reinterpret_cast<const kestrane::PitchVoiceModel*>(handle); }
kestrane::PitchVoiceModel* unwrap(PitchVoiceModel* handle) { return reinterpret_cast<kestrane::PitchVoiceModel*>(handle); }
kestrane::PitchStream* unwrap(PitchStream* handle) { return reinterpret_cast<kestrane::PitchStream*>(handle); }
const kestrane::PitchStream* unwrap(const PitchStream* handle) { return reinterpret_cast<const kestrane::PitchStream*>(handle); }

// The stream reads row[0] as the frame's note pitch and reads the features from row + 2.
kestrane::PitchStreamInput streamInput(const PitchStreamFrame& frame)
{
    return {frame.row, frame.markValue, frame.noiseAmount, frame.singerIndex};
}

} // namespace

extern "C" {

PitchVoiceModel* Func_5fd62874(const uint8_t* data, int32_t size)
{
    try {
        // release hands ownership to the caller, who frees the model with Func_68617beb; any
        // exception during creation gives null.
        return reinterpret_cast<PitchVoiceModel*>(kestrane::createPitchVoiceModel(data, size).release());
    } catch (...) {
        return nullptr;
    }
}

// Deleting null does nothing.
void Func_68617beb(PitchVoiceModel* model) { delete unwrap(model); }

int32_t Func_95d13855(const PitchVoiceModel* handle, uint32_t* out)
{
    if (handle == nullptr || out == nullptr)
        return -1;
    const kestrane::PitchVoiceModel& model = *unwrap(handle);
    const double rate = double(model.general.sampleRate);
    // The sample rate is truncated to an integer and clamped to the uint32 range.
    out[0] = rate < 4294967296.0 ? uint32_t(rate) : UINT32_MAX; // positive, checked at creation
    out[1] = uint32_t(model.general.hopSize);
    // The row width counts the two leading values before the features. out must hold four values.
    out[2] = uint32_t(model.featureCount()) + 2u;
    out[3] = uint32_t(model.singerCount);
    return 0;
}

int32_t Func_24eb46fd(const PitchVoiceModel* model, int32_t singerId)
{
    if (model == nullptr)
        return -1;
    // A negative singerId becomes a large unsigned index.
    return kestrane::singerNameLength(unwrap(model)->singers, uint32_t(singerId));
}

int32_t Func_0339b314(const PitchVoiceModel* model, int32_t singerId, char* dst, int32_t len)
{
    if (model == nullptr)
        return -1;
    return kestrane::copySingerName(unwrap(model)->singers, uint32_t(singerId), dst, len);
}

int32_t Func_efe389ac(const PitchVoiceModel* model, const TimedPhonemeList* list)
{
    // A list that claims items but has no item array is rejected before frames are counted.
    if (model == nullptr || list == nullptr || (list->count > 0 && list->items == nullptr))
        return -1;
    return kestrane::pitchFrameCount(*unwrap(model), *list);
}

int32_t Func_417eec3e(const PitchVoiceModel* model, const TimedPhonemeList* list, FeatureMatrix* out)
{
    try {
        if (model == nullptr)
            return -1;
        return kestrane::renderPitchFeatures(*unwrap(model), list, out);
    } catch (...) {
        return -1;
    }
}

PitchStream* Func_236a1ecf(const PitchVoiceModel* model, const PitchStreamFrame* first)
{
    try {
        if (model == nullptr || first == nullptr)
            return nullptr;
        // createPitchStream returns null when the model's network does not fit the stream or the
        // first frame is unusable, and that null is passed straight through.
        return reinterpret_cast<PitchStream*>(kestrane::createPitchStream(*unwrap(model), streamInput(*first)).release());
    } catch (...) {
        return nullptr;
    }
}

int32_t Func_2db29822(PitchStream* stream, const PitchStreamFrame* frame, float* out)
{
    if (stream == nullptr || frame == nullptr || out == nullptr)
        return -1;
    // out receives two floats: the pitch, then the residual.
    return kestrane::advancePitchStream(*unwrap(stream), streamInput(*frame), out) ? 0 : -1;
}

// A null stream reports a delay of 0.
uint32_t Func_52f85f15(const PitchStream* stream) { return stream == nullptr ? 0u : unwrap(stream)->delay; }

void Func_95031259(PitchStream* stream) { delete unwrap(stream); }

} // extern "C"
