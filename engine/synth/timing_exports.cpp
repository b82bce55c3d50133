// The exported timing model family: create, query and destroy, and the two
// score functions. Each one that can fail catches every exception and
// reports it as null or -1.

#include "kestrane_engine.h"

#include "synth/phoneme_timing.h"
#include "synth/timing_model.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// The records' layouts are part of the interface.
static_assert(sizeof(Score) == 24 && offsetof(Score, noteCount) == 8 && offsetof(Score, insertBreaths) == 16);
// These checks fix sizes and offsets so that callers built from the C header share the engine's
// record layout. Moving any checked field stops the build here.
static_assert(sizeof(ScoreNote) == 136 && offsetof(ScoreNote, phonemeCount) == 36 && offsetof(ScoreNote, phonemes) == 40 &&
              offsetof(ScoreNote, phonemeTags) == 104);
static_assert(sizeof(TimedPhoneme) == 40 && offsetof(TimedPhoneme, name) == 22 && offsetof(TimedPhoneme, tag) == 32);
static_assert(sizeof(TimedPhonemeList) == 16 && sizeof(FeatureMatrix) == 16 && offsetof(FeatureMatrix, stride) == 12);

namespace {

// Handles are the addresses of kestrane::TimingModel objects, cast to the exported opaque type.
const kestrane::TimingModel* unwrap(const TimingModel* handle) { return reinterpret_cast<const kestrane::TimingModel*>(handle); }

} // namespace

extern "C" {

TimingModel* Func_4cd84bb7(const uint8_t* data, int32_t size)
{
    try {
        // Ownership passes to the caller, who frees the model with the destroy function. Bad
        // bytes, a bad document or a full arena give null.
        return reinterpret_cast<TimingModel*>(kestrane::createTimingModel(data, size).release());
    } catch (...) {
        return nullptr;
    }
}

int32_t Func_ab21a6d2(const TimingModel* model, uint32_t* count)
{
    // On failure, count is left untouched.
    if (model == nullptr || count == nullptr)
        return -1;
    *count = uint32_t(unwrap(model)->conditionCount);
    return 0;
}

// A null handle is accepted, since deleting null does nothing.
void Func_7b0b2f07(TimingModel* model) { delete reinterpret_cast<kestrane::TimingModel*>(model); }

int32_t Func_9cbce37f(const TimingModel* model, const Score* score)
{
    try {
        std::vector<kestrane::PhonemeRecord> records;
        // The score is timed with the flag false, and only the number of records is returned. A
        // caller can use it to size the list for the writing call.
        if (model == nullptr || score == nullptr || !kestrane::timeScore(*unwrap(model), *score, false, records))
            return -1;
        return int32_t(records.size());
    } catch (...) {
        return -1;
    }
}

int32_t Func_cfc85a30(const TimingModel* model, const Score* score, TimedPhonemeList* list)
{
    try {
        std::vector<kestrane::PhonemeRecord> records;
        if (model == nullptr || score == nullptr || list == nullptr ||
            !kestrane::timeScore(*unwrap(model), *score, true, records))
            return -1;
        // list->count is in-out: on entry it is the capacity of items, on return the number
        // written. Extra records are dropped; for example, capacity 5 with 8 records writes 5 and
        // sets count to 5. A capacity of zero or below writes none.
        const int32_t capacity = list->count;
        const int32_t written = capacity <= 0 ? 0 : std::min(capacity, int32_t(records.size()));
        // items may be null only when nothing is to be written.
        if (written > 0 && list->items == nullptr)
            return -1;
        for (int32_t k = 0; k < written; ++k)
            kestrane::writeTimedPhoneme(records[std::size_t(k)], list->items[k]);
        list->count = written;
        return 0;
    } catch (...) {
        return -1;
    }
}

} // extern "C"
