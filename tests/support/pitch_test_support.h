// Pitch voice models for tests: writer-made model bytes, handles of the
// exported pitch family that destroy themselves, and timed-phoneme lists.
#pragma once

#include "kestrane_engine.h"
#include "model_writer/pitch_model_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kestrane::test {

// Passes the pointer to the exported destroy function of its family when the handle is reset.
struct PitchModelDeleter {
    void operator()(::PitchVoiceModel* model) const { Func_68617beb(model); }
};
struct PitchStreamDeleter {
    void operator()(::PitchStream* stream) const { Func_95031259(stream); }
};
using PitchModelHandle = std::unique_ptr<::PitchVoiceModel, PitchModelDeleter>;
using PitchStreamHandle = std::unique_ptr<::PitchStream, PitchStreamDeleter>;

// The writer's tiny preset.
inline writer::PitchModelParts tinyPitchParts(u32 seed = 1) { return writer::pitchModelPreset(writer::ModelSize::tiny, seed); }

inline std::vector<u8> pitchModelBytes(const writer::PitchModelParts& parts) { return writer::modelFile(writer::pitchModelDocument(parts)); }

inline PitchModelHandle createPitchModel(const std::vector<u8>& bytes)
{
    // The size is narrowed to int32_t, and the handle owns the export's result.
    return PitchModelHandle(Func_5fd62874(bytes.data(), int32_t(bytes.size())));
}
// Serialises the parts first, so the engine loads them through the same path as a model file.
inline PitchModelHandle createPitchModel(const writer::PitchModelParts& parts) { return createPitchModel(pitchModelBytes(parts)); }

// The engine's record behind a handle (read-only use in tests).
inline const kestrane::PitchVoiceModel& pitchModelOf(const ::PitchVoiceModel* handle)
{
    // Treats the opaque handle as a pointer to the engine's own record, so this holds only for
    // handles that came from the create export.
    return *reinterpret_cast<const kestrane::PitchVoiceModel*>(handle);
}

// Defaults mark a pitchless phoneme that starts a sounding note, so most tests give only name,
// start and end.
struct Phoneme {
    const char* name;
    double start;
    double end;
    float pitchCents = 0;
    u8 noteOn = 1;
    u8 noteStart = 1;
};

inline std::vector<TimedPhoneme> timedPhonemes(const std::vector<Phoneme>& phonemes)
{
    std::vector<TimedPhoneme> items;
    for (const Phoneme& p : phonemes) {
        // Value-initialising zeroes name, so shorter names stay terminated; a name of sizeof
        // t.name bytes or longer is cut to exactly that many bytes, with no terminator.
        TimedPhoneme t{};
        t.start = p.start;
        t.end = p.end;
        t.pitchCents = p.pitchCents;
        t.noteOn = p.noteOn;
        t.noteStart = p.noteStart;
        std::memcpy(t.name, p.name, std::min(std::strlen(p.name), sizeof t.name));
        t.tag = 0xffffffffu;
        items.push_back(t);
    }
    return items;
}

} // namespace kestrane::test
