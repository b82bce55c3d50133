// The phoneme-sequence renderer: dropping placeholder phonemes, the encoder's
// exact rows in both layouts, frame counts and positions at span edges, and
// the alignment of the frame network's output for its look-ahead.

#include "pitch_test_support.h"

#include "synth/phoneme_sequence_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kestrane {
namespace {

using namespace test;

std::vector<PhonemeSpan> spans(const std::vector<std::tuple<const char*, double, double>>& list, u32 tag = noPhonemeTag)
{
    std::vector<PhonemeSpan> out;
    for (const auto& [name, start, end] : list)
        out.push_back(PhonemeSpan{start, end, name, tag});
    return out;
}

std::string describe(const std::vector<PhonemeSpan>& list)
{
    std::string text;
    for (const PhonemeSpan& s : list)
        text += s.name + " " + std::to_string(s.start) + "-" + std::to_string(s.end) + "; ";
    return text;
}

TEST(PhonemeSequenceRenderer, DropsPlaceholdersAndClosesTheGaps)
{
    struct Case {
        std::vector<std::tuple<const char*, double, double>> in, expected;
    };
    const Case cases[] = {
        {{{"a", 0, 1}, {"-", 1, 1.5}, {"b", 1.5, 2}, {"-", 2, 3}}, {{"a", 0, 1.5}, {"b", 1.5, 3}}},
        {{{"-", 0, 0.5}, {"a", 0.5, 1}, {"b", 1.2, 2}}, {{"a", 0.5, 1.2}, {"b", 1.2, 2}}}, // the first start stays
        {{{"a", 0, 1}, {"b", 0.8, 2}}, {{"a", 0, 0.8}, {"b", 0.8, 2}}},                    // overlaps removed
        {{{"-", 0, 1}, {"-", 1, 2}}, {}},                                                  // nothing kept: no rows
    };
    for (const Case& c : cases) {
        const std::vector<PhonemeSpan> out = dropPhonemesByName(spans(c.in), "-");
        EXPECT_EQ(describe(out), describe(spans(c.expected)));
    }
}

PhonemeSequenceModel encoderModel(bool slots, i32 L, i32 R, bool marked, i32 tags)
{
    PhonemeSequenceModel m;
    m.phonemeIndex = {{"a", 0}, {"i", 1}, {"u", 2}, {"sil", 3}};
    m.phonemeCount = 4;
    m.scoreDurationLow = 0.01f;
    m.scoreDurationHigh = 1.0f;
    m.scoreContextBefore = L;
    m.scoreContextAfter = R;
    m.scoreItemFlagInputs = marked;
    m.scoreAlternateLayout = slots;
    m.scoreExtraInputs = tags;
    m.framePeriod = 0.005f;
    return m;
}

// The row's positions holding exactly 1 (durations and pairs aside).
std::set<i64> onesOf(const float* row, i64 width)
{
    std::set<i64> ones;
    for (i64 i = 0; i < width; ++i)
        if (row[i] == 1.0f)
            ones.insert(i);
    return ones;
}

TEST(PhonemeSequenceRenderer, PackedRowsHoldDurationMarkIdentityAndContext)
{
    const PhonemeSequenceModel model = encoderModel(false, 2, 1, true, 0);
    const std::vector<PhonemeSpan> list = spans({{"sil", 0, 0.005}, {"!a", 0.005, 2.005}, {"i", 2.005, 2.105}, {"u", 2.105, 2.2}});
    std::vector<f32> out;
    encodePhonemeInputs(out, model, list.data(), 4);
    const i64 E = 1 + 2 + 4 * 4;
    ASSERT_EQ(encodedPhonemeWidth(model), E);
    ASSERT_EQ(out.size(), std::size_t(4 * E));
    // Span 0 (sil, id 3): duration below the scale, not marked; left blocks
    // repeat span 0, the right block is span 1 ("!a" looks up "a", id 0).
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(onesOf(out.data(), E), (std::set<i64>{2, 3 + 3, 3 + 4 + 3, 3 + 8 + 3, 3 + 12 + 0}));
    // Span 1 ("!a"): 2 s is beyond the scale, marked; left: spans 0, 0; right: span 2 (i).
    const float* row1 = out.data() + E;
    EXPECT_EQ(row1[0], 1.0f);
    EXPECT_EQ(onesOf(row1, E), (std::set<i64>{0, 1, 3 + 0, 3 + 4 + 3, 3 + 8 + 3, 3 + 12 + 1}));
    // Span 2 (i, 0.1 s: the middle of the log scale).
    EXPECT_NEAR(out[2 * E], 0.0f, 1e-6f);
    // Span 3 (u): left spans 1 and 2, right repeats the last span (itself).
    EXPECT_EQ(onesOf(out.data() + 3 * E, E), (std::set<i64>{2, 3 + 2, 3 + 4 + 0, 3 + 8 + 1, 3 + 12 + 2}));
}

TEST(PhonemeSequenceRenderer, SlotRowsHoldTagsInTheirOwnBlock)
{
    const PhonemeSequenceModel model = encoderModel(true, 1, 0, false, 2);
    std::vector<PhonemeSpan> list = spans({{"a", 0, 0.5}, {"u", 0.5, 1.0}, {"i", 1.0, 1.5}});
    list[1].tag = 0;
    list[2].tag = 1;
    std::vector<f32> out;
    encodePhonemeInputs(out, model, list.data(), 3);
    const i64 S = 2 + 4 + 2, E = 2 * S; // slot 0: the span, slot 1: its left neighbour
    ASSERT_EQ(encodedPhonemeWidth(model), E);
    // Tag block entries: 1 + 0 for no tag, 1 + t + 1 for tag t; ids at 1 + 3.
    EXPECT_EQ(onesOf(out.data(), E), (std::set<i64>{1, 4 + 0, S + 1, S + 4 + 0}));
    EXPECT_EQ(onesOf(out.data() + E, E), (std::set<i64>{2, 4 + 2, S + 1, S + 4 + 0}));
    EXPECT_EQ(onesOf(out.data() + 2 * E, E), (std::set<i64>{3, 4 + 1, S + 2, S + 4 + 2}));
    EXPECT_FLOAT_EQ(out[0], out[S]) << "span 0's slot and its repeated left neighbour";

    list[2].tag = 2; // the tag count is 2: tag 2 has no entry
    EXPECT_THROW(encodePhonemeInputs(out, model, list.data(), 3), std::runtime_error);
    list[2].tag = noPhonemeTag;
    EXPECT_NO_THROW(encodePhonemeInputs(out, model, list.data(), 3));

    PhonemeSequenceModel negative = encoderModel(false, 0, 0, false, 0);
    negative.phonemeIndex["a"] = -1;
    EXPECT_THROW(encodePhonemeInputs(out, negative, list.data(), 3), std::runtime_error) << "a negative id writes before the row";
    const std::vector<PhonemeSpan> withoutA = spans({{"i", 0, 1}});
    EXPECT_NO_THROW(encodePhonemeInputs(out, negative, withoutA.data(), 1)) << "an unused negative id is harmless";
}

TEST(PhonemeSequenceRenderer, FrameCountsAndPositionsAtSpanEdges)
{
    const f32 T = f32(160) / 32000.0f;
    EXPECT_EQ(frameCountOf(1.0, T), 200);
    EXPECT_EQ(frameCountOf(0.9999, T), 199) << "the last end is not rounded up";
    EXPECT_EQ(frameCountOf(0.0049, T), 0);
    EXPECT_EQ(frameCountOf(std::nan(""), T), 0);
    EXPECT_EQ(frameCountOf(-1.0, T), 0);
    EXPECT_EQ(frameCountOf(1e300, T), INT32_MAX);

    // "b" ends inside the frame where "a" ended: it gets no frame.
    const std::vector<PhonemeSpan> list = spans({{"a", 0, 0.0123}, {"b", 0.0123, 0.0124}, {"c", 0.0124, 0.05}});
    const std::vector<FramePosition> frames = framePositions(list.data(), 3, frameCountOf(0.05, T), T);
    ASSERT_EQ(frames.size(), 10u);
    for (std::size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(frames[f].span, 0);
        EXPECT_FLOAT_EQ(frames[f].position, float(f) * T);
        EXPECT_EQ(frames[f].duration, 0.0123f);
    }
    for (std::size_t f = 3; f < 10; ++f)
        EXPECT_EQ(frames[f].span, 2) << f;
    EXPECT_FLOAT_EQ(frames[3].position, 0.0026f) << "the first frame of a span lies where the frame grid crosses it";
    EXPECT_FLOAT_EQ(frames[9].position, 0.0026f + 6 * 0.005f);
    EXPECT_EQ(frames[9].duration, f32(0.05 - 0.0124));
}

TEST(PhonemeSequenceRenderer, TheWalkRestartsAtTheEndOfASpanThatEndsEarly)
{
    // "b" ends before it starts, as the timing pass writes a record whose
    // nucleus moved before its onset: the walk goes on from b's end, so the
    // spans after it take back the frames of "a" from frame 3 on; "c" gets
    // frame 3 although it ends before "a" does.
    const f32 T = f32(160) / 32000.0f;
    const std::vector<PhonemeSpan> list = spans({{"a", 0, 0.0301}, {"b", 0.0301, 0.0149}, {"c", 0.0149, 0.0199}, {"d", 0.0199, 0.05}});
    const std::vector<FramePosition> frames = framePositions(list.data(), 4, frameCountOf(0.05, T), T);
    ASSERT_EQ(frames.size(), 10u);
    const i32 owner[10] = {0, 0, 0, 2, 3, 3, 3, 3, 3, 3};
    for (std::size_t f = 0; f < 10; ++f)
        EXPECT_EQ(frames[f].span, owner[f]) << f;
    EXPECT_EQ(frames[3].position, f32(double(f32(0) * T) + (3 * double(T) - 0.0149)));
    EXPECT_EQ(frames[3].duration, f32(0.0199 - 0.0149));
    EXPECT_EQ(frames[9].position, f32(double(f32(5) * T) + (4 * double(T) - 0.0199)));

    // A span that ends before time 0 sends the walk back to frame 0, not
    // before it: the span after it covers every frame.
    const std::vector<PhonemeSpan> back = spans({{"a", 0, 0.0301}, {"b", 0.0301, -0.02}, {"c", -0.02, 0.05}});
    const std::vector<FramePosition> fromZero = framePositions(back.data(), 3, 10, T);
    for (std::size_t f = 0; f < 10; ++f)
        EXPECT_EQ(fromZero[f].span, 2) << f;
    EXPECT_EQ(fromZero[0].position, f32(0.02));
}

// Renders a list with a fresh frame-network state.
std::vector<f32> renderList(const PhonemeSequenceModel& model, const std::vector<PhonemeSpan>& list)
{
    ModelArena arena(1 << 20);
    NetworkState states[2];
    initNetworkState(&model.sectionDNetwork, &states[1], &arena);
    std::vector<f32> out;
    i32 frames = -1;
    renderPhonemeFrames(out, model, list.data(), i32(list.size()), &frames, states);
    EXPECT_EQ(frames, frameCountOf(list.back().end, model.framePeriod));
    return out;
}

TEST(PhonemeSequenceRenderer, TheFrameNetworkIsPrimedWithTheFirstSpansRow)
{
    // No context phonemes: a span's row depends on that span alone, so a
    // leading rest that gets no frame reaches the output only through the
    // priming steps of the frame network.
    writer::PitchModelParts parts = tinyPitchParts();
    parts.general.scoreContextBefore = 0;
    parts.general.scoreContextAfter = 0;
    writer::NetworkShape shape = parts.frameNetwork.shape;
    shape.inputWidths = {writer::encodedPhonemeWidth(parts.general, i32(parts.phonemes.size())) + 4};
    parts.frameNetwork = writer::randomNetworkWeights(shape, 5);
    PitchModelHandle handle = createPitchModel(parts);
    ASSERT_NE(handle, nullptr);
    const PhonemeSequenceModel& model = pitchModelOf(handle.get()).sequence;
    ASSERT_GT(networkSpan(model.sectionDNetwork), 0u);

    std::vector<PhonemeSpan> list = spans({{"sil", 0, 0}, {"k", 0, 0.05}, {"a", 0.05, 0.2}});
    ASSERT_EQ(framePositions(list.data(), 3, 40, model.framePeriod)[0].span, 1) << "the rest gets no frame";
    const std::vector<f32> rest = renderList(model, list);
    list[0].name = "a";
    const std::vector<f32> vowel = renderList(model, list);
    ASSERT_EQ(rest.size(), vowel.size());
    EXPECT_NE(rest, vowel) << "the rest's row primes the frame network";
}

TEST(PhonemeSequenceRenderer, OutputRowsAlignWithTheFrameNetworksLookAhead)
{
    PitchModelHandle handle = createPitchModel(writer::pitchModelPreset(writer::ModelSize::tiny, 3));
    const PhonemeSequenceModel& model = pitchModelOf(handle.get()).sequence;
    const u32 lookahead = model.sectionDNetwork.delay();
    ASSERT_EQ(lookahead, 3u);
    const auto render = [&](const std::vector<PhonemeSpan>& list) { return renderList(model, list); };
    // Spans of 0.1 s (20 frames). Renaming span 3 changes the encoded rows of
    // spans 2 to 4 (one context phoneme each side).
    std::vector<PhonemeSpan> list = spans({{"sil", 0, 0.1}, {"k", 0.1, 0.2}, {"a", 0.2, 0.3}, {"s", 0.3, 0.4}, {"o", 0.4, 0.5}, {"sil", 0.5, 0.6}});
    const std::vector<f32> before = render(list);
    list[3].name = "t";
    const std::vector<f32> after = render(list);
    ASSERT_EQ(before.size(), after.size());
    const std::size_t D = std::size_t(renderedRowWidth(model));
    std::size_t firstChanged = before.size();
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) {
            firstChanged = i / D;
            break;
        }
    const std::vector<FramePosition> frames_ = framePositions(list.data(), 6, i64(before.size() / D), model.framePeriod);
    std::size_t firstOfSpan2 = 0;
    while (frames_[firstOfSpan2].span != 2)
        ++firstOfSpan2;
    EXPECT_EQ(firstOfSpan2, 41u) << "0.2 s lies just past frame 40: the period is 0.005 in single precision, a little less";
    EXPECT_EQ(firstChanged, firstOfSpan2 - lookahead);

    std::vector<f32> out;
    i32 frames = -1;
    NetworkState states[2];
    renderPhonemeFrames(out, model, list.data(), 0, &frames, states);
    EXPECT_EQ(frames, 0);
    const std::vector<PhonemeSpan> short_ = spans({{"a", 0, 0.0049}});
    renderPhonemeFrames(out, model, short_.data(), 1, &frames, states);
    EXPECT_EQ(frames, 0) << "no frame: no network runs (the states are not even initialised)";
    EXPECT_TRUE(out.empty());
}

} // namespace
} // namespace kestrane
