// The conversion model's score path on hostile timed-phoneme lists: raw
// records (times of any value, names with or without their terminator, any
// tag), with a capacity and stride from the input. The frame count must not
// fail; a render must return 0 or -1, write only within the rows and stride
// it was given, report no more rows than the count query, and write only
// finite values.
//
// Input: 1 byte of model choice, 4 bytes of capacity and stride, then raw
// 40-byte TimedPhoneme records.

#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace kestrane;

struct VoiceDeleter {
    void operator()(::ConversionVoiceModel* m) const { Func_2c6cd280(m); }
};

// Two models: the tiny preset, and one with a tag block in the slot layout
// and context phonemes (made once per process).
::ConversionVoiceModel* model(int which)
{
    static std::unique_ptr<::ConversionVoiceModel, VoiceDeleter> models[2];
    if (!models[which]) {
        writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, 5);
        if (which == 1) {
            p.config.scoreAlternateLayout = true;
            p.config.scoreExtraInputs = 3;
            p.config.scoreContextBefore = 1;
            p.config.scoreContextAfter = 1;
            p.config.scoreItemFlagInputs = true;
            const i32 encoded = writer::encodedPhonemeWidth(p.config, i32(p.phonemes.size()));
            p.sectionB = writer::randomGruWeights(encoded, 8, 8, 6);
            p.sectionC = writer::randomNetworkWeights(writer::shape({encoded}, {8}, 8, {1, 2}), 7);
        }
        const std::vector<u8> bytes = writer::modelFile(writer::voiceModelDocument(p));
        models[which].reset(Func_47a12a73(bytes.data(), int32_t(bytes.size())));
        if (!models[which])
            std::abort();
    }
    return models[which].get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t header = 5;
    if (size < header)
        return 0;
    ::ConversionVoiceModel* m = model(data[0] & 1);
    std::vector<TimedPhoneme> items((size - header) / sizeof(TimedPhoneme));
    if (!items.empty())
        std::memcpy(items.data(), data + header, items.size() * sizeof(TimedPhoneme));
    // Keep the renders short: a last end far out is tested by the count only.
    TimedPhonemeList list{items.data(), int32_t(items.size()) - (data[0] & 2 ? 1 : 0), {}};
    const uint32_t frames = Func_b2d96da8(m, &list);
    if (list.count > 0 && !(items[size_t(list.count) - 1].end < 30.0))
        return 0;

    ConversionModelInfo info;
    Func_34c88d60(m, &info);
    const int32_t capacity = int32_t(data[1] | (data[2] & 0x3f) << 8) - 64;
    const int32_t stride = int32_t(data[3]) - 16;
    const size_t rows = size_t(capacity > 0 ? capacity : 0) + 2;
    const size_t width = size_t(stride > int32_t(info.featureDim) ? stride : int32_t(info.featureDim)) + 4;
    std::vector<float> storage(rows * width, 1234.5f);
    FeatureMatrix out{storage.data(), capacity, stride};
    const int32_t result = Func_133d38ab(m, &list, &out);
    if (result != 0 && result != -1)
        std::abort();
    if (result == 0) {
        if (out.rows < 0 || out.rows > (capacity > 0 ? capacity : 0) || uint32_t(out.rows) > frames)
            std::abort();
        // Only the first featureDim floats of each written row change, and
        // to finite values.
        const size_t n = size_t(out.rows), dim = info.featureDim;
        for (size_t i = 0; i < storage.size(); ++i) {
            const bool written = n > 0 && i < (n - 1) * size_t(stride) + dim && i % size_t(stride) < dim;
            if (written ? !std::isfinite(storage[i]) : storage[i] != 1234.5f)
                std::abort();
        }
    } else if (out.rows != capacity) {
        std::abort();
    }
    return 0;
}
