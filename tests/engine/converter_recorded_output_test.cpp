// The converter's output on the writer's reference models, pinned bit for bit
// per kernel set: ten seconds of a sung voice through the plug-in's settings
// (denormals flushed, relative pitch, the level followed, a pitch shift in the
// second half) hash to recorded values. Any change to the arithmetic of a
// kernel, network, analysis or the vocoder shows here; speed work must leave
// these hashes as they are. The values pin this toolchain's maths library and
// FFTW too, and are recorded from the release build (sanitizer builds skip).

#include "core/kernel_table.h"
#include "converter_test_support.h"
#include "kestrane_converter.h"
#include "model_writer/voice_model_writer.h"
#include "recorded_output.h"
#include "test_signals/sung_voice.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace kestrane;
using test::OutputHash;
using test::sanitizedBuild;

namespace {

constexpr f64 rate = 32000.0;

// The reference voice as written, or with the minimum-phase response.
writer::VoiceModelParts referenceVoice(i32 phaseMode)
{
    writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::reference, 1);
    parts.synthesis.phaseMode = phaseMode;
    return parts;
}

struct ReferenceFiles {
    explicit ReferenceFiles(i32 phaseMode = 1) : voice(test::voiceModelBytes(referenceVoice(phaseMode))) {}
    std::vector<u8> voice;
    std::vector<u8> analysis = test::analysisModelBytes(writer::analysisModelPreset(writer::ModelSize::reference, 2));
};

// The formant warp of sample i of count: none, or a step every quarter second.
using WarpSchedule = f32 (*)(std::size_t i, std::size_t count);
f32 noWarp(std::size_t, std::size_t) { return 0.0f; }
f32 steppedWarp(std::size_t i, std::size_t) { return 0.05f * f32(i32((i / 8000) % 5) - 2); }

u64 hashOfConversion(KernelMode mode, const ReferenceFiles& files, const std::vector<f32>& input, WarpSchedule warp = noWarp)
{
    const ForcedKernelMode forced(mode);
    const auto voice = createConversionVoiceModel(files.voice.data(), i64(files.voice.size()));
    const auto analysis = createSharedAnalysisModel(files.analysis.data(), i64(files.analysis.size()));
    if (!voice || !analysis)
        return 0;
    test::ConverterHandle converter = test::makeConverter(*voice, analysis.get());
    if (!converter)
        return 0;
    ConverterState* s = converterStateOf(converter.get());
    OutputHash hash;
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040); // flush to zero, denormals are zero
    for (std::size_t i = 0; i < input.size(); ++i) {
        f32 a = 0.0f, b = 0.0f;
        ConverterSampleInfo info;
        const f32 cents = i < input.size() / 2 ? 0.0f : 300.0f;
        convertSample(s, 0, 1, -1, 1, &info, input[i], cents, 0.0f, 1.0f, 0.0f, warp(i, input.size()), -3400.0f, 1800.0f, &a, &b);
        hash.add(a);
        hash.add(b);
    }
    _mm_setcsr(csr);
    return hash.value;
}

struct RecordedCase {
    KernelMode mode;
    const char* name;
    u64 expected;
};

void expectRecorded(const ReferenceFiles& files, const std::vector<f32>& input, WarpSchedule warp, const RecordedCase (&cases)[3])
{
    for (const RecordedCase& c : cases) {
        if (!processorRuns(c.mode))
            continue;
        const u64 got = hashOfConversion(c.mode, files, input, warp);
        char text[32];
        std::snprintf(text, sizeof text, "0x%016" PRIx64, got);
        EXPECT_EQ(got, c.expected) << c.name << " gives " << text;
    }
}

TEST(ConverterRecordedOutput, ReferenceModelsGiveTheRecordedBitsPerKernelSet)
{
    if (sanitizedBuild())
        GTEST_SKIP() << "recorded from the release build";
    const RecordedCase cases[] = {
        {KernelMode::avx2, "avx2", 0xcf3a7fe836e1ce11ull},
        {KernelMode::sse2, "sse2", 0x91fe2cf30d82a7ccull},
        {KernelMode::portable, "portable", 0x278d09ede0eb5969ull},
    };
    expectRecorded(ReferenceFiles(), signals::sungVoice(std::size_t(rate) * 10, rate), noWarp, cases);
}

// The minimum-phase response, with the formant warp stepping so that the
// warped positions are computed again and again.
TEST(ConverterRecordedOutput, MinimumPhaseWithAMovingWarpGivesTheRecordedBitsPerKernelSet)
{
    if (sanitizedBuild())
        GTEST_SKIP() << "recorded from the release build";
    const RecordedCase cases[] = {
        {KernelMode::avx2, "avx2", 0x364edf85ef7e6e04ull},
        {KernelMode::sse2, "sse2", 0x19761ee617a66989ull},
        {KernelMode::portable, "portable", 0x9c770c20b11704b6ull},
    };
    expectRecorded(ReferenceFiles(0), signals::sungVoice(std::size_t(rate) * 5, rate), steppedWarp, cases);
}

} // namespace
