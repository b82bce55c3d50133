// A caller's times and pitches that are not numbers (NaN, +-infinity), in a
// timed-phoneme list or a score, through every export that reads them: the
// pitch render, the conversion model's score path and the timing pass. Each
// export refuses the input (-1; a refused render leaves the caller's matrix
// as it was) or, where the value has no part in its result, renders as
// usual; no export hands a value that is not finite back.

#include "converter_test_support.h"
#include "pitch_test_support.h"
#include "timing_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kestrane {
namespace {

using namespace test;

enum class Field { start, end, pitch };
// Which record or note holds the value: a sung one, or the closing rest (its
// "sil", whose end is the list's last end).
enum class Holder { sung, rest };

struct Case {
    Field field;
    Holder holder;
    double value;
    std::string name;
};

std::vector<Case> cases()
{
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    const char* const fieldNames[] = {"start", "end", "pitch"};
    std::vector<Case> all;
    for (const Holder holder : {Holder::sung, Holder::rest})
        for (const Field field : {Field::start, Field::end, Field::pitch})
            for (const double value : values)
                all.push_back({field, holder, value,
                               std::string(holder == Holder::sung ? "sung " : "rest ") + fieldNames[int(field)] + " " +
                                   std::to_string(value)});
    return all;
}

template <typename Record>
void setField(Record& r, Field field, double value)
{
    switch (field) {
    case Field::start: r.start = value; break;
    case Field::end: r.end = value; break;
    case Field::pitch: r.pitchCents = float(value); break;
    }
}

bool allFinite(const std::vector<float>& values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// What one export made of the input: its result, and after a render the
// number of rows or records it wrote and whether every value of them is
// finite.
struct Outcome {
    i32 result = 0;
    i32 written = 0;
    bool finite = true;
};

// A matrix of capacity rows of width floats, filled with a sentinel; a
// refusal must leave it as it was.
class Matrix {
public:
    Matrix(i32 capacity, i32 width)
        : values_(std::size_t(capacity) * std::size_t(width), sentinel), matrix{values_.data(), capacity, width}
    {
    }
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    Outcome outcome(i32 result, i32 capacity, const std::string& name) const
    {
        if (result != 0) {
            EXPECT_EQ(matrix.rows, capacity) << name;
            for (float v : values_)
                if (v != sentinel) {
                    ADD_FAILURE() << name << ": a refusal wrote into the matrix";
                    break;
                }
            return {result, 0, true};
        }
        const std::ptrdiff_t end = std::ptrdiff_t(std::max(matrix.rows, 0)) * matrix.stride;
        const std::vector<float> written(values_.begin(), values_.begin() + end);
        return {result, matrix.rows, allFinite(written)};
    }

private:
    static constexpr float sentinel = -12345.0f;
    std::vector<float> values_;

public:
    FeatureMatrix matrix;
};

TEST(CallerTimesAndPitches, NonNumbersAreRefusedOrHaveNoPartInTheResult)
{
    // sil, k, a (sung), sil (rest): 0.6 s.
    const std::vector<TimedPhoneme> phrase = timedPhonemes(
        {{"sil", 0.0, 0.2, -900.0f}, {"k", 0.2, 0.25, -900.0f, 0, 1}, {"a", 0.25, 0.45, -900.0f}, {"sil", 0.45, 0.6, -900.0f}});
    const std::size_t sungRecord = 2, restRecord = 3;
    ScoreBuilder score;
    score.rest(0.0, 0.2).note(0.2, 0.45, -900.0f, {"k", "a"}).rest(0.45, 0.6);
    const std::size_t sungNote = 1, restNote = 2;

    const PitchModelHandle pitch = createPitchModel(tinyPitchParts());
    ASSERT_NE(pitch, nullptr);
    u32 pitchInfo[4];
    ASSERT_EQ(Func_95d13855(pitch.get(), pitchInfo), 0);
    const auto voice = loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 3));
    ASSERT_TRUE(voice);
    const auto* voiceHandle = reinterpret_cast<const ::ConversionVoiceModel*>(voice.get());
    const TimingModelHandle timing = createTimingModel(timingModelBytes(constantTimingParts(0, 0, 0)));
    ASSERT_NE(timing, nullptr);

    struct Export {
        const char* name;
        // Whether the export refuses a pitch that is not a number in a sung
        // record or note, and in a rest. The score path reads no pitch; the
        // timing pass gives a rest the rest name "xx" and so no pitch of its
        // own, whatever its pitch field holds. Times are always refused.
        bool refusesSungPitch;
        bool refusesRestPitch;
        std::function<Outcome(const Case&)> run;
    };
    const auto edited = [&](const Case& c) {
        std::vector<TimedPhoneme> items = phrase;
        setField(items[c.holder == Holder::sung ? sungRecord : restRecord], c.field, c.value);
        return items;
    };
    const Export exports[] = {
        {"pitch render", true, true,
         [&](const Case& c) {
             std::vector<TimedPhoneme> items = edited(c);
             const TimedPhonemeList list{items.data(), i32(items.size()), {}};
             Matrix out(200, i32(pitchInfo[2]));
             return out.outcome(Func_417eec3e(pitch.get(), &list, &out.matrix), 200, "pitch render, " + c.name);
         }},
        {"score path", false, false,
         [&](const Case& c) {
             std::vector<TimedPhoneme> items = edited(c);
             const TimedPhonemeList list{items.data(), i32(items.size()), {}};
             Matrix out(200, i32(voice->featureDim()));
             return out.outcome(Func_133d38ab(voiceHandle, &list, &out.matrix), 200, "score path, " + c.name);
         }},
        {"timing pass", true, false,
         [&](const Case& c) {
             ScoreBuilder b = score;
             setField(b.notes[c.holder == Holder::sung ? sungNote : restNote], c.field, c.value);
             const ::Score s = b.score();
             std::vector<TimedPhoneme> items(64);
             std::memset(items.data(), 0x5a, items.size() * sizeof(TimedPhoneme));
             TimedPhonemeList list{items.data(), i32(items.size()), {}};
             const i32 result = Func_cfc85a30(timing.get(), &s, &list);
             EXPECT_EQ(Func_9cbce37f(timing.get(), &s), result == 0 ? list.count : -1) << c.name;
             // After a refusal the list is unspecified.
             Outcome o{result, result == 0 ? list.count : 0, true};
             for (i32 k = 0; result == 0 && k < list.count; ++k) {
                 const TimedPhoneme& p = items[std::size_t(k)];
                 o.finite = o.finite && std::isfinite(p.start) && std::isfinite(p.end) && std::isfinite(p.pitchCents);
             }
             return o;
         }},
    };

    for (const Export& e : exports) {
        for (const Case& c : cases()) {
            const bool refused = c.field != Field::pitch || (c.holder == Holder::sung ? e.refusesSungPitch : e.refusesRestPitch);
            const Outcome o = e.run(c);
            EXPECT_EQ(o.result, refused ? -1 : 0) << e.name << ", " << c.name;
            if (!refused) {
                EXPECT_GT(o.written, 0) << e.name << ", " << c.name << ": nothing rendered";
            }
            EXPECT_TRUE(o.finite) << e.name << ", " << c.name << ": a value that is not finite came back";
        }
    }
}

} // namespace
} // namespace kestrane
