// The offline pitch render through its exported functions: the note-pitch and
// note-on tracks with the breath and continuation merges, rows equal to the
// frame-count query, nothing written past the caller's stride, the edge cases
// that write no rows, the refusals, and the pitch part's look-ahead.

#include "pitch_test_support.h"

#include "synth/offline_pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kestrane {
namespace {

using namespace test;
using writer::PitchModelParts;

constexpr i32 F = 6; // the tiny preset's features
// A value no render writes, so any cell still holding it was untouched.
constexpr float sentinel = -12345.0f;

struct Render {
    i32 result = 0;
    i32 rows = 0;
    std::vector<float> data;
};

// The default stride is one row: pitch in column 0, note-on in column 1, then the F features.
Render render(const ::PitchVoiceModel* model, const std::vector<TimedPhoneme>& items, i32 capacity = 400, i32 stride = F + 2)
{
    Render r;
    // The buffer has at least one cell even for zero or negative capacity or stride, and starts
    // all sentinel.
    r.data.assign(std::size_t(std::max(capacity, 1)) * std::size_t(std::max(stride, 1)), sentinel);
    TimedPhonemeList list{const_cast<TimedPhoneme*>(items.data()), i32(items.size()), {}};
    FeatureMatrix out{r.data.data(), capacity, stride};
    // Returns 0 on success and -1 on refusal; out.rows is read back afterwards, and on refusal it
    // still holds the capacity passed in (10 or 400 in the tests below).
    r.result = Func_417eec3e(model, &list, &out);
    r.rows = out.rows;
    return r;
}

i32 frameQuery(const ::PitchVoiceModel* model, const std::vector<TimedPhoneme>& items)
{
    TimedPhonemeList list{const_cast<TimedPhoneme*>(items.data()), i32(items.size()), {}};
    return Func_efe389ac(model, &list);
}

TEST(OfflinePitch, TracksFollowTheRecordsWithBreathsMerged)
{
    PitchModelHandle model = createPitchModel(tinyPitchParts());
    const std::vector<TimedPhoneme> items = timedPhonemes({
        {"sil", 0.0, 0.1, -900, 1}, {"br", 0.1, 0.2, -800, 1}, {"a", 0.2, 0.5, 0, 1}, {"-", 0.5, 0.7, 100, 1},
        {"k", 0.7, 0.8, 100, 0},    {"e", 0.8, 0.9, 200, 2},   {"sil", 0.9, 1.0, 200, 1},
    });
    // 200 rows for records ending at 1.0.
    ASSERT_EQ(frameQuery(model.get(), items), 200);
    // Three columns wider than a row, so the test can check the render leaves the extra columns
    // alone.
    const i32 stride = F + 2 + 3;
    // Capacity 210 leaves ten spare rows that must stay sentinel.
    const Render r = render(model.get(), items, 210, stride);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.rows, 200);
    struct Expected {
        i32 frame;
        float pitch, noteOn;
    };
    const Expected table[] = {
        {0, -900, 0},  // "sil" with note-on 1 is still off
        {30, -900, 0}, // the breath after "sil" became that "sil": its own pitch is not used
        {60, 0, 1},    {120, 100, 1}, // "-" keeps its own pitch and note-on frames
        {150, 100, 0}, {170, 200, 0}, // note-on 2 counts as off
        {199, 200, 0},
    };
    for (const Expected& e : table) {
        EXPECT_EQ(r.data[std::size_t(e.frame * stride)], e.pitch) << e.frame;
        EXPECT_EQ(r.data[std::size_t(e.frame * stride) + 1], e.noteOn) << e.frame;
    }
    for (i32 i = 0; i < 200; ++i) {
        for (i32 c = 2; c < F + 2; ++c)
            ASSERT_TRUE(std::isfinite(r.data[std::size_t(i * stride + c)]));
        // Columns past F + 2 in each row must be untouched.
        for (i32 c = F + 2; c < stride; ++c)
            ASSERT_EQ(r.data[std::size_t(i * stride + c)], sentinel) << "row " << i << " column " << c;
    }
    for (std::size_t i = std::size_t(200 * stride); i < r.data.size(); ++i)
        ASSERT_EQ(r.data[i], sentinel) << "past the last row";
}

TEST(OfflinePitch, TracksRestartAtTheEndOfARecordThatEndsEarly)
{
    // "a" ends before it starts: the records after it fill the track from
    // its end (frame 3) on, over the frames "sil" filled first.
    PitchModelHandle model = createPitchModel(tinyPitchParts());
    const std::vector<TimedPhoneme> items = timedPhonemes({
        {"sil", 0.0, 0.0301, -900, 1}, {"a", 0.0301, 0.0149, 0, 1}, {"k", 0.0149, 0.0199, 100, 0}, {"o", 0.0199, 0.05, 200, 1},
    });
    // Ten rows: frames 0-2 come from "sil", frame 3 from "k" and 4-9 from "o"; the pitch of "a"
    // (0) appears in none of them.
    const Render r = render(model.get(), items);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.rows, 10);
    const float pitch[10] = {-900, -900, -900, 100, 200, 200, 200, 200, 200, 200};
    const float noteOn[10] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    for (std::size_t f = 0; f < 10; ++f) {
        EXPECT_EQ(r.data[f * (F + 2)], pitch[f]) << f;
        EXPECT_EQ(r.data[f * (F + 2) + 1], noteOn[f]) << f;
    }
}

TEST(OfflinePitch, MergedSpansRenderAsOne)
{
    PitchModelHandle model = createPitchModel(tinyPitchParts());
    const auto same = [&](const std::vector<Phoneme>& a, const std::vector<Phoneme>& b, const char* what) {
        const Render ra = render(model.get(), timedPhonemes(a)), rb = render(model.get(), timedPhonemes(b));
        ASSERT_EQ(ra.result, 0);
        // An ASSERT here returns only from the lambda, so the next comparison still runs.
        ASSERT_EQ(ra.rows, rb.rows);
        EXPECT_EQ(ra.data, rb.data) << what;
    };
    same({{"sil", 0, 0.1, -900}, {"br", 0.1, 0.2, -900}, {"a", 0.2, 0.5, 0}}, {{"sil", 0, 0.2, -900}, {"a", 0.2, 0.5, 0}},
         "\"br\" after \"sil\" is one \"sil\"");
    same({{"br", 0, 0.2, -900}, {"a", 0.2, 0.5, 0}}, {{"sil", 0, 0.2, -900}, {"a", 0.2, 0.5, 0}}, "a leading \"br\" is \"sil\"");
    same({{"a", 0, 0.3, 0}, {"-", 0.3, 0.5, 0}, {"o", 0.5, 0.6, 0}}, {{"a", 0, 0.5, 0}, {"o", 0.5, 0.6, 0}},
         "\"-\" joins the phoneme before it");
}

TEST(OfflinePitch, ListsWithoutFramesAndSmallCapacities)
{
    PitchModelHandle model = createPitchModel(tinyPitchParts());
    const std::vector<TimedPhoneme> list = timedPhonemes({{"sil", 0, 0.1}, {"a", 0.1, 0.3, 50}});
    const Render full = render(model.get(), list);
    // 60 rows for records ending at 0.3.
    ASSERT_EQ(full.rows, 60);

    struct Case {
        const char* name;
        std::vector<TimedPhoneme> items;
        i32 capacity, stride, result, rows;
    };
    // Capacity 0 returns 0 even with stride 0, which is below F + 2 and refused when capacity is
    // 10; a refusal leaves rows at the capacity.
    const Case cases[] = {
        {"empty list", {}, 10, F + 2, 0, 0},
        {"shorter than a frame", timedPhonemes({{"a", 0, 0.0049}}), 10, F + 2, 0, 0},
        {"every phoneme \"-\"", timedPhonemes({{"-", 0, 0.5}, {"-", 0.5, 1}}), 10, F + 2, 0, 0},
        {"capacity 0, any stride", list, 0, 0, 0, 0},
        {"negative capacity", list, -4, F + 2, 0, 0},
        {"stride below F + 2", list, 10, F + 1, -1, 10},
        {"negative stride", list, 10, -8, -1, 10},
        {"capacity 3", list, 3, F + 2, 0, 3},
    };
    for (const Case& c : cases) {
        const Render r = render(model.get(), c.items, c.capacity, c.stride);
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.rows, c.rows) << c.name;
        if (c.result == -1) {
            for (float v : r.data)
                ASSERT_EQ(v, sentinel) << c.name << ": nothing written";
        }
    }
    const Render three = render(model.get(), list, 3);
    // A capacity of 3 keeps exactly the first three rows of the full render.
    EXPECT_TRUE(std::equal(three.data.begin(), three.data.begin() + 3 * (F + 2), full.data.begin()));

    TimedPhonemeList empty{nullptr, 0, {}};
    EXPECT_EQ(Func_efe389ac(model.get(), &empty), 0);
    // A null item pointer with a non-zero count is refused by both calls, while a null pointer
    // with count 0 counts 0 frames.
    TimedPhonemeList missing{nullptr, 2, {}};
    EXPECT_EQ(Func_efe389ac(model.get(), &missing), -1);
    float storage[8];
    FeatureMatrix out{storage, 1, 8}, noData{nullptr, 1, 8};
    EXPECT_EQ(Func_417eec3e(model.get(), &missing, &out), -1);
    EXPECT_EQ(Func_417eec3e(model.get(), nullptr, &out), -1);
    TimedPhonemeList good{const_cast<TimedPhoneme*>(list.data()), 2, {}};
    EXPECT_EQ(Func_417eec3e(model.get(), &good, nullptr), -1);
    EXPECT_EQ(Func_417eec3e(model.get(), &good, &noData), -1);
}

TEST(OfflinePitch, RefusesWhatWouldReadOrWriteOutOfBounds)
{
    const std::vector<TimedPhoneme> list = timedPhonemes({{"sil", 0, 0.1}, {"a", 0.1, 0.3, 50}});
    struct Case {
        const char* name;
        std::function<void(PitchModelParts&)> change;
        i32 result;
    };
    // Replaces the pitch network with random weights whose only input has the given width; 8 + 16
    // is one below the layout the bins test reads (bins at 8-23, flag at 24).
    const auto pitchNetworkInput = [](PitchModelParts& p, i32 width) {
        writer::NetworkShape s = p.pitchNetwork.shape;
        s.inputWidths = {width};
        p.pitchNetwork = writer::randomNetworkWeights(s, 8);
    };
    const Case cases[] = {
        {"pitch input wider than a frame row",
         [](PitchModelParts& p) {
             p.pitchInputWidth = 13;
             p.hiddenWeights = writer::Matrix{p.hiddenWeights.rows, 13, std::vector<float>(std::size_t(p.hiddenWeights.rows) * 13, 0.01f)};
         },
         -1},
        {"pitch network narrower than O + K + 1", [&](PitchModelParts& p) { pitchNetworkInput(p, 8 + 16); }, -1},
        {"pitch network wider than O + K + 1 (tail zero)", [&](PitchModelParts& p) { pitchNetworkInput(p, 8 + 16 + 5); }, 0},
        {"pitch input narrower than a frame row", [](PitchModelParts& p) {
             p.pitchInputWidth = 5;
             p.hiddenWeights = writer::Matrix{p.hiddenWeights.rows, 5, std::vector<float>(std::size_t(p.hiddenWeights.rows) * 5, 0.01f)};
         }, 0},
        {"frame network wider than V + 4", [](PitchModelParts& p) {
             writer::NetworkShape s = p.frameNetwork.shape;
             s.inputWidths[0] += 1;
             p.frameNetwork = writer::randomNetworkWeights(s, 8);
         }, -1},
        {"recurrent stack wider than E", [](PitchModelParts& p) {
             writer::addPitchRecurrentStack(p, 4);
             p.recurrent = writer::randomGruWeights(p.recurrent->inputSize + 1, 8, 8, 4);
         }, -1},
        {"pre-network wider than E", [](PitchModelParts& p) {
             writer::addPitchPreNetwork(p, 4);
             writer::NetworkShape s = p.preNetwork->shape;
             s.inputWidths[0] += 1;
             p.preNetwork = writer::randomNetworkWeights(s, 8);
         }, -1},
        {"a negative id the list uses", [](PitchModelParts& p) { p.phonemes["a"] = -2; }, -1},
    };
    for (const Case& c : cases) {
        PitchModelParts parts = tinyPitchParts();
        c.change(parts);
        PitchModelHandle model = createPitchModel(parts);
        // Every changed model still loads, so each refusal comes from the render.
        ASSERT_NE(model, nullptr) << c.name << ": the model loads";
        const Render r = render(model.get(), list);
        EXPECT_EQ(r.result, c.result) << c.name;
        // A refusal leaves rows at render()'s default capacity of 400.
        EXPECT_EQ(r.rows, c.result == 0 ? 60 : 400) << c.name;
    }
    PitchModelParts parts = tinyPitchParts();
    parts.phonemes["a"] = -2;
    PitchModelHandle model = createPitchModel(parts);
    // The same negative id is accepted when the list never uses "a".
    EXPECT_EQ(render(model.get(), timedPhonemes({{"sil", 0, 0.1}, {"o", 0.1, 0.3}})).result, 0) << "an unused negative id";
}

TEST(OfflinePitch, EveryFormOfTheSequencePartRenders)
{
    const std::vector<TimedPhoneme> list = timedPhonemes({{"sil", 0, 0.1, -300}, {"k", 0.1, 0.15, 0, 0}, {"a", 0.15, 0.4, 0}, {"sil", 0.4, 0.5, 0}});
    for (const auto& change : std::vector<std::function<void(PitchModelParts&)>>{
             [](PitchModelParts&) {}, [](PitchModelParts& p) { writer::addPitchPreNetwork(p, 2); },
             [](PitchModelParts& p) { writer::addPitchRecurrentStack(p, 2); }}) {
        PitchModelParts parts = tinyPitchParts();
        change(parts);
        PitchModelHandle model = createPitchModel(parts);
        const Render r = render(model.get(), list);
        ASSERT_EQ(r.result, 0);
        // Row counts match the frame query for the plain model, with a pre-network and with a
        // recurrent stack.
        EXPECT_EQ(r.rows, frameQuery(model.get(), list));
        for (i32 i = 0; i < r.rows * (F + 2); ++i)
            ASSERT_TRUE(std::isfinite(r.data[std::size_t(i)]));
        // A second render gives equal data, so nothing from one render carries into the next.
        EXPECT_EQ(render(model.get(), list).data, r.data) << "renders are repeatable";
    }
}

TEST(OfflinePitch, NotePitchReachesTheRowsAtThePitchNetworksLookAhead)
{
    PitchModelHandle model = createPitchModel(tinyPitchParts());
    const u32 lookahead = pitchModelOf(model.get()).pitch.pitchNetwork.delay();
    ASSERT_EQ(lookahead, 1u);
    std::vector<TimedPhoneme> list = timedPhonemes({{"sil", 0, 0.1, -300}, {"a", 0.1, 0.3, 0}, {"o", 0.3, 0.5, 0}});
    const Render before = render(model.get(), list);
    list[2].pitchCents = 700; // frames from ceil(0.3 / T) = 61 on carry a new note pitch
    const Render after = render(model.get(), list);
    i32 firstChanged = -1;
    // Scans only the feature columns; the break ends the inner loop and firstChanged >= 0 ends the
    // outer one.
    for (i32 i = 0; i < before.rows && firstChanged < 0; ++i)
        for (i32 c = 2; c < F + 2; ++c)
            if (before.data[std::size_t(i * (F + 2) + c)] != after.data[std::size_t(i * (F + 2) + c)]) {
                firstChanged = i;
                break;
            }
    // The feature rows change one row (the look-ahead) before the pitch column does.
    EXPECT_EQ(firstChanged, 61 - i32(lookahead));
    EXPECT_EQ(after.data[std::size_t(60 * (F + 2))], 0.0f);
    EXPECT_EQ(after.data[std::size_t(61 * (F + 2))], 700.0f);
}

TEST(OfflinePitch, PitchBinsAndANoteOnOfZero)
{
    PitchModelConfig config;
    config.pitchBinCount = 4;
    config.pitchLow = -1200;
    config.pitchHigh = 1200;
    float bins[4];
    pitchBins(config, 0.0f, bins); // centres -1200, -600, 0, 600
    EXPECT_NEAR(bins[2], 1.0f, 1e-5f) << "1 at the peak";
    // 20000 is 2 * 100^2; a bin centre 600 cents from the pitch gives exp(-18), about 1.5e-8.
    EXPECT_NEAR(bins[3], std::exp(-600.0f * 600.0f / 20000.0f), 1e-6f) << "a Gaussian of 100 cents";
    // Bins 1 and 3 are both 600 cents from the pitch, so the curve is symmetric.
    EXPECT_EQ(bins[1], bins[3]);

    PitchModelHandle model = createPitchModel(tinyPitchParts());
    const kestrane::PitchVoiceModel& m = pitchModelOf(model.get());
    const PitchNetworkBlock& block = m.pitch;
    ModelArena arena(1 << 20);
    PitchPassBuffers buffers;
    // input starts at 7 so the zeros written at 8-24 are visible; peak is all ones.
    std::vector<float> hidden(64), input(64, 7.0f), skip(64), row(12, 0.5f), peak(16, 1.0f), out(F);
    buffers.hidden = hidden.data();
    buffers.input = input.data();
    buffers.skip = skip.data();
    // The network state must be set up in the arena before any pass.
    initNetworkState(&block.pitchNetwork, &buffers.state, &arena);
    // With note-on 0 the bins and flag are zeroed even though peak is all ones.
    pitchNetworkPass(0.0f, block, buffers, row.data(), peak.data(), out.data());
    for (i32 k = 0; k < 16 + 1; ++k)
        EXPECT_EQ(input[std::size_t(8 + k)], 0.0f) << "note-on 0 zeroes bin " << k << " and the flag";
    pitchNetworkPass(1.0f, block, buffers, row.data(), peak.data(), out.data());
    // With note-on 1 the first bin takes peak's 1 and the flag at 8 + 16 is set.
    EXPECT_EQ(input[8], 1.0f);
    EXPECT_EQ(input[8 + 16], 1.0f);
}

} // namespace
} // namespace kestrane
