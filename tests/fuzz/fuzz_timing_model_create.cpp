// Any bytes as a timing model file, through the exported functions: create
// gives a model that answers its query and times a small score (or refuses
// it) without reading outside its weights, or null; never a crash, overread
// or leak.

#include "kestrane_engine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    TimingModel* model = Func_4cd84bb7(data, int32_t(size));
    if (model == nullptr)
        return 0;
    uint32_t conditions = 0;
    if (Func_ab21a6d2(model, &conditions) != 0)
        __builtin_trap();
    ScoreNote notes[3] = {};
    const char* const phonemes[3][3] = {{"sil"}, {"s", "a", "n"}, {"sil"}};
    for (int j = 0; j < 3; ++j) {
        notes[j].start = j;
        notes[j].end = j + 1;
        notes[j].pitchCents = -900.0f;
        notes[j].beatsPerBar = 4;
        notes[j].isRest = j != 1;
        for (const char* p : phonemes[j])
            if (p != nullptr)
                std::strcpy(notes[j].phonemes[notes[j].phonemeCount++], p);
    }
    Score score = {notes, 3, conditions > 0 ? conditions - 1 : 0, 1, {}};
    TimedPhoneme items[16];
    TimedPhonemeList list = {items, 16, {}};
    const int32_t count = Func_9cbce37f(model, &score);
    const int32_t result = Func_cfc85a30(model, &score, &list);
    if ((count < 0) != (result < 0) || (result == 0 && list.count != (count < 16 ? count : 16)))
        __builtin_trap();
    Func_7b0b2f07(model);
    return 0;
}
