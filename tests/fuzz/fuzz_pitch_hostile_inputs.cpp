// Hostile inputs to the pitch family on valid models: timed-phoneme lists
// with NaN, infinite, negative, huge and unordered times, odd names (empty,
// "-" only, "br" chains, unknown symbols, names filling all 10 bytes with no
// terminator), odd pitches and note-on values; feature matrices with small,
// zero or negative capacities and strides; stream frames with NaN rows, odd
// jitter amounts and singer indices. Every call must return 0 or -1 without
// touching memory it does not own; a render returns finite rows whatever the
// list holds, and finite rows must give finite pitch.
//
// Input: byte 0 picks the model form; then a list of up to 16 records of 6
// bytes; then matrix and stream choices.

#include "kestrane_engine.h"
#include "model_writer/pitch_model_writer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace kestrane;

struct Deleter {
    void operator()(::PitchVoiceModel* m) const { Func_68617beb(m); }
};
using Handle = std::unique_ptr<::PitchVoiceModel, Deleter>;

Handle makeModel(int form)
{
    writer::PitchModelParts p = writer::pitchModelPreset(writer::ModelSize::tiny, 11);
    switch (form) {
    case 1:
        writer::addPitchPreNetwork(p, 3);
        break;
    case 2:
        writer::addPitchRecurrentStack(p, 3);
        writer::setPitchSingers(p, {"a", "b", "c"}, 4);
        writer::setPredictions(p, 24, true, 5);
        break;
    case 3: { // slot layout with a tag block and two context phonemes each side
        p.general.scoreAlternateLayout = true;
        p.general.scoreExtraInputs = 3;
        p.general.scoreContextBefore = 2;
        p.general.scoreContextAfter = 2;
        writer::NetworkShape s = p.frameNetwork.shape;
        s.inputWidths = {writer::encodedPhonemeWidth(p.general, i32(p.phonemes.size())) + 4};
        p.frameNetwork = writer::randomNetworkWeights(s, 6);
        p.phonemes["neg"] = -4;
        break;
    }
    default:
        break;
    }
    const std::vector<u8> bytes = writer::modelFile(writer::pitchModelDocument(p));
    return Handle(Func_5fd62874(bytes.data(), int32_t(bytes.size())));
}

double timeValue(uint8_t byte)
{
    static const double specials[] = {0.0, 0.0049, 0.005, -1.0, std::nan(""), INFINITY, -INFINITY, 1e30, 1e300, 2.5};
    return byte < 10 ? specials[byte] : double(byte - 10) / 160.0;
}

float pitchValue(uint8_t byte)
{
    static const float specials[] = {std::nanf(""), INFINITY, -INFINITY, 3e38f, -3e38f, 1e-42f};
    return byte < 6 ? specials[byte] : float(int(byte) - 128) * 25.0f;
}

void setName(TimedPhoneme& p, uint8_t byte)
{
    static const char* names[] = {"sil", "br", "-", "a", "!a", "", "k", "neg", "!", "ts\\_h", "y{_n+1", "zz"};
    std::memset(p.name, 0, sizeof p.name);
    if (byte % 13 == 12)
        std::memset(p.name, 'x', sizeof p.name); // no terminator inside the field
    else
        std::memcpy(p.name, names[byte % 13], std::strlen(names[byte % 13]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Handle models[4] = {makeModel(0), makeModel(1), makeModel(2), makeModel(3)};
    if (size < 4)
        return 0;
    const ::PitchVoiceModel* model = models[data[0] & 3].get();
    if (model == nullptr)
        abort(); // the writer's models must load
    uint32_t info[4];
    Func_95d13855(model, info);
    const uint32_t width = info[2];

    size_t at = 1;
    const int count = data[at++] % 17;
    std::vector<TimedPhoneme> items(static_cast<size_t>(count));
    for (TimedPhoneme& p : items) {
        if (at + 6 > size)
            break;
        p.start = timeValue(data[at]);
        p.end = timeValue(data[at + 1]);
        setName(p, data[at + 2]);
        p.pitchCents = pitchValue(data[at + 3]);
        p.noteOn = data[at + 4] % 3;
        p.noteStart = data[at + 4] >> 7;
        p.tag = data[at + 5] == 255 ? KESTRANE_EMPTY_TAG : data[at + 5];
        at += 6;
    }
    TimedPhonemeList list{items.data(), count, {}};
    const int32_t frames = Func_efe389ac(model, &list);
    if (frames < 0)
        abort();

    const uint8_t shape = at < size ? data[at++] : 0;
    const int32_t capacity = (shape & 7) == 7 ? -3 : int32_t(shape & 7) * 40;
    const int32_t stride = (shape >> 3) == 31 ? -int32_t(width) : int32_t(width) - 2 + int32_t(shape >> 3) % 5;
    std::vector<float> rows(size_t(std::max(capacity, 0)) * size_t(std::max(stride, 1)) + 1, -7.0f);
    FeatureMatrix matrix{rows.data(), capacity, stride};
    const int32_t result = Func_417eec3e(model, &list, &matrix);
    if (result != 0 && result != -1)
        abort();
    if (result == 0 && (matrix.rows < 0 || matrix.rows > std::max(capacity, 0) || matrix.rows > frames))
        abort();
    for (int32_t r = 0; result == 0 && r < matrix.rows; ++r)
        for (uint32_t c = 0; c < width; ++c)
            if (!std::isfinite(rows[size_t(r) * size_t(stride) + c]))
                abort(); // a list's times and pitches never come back as values that are not numbers

    // A stream on the first rendered row, or on a hostile one.
    std::vector<float> hostile(width, at < size ? pitchValue(data[at]) : 0.0f);
    const bool rendered = result == 0 && matrix.rows > 0 && stride >= int32_t(width);
    PitchStreamFrame frame{rendered ? rows.data() : hostile.data(), 0.5f, 0.0f, at + 1 < size ? uint32_t(data[at + 1] % 5) : 0u};
    PitchStream* stream = Func_236a1ecf(model, &frame);
    if (stream == nullptr)
        return 0;
    at += 2;
    bool finiteSoFar = rendered;
    for (int i = 0; at < size && i < 64; ++i, ++at) {
        const uint8_t b = data[at];
        frame.row = rendered && i < matrix.rows ? rows.data() + size_t(i) * size_t(stride) : hostile.data();
        frame.noiseAmount = pitchValue(b);
        frame.markValue = float(b & 1);
        frame.singerIndex = b >> 6 == 3 ? 0xffffffffu : b >> 6;
        float out[2] = {0.0f, 0.0f};
        const int32_t r = Func_2db29822(stream, &frame, out);
        if (r != 0 && r != -1)
            abort();
        for (uint32_t c = 0; c < width; ++c)
            finiteSoFar = finiteSoFar && std::isfinite(frame.row[c]);
        if (r == 0 && finiteSoFar && !std::isfinite(out[0]))
            abort(); // finite rows give finite pitch
    }
    Func_95031259(stream);
    return 0;
}
