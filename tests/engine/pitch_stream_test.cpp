// The streaming pitch generator: the cross-fade schedule read from a stream
// network that outputs one fixed row (so every prediction is known), residual
// mode, the jitter and its generator, the refusals at creation and at a step,
// and the real-time contract.

#include "pitch_test_support.h"
#include "test_support.h"

#include "synth/pitch_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>

namespace kestrane {
namespace {

using namespace test;
using writer::PitchModelParts;

// A row of the pitch feature matrix: note pitch, note-on, F features.
std::vector<float> featureRow(float notePitch, u32 features, float value = 0.25f)
{
    // The row holds F + 2 floats, so with features = 6 it holds 8. That is why the real-time test
    // steps through its packed rows 8 floats at a time.
    std::vector<float> row(features + 2, value);
    // Slot 0 carries the note pitch and slot 1 is set to 1 whatever value is given, so every row
    // has its note-on flag set.
    row[0] = notePitch;
    row[1] = 1.0f;
    return row;
}

// The first frame passes 0.5 in its second field and a jitter amount of 0. The singer index is
// checked at creation, so a singer past the table yields a null handle.
PitchStreamHandle createStream(const ::PitchVoiceModel* model, const std::vector<float>& row, u32 singer = 0)
{
    const PitchStreamFrame first{row.data(), 0.5f, 0.0f, singer};
    return PitchStreamHandle(Func_236a1ecf(model, &first));
}

TEST(PitchStream, CrossFadeScheduleReadsTheRightPredictions)
{
    // The schedule runs once with K = 24 plain predictions (24 network outputs). It runs again in
    // residual mode, where each prediction takes an interleaved pair of outputs (48).
    for (const bool residual : {false, true}) {
        PitchModelParts parts = tinyPitchParts();
        writer::setPredictions(parts, 24, residual, 2);
        std::vector<float> outputs(residual ? 48 : 24);
        // The outputs are distinct values spaced 0.037 apart from -0.9 upward, all inside [-1, 1],
        // so each prediction index can be told apart in the output; the last of 48 is -0.9 + 0.037
        // × 47 = 0.839.
        for (std::size_t i = 0; i < outputs.size(); ++i)
            outputs[i] = -0.9f + 0.037f * float(i);
        writer::setConstantStreamRow(parts, outputs);
        PitchModelHandle model = createPitchModel(parts);
        ASSERT_NE(model, nullptr);
        const float lo = parts.config.pitchLow, hi = parts.config.pitchHigh;
        std::vector<float> prediction(24), residualPart(24, 0.0f);
        for (int i = 0; i < 24; ++i) {
            const float o = residual ? outputs[2 * i] : outputs[i];
            // This maps a network output in [-1, 1] linearly onto [pitchLow, pitchHigh]: -1 gives
            // pitchLow, 1 gives pitchHigh, and the first output, -0.9, lands 5% of the way up the
            // range.
            const float p = (hi - lo) * ((o + 1.0f) * 0.5f) + lo;
            // In residual mode the odd output maps [-1, 1] onto [-600, 600]. For i = 0 it is
            // outputs[1] = -0.863, giving 0.137 × 600 - 600 = -517.8. That value is added to the
            // pitch and is also expected on its own in out[1].
            residualPart[i] = residual ? (outputs[2 * i + 1] + 1.0f) * 0.5f * 1200.0f - 600.0f : 0.0f;
            prediction[i] = p + residualPart[i];
        }

        const std::vector<float> row = featureRow(-300.0f, 6);
        PitchStreamHandle stream = createStream(model.get(), row);
        ASSERT_NE(stream, nullptr);
        const u32 priming = 4; // input taps 1 + (kernel 2 - 1) x dilations 1 and 2
        // Creation has already run the priming steps on the first frame, so the counter starts at
        // 4 rather than 0.
        ASSERT_EQ(reinterpret_cast<kestrane::PitchStream*>(stream.get())->stepCounter, priming);
        EXPECT_EQ(Func_52f85f15(stream.get()), 0u);
        // Forty steps cover more than two 16-step cycles, so the test checks both the early blends
        // against a zero older row and the blends with a real older row.
        for (u32 c = priming; c < priming + 40; ++c) {
            const PitchStreamFrame frame{row.data(), 0.0f, 0.0f, 0};
            float out[2] = {0, 0};
            ASSERT_EQ(Func_2db29822(stream.get(), &frame, out), 0);
            // Rows written so far: c + 1; a row 16 + k steps back exists once c >= 16 + k.
            const u32 k = c & 15u;
            const auto scheduled = [&](const std::vector<float>& values) {
                // For the second half of each 16-step cycle, the output is the newest row's
                // prediction k alone.
                if (k >= 8)
                    return values[k];
                // In the first half, the newest row's weight f rises through 0, 0.125, … 0.875,
                // while the row written 16 steps back supplies prediction k + 16. Before that row
                // exists it counts as 0. So at c = 4 the output is 0.5 × values[4], and at c = 20
                // it is 0.5 × values[20] + 0.5 × values[4].
                const float f = float(k) * 0.125f, older = c >= 16 + k ? values[k + 16] : 0.0f;
                return (1.0f - f) * older + f * values[k];
            };
            EXPECT_EQ(out[0], scheduled(prediction)) << "residual " << residual << " step " << c;
            // The residual part in out[1] follows the same schedule as the full prediction in
            // out[0].
            EXPECT_EQ(out[1], scheduled(residualPart)) << "residual " << residual << " step " << c;
        }
    }
}

TEST(PitchStream, JitterIsDrawnEveryStepWhateverTheAmount)
{
    PitchModelHandle model = createPitchModel(tinyPitchParts());
    const std::vector<float> row = featureRow(100.0f, 6);
    // Stream fresh is never stepped; it only shows that stepping moved a's generator away from a
    // newly created stream's state.
    PitchStreamHandle a = createStream(model.get(), row), b = createStream(model.get(), row), fresh = createStream(model.get(), row);
    float outA[2], outB[2];
    for (int i = 0; i < 20; ++i) {
        const PitchStreamFrame zero{row.data(), 0.0f, 0.0f, 0}, negative{row.data(), 0.0f, -3.0f, 0};
        ASSERT_EQ(Func_2db29822(a.get(), &zero, outA), 0);
        // Stream b gets a negative jitter amount on the same rows, and its outputs must match a's
        // zero-amount outputs bit for bit.
        ASSERT_EQ(Func_2db29822(b.get(), &negative, outB), 0);
        EXPECT_EQ(std::memcmp(outA, outB, sizeof outA), 0) << "amounts below 0 act as 0";
    }
    // The generator advanced on the quiet steps: a stream 20 steps on draws a
    // different value than a fresh one.
    const auto& sa = *reinterpret_cast<kestrane::PitchStream*>(a.get());
    const auto& sf = *reinterpret_cast<kestrane::PitchStream*>(fresh.get());
    // Stepping these four words through gaussianNoise 20 times must reproduce stream a's generator
    // state. That means one draw per step, even at a zero amount.
    NoiseState expected{0xa1d31f49u, 0x857194d4u, 0x4a82ab01u, 0xe3b21af0u};
    for (int i = 0; i < 20; ++i)
        gaussianNoise(&expected);
    EXPECT_EQ(std::memcmp(&sa.noise, &expected, sizeof expected), 0);
    // Comparing raw bytes rather than drawn values checks the whole generator state.
    EXPECT_NE(std::memcmp(&sa.noise, &sf.noise, sizeof expected), 0);
}

TEST(PitchStream, TwoStreamsAreBitIdenticalAndAStepAllocatesNothing)
{
    PitchModelParts parts = tinyPitchParts();
    // There are three singers, so the per-frame singer indices 0, 1 and 2 used below are all
    // accepted.
    writer::setPitchSingers(parts, {"a", "b", "c"}, 9);
    PitchModelHandle model = createPitchModel(parts);
    ASSERT_NE(model, nullptr);
    const std::vector<float> row = featureRow(-500.0f, 6);
    PitchStreamHandle a = createStream(model.get(), row, 2), b = createStream(model.get(), row, 2);
    ASSERT_NE(a, nullptr);
    std::vector<float> rows;
    for (int i = 0; i < 64; ++i) {
        // Each row is 8 floats. Rows rise in pitch by 13 per step and take sin(i) as their feature
        // value, so the network sees changing input.
        const std::vector<float> r = featureRow(-500.0f + 13.0f * float(i), 6, std::sin(float(i)));
        rows.insert(rows.end(), r.begin(), r.end());
    }
    // Counting starts only after both streams exist, so only the steps themselves must not
    // allocate.
    AllocationCounter counter;
    for (int i = 0; i < 64; ++i) {
        // Frame i starts at float i × 8. The jitter amount of 0.7 is non-zero, so bit equality
        // shows that the two streams' generators start and advance alike.
        const PitchStreamFrame frame{rows.data() + i * 8, float(i & 1), 0.7f, u32(i % 3)};
        float outA[2], outB[2];
        ASSERT_EQ(Func_2db29822(a.get(), &frame, outA), 0);
        ASSERT_EQ(Func_2db29822(b.get(), &frame, outB), 0);
        ASSERT_EQ(std::memcmp(outA, outB, sizeof outA), 0) << i;
        ASSERT_TRUE(std::isfinite(outA[0]));
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST(PitchStream, CreationRefusesModelsItWouldOverread)
{
    struct Case {
        const char* name;
        std::function<void(PitchModelParts&)> change;
    };
    // Editing a shape invalidates the stored weights, so the network is regenerated from the
    // edited shape. This way only the shape, not a size mismatch, is what the stream must judge.
    const auto reshape = [](PitchModelParts& p, const std::function<void(writer::NetworkShape&)>& change) {
        writer::NetworkShape s = p.streamNetwork.shape;
        change(s);
        p.streamNetwork = writer::randomNetworkWeights(s, 4);
    };
    // Each case loads as a model, yet its stream network or slope span does not fit the stream.
    // The schedule reads prediction indices up to 23, so 1 or 23 predictions are too few. The
    // other cases are inputs or conditioning narrower than needed, output narrower than K, and a
    // span that is 2^21 frames of 0.005.
    const Case cases[] = {
        {"no prediction count (read as 1)", [](PitchModelParts& p) { p.writePredictionCount = false; writer::setPredictions(p, 1, false, 2); }},
        {"23 predictions", [](PitchModelParts& p) { writer::setPredictions(p, 23, false, 2); }},
        {"network input 3 wide", [&](PitchModelParts& p) { reshape(p, [](writer::NetworkShape& s) { s.inputWidths = {3}; }); }},
        {"conditioning short of F + flags", [&](PitchModelParts& p) { reshape(p, [](writer::NetworkShape& s) { s.condWidth -= 1; }); }},
        {"output narrower than K", [&](PitchModelParts& p) { reshape(p, [](writer::NetworkShape& s) { s.outputWidths = {23}; }); }},
        {"slope span of 2^21 frames", [](PitchModelParts& p) { p.config.slopeSpan = 0.005f * float(1 << 21); }},
    };
    const std::vector<float> row = featureRow(0.0f, 6);
    for (const Case& c : cases) {
        PitchModelParts parts = tinyPitchParts();
        c.change(parts);
        PitchModelHandle model = createPitchModel(parts);
        ASSERT_NE(model, nullptr) << c.name << ": the model itself loads";
        // Only creation is refused, and the null handle is the whole answer, so no step is tried.
        EXPECT_EQ(createStream(model.get(), row), nullptr) << c.name;
    }

    // Wider conditioning, a 1-wide input and output wider than K (not 2K) run.
    for (const auto& change : std::vector<std::function<void(writer::NetworkShape&)>>{
             [](writer::NetworkShape& s) { s.condWidth += 3; }, [](writer::NetworkShape& s) { s.inputWidths = {1}; },
             [](writer::NetworkShape& s) { s.outputWidths = {30}; }}) {
        // These shapes are all accepted. With 30 outputs, which is more than K = 24 but not 2K =
        // 48, the stream runs without a residual.
        PitchModelParts parts = tinyPitchParts();
        reshape(parts, change);
        PitchModelHandle model = createPitchModel(parts);
        PitchStreamHandle stream = createStream(model.get(), row);
        ASSERT_NE(stream, nullptr);
        const PitchStreamFrame frame{row.data(), 0.0f, 0.0f, 0};
        float out[2];
        EXPECT_EQ(Func_2db29822(stream.get(), &frame, out), 0);
        EXPECT_EQ(out[1], 0.0f) << "no residual unless the output is exactly 2K wide";
    }
}

TEST(PitchStream, SingerIndicesStopAtTheEmbeddingRows)
{
    PitchModelParts parts = tinyPitchParts();
    writer::setPitchSingers(parts, {"a", "b"}, 9);
    PitchModelHandle model = createPitchModel(parts);
    const std::vector<float> row = featureRow(0.0f, 6);
    // With two singers the valid indices are 0 and 1, so 2 and the largest u32 are refused at
    // creation.
    EXPECT_EQ(createStream(model.get(), row, 2), nullptr);
    EXPECT_EQ(createStream(model.get(), row, 0xffffffffu), nullptr);
    PitchStreamHandle a = createStream(model.get(), row, 1), b = createStream(model.get(), row, 1);
    ASSERT_NE(a, nullptr);
    // The three refused steps use a singer index past the table, a frame with no feature row, and
    // no frame at all.
    const PitchStreamFrame bad{row.data(), 0.0f, 1.0f, 2}, good{row.data(), 0.0f, 1.0f, 1}, noRow{nullptr, 0.0f, 1.0f, 0};
    float out[2] = {123.0f, 456.0f};
    EXPECT_EQ(Func_2db29822(a.get(), &bad, out), -1);
    EXPECT_EQ(Func_2db29822(a.get(), &noRow, out), -1);
    EXPECT_EQ(Func_2db29822(a.get(), nullptr, out), -1);
    // A refused step writes nothing, so the sentinel values survive.
    EXPECT_EQ(out[0], 123.0f);
    EXPECT_EQ(out[1], 456.0f);
    float outA[2], outB[2];
    // Stream a took the three refused steps and b took none. The good frames carry jitter 1.0, so
    // equal outputs afterwards show that the refusals left a's state as if they never happened.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Func_2db29822(a.get(), &good, outA), 0);
        ASSERT_EQ(Func_2db29822(b.get(), &good, outB), 0);
        EXPECT_EQ(std::memcmp(outA, outB, sizeof outA), 0) << "a refused step changes nothing";
    }

    // Without a singer table or embedding only singer 0 runs.
    PitchModelHandle single = createPitchModel(tinyPitchParts());
    EXPECT_NE(createStream(single.get(), row, 0), nullptr);
    EXPECT_EQ(createStream(single.get(), row, 1), nullptr);
    // A null first frame gives no stream.
    EXPECT_EQ(Func_236a1ecf(single.get(), nullptr), nullptr);
    // Func_95031259 is given a null handle and must return without effect.
    Func_95031259(nullptr);
}

TEST(PitchStream, SlopeFilterTaps)
{
    // Spans under 2, and NaN, yield the single tap 1.
    EXPECT_EQ(slopeFilterTaps(1.9f), std::vector<f32>{1.0f});
    EXPECT_EQ(slopeFilterTaps(std::nanf("")), std::vector<f32>{1.0f});
    for (const float span : {2.0f, 3.0f, 10.0f, 11.5f}) {
        const std::vector<f32> b = slopeFilterTaps(span);
        // The tap count is the span truncated, rounded down to even, plus one: 11.5 → 11 → 10
        // gives 11 taps, and 3 → 2 gives 3 taps.
        const std::size_t m = std::size_t(span) & ~std::size_t(1);
        ASSERT_EQ(b.size(), m + 1) << span;
        double absoluteSum = 0;
        for (std::size_t k = 0; k <= m; ++k) {
            absoluteSum += std::fabs(b[k]);
            // Antisymmetry also forces the middle tap b[m/2] to 0.
            EXPECT_FLOAT_EQ(b[k], -b[m - k]) << "an odd ramp: it measures slope";
        }
        // The absolute weights sum to 0.5 at every span tried.
        EXPECT_NEAR(absoluteSum, 0.5, 1e-6);
        EXPECT_GT(b[0], 0.0f) << "the newest input weighs positive";
    }
}

} // namespace
} // namespace kestrane
