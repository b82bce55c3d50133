// The offline road end to end on writer models, through the exported
// functions only: score -> timed phonemes -> pitch rows -> pitch stream ->
// score-path features -> synthesis stream -> audio.

#include "score_render/score_renderer.h"

#include "model_writer/pitch_model_writer.h"
#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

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

std::vector<u8> pitchModelAt(i32 hop, f32 rate, u32 seed = 4)
{
    writer::PitchModelParts pitch = writer::pitchModelPreset(writer::ModelSize::tiny, seed);
    pitch.general.hopSize = hop;
    pitch.general.sampleRate = rate;
    return writer::modelFile(writer::pitchModelDocument(pitch));
}

// The message of the RenderError a render throws; empty when it renders.
std::string refusal(const std::function<void()>& render)
{
    try {
        render();
    } catch (const score::RenderError& e) {
        return e.what();
    }
    return {};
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

// The tool reads each hop of the synthesis stream by the hop the voice model
// declares. A model whose synthesis runs at another hop or rate builds no
// stream, so the tool neither reads past what a hop wrote nor drops samples
// of it; a model that runs at the hop it declares renders whole hops of it
// (with a pitch model of the same frames).
TEST(ScoreChain, VoiceRendersAtTheHopAndRateItDeclaresOrIsRefused)
{
    const std::vector<score::NoteInput> notes = score::parseScoreJson(scoreText);
    const Models m = writerModels(4);
    struct Case {
        const char* name;
        i32 declaredHop;
        f32 declaredRate;
        i32 hop; // of the analyses
        const char* refusal; // null: renders
    };
    const Case cases[] = {
        {"declared hop 1000, analyses at 160", 1000, 32000.0f, 160, "hop of 1000 samples is outside 1 .. 256"},
        {"declared hop 300, analyses at 160", 300, 32000.0f, 160, "hop of 300 samples is outside 1 .. 256"},
        {"declared hop 100, analyses at 160", 100, 32000.0f, 160, "synthesis stream refuses the voice model"},
        {"declared rate 16000, analyses at 32000", 160, 16000.0f, 160, "synthesis stream refuses the voice model"},
        {"hop 200 throughout", 200, 32000.0f, 200, nullptr},
    };
    for (const Case& c : cases) {
        writer::VoiceModelParts voice = writer::voiceModelPreset(writer::ModelSize::tiny, 4);
        voice.config.hopSize = c.declaredHop;
        voice.config.sampleRate = c.declaredRate;
        voice.analysisFeatures.hopSize = c.hop;
        for (FeatureConfig& f : voice.synthesisFeatures)
            f.hopSize = c.hop;
        const std::vector<u8> bytes = writer::modelFile(writer::voiceModelDocument(voice));
        if (c.refusal != nullptr) {
            const std::string why = refusal([&] { score::renderScore(m.timing, m.pitch, bytes, notes); });
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
            continue;
        }
        const score::RenderedScore r = score::renderScore(m.timing, pitchModelAt(c.hop, 32000.0f), bytes, notes);
        EXPECT_EQ(r.sampleRate, 32000) << c.name;
        // About 2.25 s of 6.25 ms frames.
        EXPECT_GE(r.frames, 359u) << c.name;
        EXPECT_EQ(r.samples.size(), std::size_t(r.frames) * std::size_t(c.hop)) << c.name;
    }
}

// The pitch curve is read frame by frame beside the voice's feature rows: a
// pitch model whose frames are not as long as the voice model's (hop / rate)
// would play the melody too fast or too slow and lose its end or its start,
// so the pair is refused. Frames of the same length at other hops and rates
// render.
TEST(ScoreChain, PitchAndVoiceModelsOfDifferentFramePeriodsAreRefused)
{
    const std::vector<score::NoteInput> notes = score::parseScoreJson(scoreText);
    const Models m = writerModels(4); // the voice: 160 samples at 32 kHz, 5 ms
    struct Case {
        i32 hop;
        f32 rate;
        bool renders;
    };
    const Case cases[] = {
        {100, 32000.0f, false}, // 3.125 ms
        {161, 32000.0f, false},
        {160, 16000.0f, false}, // 10 ms
        {160, 44100.0f, false},
        {80, 16000.0f, true},
        {320, 64000.0f, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.hop) + " samples at " + std::to_string(c.rate) + " Hz";
        const std::vector<u8> pitch = pitchModelAt(c.hop, c.rate);
        if (!c.renders) {
            const std::string why = refusal([&] { score::renderScore(m.timing, pitch, m.voice, notes); });
            EXPECT_NE(why.find("frame period"), std::string::npos) << name << ": " << why;
            continue;
        }
        const score::RenderedScore r = score::renderScore(m.timing, pitch, m.voice, notes);
        EXPECT_EQ(r.frames, 450u) << name;
        EXPECT_EQ(r.samples.size(), std::size_t(r.frames) * 160) << name;
    }
}

// What the render cannot use is refused before any row is rendered: with a
// pitch model whose render fails (a phoneme the score sings has a negative
// id), each refusal below comes first; with a voice that renders, the pitch
// render's failure is what stops the tool.
TEST(ScoreChain, RefusalsComeBeforeAnyRowIsRendered)
{
    const std::vector<score::NoteInput> notes = score::parseScoreJson(scoreText);
    const Models m = writerModels(4);
    writer::PitchModelParts failing = writer::pitchModelPreset(writer::ModelSize::tiny, 4);
    failing.phonemes["a"] = -2;
    const std::vector<u8> failingPitch = writer::modelFile(writer::pitchModelDocument(failing));
    const auto voiceDeclaringHop = [](i32 hop) {
        writer::VoiceModelParts voice = writer::voiceModelPreset(writer::ModelSize::tiny, 4);
        voice.config.hopSize = hop; // its synthesis runs at 160
        return writer::modelFile(writer::voiceModelDocument(voice));
    };
    score::RenderSettings absentSinger;
    absentSinger.singer = 5;
    struct Case {
        const char* name;
        std::vector<u8> pitch;
        std::vector<u8> voice;
        score::RenderSettings settings;
        const char* refusal;
    };
    const Case cases[] = {
        {"a voice whose stream is refused", failingPitch, voiceDeclaringHop(100), {},
         "synthesis stream refuses the voice model ('kestrane-model check'"},
        {"a voice hop a stream cannot write", failingPitch, voiceDeclaringHop(300), {}, "hop of 300 samples is outside"},
        {"a singer the voice has no row for", failingPitch, m.voice, absentSinger, "the voice model has no singer 5"},
        {"frames of another length", writer::modelFile(writer::pitchModelDocument([&] {
             writer::PitchModelParts p = failing;
             p.general.hopSize = 100;
             return p;
         }())),
         m.voice, {}, "frame period"},
        {"nothing the tool refuses first", failingPitch, m.voice, {}, "pitch render failed"},
    };
    for (const Case& c : cases) {
        const std::string why = refusal([&] { score::renderScore(m.timing, c.pitch, c.voice, notes, c.settings); });
        EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
    }
}

// A score too long for the engine to render is refused before the tool sizes
// any table from it: the refusal costs the models' own fixed memory, as a
// short score does, not rows for the score's length.
TEST(ScoreChain, ScoreBeyondTheRenderBoundIsRefusedBeforeAnyTableIsSized)
{
    const Models m = writerModels(4);
    std::size_t modelsLargestBlock = 0;
    {
        const test::AllocationCounter counter;
        score::renderScore(m.timing, m.pitch, m.voice, score::parseScoreJson(scoreText));
        modelsLargestBlock = counter.largest();
    }
    // Eight hours: 5.76 million frames of 5 ms, above the engine's bound.
    const std::vector<score::NoteInput> notes =
        score::parseScoreJson(R"([{"start": 0, "end": 28800, "pitch": -900, "lyric": ["k", "a"]}])");
    ASSERT_GT(28800.0 / 0.005, double(KESTRANE_MAX_RENDER_FRAMES));
    const test::AllocationCounter counter;
    try {
        score::renderScore(m.timing, m.pitch, m.voice, notes);
        ADD_FAILURE() << "rendered";
    } catch (const score::RenderError& e) {
        EXPECT_NE(std::string(e.what()).find("renders at most"), std::string::npos) << e.what();
    }
    EXPECT_LE(counter.largest(), modelsLargestBlock);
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
