// Models whose parameters are finite but huge (a bias of 3e38, dense weights
// of 1e30, network matrices at the largest half, an embedding of 1e38) load,
// and every value each family's exports return over a render of
// example-like input is finite: the pitch render and the pitch stream, the
// conversion model's score path, the synthesis stream, the converter, and
// the timing pass (which may refuse instead).

#include "converter_test_support.h"
#include "kestrane_converter.h"
#include "pitch_test_support.h"
#include "timing_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kestrane {
namespace {

using namespace test;

// Every value `size`, signs alternating from +, so that sums of them can
// overflow both ways and meet as infinity minus infinity.
void makeHuge(std::vector<float>& values, float size)
{
    // Even indices get +size and odd ones -size; an empty vector stays empty.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = i % 2 == 0 ? size : -size;
}
// Only the value vector is changed, so the matrix shape stays as it was.
void makeHuge(writer::Matrix& m, float size) { makeHuge(m.values, size); }

// Network matrices load as half-precision blocks: their largest value.
constexpr float halfMax = 65504.0f;

// A head whose leaky activation passes -3e36 on, into final weights at the
// largest half: their products overflow.
void hugeLeakyHead(writer::NetworkWeights& n)
{
    n.shape.headActivation = ActivationKind::leakyClip;
    makeHuge(n.heads[0][0].bias, 3e38f);
    makeHuge(n.finalProjections[0], halfMax);
}

// Returns false at the first NaN or infinity; a count of 0 counts as finite.
bool allFinite(const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// A phrase like the score tool's example: a leading silence, five syllables
// on rising and falling notes, a trailing silence; 1.3 s.
std::vector<TimedPhoneme> examplePhrase()
{
    // Each entry gives a phoneme, start and end seconds and a pitch in cents; the consonants carry
    // two more values.
    return timedPhonemes({{"sil", 0.0, 0.2, -900.0f},
                          {"k", 0.2, 0.25, -900.0f, 0, 1},
                          {"a", 0.25, 0.45, -900.0f},
                          {"s", 0.45, 0.5, -700.0f, 0, 1},
                          {"i", 0.5, 0.7, -700.0f},
                          {"t", 0.7, 0.74, -500.0f, 0, 1},
                          {"u", 0.74, 0.9, -500.0f},
                          {"n", 0.9, 0.95, -1200.0f, 0, 1},
                          {"e", 0.95, 1.1, -1200.0f},
                          {"sil", 1.1, 1.3, -1200.0f}});
}

// A named change to a model's parts; the name labels every failed assertion.
template <typename Parts>
struct HugeCase {
    const char* name;
    std::function<void(Parts&)> apply;
};

TEST(HugeParameters, PitchRenderAndStreamGiveFiniteValues)
{
    using writer::PitchModelParts;
    // Wraps a change to the recurrent stack so that addPitchRecurrentStack(p, 4) runs first and
    // the change then applies to *p.recurrent.
    const auto recurrent = [](std::function<void(writer::GruWeights&)> f) {
        return [f](PitchModelParts& p) {
            writer::addPitchRecurrentStack(p, 4);
            f(*p.recurrent);
        };
    };
    // Wraps a change so that setPredictions(p, 24, true, 2) runs first, which gives the
    // residual-pair cases.
    const auto residual = [](std::function<void(PitchModelParts&)> f) {
        return [f](PitchModelParts& p) {
            writer::setPredictions(p, 24, true, 2);
            f(p);
        };
    };
    const std::vector<HugeCase<PitchModelParts>> cases = {
        {"stream final bias 3e38", [](PitchModelParts& p) { makeHuge(p.streamNetwork.finalBiases[0], 3e38f); }},
        {"stream final bias 3e38, residual pairs", residual([](PitchModelParts& p) { makeHuge(p.streamNetwork.finalBiases[0], 3e38f); })},
        {"stream final bias 1e30, residual pairs", residual([](PitchModelParts& p) { makeHuge(p.streamNetwork.finalBiases[0], 1e30f); })},
        {"stream final weights 65504", [](PitchModelParts& p) { makeHuge(p.streamNetwork.finalProjections[0], halfMax); }},
        {"stream input bias 3e38", [](PitchModelParts& p) { makeHuge(p.streamNetwork.inputBias, 3e38f); }},
        {"stream input weights 65504", [](PitchModelParts& p) { makeHuge(p.streamNetwork.inputLayer[0], halfMax); }},
        {"stream layer bias 3e38", [](PitchModelParts& p) { makeHuge(p.streamNetwork.layers[0].convBias, 3e38f); }},
        {"stream singer embedding 1e38",
         [](PitchModelParts& p) {
             writer::setPitchSingers(p, {"a", "b"}, 5);
             makeHuge(p.streamNetwork.embedding, 1e38f);
         }},
        {"hidden bias 3e38", [](PitchModelParts& p) { makeHuge(p.hiddenBias, 3e38f); }},
        {"hidden weights 1e30", [](PitchModelParts& p) { makeHuge(p.hiddenWeights, 1e30f); }},
        {"output bias 3e38", [](PitchModelParts& p) { makeHuge(p.outputBias, 3e38f); }},
        {"pitch network final bias 3e38", [](PitchModelParts& p) { makeHuge(p.pitchNetwork.finalBiases[0], 3e38f); }},
        {"pitch network final weights 65504", [](PitchModelParts& p) { makeHuge(p.pitchNetwork.finalProjections[0], halfMax); }},
        {"pitch network input weights 65504", [](PitchModelParts& p) { makeHuge(p.pitchNetwork.inputLayer[0], halfMax); }},
        {"frame network final weights 65504", [](PitchModelParts& p) { makeHuge(p.frameNetwork.finalProjections[0], halfMax); }},
        {"frame network input weights 65504", [](PitchModelParts& p) { makeHuge(p.frameNetwork.inputLayer[0], halfMax); }},
        {"frame network input bias 3e38", [](PitchModelParts& p) { makeHuge(p.frameNetwork.inputBias, 3e38f); }},
        {"frame network layer bias 3.4e38", [](PitchModelParts& p) { makeHuge(p.frameNetwork.layers[1].convBias, 3.4e38f); }},
        {"pitch network input bias 3e38", [](PitchModelParts& p) { makeHuge(p.pitchNetwork.inputBias, 3e38f); }},
        {"pitch network head bias 3e38", [](PitchModelParts& p) { makeHuge(p.pitchNetwork.heads[0][0].bias, 3e38f); }},
        {"pitch network head bias 3e38, leaky head activation, final weights 65504",
         [](PitchModelParts& p) { hugeLeakyHead(p.pitchNetwork); }},
        {"frame network head bias 3e38, leaky head activation, final weights 65504",
         [](PitchModelParts& p) { hugeLeakyHead(p.frameNetwork); }},
        {"recurrent bias_ih 3e38", recurrent([](writer::GruWeights& g) { makeHuge(g.biasIh[0], 3e38f); })},
        {"recurrent weight_ih 3e38", recurrent([](writer::GruWeights& g) { makeHuge(g.weightIh[0], 3e38f); })},
        {"recurrent weight_hh 3e38", recurrent([](writer::GruWeights& g) { makeHuge(g.weightHh[1], 3e38f); })},
        {"recurrent output weights 3e38", recurrent([](writer::GruWeights& g) { makeHuge(g.outWeight, 3e38f); })},
    };
    std::vector<TimedPhoneme> items = examplePhrase();
    // The list points into items, which stays alive for the whole loop.
    const TimedPhonemeList list{items.data(), i32(items.size()), {}};
    for (const auto& c : cases) {
        // Each case starts from fresh tiny parts, so changes never add up across cases.
        PitchModelParts parts = tinyPitchParts();
        c.apply(parts);
        const PitchModelHandle model = createPitchModel(parts);
        ASSERT_NE(model, nullptr) << c.name;
        u32 info[4];
        // The info call must succeed; its third word is the row width used below.
        ASSERT_EQ(Func_95d13855(model.get(), info), 0);
        // The frame count for the 1.3 s phrase must exceed 200.
        const i32 frames = Func_efe389ac(model.get(), &list);
        ASSERT_GT(frames, 200) << c.name;
        const u32 width = info[2];
        // The matrix is sized frames by width and must come back with the same row count.
        std::vector<float> rows(std::size_t(frames) * width, 0.0f);
        FeatureMatrix matrix{rows.data(), frames, i32(width)};
        ASSERT_EQ(Func_417eec3e(model.get(), &list, &matrix), 0) << c.name;
        ASSERT_EQ(matrix.rows, frames) << c.name;
        EXPECT_TRUE(allFinite(rows.data(), rows.size())) << c.name << ": the render";

        // The stream over the rendered rows (its note pitches are finite
        // even where the features were not), then over the same rows again:
        // every pitch and residual stays finite, also after a step whose
        // prediction did not.
        PitchStreamFrame frame{rows.data(), 0.5f, 0.3f, 0};
        // The stream is created from a first frame on row 0 of the render.
        const PitchStreamHandle stream(Func_236a1ecf(model.get(), &frame));
        ASSERT_NE(stream, nullptr) << c.name;
        i32 bad = 0;
        // Two passes over the rows, wrapping with i % frames, so the stream keeps running after
        // steps whose outputs were not finite; failures are counted so one report covers the whole
        // case.
        for (i32 i = 0; i < 2 * frames; ++i) {
            frame.row = rows.data() + std::size_t(i % frames) * width;
            float out[2] = {0.0f, 0.0f};
            ASSERT_EQ(Func_2db29822(stream.get(), &frame, out), 0) << c.name;
            bad += allFinite(out, 2) ? 0 : 1;
        }
        EXPECT_EQ(bad, 0) << c.name << ": pitch stream steps with a value that is not finite";
    }
}

// Rows of the tiny voice preset's score path for the example phrase.
std::vector<float> scoreRows(const ::ConversionVoiceModel* model, u32 featureDim, i32* frames)
{
    std::vector<TimedPhoneme> items = examplePhrase();
    const TimedPhonemeList list{items.data(), i32(items.size()), {}};
    *frames = i32(Func_b2d96da8(model, &list));
    std::vector<float> rows(std::size_t(*frames) * featureDim, 0.0f);
    FeatureMatrix matrix{rows.data(), *frames, i32(featureDim)};
    EXPECT_EQ(Func_133d38ab(model, &list, &matrix), 0);
    EXPECT_EQ(matrix.rows, *frames);
    return rows;
}

using writer::VoiceModelParts;

// The tiny voice preset with a case applied, and its score-path rows.
struct ScoreRendered {
    VoiceModelHandle model;
    ConversionModelInfo info{};
    std::vector<float> rows;
    i32 frames = 0;
};
ScoreRendered renderScore(const HugeCase<VoiceModelParts>& c)
{
    // Each render starts from a fresh tiny preset before the case is applied.
    VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 3);
    c.apply(parts);
    ScoreRendered r;
    r.model = createVoiceModel(voiceModelBytes(parts));
    // A model that fails to load returns with empty rows; callers assert the model is non-null.
    if (r.model == nullptr)
        return r;
    // featureDim from the model info sets the row width of the score rows.
    EXPECT_EQ(Func_34c88d60(r.model.get(), &r.info), 0);
    r.rows = scoreRows(r.model.get(), r.info.featureDim, &r.frames);
    EXPECT_GT(r.frames, 200) << c.name;
    return r;
}

TEST(HugeParameters, ScorePathGivesFiniteRows)
{
    // The preset's phoneme rows come from its recurrent stack.
    const auto recurrent = [](std::function<void(writer::GruWeights&)> f) { return [f](VoiceModelParts& p) { f(*p.sectionB); }; };
    const std::vector<HugeCase<VoiceModelParts>> cases = {
        {"frame network final bias 3e38", [](VoiceModelParts& p) { makeHuge(p.sectionD.finalBiases[0], 3e38f); }},
        {"frame network final weights 65504", [](VoiceModelParts& p) { makeHuge(p.sectionD.finalProjections[0], halfMax); }},
        {"frame network input weights 65504", [](VoiceModelParts& p) { makeHuge(p.sectionD.inputLayer[0], halfMax); }},
        {"frame network layer bias 3e38", [](VoiceModelParts& p) { makeHuge(p.sectionD.layers[1].convBias, 3e38f); }},
        {"frame network input bias 3e38", [](VoiceModelParts& p) { makeHuge(p.sectionD.inputBias, 3e38f); }},
        {"frame network head bias 3.4e38", [](VoiceModelParts& p) { makeHuge(p.sectionD.heads[0][0].bias, 3.4e38f); }},
        {"frame network head bias 3e38, leaky head activation, final weights 65504",
         [](VoiceModelParts& p) { hugeLeakyHead(p.sectionD); }},
        {"frame network layer bias 3e38, leaky skip activation",
         [](VoiceModelParts& p) {
             // With leakyClip on the skip path, large values reach layer outputs and head weights
             // at the largest half.
             p.sectionD.shape.skipActivation = ActivationKind::leakyClip;
             makeHuge(p.sectionD.layers[0].out.values, halfMax);
             makeHuge(p.sectionD.heads[0][0].weights, halfMax);
         }},
        {"recurrent bias_hh 3.4e38", recurrent([](writer::GruWeights& g) { makeHuge(g.biasHh[0], 3.4e38f); })},
        {"recurrent output bias 3.4e38", recurrent([](writer::GruWeights& g) { makeHuge(g.outBias, 3.4e38f); })},
        {"recurrent bias_ih 3e38", recurrent([](writer::GruWeights& g) { makeHuge(g.biasIh[0], 3e38f); })},
        {"recurrent weight_ih 3e38", recurrent([](writer::GruWeights& g) { makeHuge(g.weightIh[1], 3e38f); })},
        {"recurrent weight_hh 3e38", recurrent([](writer::GruWeights& g) { makeHuge(g.weightHh[0], 3e38f); })},
        {"recurrent output bias 3e38, weights 3e38", recurrent([](writer::GruWeights& g) {
             makeHuge(g.outWeight, 3e38f);
             makeHuge(g.outBias, 3e38f);
         })},
    };
    for (const auto& c : cases) {
        const ScoreRendered voice = renderScore(c);
        ASSERT_NE(voice.model, nullptr) << c.name;
        // Every score-path row must be finite, whichever parameter was made huge.
        EXPECT_TRUE(allFinite(voice.rows.data(), voice.rows.size())) << c.name;
    }
}

// Parameters of the networks the converter and the synthesis stream run.
std::vector<HugeCase<VoiceModelParts>> synthesisCases()
{
    // Shared by the synthesis-stream and converter tests, so both run the same parameter changes.
    return {
        {"synthesis final bias 3e38", [](VoiceModelParts& p) { makeHuge(p.synthesisNetwork.finalBiases[0], 3e38f); }},
        {"synthesis final weights 65504", [](VoiceModelParts& p) { makeHuge(p.synthesisNetwork.finalProjections[0], halfMax); }},
        {"synthesis input weights 65504", [](VoiceModelParts& p) { makeHuge(p.synthesisNetwork.inputLayer[0], halfMax); }},
        {"synthesis layer bias 3e38", [](VoiceModelParts& p) { makeHuge(p.synthesisNetwork.layers[0].convBias, 3e38f); }},
        {"synthesis singer embedding 1e38",
         [](VoiceModelParts& p) {
             writer::setSingers(p, {"alto", "bass"}, 5);
             makeHuge(p.synthesisNetwork.embedding, 1e38f);
         }},
        {"encoder final bias 3e38", [](VoiceModelParts& p) { makeHuge(p.encoder.finalBiases[0], 3e38f); }},
        {"encoder final weights 65504", [](VoiceModelParts& p) { makeHuge(p.encoder.finalProjections[0], halfMax); }},
        {"context network final weights 65504",
         [](VoiceModelParts& p) {
             // addContextNetwork creates secondSynthesisNetwork, which the change then
             // dereferences.
             writer::addContextNetwork(p, 6);
             makeHuge(p.secondSynthesisNetwork->finalProjections[0], halfMax);
         }},
    };
}

TEST(HugeParameters, SynthesisStreamGivesFiniteAudio)
{
    for (const auto& c : synthesisCases()) {
        const ScoreRendered voice = renderScore(c);
        ASSERT_NE(voice.model, nullptr) << c.name;
        const ::ConversionVoiceModel* model = voice.model.get();
        const ConversionModelInfo& info = voice.info;
        const std::vector<float>& rows = voice.rows;
        const i32 frames = voice.frames;
        // The stream is created from the first row at -900 cents.
        SynthesisStreamFrame frame{rows.data(), -900.0f, 0.2f, 0, 0.0f};
        ::SynthesisStream* stream = Func_6b47c126(model, &frame);
        ASSERT_NE(stream, nullptr) << c.name;
        // Two channels lie KESTRANE_STREAM_SIGNAL_STRIDE floats apart; only the first hopSize
        // samples of each are checked.
        std::vector<float> out(2 * KESTRANE_STREAM_SIGNAL_STRIDE, 0.0f);
        i32 bad = 0;
        for (i32 h = 0; h < frames; ++h) {
            frame.features = rows.data() + std::size_t(h) * info.featureDim;
            // The pitch sweeps up to 300 cents either side of -900, so it changes every hop.
            frame.pitch = -900.0f + 300.0f * std::sin(0.05f * float(h));
            ASSERT_EQ(Func_92864e29(stream, &frame, out.data()), 0) << c.name;
            bad += allFinite(out.data(), info.hopSize) && allFinite(out.data() + KESTRANE_STREAM_SIGNAL_STRIDE, info.hopSize) ? 0 : 1;
        }
        // The stream is a raw pointer and is released here, after all its hops.
        Func_0425ac3f(stream);
        EXPECT_EQ(bad, 0) << c.name << ": hops with a sample that is not finite";
    }
}

TEST(HugeParameters, ConverterGivesFiniteAudioAndInformation)
{
    struct Analysis {
        const char* name;
        std::function<void(writer::AnalysisModelParts&)> apply;
    };
    std::vector<HugeCase<VoiceModelParts>> cases = synthesisCases();
    const std::vector<Analysis> analysisCases = {
        {"estimator final bias 3e38", [](writer::AnalysisModelParts& p) { makeHuge(p.estimator.finalBiases[0], 3e38f); }},
        {"estimator final weights 65504", [](writer::AnalysisModelParts& p) { makeHuge(p.estimator.finalProjections[0], halfMax); }},
    };
    // Loads both models, builds a converter from them and feeds it 16000 samples, counting those
    // with any value that is not finite.
    const auto run = [](const std::string& name, const VoiceModelParts& voiceParts, const writer::AnalysisModelParts& analysisParts) {
        const auto voice = loadVoice(voiceParts);
        const auto analysis = loadAnalysis(analysisParts);
        ASSERT_NE(voice, nullptr) << name;
        ASSERT_NE(analysis, nullptr) << name;
        const ConverterHandle converter = makeConverter(*voice, analysis.get());
        ASSERT_NE(converter, nullptr) << name;
        ConverterState* state = converterStateOf(converter.get());
        i32 bad = 0;
        for (i32 n = 0; n < 16000; ++n) {
            float out[2] = {0.0f, 0.0f};
            ConverterSampleInfo info{};
            // A tone gated on for 3000 of every 4000 samples, so the converter also sees silences.
            const float input = 0.3f * std::sin(0.06f * float(n)) * (n % 4000 < 3000 ? 1.0f : 0.0f);
            // Only the input and the two outputs and info vary; every other argument is fixed for
            // every case.
            convertSample(state, 0, 1, -1, 1, &info, input, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f, &out[0], &out[1]);
            // Both output samples and the four reported measures must be finite.
            const float values[6] = {out[0], out[1], info.inputF0, info.targetF0, info.level, info.expression};
            bad += allFinite(values, 6) ? 0 : 1;
        }
        EXPECT_EQ(bad, 0) << name << ": samples with a value that is not finite";
    };
    // Voice cases pair a changed voice with the stock analysis preset.
    for (const auto& c : cases) {
        VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 3);
        c.apply(parts);
        run(c.name, parts, writer::analysisModelPreset(writer::ModelSize::tiny, 3));
    }
    // Analysis cases pair a changed analysis model with the stock voice preset.
    for (const auto& c : analysisCases) {
        writer::AnalysisModelParts parts = writer::analysisModelPreset(writer::ModelSize::tiny, 3);
        c.apply(parts);
        run(c.name, writer::voiceModelPreset(writer::ModelSize::tiny, 3), parts);
    }
}

// The timing pass either refuses (-1) or writes finite times and pitches.
TEST(HugeParameters, TimingGivesFiniteTimesOrRefuses)
{
    struct Case {
        const char* name;
        i32 layer; // pre1, pre2, conv1, cond1, conv2, cond2, conv3, cond3, linear
        bool bias;
        float size;
    };
    // Layer indices follow the list above: 8 is the final linear layer, 0 the first layer, 3 the
    // first conditions layer.
    const std::vector<Case> cases = {
        {"head bias 3e38", 8, true, 3e38f},  {"head bias 1e30", 8, true, 1e30f},    {"head weights 3e38", 8, false, 3e38f},
        {"head weights 1e30", 8, false, 1e30f}, {"first layer weights 3e38", 0, false, 3e38f}, {"conditions 1e38", 3, false, 1e38f},
    };
    ScoreBuilder b;
    // Two rests around notes of two and three phonemes, 2 s in all.
    b.rest(0.0, 0.5).note(0.5, 1.0, -900.0f, {"k", "a"}).note(1.0, 1.5, -700.0f, {"s", "i", "n"}).rest(1.5, 2.0);
    const ::Score score = b.score();
    for (const Case& c : cases) {
        // The random model's arguments are the same for every case; each case makes one layer's
        // biases or weights huge.
        writer::TimingModelParts parts = writer::randomTimingModel(82, 16, 4, 1);
        makeHuge(c.bias ? parts.biases[c.layer] : parts.weights[c.layer], c.size);
        const TimingModelHandle model = createTimingModel(timingModelBytes(parts));
        ASSERT_NE(model, nullptr) << c.name;
        bool ok = false;
        // ok reports whether the pass succeeded; any item returned must have finite times and
        // pitch.
        const std::vector<TimedPhoneme> items = timedPhonemes(model.get(), score, &ok);
        for (const TimedPhoneme& p : items)
            EXPECT_TRUE(std::isfinite(p.start) && std::isfinite(p.end) && std::isfinite(p.pitchCents)) << c.name;
        // The count call must agree: the item count on success and -1 on refusal.
        const i32 count = Func_9cbce37f(model.get(), &score);
        EXPECT_EQ(count, ok ? i32(items.size()) : -1) << c.name;
    }
}

} // namespace
} // namespace kestrane
