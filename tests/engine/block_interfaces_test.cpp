// The converter's block and buffer interfaces, driven through the C
// functions of the public header only (models, converter and conversion).

#include "kestrane_engine.h"

#include "convert/voice_converter.h"
#include "kestrane_converter.h"
#include "model_writer/voice_model_writer.h"
#include "converter_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace kestrane;

namespace {

// Models and converters made from model file bytes by the exported
// functions; the converters go first, as the plug-in destroys them.
class Engine {
public:
    Engine(const writer::VoiceModelParts& voice, const writer::AnalysisModelParts* analysis)
        : voice_(test::createVoiceModel(test::voiceModelBytes(voice))),
          analysis_(analysis != nullptr ? test::createAnalysisModel(test::analysisModelBytes(*analysis)) : nullptr)
    {
    }

    bool loaded() const { return voice_ != nullptr; }

    // A new converter, or null when the models cannot serve one.
    ::VoiceConverter* converter()
    {
        const ConverterConfig config{60.0f, 800.0f, analysis_.get()};
        converters_.emplace_back(Func_b3549a42(voice_.get(), &config));
        return converters_.back().get();
    }

private:
    test::VoiceModelHandle voice_;
    test::AnalysisModelHandle analysis_;
    std::vector<test::ConverterHandle> converters_;
};

writer::VoiceModelParts voiceWithHop(i32 hop, f32 sampleRate = 32000.0f)
{
    writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 11);
    writer::setSingers(parts, {"alice", "bob"}, 12);
    parts.config.hopSize = hop;
    parts.config.sampleRate = sampleRate;
    parts.analysisFeatures.hopSize = hop;
    parts.analysisFeatures.sampleRate = sampleRate;
    for (FeatureConfig& f : parts.synthesisFeatures) {
        f.hopSize = hop;
        f.sampleRate = sampleRate;
    }
    return parts;
}

std::vector<f32> sine(std::size_t count, f64 hz, f64 amplitude, f64 sampleRate = 32000.0)
{
    std::vector<f32> x(count);
    for (std::size_t n = 0; n < count; ++n)
        x[n] = f32(amplitude * std::sin(6.283185307179586 * hz * f64(n) / sampleRate));
    return x;
}

// Block k of a run that changes every setting from block to block.
ConverterBlock varyingBlock(u32 k, const std::vector<f32>& input, u32 hop)
{
    ConverterBlock b{};
    for (u32 i = 0; i < hop; ++i)
        b.samples[i] = input[std::size_t(k) * hop + i];
    for (u32 i = hop; i < KESTRANE_CONVERTER_BLOCK_SAMPLES; ++i)
        b.samples[i] = 1.0e30f; // never read
    b.pitchCents = f32(300.0 * std::sin(0.37 * k)) + (k % 7 == 0 ? 1200.0f : 0.0f);
    b.expression = 0.1f * f32(k % 5) - 0.2f;
    b.singerIndex = i32(k % 2);
    b.relativePitch = u8((k / 10) % 2 == 0 ? 1 : 0);
    b.followInputLevel = u8(k % 3 == 0 ? 1 : 0);
    b.formantWarp = 0.05f * (f32(k % 4) - 1.5f);
    b.voicingThreshold = f32(k % 3) - 0.5f; // always, sometimes or never voiced
    b.pitchSourceMode = k % 13 == 0 ? 0 : (k % 11 == 0 ? 1 : -1);
    b.estimatorGain = 1.0f + 0.5f * f32(k % 2);
    return b;
}

// Room for one buffer call of hop samples.
struct BufferRun {
    explicit BufferRun(u32 hop) : cents(hop), out1(hop), out2(hop) {}
    std::vector<f32> cents, out1, out2;
};

// The buffer call that converts `from`'s samples as the block interface does
// when `to` arrives.
int32_t convertLikeTheNextBlock(::VoiceConverter* c, const ConverterBlock& from, const ConverterBlock& to, BufferRun* run)
{
    const u32 hop = u32(run->cents.size());
    for (u32 i = 0; i < hop; ++i)
        run->cents[i] = from.pitchCents + (f32(i) / f32(hop)) * (to.pitchCents - from.pitchCents);
    ConverterParams p{};
    p.input = from.samples;
    p.pitchCents = run->cents.data();
    p.count = i32(hop);
    p.expression = from.expression;
    p.singerIndex = from.singerIndex;
    p.relativePitch = from.relativePitch;
    p.followInputLevel = from.followInputLevel;
    p.formantWarp = to.formantWarp;
    p.voicingThreshold = from.voicingThreshold;
    p.pitchSourceMode = from.pitchSourceMode;
    p.estimatorGain = from.estimatorGain;
    p.minCents = -4800.0f;
    p.maxCents = 3600.0f;
    const ConverterOutputBuffers buffers{run->out1.data(), run->out2.data()};
    return Func_bb2a2a42(c, &p, &buffers);
}

bool sameBits(const f32* a, const f32* b, std::size_t count) { return std::memcmp(a, b, count * sizeof(f32)) == 0; }

// Converts `blocks` blocks of silence through the block interface; returns
// out1 + out2 of every call.
std::vector<f32> blockRun(::VoiceConverter* c, u32 hop, u32 blocks, f32 pitchCents = 0.0f)
{
    ConverterBlock in = initialConverterBlock();
    in.pitchCents = pitchCents;
    ConverterBlockOutput out{};
    std::vector<f32> y;
    for (u32 k = 0; k < blocks; ++k) {
        EXPECT_EQ(Func_e8258087(c, &in, &out), 0);
        for (u32 i = 0; i < hop; ++i)
            y.push_back(out.out1[i] + out.out2[i]);
    }
    return y;
}

struct Road {
    const char* name;
    bool analysisModel;
    i32 hop;
};

class BlockAndBuffer : public testing::TestWithParam<Road> {};

// K blocks through the block interface give, call for call, exactly the bits
// the buffer interface gives on the same samples one block later: the
// previous block's samples and settings, the pitch ramped to the new block's,
// the new block's formant warp. The first call converts the default block.
// Neither interface allocates.
TEST_P(BlockAndBuffer, BlocksEqualTheBufferOneBlockLater)
{
    const Road road = GetParam();
    const u32 H = u32(road.hop);
    writer::AnalysisModelParts estimator = writer::analysisModelPreset(writer::ModelSize::tiny, 13);
    Engine engine(voiceWithHop(road.hop), road.analysisModel ? &estimator : nullptr);
    ::VoiceConverter* byBlock = engine.converter();
    ::VoiceConverter* byBuffer = engine.converter();
    ASSERT_NE(byBlock, nullptr);
    ASSERT_NE(byBuffer, nullptr);
    EXPECT_EQ(Func_67a90e12(byBlock), Func_87a2cfb3(byBlock) + i32(H));

    constexpr u32 K = 160;
    std::vector<f32> input(std::size_t(K) * H);
    f64 phase = 0.0;
    for (std::size_t n = 0; n < input.size(); ++n) {
        phase += 6.283185307179586 * (140.0 + 160.0 * f64(n) / f64(input.size())) / 32000.0;
        input[n] = f32(0.4 * std::sin(phase) + 0.1 * std::sin(3.0 * phase));
    }

    std::vector<ConverterBlock> blocks(K);
    for (u32 k = 0; k < K; ++k)
        blocks[k] = varyingBlock(k, input, H);
    std::vector<ConverterBlockOutput> byBlockOut(K);
    BufferRun run(H);
    ConverterBlock previous = initialConverterBlock();
    test::AllocationCounter allocations;
    for (u32 k = 0; k < K; ++k) {
        ASSERT_EQ(Func_e8258087(byBlock, &blocks[k], &byBlockOut[k]), 0);
        ASSERT_EQ(convertLikeTheNextBlock(byBuffer, previous, blocks[k], &run), 0);
        ASSERT_TRUE(sameBits(byBlockOut[k].out1, run.out1.data(), H)) << "out1 of call " << k;
        ASSERT_TRUE(sameBits(byBlockOut[k].out2, run.out2.data(), H)) << "out2 of call " << k;
        previous = blocks[k];
    }
    EXPECT_EQ(allocations.count(), 0u);

    // The output is not trivially silent, and it reports a level.
    f32 energy = 0.0f;
    for (const ConverterBlockOutput& o : byBlockOut)
        for (u32 i = 0; i < H; ++i)
            energy += (o.out1[i] + o.out2[i]) * (o.out1[i] + o.out2[i]);
    EXPECT_GT(energy, 0.0f);
    EXPECT_GE(byBlockOut[K - 1].level, -1.0f);
    EXPECT_LE(byBlockOut[K - 1].level, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Roads, BlockAndBuffer,
                         testing::Values(Road{"Estimator", true, 160}, Road{"EventTracker", false, 160},
                                         Road{"EstimatorLargestHop", true, 256}),
                         [](const testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// The block output reports the tracked f0 of its last sample in cents re
// 440 Hz, or -40000 and unvoiced when the estimate is unvoiced.
TEST(BlockInterface, ReportsTheTrackedPitch)
{
    writer::AnalysisModelParts estimator = writer::analysisModelPreset(writer::ModelSize::tiny, 13);
    writer::setConstantEstimator(estimator, -0.25f, 8.0f);
    const f32 low = estimator.pitchLowCents, high = estimator.pitchHighCents;
    const f32 f0 = 440.0f * std::exp2(((-0.25f + 1.0f) * ((high - low) * 0.5f) + low) / 1200.0f);
    Engine engine(voiceWithHop(160), &estimator);
    ASSERT_TRUE(engine.loaded());
    const u32 blocks = u32(Func_67a90e12(engine.converter())) / 160 + 8;

    struct Case {
        i32 pitchSourceMode;
        f32 voiced;
        f64 cents;
    };
    for (const Case& c : {Case{-1, 1.0f, 1200.0 * std::log2(f64(f0) / 440.0)}, Case{0, 0.0f, -40000.0}}) {
        ::VoiceConverter* converter = engine.converter();
        ASSERT_NE(converter, nullptr);
        const std::vector<f32> input = sine(std::size_t(blocks) * 160, 200.0, 0.3);
        ConverterBlockOutput out{};
        for (u32 k = 0; k < blocks; ++k) {
            ConverterBlock in = initialConverterBlock();
            in.pitchSourceMode = c.pitchSourceMode;
            std::memcpy(in.samples, input.data() + std::size_t(k) * 160, 160 * sizeof(f32));
            ASSERT_EQ(Func_e8258087(converter, &in, &out), 0);
        }
        EXPECT_EQ(out.voiced, c.voiced);
        EXPECT_NEAR(out.inputPitchCents, c.cents, 0.01);
        EXPECT_GE(out.level, -1.0f);
        EXPECT_LE(out.level, 1.0f);
    }
}

// Without an analysis model the converter follows the singer with its event
// tracker at the tracker's rates: pure tones loud and quiet come back as
// their pitch, silence as unvoiced; a rate the tracker lacks gets no
// converter.
TEST(BlockInterface, EventTrackerPitchAtTheTrackerRates)
{
    for (const f32 rate : {32000.0f, 44100.0f, 30000.0f}) {
        SCOPED_TRACE(rate);
        Engine engine(voiceWithHop(160, rate), nullptr);
        ASSERT_TRUE(engine.loaded());
        if (rate == 30000.0f) {
            EXPECT_EQ(engine.converter(), nullptr);
            continue;
        }
        struct Tone {
            f64 hz;
            f64 amplitude;
        };
        const Tone tones[] = {{110.0, 0.5}, {220.0, 0.5}, {440.0, 0.5}, {110.0, 0.01}, {220.0, 0.01}, {440.0, 0.01}, {220.0, 0.0}};
        for (const Tone& tone : tones) {
            SCOPED_TRACE(testing::Message() << tone.hz << " Hz at " << tone.amplitude);
            ::VoiceConverter* converter = engine.converter();
            ASSERT_NE(converter, nullptr);
            // Reports are settled one latency and a few tracker decisions in.
            const u32 settled = (u32(Func_67a90e12(converter)) + 4000) / 160;
            const u32 blocks = settled + 40;
            const std::vector<f32> input = sine(std::size_t(blocks) * 160, tone.hz, tone.amplitude, rate);
            const f64 expected = tone.amplitude > 0.0 ? 1200.0 * std::log2(tone.hz / 440.0) : -40000.0;
            for (u32 k = 0; k < blocks; ++k) {
                ConverterBlock in = initialConverterBlock();
                std::memcpy(in.samples, input.data() + std::size_t(k) * 160, 160 * sizeof(f32));
                ConverterBlockOutput out{};
                ASSERT_EQ(Func_e8258087(converter, &in, &out), 0);
                if (k < settled)
                    continue;
                ASSERT_EQ(out.voiced, tone.amplitude > 0.0 ? 1.0f : 0.0f) << "block " << k;
                ASSERT_NEAR(out.inputPitchCents, expected, 5.0) << "block " << k;
            }
        }
    }
}

// A null pointer is refused with -1 and changes nothing; a run of no samples
// converts nothing and succeeds whatever its pointers.
TEST(BlockAndBufferRefusals, NullPointersChangeNothing)
{
    Engine engine(voiceWithHop(160), nullptr);
    ::VoiceConverter* refused = engine.converter();
    ::VoiceConverter* fresh = engine.converter();
    ASSERT_NE(refused, nullptr);
    ASSERT_NE(fresh, nullptr);

    std::vector<f32> x(160, 0.25f), cents(160, 100.0f), a(160), b(160);
    const ConverterParams valid{x.data(), cents.data(), 160, 0.0f, 0, 1, 0, 0.0f, 0.5f, -1, 1.0f, -4800.0f, 3600.0f};
    const ConverterOutputBuffers buffers{a.data(), b.data()};
    struct BufferCase {
        const char* what;
        bool nullConverter, nullParams, nullBuffers;
        ConverterParams params;
        ConverterOutputBuffers buffers;
    };
    ConverterParams noInput = valid, noCents = valid;
    noInput.input = nullptr;
    noCents.pitchCents = nullptr;
    const BufferCase cases[] = {
        {"converter", true, false, false, valid, buffers},
        {"params", false, true, false, valid, buffers},
        {"buffers", false, false, true, valid, buffers},
        {"input", false, false, false, noInput, buffers},
        {"pitch", false, false, false, noCents, buffers},
        {"out1", false, false, false, valid, {nullptr, b.data()}},
        {"out2", false, false, false, valid, {a.data(), nullptr}},
    };
    for (const BufferCase& c : cases)
        EXPECT_EQ(Func_bb2a2a42(c.nullConverter ? nullptr : refused, c.nullParams ? nullptr : &c.params,
                                c.nullBuffers ? nullptr : &c.buffers),
                  -1)
            << c.what;
    for (const i32 count : {0, -5}) {
        const ConverterParams empty{nullptr, nullptr, count, 0.0f, 0, 1, 0, 0.0f, 0.5f, -1, 1.0f, -4800.0f, 3600.0f};
        const ConverterOutputBuffers none{nullptr, nullptr};
        EXPECT_EQ(Func_bb2a2a42(refused, &empty, &none), 0) << count;
    }

    ConverterBlock in = initialConverterBlock();
    in.pitchCents = 700.0f;
    ConverterBlockOutput out{};
    EXPECT_EQ(Func_e8258087(nullptr, &in, &out), -1);
    EXPECT_EQ(Func_e8258087(refused, nullptr, &out), -1);
    EXPECT_EQ(Func_e8258087(refused, &in, nullptr), -1);

    const std::vector<f32> afterRefusals = blockRun(refused, 160, 40, 300.0f);
    EXPECT_TRUE(sameBits(afterRefusals.data(), blockRun(fresh, 160, 40, 300.0f).data(), afterRefusals.size()));
}

// The block records hold 256 samples. A model with a longer hop never gets
// a converter: its vocoder frames (twice the hop, at most 512 samples) refuse
// it at load, and a model of another vocoder kind, which loads, has no
// converter. The block interface still refuses every call on a hop beyond
// its records, without writing, converting or keeping anything.
TEST(BlockAndBufferRefusals, HopBeyondTheBlockRecords)
{
    {
        // Such models load; no converter is built on them, whatever the vocoder.
        for (const i32 kind : {2, 0}) {
            writer::VoiceModelParts longHop = voiceWithHop(320);
            longHop.config.vocoderKind = kind;
            const test::VoiceModelHandle model = test::createVoiceModel(test::voiceModelBytes(longHop));
            ASSERT_NE(model, nullptr) << kind;
            const ConverterConfig config{60.0f, 800.0f, nullptr};
            EXPECT_EQ(Func_b3549a42(model.get(), &config), nullptr) << kind;
        }
    }

    Engine engine(voiceWithHop(160), nullptr);
    ::VoiceConverter* refused = engine.converter();
    ::VoiceConverter* fresh = engine.converter();
    ASSERT_NE(refused, nullptr);
    ASSERT_NE(fresh, nullptr);
    ConverterState& state = *converterStateOf(refused);
    ConverterBlock in = initialConverterBlock();
    in.pitchCents = 1200.0f;
    ConverterBlockOutput out;
    std::memset(&out, 0x5a, sizeof out);
    const ConverterBlockOutput untouched = out;
    for (const u32 hop : {257u, 0u}) {
        state.hop = hop;
        EXPECT_EQ(Func_e8258087(refused, &in, &out), -1) << hop;
    }
    state.hop = 160;
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    EXPECT_EQ(state.sampleCounter, 0u);
    const std::vector<f32> afterRefusals = blockRun(refused, 160, 40);
    EXPECT_TRUE(sameBits(afterRefusals.data(), blockRun(fresh, 160, 40).data(), afterRefusals.size()));
}

// Records straight from a careless caller: non-finite and huge values in
// every float, singers out of range, odd flags and an inverted pitch range.
// Both interfaces convert them without a fault and give finite samples.
TEST(BlockAndBufferRefusals, HostileRecordsConvertToFiniteSamples)
{
    constexpr f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 values[] = {nan, inf, -inf, 3.0e38f, -3.0e38f, 1.0e-42f, 0.0f, 1.0f, -1.0f, 1.0e4f};
    constexpr std::size_t valueCount = std::size(values);
    writer::AnalysisModelParts estimator = writer::analysisModelPreset(writer::ModelSize::tiny, 13);
    for (const bool analysisModel : {true, false}) {
        Engine engine(voiceWithHop(160), analysisModel ? &estimator : nullptr);
        ::VoiceConverter* converter = engine.converter();
        ASSERT_NE(converter, nullptr);
        std::vector<f32> cents(160), a(160), b(160);
        bool finite = true;
        for (u32 k = 0; k < 60; ++k) {
            auto pick = [&](u32 salt) { return values[(k * 7 + salt * 3) % valueCount]; };
            ConverterBlock in{};
            for (u32 i = 0; i < 160; ++i)
                in.samples[i] = i % 9 == 0 ? pick(i) : 0.5f * std::sin(0.05f * f32(k * 160 + i));
            in.pitchCents = pick(1);
            in.expression = pick(2);
            in.singerIndex = k % 3 == 0 ? -7 : i32(k * 1000003u);
            in.relativePitch = u8(k * 37);
            in.followInputLevel = u8(k * 11);
            in.formantWarp = pick(3);
            in.voicingThreshold = pick(4);
            in.pitchSourceMode = i32(k) - 30;
            in.estimatorGain = pick(5);
            ConverterBlockOutput out{};
            ASSERT_EQ(Func_e8258087(converter, &in, &out), 0);
            for (u32 i = 0; i < 160; ++i) {
                finite = finite && std::isfinite(out.out1[i]) && std::isfinite(out.out2[i]);
                cents[i] = pick(i);
            }
            const ConverterParams p{in.samples, cents.data(), 160, in.expression, in.singerIndex, in.relativePitch,
                                    in.followInputLevel, in.formantWarp, in.voicingThreshold, in.pitchSourceMode,
                                    in.estimatorGain, pick(6), pick(7)};
            const ConverterOutputBuffers buffers{a.data(), b.data()};
            ASSERT_EQ(Func_bb2a2a42(converter, &p, &buffers), 0);
            for (u32 i = 0; i < 160; ++i)
                finite = finite && std::isfinite(a[i]) && std::isfinite(b[i]);
        }
        EXPECT_TRUE(finite) << (analysisModel ? "estimator" : "event tracker");
    }
}

} // namespace
