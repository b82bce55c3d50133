// The synthesis stream's output on the writer's models, pinned bit for bit
// per kernel set: a few seconds of changing features, a moving pitch, a
// moving expression, singer changes and a stepping formant warp hash to
// recorded values. Any change to the stream's timing, its rings, the core
// or the vocoder shows here. Recorded from the release build (sanitizer
// builds skip).

#include "converter_test_support.h"
#include "core/kernel_table.h"
#include "kestrane_engine.h"
#include "recorded_output.h"
#include "synth/synthesis_stream.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kestrane {
namespace {

using test::OutputHash;

// The models: the two presets as written, and the tiny one with pitch
// contexts (three ahead, two behind) and a context network.
writer::VoiceModelParts recordedModel(int which)
{
    if (which == 1)
        return writer::voiceModelPreset(writer::ModelSize::reference, 1);
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, 1);
    if (which == 2) {
        p.config.referenceCountA = 3;
        p.config.referenceCountB = 2;
        p.synthesisNetwork.shape.condWidth += 5;
        p.synthesisNetwork = writer::randomNetworkWeights(p.synthesisNetwork.shape, 21);
        writer::addContextNetwork(p, 22);
    }
    return p;
}

// Frame h of the recorded run: features from a fixed formula (no library
// random distribution, whose output differs between standard libraries).
SynthesisStreamFrame recordedFrame(std::vector<f32>& row, u32 h, u32 singers)
{
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = 0.8f * std::sin(0.37f * f32(h) + 1.3f * f32(i)) * std::cos(0.011f * f32(h * (i + 1)));
    const f32 pitch = -900.0f + 400.0f * std::sin(0.05f * f32(h)) + (h % 97 < 20 ? 150.0f : 0.0f);
    const f32 expression = 0.7f * std::sin(0.03f * f32(h));
    const u32 singer = (h / 100) % singers;
    const f32 warp = 0.05f * f32(i32((h / 50) % 5) - 2);
    return SynthesisStreamFrame{row.data(), pitch, expression, singer, warp};
}

u64 hashOfStream(KernelMode mode, const std::vector<u8>& bytes, u32 hops)
{
    const ForcedKernelMode forced(mode);
    const auto model = createConversionVoiceModel(bytes.data(), i64(bytes.size()));
    if (!model)
        return 0;
    const u32 singers = std::max<u32>(1u, model->synthesisNetwork.embeddingCount);
    std::vector<f32> row(model->featureDim()), out(2 * streamSignalStride);
    SynthesisStreamFrame f = recordedFrame(row, 0, singers);
    ::SynthesisStream* s = Func_6b47c126(reinterpret_cast<const ::ConversionVoiceModel*>(model.get()), &f);
    if (s == nullptr)
        return 0;
    const u32 H = model->synthesisFeatures[0].hopSize;
    OutputHash hash;
    hash.add(f32(Func_a5e8ddbb(s)));
    for (u32 h = 1; h <= hops; ++h) {
        f = recordedFrame(row, h, singers);
        if (Func_92864e29(s, &f, out.data()) != 0)
            break;
        for (u32 i = 0; i < H; ++i) {
            hash.add(out[i]);
            hash.add(out[streamSignalStride + i]);
        }
    }
    Func_0425ac3f(s);
    return hash.value;
}

struct RecordedCase {
    int model;
    KernelMode mode;
    u64 expected;
};

TEST(SynthesisStreamRecordedOutput, WriterModelsGiveTheRecordedBitsPerKernelSet)
{
    if (test::sanitizedBuild())
        GTEST_SKIP() << "recorded from the release build";
    const RecordedCase cases[] = {
        {0, KernelMode::avx2, 0x45700ff93072b52dull}, {0, KernelMode::sse2, 0xbc552fbc1e5cc4eaull},
        {0, KernelMode::portable, 0x2fe1496a74f53926ull}, {1, KernelMode::avx2, 0x5040f4d19bc87830ull},
        {1, KernelMode::sse2, 0x9d290c26f8e154c1ull}, {1, KernelMode::portable, 0xa1bfa59b0ac949b0ull},
        {2, KernelMode::avx2, 0xd85ec48f5d70211eull}, {2, KernelMode::sse2, 0xa4b5f3c08fbdc373ull},
        {2, KernelMode::portable, 0xdb1b7a3d2f5141e2ull},
    };
    for (const RecordedCase& c : cases) {
        if (!processorRuns(c.mode))
            continue;
        const std::vector<u8> bytes = test::voiceModelBytes(recordedModel(c.model));
        const u64 got = hashOfStream(c.mode, bytes, c.model == 1 ? 600 : 1000);
        char text[32];
        std::snprintf(text, sizeof text, "0x%016" PRIx64, got);
        EXPECT_EQ(got, c.expected) << "model " << c.model << ", " << (c.mode == KernelMode::avx2 ? "avx2" : c.mode == KernelMode::sse2 ? "sse2" : "portable") << " gives " << text;
    }
}

} // namespace
} // namespace kestrane
