// The offline road end to end on writer models, through the exported
// functions only: score -> timed phonemes -> pitch rows -> pitch stream ->
// score-path features -> synthesis stream -> audio.

#include "score_render/score_renderer.h"

#include "model_writer/pitch_model_writer.h"
#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrane {
namespace {

struct Models {
    std::vector<u8> timing, pitch, voice;
};

Models writerModels(u32 seed, i32 voiceAnalyses = 1)
{
    writer::VoiceModelParts voice = writer::voiceModelPreset(writer::ModelSize::tiny, seed);
    if (voiceAnalyses > 1) {
        FeatureConfig second = voice.synthesisFeatures[0];
        second.fftLength = second.windowLength = 1024;
        writer::setSynthesisFeatures(voice, {voice.synthesisFeatures[0], second}, seed + 9);
    }
    return Models{writer::modelFile(writer::timingModelDocument(writer::randomTimingModel(82, 16, 4, seed))),
                  writer::modelFile(writer::pitchModelDocument(writer::pitchModelPreset(writer::ModelSize::tiny, seed))),
                  writer::modelFile(writer::voiceModelDocument(voice))};
}

const char* const scoreText = R"({"notes": [
    {"start": 0.0, "end": 0.4, "pitch": -900, "lyric": ["k", "a"]},
    {"start": 0.4, "end": 0.7, "pitch": -700, "lyric": ["s", "i"]},
    {"start": 0.7, "end": 0.9, "pitch": -700, "lyric": ["i"], "continues": true},
    {"start": 0.9, "end": 1.1, "rest": true},
    {"start": 1.1, "end": 1.5, "pitch": -1200, "lyric": ["n", "u"]}]})";

TEST(ScoreChain, ScoreBecomesDeterministicFiniteAudio)
{
    const std::vector<score::NoteInput> notes = score::parseScoreJson(scoreText);
    ASSERT_EQ(notes.size(), 5u);
    for (const i32 analyses : {1, 2}) {
        const Models m = writerModels(4, analyses);
        const score::RenderedScore a = score::renderScore(m.timing, m.pitch, m.voice, notes);
        const score::RenderedScore b = score::renderScore(m.timing, m.pitch, m.voice, notes);
        // 0.25 s before, the notes to 1.5 s, 0.5 s after: 2.25 s of 5 ms frames.
        EXPECT_EQ(a.frames, 450u);
        EXPECT_EQ(a.sampleRate, 32000);
        EXPECT_GT(a.phonemes, 8u);
        ASSERT_EQ(a.samples.size(), std::size_t(a.frames) * 160);
        ASSERT_EQ(a.samples.size(), b.samples.size());
        EXPECT_EQ(0, std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)));
        float peak = 0.0f;
        for (float v : a.samples) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_GT(peak, 1e-4f) << analyses;
    }
}

// The tool's example score (sung by scripts/run) writes its melisma note as
// the timing model reads one: the held vowel, marked as continuing. The
// timing model names that nucleus "-" itself; a lyric of "-" would split into
// an empty-named onset before it.
TEST(ScoreChain, ExampleScoreTimesIntoNamedPhonemes)
{
    std::ifstream file(KESTRANE_EXAMPLE_SCORE);
    ASSERT_TRUE(file.good());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<score::NoteInput> notes = score::parseScoreJson(text);
    for (const u32 seed : {1u, 4u}) {
        const Models m = writerModels(seed);
        const std::vector<TimedPhoneme> items = score::timeScore(m.timing, notes);
        i32 held = 0;
        for (const TimedPhoneme& p : items) {
            EXPECT_NE(p.name[0], '\0') << "a phoneme without a name at " << p.start << " s";
            held += std::strcmp(p.name, "-") == 0 ? 1 : 0;
        }
        EXPECT_EQ(held, 1) << "the melisma note's nucleus";
        const score::RenderedScore rendered = score::renderScore(m.timing, m.pitch, m.voice, notes);
        EXPECT_EQ(rendered.phonemes, u32(items.size()));
        EXPECT_GT(rendered.frames, 0u);
    }
}

TEST(ScoreChain, MalformedScoresAreRefused)
{
    const char* const bad[] = {
        "[]",
        "{\"notes\": 3}",
        "[{\"end\": 1, \"pitch\": 0, \"lyric\": [\"a\"]}]",
        "[{\"start\": 0, \"end\": 1, \"pitch\": 0}]",
        "[{\"start\": 0, \"end\": 1, \"pitch\": 0, \"lyric\": [7]}]",
        "[{\"start\": 0.5, \"end\": 1, \"pitch\": 0, \"lyric\": [\"a\"]}, {\"start\": 0.2, \"end\": 0.4, \"pitch\": 0, \"lyric\": [\"a\"]}]",
        "[{\"start\": 0, \"end\": 1, \"pitch\": 0, \"lyric\": [\"toolongname\"]}]",
    };
    const Models m = writerModels(2);
    for (const char* text : bad)
        EXPECT_THROW(score::renderScore(m.timing, m.pitch, m.voice, score::parseScoreJson(text)), score::RenderError) << text;
    EXPECT_THROW(score::parseScoreJson("{"), score::RenderError);
}

TEST(ScoreChain, WavHeaderDescribesTheSamples)
{
    const std::vector<float> samples{0.0f, 0.5f, -0.25f, NAN};
    const std::vector<u8> wav = score::wavBytes(samples, 32000, true);
    ASSERT_EQ(wav.size(), 44u + 8u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    auto sample = [&](std::size_t i) { return i16(u16(wav[44 + 2 * i]) | u16(wav[45 + 2 * i]) << 8); };
    EXPECT_EQ(sample(0), 0);
    EXPECT_EQ(sample(1), i16(std::lround(0.89f * 32767.0f)));
    EXPECT_EQ(sample(2), i16(std::lround(-0.445f * 32767.0f)));
    EXPECT_EQ(sample(3), 0);
}

} // namespace
} // namespace kestrane
