// Writer-made pitch and conversion voice models with one field set to a
// hostile value: a score context count, a phoneme id or tag count that widens
// the encoded phoneme rows, an end of the pitch range, or one network
// parameter of any kind (dense layers, recurrent stack, embedding table,
// layer biases, final projections) made NaN, infinite, or finite but huge
// (one element, or the whole tensor with alternating signs so that sums of
// them overflow both ways). Create gives null, or a model whose render of a
// short list, (pitch models) whose stream and (voice models) whose synthesis
// stream give finite values only; a count that loads and makes the render
// hold huge rows shows as a breach of the fuzzer's time and memory limits.
//
// Input: byte 0 the family (pitch or voice), byte 1 the field, byte 2 the
// value (its top bit: the whole tensor), byte 3 the parameter's position (or
// the range's upper end).

#include "kestrane_engine.h"
#include "model_writer/pitch_model_writer.h"
#include "model_writer/voice_model_writer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace kestrane;

constexpr i32 counts[] = {-1, 0, 1, 2, 64, 65, 1000, 2000000, 2147483647};
constexpr float pitchEnds[] = {-3.4e38f, 3.4e38f, -1200.0f, 1200.0f, 0.0f};
const float badParameters[] = {NAN, INFINITY, -INFINITY, 3.4e38f, -3e38f, 1e38f, 1e30f};

template <typename T, std::size_t n>
T choose(const T (&values)[n], uint8_t byte)
{
    return values[byte % n];
}

// The parameter value a case writes, and whether it goes to every element.
struct Spoiler {
    float value;
    bool everywhere;
};
Spoiler spoilerOf(uint8_t value) { return Spoiler{choose(badParameters, uint8_t(value & 0x7f)), (value & 0x80) != 0}; }

// Sets one element (chosen by `at`) of a parameter vector to the spoiler's
// value, or every element with alternating signs.
void spoil(std::vector<float>& values, uint8_t at, Spoiler bad)
{
    if (values.empty())
        return;
    if (!bad.everywhere) {
        values[at % values.size()] = bad.value;
        return;
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = i % 2 == 0 ? bad.value : -bad.value;
}

TimedPhoneme phoneme(const char* name, double start, double end)
{
    TimedPhoneme p{};
    p.start = start;
    p.end = end;
    p.pitchCents = -900.0f;
    p.noteOn = 1;
    std::memcpy(p.name, name, std::strlen(name));
    p.tag = KESTRANE_EMPTY_TAG;
    return p;
}

TimedPhoneme items[3] = {phoneme("sil", 0, 0.05), phoneme("a", 0.05, 0.15), phoneme("sil", 0.15, 0.2)};
const TimedPhonemeList list{items, 3, {}};

bool allFinite(const std::vector<float>& values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

void pitchModel(uint8_t field, uint8_t value, uint8_t at)
{
    writer::PitchModelParts p = writer::pitchModelPreset(writer::ModelSize::tiny, 3);
    const Spoiler bad = spoilerOf(value);
    switch (field % 16) {
    case 0: p.general.scoreContextBefore = choose(counts, value); break;
    case 1: p.general.scoreContextAfter = choose(counts, value); break;
    case 2: p.phonemes["zz"] = choose(counts, value); break;
    case 3:
        p.general.scoreAlternateLayout = true;
        p.general.scoreExtraInputs = choose(counts, value);
        break;
    case 4:
        p.config.pitchLow = choose(pitchEnds, value);
        p.config.pitchHigh = choose(pitchEnds, at);
        break;
    case 5: spoil(p.hiddenWeights.values, at, bad); break;
    case 6: spoil(p.hiddenBias, at, bad); break;
    case 7: spoil(p.outputWeights.values, at, bad); break;
    case 8: spoil(p.outputBias, at, bad); break;
    case 9:
        writer::addPitchRecurrentStack(p, 4);
        spoil(at & 1 ? p.recurrent->biasIh[at >> 7] : p.recurrent->weightHh[at >> 7].values, at >> 1, bad);
        break;
    case 10:
        writer::addPitchRecurrentStack(p, 4);
        spoil(at & 1 ? p.recurrent->outBias : p.recurrent->outWeight.values, at >> 1, bad);
        break;
    case 11:
        writer::setPitchSingers(p, {"a", "b"}, 5);
        spoil(p.streamNetwork.embedding.values, at, bad);
        break;
    case 12: spoil(p.streamNetwork.finalBiases[0], at, bad); break;
    case 13:
        writer::setPredictions(p, 24, true, 2);
        spoil(at & 1 ? p.streamNetwork.finalBiases[0] : p.streamNetwork.finalProjections[0].values, at >> 1, bad);
        break;
    case 14: spoil(p.frameNetwork.finalProjections[0].values, at, bad); break;
    default: spoil(p.pitchNetwork.finalBiases[0], at, bad); break;
    }
    const std::vector<u8> bytes = writer::modelFile(writer::pitchModelDocument(p));
    ::PitchVoiceModel* model = Func_5fd62874(bytes.data(), int32_t(bytes.size()));
    if (model == nullptr)
        return;
    uint32_t info[4];
    Func_95d13855(model, info);
    const int32_t frames = Func_efe389ac(model, &list);
    const uint32_t width = info[2];
    std::vector<float> rows(std::size_t(frames > 0 ? frames : 0) * width);
    FeatureMatrix matrix{rows.data(), frames, int32_t(width)};
    if (frames > 0 && Func_417eec3e(model, &list, &matrix) == 0 && matrix.rows > 0) {
        if (!allFinite(rows, std::size_t(matrix.rows) * width))
            std::abort(); // a model that loaded rendered a value that is not finite
        PitchStreamFrame frame{rows.data(), 0.0f, 0.0f, 0};
        if (PitchStream* stream = Func_236a1ecf(model, &frame)) {
            for (int32_t i = 0; i < matrix.rows; ++i) {
                float out[2] = {0.0f, 0.0f};
                frame.row = rows.data() + std::size_t(i) * width;
                if (Func_2db29822(stream, &frame, out) == 0 && !(std::isfinite(out[0]) && std::isfinite(out[1])))
                    std::abort(); // finite rows must give finite pitch
            }
            Func_95031259(stream);
        }
    }
    Func_68617beb(model);
}

void voiceModel(uint8_t field, uint8_t value, uint8_t at)
{
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, 3);
    const Spoiler bad = spoilerOf(value);
    // A recurrent stack of 8 outputs, with a frame network that reads them.
    const auto addRecurrent = [&p] {
        p.sectionB = writer::randomGruWeights(writer::encodedPhonemeWidth(p.config, i32(p.phonemes.size())), 8, 8, 6);
        writer::NetworkShape shape = p.sectionD.shape;
        shape.inputWidths = {8 + 4};
        p.sectionD = writer::randomNetworkWeights(shape, 7);
    };
    switch (field % 12) {
    case 0: p.config.scoreContextBefore = choose(counts, value); break;
    case 1: p.config.scoreContextAfter = choose(counts, value); break;
    case 2: p.phonemes["zz"] = choose(counts, value); break;
    case 3:
        p.config.scoreAlternateLayout = true;
        p.config.scoreExtraInputs = choose(counts, value);
        break;
    case 4:
        addRecurrent();
        spoil(at & 1 ? p.sectionB->biasIh[at >> 7] : p.sectionB->weightIh[at >> 7].values, at >> 1, bad);
        break;
    case 5:
        addRecurrent();
        spoil(at & 1 ? p.sectionB->outBias : p.sectionB->outWeight.values, at >> 1, bad);
        break;
    case 6:
        writer::setSingers(p, {"alto", "bass"}, 5);
        spoil(p.synthesisNetwork.embedding.values, at, bad);
        break;
    case 7: spoil(p.sectionD.layers[0].convBias, at, bad); break;
    case 8: spoil(p.sectionD.finalProjections[0].values, at, bad); break;
    case 9: spoil(at & 1 ? p.synthesisNetwork.finalBiases[0] : p.synthesisNetwork.finalProjections[0].values, at >> 1, bad); break;
    case 10: spoil(p.synthesisNetwork.inputLayer[0].values, at, bad); break;
    default: spoil(p.sectionD.finalBiases[0], at, bad); break;
    }
    const std::vector<u8> bytes = writer::modelFile(writer::voiceModelDocument(p));
    ::ConversionVoiceModel* model = Func_47a12a73(bytes.data(), int32_t(bytes.size()));
    if (model == nullptr)
        return;
    ConversionModelInfo info;
    Func_34c88d60(model, &info);
    const uint32_t frames = Func_b2d96da8(model, &list);
    std::vector<float> rows(std::size_t(frames) * info.featureDim);
    FeatureMatrix matrix{rows.data(), int32_t(frames), int32_t(info.featureDim)};
    if (frames > 0 && Func_133d38ab(model, &list, &matrix) == 0 && matrix.rows > 0) {
        if (!allFinite(rows, std::size_t(matrix.rows) * info.featureDim))
            std::abort(); // a model that loaded rendered a value that is not finite
        SynthesisStreamFrame frame{rows.data(), -900.0f, 0.0f, 0, 0.0f};
        if (SynthesisStream* stream = Func_6b47c126(model, &frame)) {
            std::vector<float> out(2 * KESTRANE_STREAM_SIGNAL_STRIDE, 0.0f);
            for (int32_t i = 0; i < matrix.rows; ++i) {
                frame.features = rows.data() + std::size_t(i) * info.featureDim;
                if (Func_92864e29(stream, &frame, out.data()) != 0)
                    continue;
                for (uint32_t k = 0; k < info.hopSize; ++k)
                    if (!std::isfinite(out[k]) || !std::isfinite(out[KESTRANE_STREAM_SIGNAL_STRIDE + k]))
                        std::abort(); // finite rows must give finite audio
            }
            Func_0425ac3f(stream);
        }
    }
    Func_2c6cd280(model);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    if (data[0] & 1)
        voiceModel(data[1], data[2], data[3]);
    else
        pitchModel(data[1], data[2], data[3]);
    return 0;
}
