// The exported synthesis stream family.

#include "kestrane_engine.h"

#include "synth/synthesis_stream.h"

#include <cstdint>

namespace {

// Copies the exported frame's fields one for one. The features pointer is kept as it is, so its
// rows must stay valid for the call that reads the frame.
kestrane::StreamFrame streamFrameOf(const SynthesisStreamFrame& f) noexcept
{
    return kestrane::StreamFrame{f.features, f.pitch, f.expression, f.singerIndex, f.formantWarp};
}

// The exported handle is the address of a kestrane::SynthesisStream from the create function, cast
// back unchanged.
kestrane::SynthesisStream* streamOf(SynthesisStream* stream) noexcept { return reinterpret_cast<kestrane::SynthesisStream*>(stream); }

} // namespace

extern "C" {

KESTRANE_API SynthesisStream* Func_6b47c126(const ::ConversionVoiceModel* model, const SynthesisStreamFrame* first)
{
    if (model == nullptr || first == nullptr)
        return nullptr;
    try {
        const auto& voice = *reinterpret_cast<const kestrane::ConversionVoiceModel*>(model);
        // release hands ownership to the caller, who frees it with the destroy function. Any
        // exception, including a model the stream rejects or a failed allocation, becomes a null
        // return.
        return reinterpret_cast<SynthesisStream*>(kestrane::createSynthesisStream(voice, streamFrameOf(*first)).release());
    } catch (...) {
        return nullptr;
    }
}

KESTRANE_API int32_t Func_92864e29(SynthesisStream* stream, const SynthesisStreamFrame* frame, float* out)
{
    if (stream == nullptr || frame == nullptr)
        return -1;
    // A null out still advances the stream by one hop. A rejected frame gives -1 and leaves the
    // stream unchanged.
    return kestrane::renderStreamHop(streamOf(stream), streamFrameOf(*frame), out) ? 0 : -1;
}

KESTRANE_API uint32_t Func_a5e8ddbb(const SynthesisStream* stream)
{
    if (stream == nullptr)
        return UINT32_MAX;
    // UINT32_MAX marks a null handle.
    return reinterpret_cast<const kestrane::SynthesisStream*>(stream)->latency;
}

// Deleting a null pointer does nothing, so a null handle is accepted.
KESTRANE_API void Func_0425ac3f(SynthesisStream* stream) { delete streamOf(stream); }

} // extern "C"
