// Any bytes as a pitch voice model file, through the exported functions: a
// model that loads answers every query, renders a short list and runs a
// stream on its rows safely (or refuses them), or create gives null; never a
// crash, overread or leak.

#include "kestrane_engine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

TimedPhoneme phoneme(const char* name, double start, double end, float pitch)
{
    TimedPhoneme p{};
    p.start = start;
    p.end = end;
    p.pitchCents = pitch;
    p.noteOn = 1;
    std::memcpy(p.name, name, std::strlen(name));
    p.tag = KESTRANE_EMPTY_TAG;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    PitchVoiceModel* model = Func_5fd62874(data, int32_t(size));
    if (model == nullptr)
        return 0;
    uint32_t info[4];
    Func_95d13855(model, info);
    char name[8];
    for (int32_t id = -1; id < 3; ++id)
        if (Func_24eb46fd(model, id) >= 0)
            Func_0339b314(model, id, name, int32_t(sizeof name));

    TimedPhoneme items[3] = {phoneme("sil", 0, 0.05, -900), phoneme("a", 0.05, 0.15, 0), phoneme("-", 0.15, 0.2, 100)};
    TimedPhonemeList list{items, 3, {}};
    const int32_t frames = Func_efe389ac(model, &list);
    const uint32_t width = info[2];
    if (frames > 0 && frames <= 4096 && width >= 2 && width <= 65536) {
        std::vector<float> rows(size_t(frames) * width);
        FeatureMatrix matrix{rows.data(), frames, int32_t(width)};
        if (Func_417eec3e(model, &list, &matrix) == 0 && matrix.rows > 0) {
            PitchStreamFrame frame{rows.data(), 1.0f, 0.5f, 0};
            if (PitchStream* stream = Func_236a1ecf(model, &frame)) {
                float out[2];
                for (int32_t i = 0; i < matrix.rows && i < 40; ++i) {
                    frame.row = rows.data() + size_t(i) * width;
                    Func_2db29822(stream, &frame, out);
                }
                Func_95031259(stream);
            }
        }
    }
    Func_68617beb(model);
    return 0;
}
