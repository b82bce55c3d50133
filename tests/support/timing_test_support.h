// Timing models and scores for tests: model files from the writer, handles of
// the exported timing family that destroy themselves, and a score builder.
#pragma once

#include "kestrane_engine.h"
#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"
#include "synth/score_records.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace kestrane::test {

struct TimingModelDeleter {
    void operator()(::TimingModel* model) const { Func_7b0b2f07(model); }
};
using TimingModelHandle = std::unique_ptr<::TimingModel, TimingModelDeleter>;

inline std::vector<u8> timingModelBytes(const writer::TimingModelParts& parts)
{
    return writer::modelFile(writer::timingModelDocument(parts));
}
inline TimingModelHandle createTimingModel(const std::vector<u8>& bytes)
{
    return TimingModelHandle(Func_4cd84bb7(bytes.data(), int32_t(bytes.size())));
}

// The fixture model: 16 channels, 4 conditions, every note's timing values
// fixed at (y0, y1, y2), the given duration table.
inline writer::TimingModelParts constantTimingParts(float y0, float y1, float y2, std::map<std::string, double> durations = {})
{
    writer::TimingModelParts parts = writer::randomTimingModel(82, 16, 4, 1);
    writer::setConstantTimingOutputs(parts, y0, y1, y2);
    parts.durations = std::move(durations);
    return parts;
}

// Builds the notes of a score; each phoneme's tag is 100 * (note index + 1)
// plus its position unless given.
class ScoreBuilder {
public:
    ScoreBuilder& rest(double start, double end, float cents = 0.0f)
    {
        return add(start, end, cents, 1, {"sil"});
    }
    ScoreBuilder& note(double start, double end, float cents, std::initializer_list<const char*> phonemes, u8 continues = 0)
    {
        return add(start, end, cents, 0, phonemes, continues);
    }
    ScoreBuilder& add(double start, double end, float cents, u8 isRest, std::initializer_list<const char*> phonemes, u8 continues = 0)
    {
        ScoreNote n{};
        n.start = start;
        n.end = end;
        n.pitchCents = cents;
        n.beatsPerBar = 4;
        n.beatUnit = 4;
        n.isRest = isRest;
        n.continuesSyllable = continues;
        for (const char* symbol : phonemes) {
            std::strncpy(n.phonemes[n.phonemeCount], symbol, KESTRANE_NOTE_PHONEME_BYTES);
            n.phonemeTags[n.phonemeCount] = u32(100 * (notes.size() + 1)) + u32(n.phonemeCount);
            ++n.phonemeCount;
        }
        notes.push_back(n);
        return *this;
    }
    ::Score score(u32 conditionIndex = 0, u8 insertBreaths = 0) const
    {
        ::Score s{};
        s.notes = notes.data();
        s.noteCount = i32(notes.size());
        s.conditionIndex = conditionIndex;
        s.insertBreaths = insertBreaths;
        return s;
    }

    std::vector<ScoreNote> notes;
};

inline std::string nameOf(const TimedPhoneme& p) { return timedPhonemeName(p); }

// Every timed phoneme of the score through the exports (capacity 4096);
// empty with ok false on failure.
inline std::vector<TimedPhoneme> timedPhonemes(const ::TimingModel* model, const ::Score& score, bool* ok = nullptr)
{
    std::vector<TimedPhoneme> items(4096);
    TimedPhonemeList list{items.data(), i32(items.size()), {}};
    const bool good = Func_cfc85a30(model, &score, &list) == 0;
    if (ok != nullptr)
        *ok = good;
    items.resize(good ? std::size_t(list.count) : 0);
    return items;
}

} // namespace kestrane::test
