// Arbitrary scores on two timing models (fixed timing values, and random
// weights large enough to drive the network to its limits, with zero-sum and
// negative duration weights): each score is timed into a gap-free list of
// finite times whose count the count query gives, or refused by both
// functions; never a crash or a read outside the notes.
//
// Input: byte 0 chooses the model (bit 0), breaths (bit 1) and the condition
// row (bits 2 to 4; rows from 4 on are refused), byte 1 the list's capacity,
// then whole ScoreNote records, at most 64.

#include "kestrane_engine.h"
#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TimingModel* makeModel(bool random)
{
    using namespace kestrane;
    writer::TimingModelParts parts = writer::randomTimingModel(82, 16, 4, 5, random ? 4.0f : 0.5f);
    if (!random)
        writer::setConstantTimingOutputs(parts, 0.0f, 0.0f, 0.0f);
    parts.durations["t"] = -1.0;
    parts.durations["k"] = 1.0;
    parts.durations["n"] = 0.0;
    const std::vector<u8> bytes = writer::modelFile(writer::timingModelDocument(parts));
    return Func_4cd84bb7(bytes.data(), int32_t(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TimingModel* const models[2] = {makeModel(false), makeModel(true)};
    if (size < 2 || models[0] == nullptr || models[1] == nullptr)
        return 0;
    const TimingModel* model = models[data[0] & 1];
    std::vector<ScoreNote> notes(std::min<size_t>((size - 2) / sizeof(ScoreNote), 64));
    if (!notes.empty())
        std::memcpy(notes.data(), data + 2, notes.size() * sizeof(ScoreNote));
    const Score score = {notes.data(), int32_t(notes.size()), uint32_t(data[0] >> 2) & 7u, uint8_t(data[0] & 2), {}};

    const int32_t count = Func_9cbce37f(model, &score);
    std::vector<TimedPhoneme> items(size_t(count > 0 ? count : 0) + 1);
    TimedPhonemeList list = {items.data(), int32_t(items.size()), {}};
    const int32_t result = Func_cfc85a30(model, &score, &list);
    if ((count < 0) != (result < 0))
        __builtin_trap();
    if (result < 0)
        return 0;
    if (list.count != count)
        __builtin_trap();
    for (int32_t k = 0; k < count; ++k) {
        const TimedPhoneme& p = items[size_t(k)];
        if (!std::isfinite(p.start) || !std::isfinite(p.end) || !std::isfinite(p.pitchCents))
            __builtin_trap();
        if ((k == 0 && p.start != 0.0) || (k > 0 && p.start != items[size_t(k - 1)].end))
            __builtin_trap();
    }
    if (count > 0 && items[size_t(count - 1)].end != notes.back().end)
        __builtin_trap();
    // A smaller capacity writes the first records only.
    TimedPhonemeList small = {items.data(), int32_t(data[1]) - 128, {}};
    if (Func_cfc85a30(model, &score, &small) != 0 || small.count != std::max(0, std::min(count, int32_t(data[1]) - 128)))
        __builtin_trap();
    return 0;
}
