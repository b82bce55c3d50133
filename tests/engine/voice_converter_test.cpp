#include "convert/voice_converter.h"

#include "kestrane_converter.h"
#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace kestrane;

namespace {

std::unique_ptr<kestrane::ConversionVoiceModel> makeVoice(const writer::VoiceModelParts& parts)
{
    const std::vector<u8> bytes = writer::modelFile(writer::voiceModelDocument(parts));
    return createConversionVoiceModel(bytes.data(), i64(bytes.size()));
}

std::unique_ptr<kestrane::SharedAnalysisModel> makeAnalysis(const writer::AnalysisModelParts& parts)
{
    const std::vector<u8> bytes = writer::modelFile(writer::analysisModelDocument(parts));
    return createSharedAnalysisModel(bytes.data(), i64(bytes.size()));
}

struct ConverterDeleter {
    void operator()(::VoiceConverter* c) const { Func_dfd72123(c); }
};
using ConverterHandle = std::unique_ptr<::VoiceConverter, ConverterDeleter>;

ConverterHandle makeConverter(const kestrane::ConversionVoiceModel& voice, const kestrane::SharedAnalysisModel* analysis, f32 floor = 60.0f,
                              f32 ceiling = 800.0f)
{
    const ConverterConfig config{floor, ceiling, reinterpret_cast<const ::SharedAnalysisModel*>(analysis)};
    return ConverterHandle(Func_b3549a42(reinterpret_cast<const ::ConversionVoiceModel*>(&voice), &config));
}

// The plug-in's call: relative pitch, tracked voicing, following the level.
struct Output {
    std::vector<f32> signal;
    std::vector<ConverterSampleInfo> info;
};

Output convert(::VoiceConverter* converter, const std::vector<f32>& input, f32 cents = 0.0f, i32 singer = 0, u8 relative = 1,
               i32 sourceMode = -1)
{
    ConverterState* state = converterStateOf(converter);
    Output out;
    out.signal.resize(input.size());
    out.info.resize(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        f32 a = 0.0f, b = 0.0f;
        convertSample(state, singer, relative, sourceMode, 1, &out.info[i], input[i], cents, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f,
                      &a, &b);
        out.signal[i] = a + b;
    }
    return out;
}

std::vector<f32> tone(std::size_t count, f64 hz, f64 amplitude = 0.3, f64 rate = 32000.0)
{
    std::vector<f32> x(count);
    for (std::size_t i = 0; i < count; ++i)
        x[i] = f32(amplitude * std::sin(6.283185307179586 * hz * f64(i) / rate));
    return x;
}

bool allFinite(const std::vector<f32>& v)
{
    for (f32 x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

TEST(VoiceConverter, ConvertsAToneWithoutAllocating)
{
    const auto voice = makeVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 1));
    const auto analysis = makeAnalysis(writer::analysisModelPreset(writer::ModelSize::tiny, 2));
    ConverterHandle converter = makeConverter(*voice, analysis.get());
    ASSERT_NE(converter, nullptr);
    const std::vector<f32> input = tone(32000, 220.0);
    Output out;
    out.signal.resize(input.size());
    {
        test::AllocationCounter counter;
        ConverterState* state = converterStateOf(converter.get());
        for (std::size_t i = 0; i < input.size(); ++i) {
            f32 a = 0.0f, b = 0.0f;
            ConverterSampleInfo info;
            convertSample(state, 0, 1, -1, 1, &info, input[i], 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f, &a, &b);
            out.signal[i] = a + b;
        }
        EXPECT_EQ(counter.count(), 0u);
    }
    EXPECT_TRUE(allFinite(out.signal));
    f64 energy = 0.0;
    for (f32 x : out.signal)
        energy += f64(x) * x;
    EXPECT_GT(energy, 0.0);
}

} // namespace
