// The synthesis stream: determinism, output modes, latency, refusals, the
// overlap-add and warp helpers it shares or owns, and the real-time rules.

#include "synth/synthesis_stream.h"

#include "converter_test_support.h"
#include "kestrane_engine.h"
#include "ring_junk.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kestrane {
namespace {

using test::loadVoice;

struct StreamDeleter {
    void operator()(::SynthesisStream* s) const { Func_0425ac3f(s); }
};
using StreamHandle = std::unique_ptr<::SynthesisStream, StreamDeleter>;

const ::ConversionVoiceModel* handleOf(const ConversionVoiceModel& m) { return reinterpret_cast<const ::ConversionVoiceModel*>(&m); }

// The tiny preset, optionally with a second (1024-point) synthesis analysis
// and a third on the second's bands, and singers.
writer::VoiceModelParts streamParts(i32 analyses = 1, i32 singers = 1)
{
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, 7);
    std::vector<FeatureConfig> features = p.synthesisFeatures;
    for (i32 i = 1; i < analyses; ++i) {
        FeatureConfig extra = features[0];
        extra.fftLength = 1024;
        extra.windowLength = 1024;
        extra.bandCount = 12;
        features.push_back(extra);
    }
    writer::setSynthesisFeatures(p, std::move(features), 11);
    if (singers > 1) {
        std::vector<std::string> names;
        for (i32 i = 0; i < singers; ++i)
            names.push_back("s" + std::to_string(i));
        writer::setSingers(p, names, 12);
    }
    return p;
}

// Frames for hop h: smooth pitch, changing features and expression.
struct FrameSource {
    u32 featureDim;
    std::vector<std::vector<f32>> rows;
    explicit FrameSource(u32 dim, u32 hops = 400) : featureDim(dim)
    {
        std::mt19937 rng(5);
        std::uniform_real_distribution<f32> u(-1.0f, 1.0f);
        rows.resize(hops + 1);
        for (auto& r : rows) {
            r.resize(dim);
            for (f32& v : r)
                v = u(rng);
        }
    }
    SynthesisStreamFrame frame(u32 h, u32 singer = 0) const
    {
        return SynthesisStreamFrame{rows[h % rows.size()].data(), -900.0f + 300.0f * std::sin(0.05f * f32(h)),
                                    0.5f * std::sin(0.03f * f32(h)), singer, 0.0f};
    }
};

StreamHandle makeStream(const ConversionVoiceModel& model, const SynthesisStreamFrame& first)
{
    return StreamHandle(Func_6b47c126(handleOf(model), &first));
}

// Renders hops [from, to) of the source into a flat signal (first + second).
std::vector<f32> render(::SynthesisStream* s, const FrameSource& src, u32 from, u32 to, u32 hop)
{
    std::vector<f32> out(2 * streamSignalStride), signal;
    for (u32 h = from; h < to; ++h) {
        const SynthesisStreamFrame f = src.frame(h);
        EXPECT_EQ(Func_92864e29(s, &f, out.data()), 0);
        for (u32 i = 0; i < hop; ++i)
            signal.push_back(out[i] + out[streamSignalStride + i]);
    }
    return signal;
}

f32 peak(const std::vector<f32>& x)
{
    f32 m = 0.0f;
    for (f32 v : x)
        m = std::max(m, std::fabs(v));
    return m;
}

TEST(SynthesisStream, SettingsComeFromTheFieldsTheConverterDoesNotRead)
{
    const SynthesisStreamSettings defaults = synthesisStreamSettingsOf(SynthesisConfig{});
    EXPECT_EQ(defaults.windowKind, 0);
    EXPECT_EQ(defaults.windowLength, 0);
    EXPECT_EQ(defaults.lookaheadSpan, 0);
    EXPECT_FALSE(defaults.subharmonicBank);

    writer::VoiceModelParts p = streamParts();
    p.synthesis.reservedChoice = 1;
    p.synthesis.reservedNumber = 120;
    p.synthesis.reservedWidth = 301;
    p.synthesis.reservedFlag = true;
    const auto model = loadVoice(p);
    ASSERT_TRUE(model);
    const SynthesisStreamSettings s = synthesisStreamSettingsOf(model->synthesisConfig);
    EXPECT_EQ(s.windowKind, 1);
    EXPECT_EQ(s.windowLength, 120);
    EXPECT_EQ(s.lookaheadSpan, 301);
    EXPECT_TRUE(s.subharmonicBank);
}

// Two streams (and two interleaved) on one model give the same bits, output is
// finite and not silent, for one and for three synthesis analyses (the
// self-analysis path), with and without the subharmonic bank.
TEST(SynthesisStream, StreamsAreBitIdenticalAndFinite)
{
    for (const i32 analyses : {1, 3}) {
        for (const bool bank : {false, true}) {
            writer::VoiceModelParts p = streamParts(analyses);
            p.synthesis.reservedFlag = bank;
            const auto model = loadVoice(p);
            ASSERT_TRUE(model);
            const FrameSource src(model->featureDim());
            StreamHandle a = makeStream(*model, src.frame(0));
            StreamHandle b = makeStream(*model, src.frame(0));
            ASSERT_TRUE(a && b);
            std::vector<f32> x, y;
            for (u32 h = 1; h < 120; h += 10) {
                const std::vector<f32> xa = render(a.get(), src, h, h + 10, 160);
                const std::vector<f32> ya = render(b.get(), src, h, h + 10, 160);
                x.insert(x.end(), xa.begin(), xa.end());
                y.insert(y.end(), ya.begin(), ya.end());
            }
            ASSERT_EQ(x.size(), y.size());
            EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(f32))) << analyses << " " << bank;
            for (f32 v : x)
                ASSERT_TRUE(std::isfinite(v));
            EXPECT_GT(peak(x), 1e-4f);
        }
    }
}

TEST(SynthesisStream, NullOutputAdvancesLikeAWritingOne)
{
    const auto model = loadVoice(streamParts(2));
    const FrameSource src(model->featureDim());
    StreamHandle a = makeStream(*model, src.frame(0));
    StreamHandle b = makeStream(*model, src.frame(0));
    render(a.get(), src, 1, 40, 160);
    for (u32 h = 1; h < 40; ++h) {
        const SynthesisStreamFrame f = src.frame(h);
        ASSERT_EQ(Func_92864e29(b.get(), &f, nullptr), 0);
    }
    const std::vector<f32> x = render(a.get(), src, 40, 80, 160);
    const std::vector<f32> y = render(b.get(), src, 40, 80, 160);
    EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(f32)));
}

// A change of one frame's features first reaches the output at the start of
// the overlap-add frame that carries it; the reported latency is the centre
// of that frame, counted from the hop after the frame (when a frame's
// features take effect), for several look-aheads: from the span, and from
// half the vocoder frame where the first window is short.
TEST(SynthesisStream, LatencyIsWhereAFeatureChangeArrives)
{
    struct Case {
        i32 firstWindow;
        i32 span;
        u32 lookahead;
    };
    for (const Case c : {Case{512, 0, 2}, Case{512, 300, 4}, Case{512, 601, 6}, Case{256, 0, 2}, Case{64, 0, 2}}) {
        const i32 span = c.span;
        writer::VoiceModelParts p = streamParts();
        p.synthesisFeatures[0].windowLength = c.firstWindow;
        p.synthesis.reservedWidth = span;
        const auto model = loadVoice(p);
        ASSERT_TRUE(model);
        const u32 H = 160;
        const FrameSource src(model->featureDim());
        FrameSource changed = src;
        const u32 h = 30;
        for (f32& v : changed.rows[h])
            v = -v;
        StreamHandle a = makeStream(*model, src.frame(0));
        StreamHandle b = makeStream(*model, src.frame(0));
        ASSERT_TRUE(a && b) << span;
        const std::vector<f32> x = render(a.get(), src, 1, 80, H);
        const std::vector<f32> y = render(b.get(), changed, 1, 80, H);
        std::size_t first = 0;
        while (first < x.size() && x[first] == y[first])
            ++first;
        ASSERT_LT(first, x.size());
        const u32 latency = Func_a5e8ddbb(a.get());
        EXPECT_EQ(latency, (c.lookahead + 1) * H) << c.firstWindow << " " << span;
        // Output sample k belongs to hop k / H + 1; the frame of hop h takes
        // effect at hop h + 1. The window's first sample is 0, so the first
        // changed sample may be the second of the frame.
        const i64 arrival = i64(first) + H - i64(h + 1) * H;
        EXPECT_NEAR(f64(arrival), f64(latency - H), 1.0) << c.firstWindow << " " << span;
    }
}

// The tiny preset at another hop, with the first synthesis window given.
writer::VoiceModelParts hopParts(i32 hop, i32 firstWindow)
{
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, 7);
    p.config.hopSize = hop;
    p.analysisFeatures.hopSize = hop;
    p.synthesisFeatures[0].hopSize = hop;
    p.synthesisFeatures[0].windowLength = firstWindow;
    return p;
}

// The tiny preset with `ahead` future and two past pitch contexts.
writer::VoiceModelParts contextParts(i32 ahead)
{
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, 7);
    p.config.referenceCountA = ahead;
    p.config.referenceCountB = 2;
    p.synthesisNetwork.shape.condWidth += ahead + 2;
    p.synthesisNetwork = writer::randomNetworkWeights(p.synthesisNetwork.shape, 13);
    return p;
}

// Overwrites every slot the stream has not written yet and no read of a later
// hop reaches back to: harmonic rows and their phases up to the oldest row a
// frame reads (half a frame and the context network's delay behind its
// sample, which is the look-ahead behind the head), subharmonic rows (half
// their ring: nothing reads them), pitches up to the oldest past context; and
// the output samples the next hop overlap-adds.
void junkAhead(::SynthesisStream* handle)
{
    SynthesisStream* s = reinterpret_cast<SynthesisStream*>(handle);
    const u32 H = s->hop;
    const u32 rowReach = s->sampleDelay + s->frameLength / 2 + contextDelay(s->core) * H;
    const u32 pitchReach = s->sampleDelay + u32(s->pastPitches.size()) * H;
    test::junkRowsAhead(s->harmonics, s->harmonics.rows.slots - rowReach);
    if (s->settings.subharmonicBank)
        test::junkRowsAhead(s->subharmonics.rows, s->subharmonics.rows.slots / 2);
    test::junkSlotsAhead(s->pitchRing, s->sampleCounter, u32(s->pitchRing.size()) - pitchReach,
                         [](u32 slot) { return 4000.0f + 37.0f * f32(slot % 11u); });
    // The next hop overlap-adds the output from a hop before the counter on.
    for (std::vector<f32>* ring : {&s->outRing1, &s->outRing2})
        test::junkSlotsAhead(*ring, s->sampleCounter - H, 4096, [](u32 slot) { return test::junkValue(slot, 1); });
}

// A frame reads only harmonic rows and pitches at or behind the stream's
// write head: junk written ahead of it before every hop leaves the output bit
// for bit as it was, on the presets and on the geometries that reach furthest
// ahead (a look-ahead under half the vocoder frame, pitch contexts beyond the
// look-ahead). The look-ahead grows only where the context network's delay
// does not already cover half the frame, and the latency with it (which stays
// where a feature change arrives, see above); pitch contexts beyond it leave
// the latency as it is. The pitch moves slowly enough that a row always holds
// the harmonics a frame reads (see the converter's test of the same).
TEST(SynthesisStream, NothingAheadOfTheWriteHeadIsRead)
{
    struct Case {
        const char* what;
        writer::VoiceModelParts parts;
        u32 latency;
    };
    writer::VoiceModelParts banked = hopParts(160, 256);
    banked.synthesis.reservedFlag = true;
    writer::VoiceModelParts behindContext = hopParts(160, 256);
    writer::addContextNetwork(behindContext, 14);
    const Case cases[] = {
        {"tiny preset", writer::voiceModelPreset(writer::ModelSize::tiny, 1), 3 * 160},
        {"reference preset", writer::voiceModelPreset(writer::ModelSize::reference, 1), 3 * 160},
        {"first window 256 at hop 160", hopParts(160, 256), 3 * 160},
        {"the same with the subharmonic bank", banked, 3 * 160},
        {"first window 256 behind a context network", behindContext, 5 * 160},
        {"first window 100 at hop 100", hopParts(100, 100), 3 * 100},
        {"4 pitch contexts ahead", contextParts(4), 3 * 160},
        {"6 pitch contexts ahead", contextParts(6), 3 * 160},
    };
    for (const Case& c : cases) {
        const auto model = loadVoice(c.parts);
        ASSERT_TRUE(model) << c.what;
        const u32 H = u32(model->synthesisFeatures[0].hopSize);
        const FrameSource src(model->featureDim());
        StreamHandle a = makeStream(*model, src.frame(0));
        StreamHandle b = makeStream(*model, src.frame(0));
        ASSERT_TRUE(a && b) << c.what;
        EXPECT_EQ(Func_a5e8ddbb(a.get()), c.latency) << c.what;
        u32 h = 1;
        for (; h < 80; ++h) {
            junkAhead(b.get());
            const std::vector<f32> x = render(a.get(), src, h, h + 1, H);
            const std::vector<f32> y = render(b.get(), src, h, h + 1, H);
            if (std::memcmp(x.data(), y.data(), x.size() * sizeof(f32)) != 0)
                break;
        }
        EXPECT_EQ(h, 80u) << c.what << ": the junk reached the output at hop " << h;
    }
}

TEST(SynthesisStream, ExpressionIsClampedBeforeTheFrameStep)
{
    const auto model = loadVoice(streamParts());
    const FrameSource src(model->featureDim());
    std::vector<f32> out[2];
    for (int k = 0; k < 2; ++k) {
        SynthesisStreamFrame f = src.frame(0);
        StreamHandle s = makeStream(*model, f);
        std::vector<f32> buffer(512);
        for (u32 h = 1; h < 30; ++h) {
            f = src.frame(h);
            f.expression = k == 0 ? 1.5f : 40.0f;
            ASSERT_EQ(Func_92864e29(s.get(), &f, buffer.data()), 0);
            out[k].insert(out[k].end(), buffer.begin(), buffer.end());
        }
    }
    EXPECT_EQ(out[0], out[1]);
}

// A hop refused for its singer or a null pointer changes nothing.
TEST(SynthesisStream, RefusedHopsLeaveTheStreamUnchanged)
{
    const auto model = loadVoice(streamParts(1, 3));
    ASSERT_TRUE(model);
    const FrameSource src(model->featureDim());
    StreamHandle a = makeStream(*model, src.frame(0, 2));
    StreamHandle b = makeStream(*model, src.frame(0, 2));
    ASSERT_TRUE(a && b);
    std::vector<f32> out(512);
    SynthesisStreamFrame bad = src.frame(1, 3);
    EXPECT_EQ(Func_92864e29(b.get(), &bad, out.data()), -1);
    bad = src.frame(1);
    bad.features = nullptr;
    EXPECT_EQ(Func_92864e29(b.get(), &bad, out.data()), -1);
    EXPECT_EQ(Func_92864e29(b.get(), nullptr, out.data()), -1);
    EXPECT_EQ(Func_92864e29(nullptr, &bad, out.data()), -1);
    EXPECT_EQ(render(a.get(), src, 1, 20, 160), render(b.get(), src, 1, 20, 160));

    SynthesisStreamFrame f = src.frame(0, 3);
    EXPECT_EQ(Func_6b47c126(handleOf(*model), &f), nullptr);
    f = src.frame(0);
    f.features = nullptr;
    EXPECT_EQ(Func_6b47c126(handleOf(*model), &f), nullptr);
    EXPECT_EQ(Func_6b47c126(handleOf(*model), nullptr), nullptr);
    EXPECT_EQ(Func_6b47c126(nullptr, &f), nullptr);
    EXPECT_EQ(Func_a5e8ddbb(nullptr), UINT32_MAX);
    Func_0425ac3f(nullptr);
}

// Synthesis windows from the file: kind 1 of at most a hop renders; longer,
// empty or unknown windows are refused by the stream while the model loads.
TEST(SynthesisStream, SynthesisWindowsThatDoNotFitAHopAreRefused)
{
    struct Case {
        i32 kind;
        i32 length;
        bool streams;
    };
    for (const Case c : {Case{1, 160, true}, Case{1, 80, true}, Case{1, 161, false}, Case{1, 0, false}, Case{0, 0, true}}) {
        writer::VoiceModelParts p = streamParts();
        p.synthesis.reservedChoice = c.kind;
        p.synthesis.reservedNumber = c.length;
        const auto model = loadVoice(p);
        ASSERT_TRUE(model);
        const FrameSource src(model->featureDim());
        StreamHandle s = makeStream(*model, src.frame(0));
        ASSERT_EQ(s != nullptr, c.streams) << c.kind << " " << c.length;
        if (s) {
            EXPECT_GT(peak(render(s.get(), src, 1, 40, 160)), 1e-4f);
        }
    }
}

// Model values the stream cannot take, set on a loaded model: the stream is
// refused, and a stream on the model as loaded is not.
TEST(SynthesisStream, ModelsTheStreamCannotRenderAreRefused)
{
    struct Case {
        const char* what;
        void (*apply)(ConversionVoiceModel&);
    };
    const Case cases[] = {
        {"no renderer", [](ConversionVoiceModel& m) { m.config.vocoderKind = 1; }},
        {"hop above 256", [](ConversionVoiceModel& m) { m.synthesisFeatures[0].hopSize = 320; }},
        {"second analysis of 512 points", [](ConversionVoiceModel& m) { m.synthesisFeatures[1].fftLength = 512; }},
        {"harmonic rows narrower than 192", [](ConversionVoiceModel& m) { m.config.harmonicWidth = 190; }},
        {"negative look-ahead", [](ConversionVoiceModel& m) { m.synthesisConfig.reservedWidth = -2000; }},
    };
    for (const Case& c : cases) {
        auto model = loadVoice(streamParts(2));
        ASSERT_TRUE(model);
        const FrameSource src(model->featureDim());
        const SynthesisStreamFrame f = src.frame(0);
        ASSERT_TRUE(makeStream(*model, f)) << c.what;
        c.apply(*model);
        EXPECT_FALSE(makeStream(*model, f)) << c.what;
    }
}

// A model whose vocoder has no renderer still loads (its score path stays
// usable); the stream refuses it.
TEST(SynthesisStream, AModelWithoutARendererLoadsButStreamsNothing)
{
    writer::VoiceModelParts p = streamParts();
    p.config.vocoderKind = 1;
    const auto model = loadVoice(p);
    ASSERT_TRUE(model);
    const FrameSource src(model->featureDim());
    EXPECT_FALSE(makeStream(*model, src.frame(0)));
}

TEST(SynthesisStream, HostileFramesGiveFiniteOutput)
{
    const auto model = loadVoice(streamParts(2));
    const FrameSource src(model->featureDim());
    StreamHandle s = makeStream(*model, src.frame(0));
    std::vector<f32> row(model->featureDim()), out(512);
    const f32 hostile[] = {NAN, INFINITY, -INFINITY, 3e38f, -3e38f, 1e-40f, 0.0f, 2.0f};
    for (u32 h = 0; h < 200; ++h) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = hostile[(h + i) % 8];
        const SynthesisStreamFrame f{row.data(), hostile[h % 8] * 1000.0f, hostile[(h + 3) % 8], 0, hostile[(h + 5) % 8]};
        ASSERT_EQ(Func_92864e29(s.get(), &f, out.data()), 0);
        for (u32 i = 0; i < 160; ++i)
            ASSERT_TRUE(std::isfinite(out[i]) && std::isfinite(out[256 + i])) << h;
    }
}

TEST(SynthesisStream, AHopAllocatesNothing)
{
    const auto model = loadVoice(streamParts(2));
    const FrameSource src(model->featureDim());
    StreamHandle s = makeStream(*model, src.frame(0));
    std::vector<f32> out(512);
    std::vector<SynthesisStreamFrame> frames;
    for (u32 h = 1; h < 50; ++h)
        frames.push_back(src.frame(h));
    test::AllocationCounter counter;
    for (const SynthesisStreamFrame& f : frames)
        ASSERT_EQ(Func_92864e29(s.get(), &f, out.data()), 0);
    EXPECT_EQ(counter.count(), 0u);
}

// The overlap-add of one hop: Hann frames of constant values sum to the value
// once two frames overlap; the second signal is divided by the root of the
// summed squared windows.
TEST(SynthesisStreamOverlapAdd, SumsTwoFramesAndNormalisesTheSecond)
{
    const u32 H = 4, F = 16;
    std::vector<f32> window(2 * H);
    for (u32 i = 0; i < 2 * H; ++i)
        window[i] = 0.5f - 0.5f * std::cos(6.2831853f * f32(i) / f32(2 * H));
    FilterState a, b, w;
    initFilterState(&a, 2 * H);
    initFilterState(&b, 2 * H);
    initFilterState(&w, 2 * H);
    std::vector<f32> frameA(F, 3.0f), frameB(F, 2.0f), ring1(16, -1.0f), ring2(16, -1.0f);
    for (u32 t = 0; t < 3; ++t)
        overlapAddFrame(&a, &b, &w, t, H, window.data(), F, frameA.data(), frameB.data(), ring1.data(), ring2.data(), 15, t * H);
    for (u32 k = 0; k < H; ++k) {
        EXPECT_FLOAT_EQ(ring1[k], 3.0f * window[k]); // the first frame alone
        EXPECT_FLOAT_EQ(ring1[H + k], 3.0f);          // two frames overlap
        const f32 sumW = window[k] + window[H + k];
        const f32 sumW2 = window[k] * window[k] + window[H + k] * window[H + k];
        EXPECT_FLOAT_EQ(ring2[H + k], 2.0f * sumW / std::max(0.01f, std::sqrt(sumW2)));
    }
    EXPECT_EQ(ring1[3 * H], -1.0f); // nothing past the hop
}

// The warp moves bins along the all-pass curve; every index stays in the
// spectrum, the top bin included; |alpha| < 1 keeps the plain neighbours.
TEST(SynthesisStreamWarp, IndicesStayWithinTheSpectrum)
{
    for (const f32 alpha : {0.0f, 0.3f, -0.45f, 0.99f, 1.0f, -1.0f, 5.0f, -1e30f, NAN, INFINITY}) {
        for (u32 j = 0; j <= 512; ++j) {
            const WarpedBin b = warpedBin(j, alpha);
            ASSERT_LE(b.lo, 512u);
            ASSERT_LE(b.hi, 512u);
            ASSERT_TRUE(std::isfinite(b.fraction));
            if (std::fabs(alpha) < 1.0f) {
                const f32 w = 6.28318530717958647692f * f32(j) / 1024.0f;
                const f32 q = (w + 2.0f * std::atan(alpha * std::sin(w) / (1.0f - alpha * std::cos(w)))) * 1024.0f /
                              6.28318530717958647692f;
                EXPECT_EQ(b.lo, u32(std::floor(q)));
                EXPECT_EQ(b.hi, std::min(512u, u32(std::floor(q)) + 1u));
                EXPECT_EQ(b.fraction, q - std::floor(q));
            }
        }
    }
    EXPECT_EQ(warpedBin(512, 0.0f).hi, 512u);
    EXPECT_EQ(warpedBin(0, 0.0f).lo, 0u);
}

} // namespace
} // namespace kestrane
