// The writer's reference-size voice stands for a production voice in the
// benchmarks and the recorded-output tests, so it has to sing: a voice whose
// frames the vocoder's level limit silences pins nothing of the vocoder's
// arithmetic. Through the converter (a sung input) and through the score road
// (the score path feeding the synthesis stream), most hops after the latency
// carry signal.

#include "converter_test_support.h"
#include "kestrane_converter.h"
#include "model_writer/pitch_model_writer.h"
#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"
#include "score_render/score_renderer.h"
#include "test_signals/sung_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace kestrane {
namespace {

constexpr std::size_t hop = 160;
// A hop sounds when its RMS level is above -80 dBFS.
constexpr f32 soundingLevel = 1e-4f;

// The share of the whole hops of x from `first` on whose RMS level exceeds
// `threshold`.
f64 shareOfSoundingHops(const std::vector<f32>& x, std::size_t first, f32 threshold)
{
    std::size_t hops = 0, sounding = 0;
    for (std::size_t start = first; start + hop <= x.size(); start += hop, ++hops) {
        f64 energy = 0.0;
        for (std::size_t i = start; i < start + hop; ++i)
            energy += f64(x[i]) * f64(x[i]);
        if (std::sqrt(energy / f64(hop)) > f64(threshold))
            ++sounding;
    }
    return hops == 0 ? 0.0 : f64(sounding) / f64(hops);
}

TEST(ReferencePreset, ConverterSingsOnMostHops)
{
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::reference, 1));
    const auto analysis = test::loadAnalysis(writer::analysisModelPreset(writer::ModelSize::reference, 2));
    ASSERT_TRUE(voice && analysis);
    test::ConverterHandle converter = test::makeConverter(*voice, analysis.get());
    ASSERT_NE(converter, nullptr);
    const std::size_t latency = std::size_t(Func_87a2cfb3(converter.get()));
    ConverterState* s = converterStateOf(converter.get());
    const std::vector<f32> input = signals::sungVoice(latency + 32000 * 2, 32000.0);
    std::vector<f32> out(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        f32 a = 0.0f, b = 0.0f;
        ConverterSampleInfo info;
        convertSample(s, 0, 1, -1, 1, &info, input[i], 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f, &a, &b);
        out[i] = a + b;
    }
    EXPECT_GT(shareOfSoundingHops(out, latency, soundingLevel), 0.9);
}

TEST(ReferencePreset, ScoreRoadSingsOnMostHops)
{
    std::ifstream file(KESTRANE_EXAMPLE_SCORE);
    ASSERT_TRUE(file.good());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<u8> timing = writer::modelFile(writer::timingModelDocument(writer::randomTimingModel(82, 16, 4, 1)));
    const std::vector<u8> pitch = writer::modelFile(writer::pitchModelDocument(writer::pitchModelPreset(writer::ModelSize::tiny, 1)));
    const std::vector<u8> voice = writer::modelFile(writer::voiceModelDocument(writer::voiceModelPreset(writer::ModelSize::reference, 1)));
    const score::RenderedScore rendered = score::renderScore(timing, pitch, voice, score::parseScoreJson(text));
    // The rendered voice is aligned with the score: the latency is trimmed.
    EXPECT_GT(shareOfSoundingHops(rendered.samples, 0, soundingLevel), 0.9);
}

} // namespace
} // namespace kestrane
