// The exported conversion family: C functions over opaque handles. Each one
// that can fail catches every exception and reports it as null or -1.

#include "kestrane_engine.h"

#include "convert/conversion_model_queries.h"
#include "convert/conversion_voice_model.h"
#include "convert/shared_analysis_model.h"

#include <cstddef>

// The records' layouts are part of the interface.
static_assert(sizeof(ConversionModelInfo) == 16 && offsetof(ConversionModelInfo, hopSize) == 4 &&
              offsetof(ConversionModelInfo, singerCount) == 8 && offsetof(ConversionModelInfo, featureDim) == 12);
// The handle functions below convert between the opaque C types and the engine types with
// reinterpret_cast.
static_assert(offsetof(MetadataQuery, name) == 0 && offsetof(MetadataQuery, index) == sizeof(void*));
static_assert(offsetof(MetadataBuffer, data) == 0 && offsetof(MetadataBuffer, length) == sizeof(void*));

namespace {

kestrane::ConversionVoiceModel* unwrap(ConversionVoiceModel* handle) { return reinterpret_cast<kestrane::ConversionVoiceModel*>(handle); }
const kestrane::ConversionVoiceModel* unwrap(const ConversionVoiceModel* handle)
{
    return reinterpret_cast<const kestrane::ConversionVoiceModel*>(handle);
}
kestrane::SharedAnalysisModel* unwrap(SharedAnalysisModel* handle) { return reinterpret_cast<kestrane::SharedAnalysisModel*>(handle); }

} // namespace

extern "C" {

ConversionVoiceModel* Func_47a12a73(const uint8_t* data, int32_t size)
{
    try {
        // release() passes ownership to the caller, who frees the model with Func_2c6cd280; any
        // exception during loading or validation comes back as null.
        return reinterpret_cast<ConversionVoiceModel*>(kestrane::createConversionVoiceModel(data, size).release());
    } catch (...) {
        return nullptr;
    }
}

// Deleting a null handle does nothing, as with any delete of a null pointer.
void Func_2c6cd280(ConversionVoiceModel* model) { delete unwrap(model); }

// Unlike the other queries, this one checks no pointers and catches nothing: both pointers must be
// valid, and it always returns 0.
int32_t Func_34c88d60(const ConversionVoiceModel* handle, ConversionModelInfo* out)
{
    const kestrane::ConversionVoiceModel& model = *unwrap(handle);
    out->sampleRate = int32_t(model.config.sampleRate); // checked at load to fit an i32
    out->hopSize = uint32_t(model.config.hopSize);
    out->singerCount = uint32_t(model.singerCount);
    out->featureDim = model.featureDim();
    return 0;
}

int32_t Func_b8d5dd29(const ConversionVoiceModel* model, const MetadataQuery* query)
{
    try {
        if (model == nullptr || query == nullptr)
            return -1;
        // Returns the element's byte size, or -1 when the lookup fails.
        return kestrane::metadataElementSize(unwrap(model)->metadata, query->name, query->index);
    } catch (...) {
        return -1;
    }
}

int32_t Func_e7f8fafc(const ConversionVoiceModel* model, const MetadataQuery* query, MetadataBuffer* io)
{
    try {
        if (model == nullptr || query == nullptr || io == nullptr)
            return -1;
        // io->length is the buffer's capacity on entry; it is rewritten only when a number is
        // copied.
        return kestrane::copyMetadataElement(unwrap(model)->metadata, query->name, query->index, io->data, &io->length);
    } catch (...) {
        return -1;
    }
}

int32_t Func_31c06042(const ConversionVoiceModel* model, uint32_t singerId)
{
    if (model == nullptr)
        return -1;
    // Returns the name's length with no terminator counted, or -1 when no singer has the id.
    return kestrane::singerNameLength(unwrap(model)->singers, singerId);
}

int32_t Func_3be9b737(const ConversionVoiceModel* model, int32_t singerId, char* dst, int32_t capacity)
{
    if (model == nullptr)
        return -1;
    // A negative id is passed on as its 32-bit pattern, which is the same comparison that the
    // length query makes with its unsigned id.
    return kestrane::copySingerName(unwrap(model)->singers, uint32_t(singerId), dst, capacity);
}

SharedAnalysisModel* Func_4e22ccf5(const uint8_t* data, int32_t size)
{
    try {
        // Like the voice model, ownership passes to the caller and any exception becomes null;
        // Func_a1214ffe frees it.
        return reinterpret_cast<SharedAnalysisModel*>(kestrane::createSharedAnalysisModel(data, size).release());
    } catch (...) {
        return nullptr;
    }
}

void Func_a1214ffe(SharedAnalysisModel* model) { delete unwrap(model); }

} // extern "C"
