// The exported converter family: create, destroy and the two latencies.

#include "kestrane_engine.h"

#include "convert/voice_converter.h"

namespace {

// The exported handle and the kestrane::VoiceConverter are the same object, cast in each
// direction.
const kestrane::VoiceConverter* unwrap(const VoiceConverter* handle) { return reinterpret_cast<const kestrane::VoiceConverter*>(handle); }

} // namespace

extern "C" {

// Returns null for a null model or config and for any exception thrown during construction,
// including failed checks.
VoiceConverter* Func_b3549a42(const ConversionVoiceModel* model, const ConverterConfig* config)
{
    try {
        if (model == nullptr || config == nullptr)
            return nullptr;
        const auto& voice = *reinterpret_cast<const kestrane::ConversionVoiceModel*>(model);
        return reinterpret_cast<VoiceConverter*>(kestrane::createVoiceConverter(voice, *config).release());
    } catch (...) {
        return nullptr;
    }
}

// Deleting a null handle does nothing.
void Func_dfd72123(VoiceConverter* converter) { delete reinterpret_cast<kestrane::VoiceConverter*>(converter); }

// The converter must not be null here.
int32_t Func_87a2cfb3(const VoiceConverter* converter) { return int32_t(kestrane::converterLatency(unwrap(converter)->state)); }

// This second latency adds one hop to the first.
int32_t Func_67a90e12(const VoiceConverter* converter)
{
    const kestrane::ConverterState& state = unwrap(converter)->state;
    return int32_t(kestrane::converterLatency(state) + state.hop);
}

} // extern "C"
