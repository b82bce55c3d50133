// The latency a converter reports against the delay a listener measures:
// models whose networks pass energy (or pitch) through monotonically turn a
// click into an output bump, which must be centred at the reported latency.

#include "convert/voice_converter.h"

#include "core/kernel_table.h"
#include "kernel_test_support.h"
#include "kestrane_converter.h"
#include "converter_test_support.h"
#include "energy_following_models.h"
#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace kestrane;

namespace {

using namespace kestrane::test;

// Runs the input through with a steady target pitch, not following the
// level; returns out1 + out2 and the sample infos.
std::vector<f32> run(::VoiceConverter* converter, const std::vector<f32>& input, std::vector<ConverterSampleInfo>* infos = nullptr)
{
    ConverterState* state = converterStateOf(converter);
    std::vector<f32> out(input.size());
    if (infos)
        infos->resize(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        f32 a = 0.0f, b = 0.0f;
        ConverterSampleInfo info;
        convertSample(state, 0, 0, -1, 0, &info, input[i], 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f, &a, &b);
        out[i] = a + b;
        if (infos)
            (*infos)[i] = info;
    }
    return out;
}

// Centre of the part of v that rises above its level before `from`, within
// [from, to).
f64 bumpCentre(const std::vector<f64>& v, std::size_t from, std::size_t to)
{
    f64 base = 0.0;
    for (std::size_t i = from - 4 * hop; i < from; ++i)
        base = std::max(base, v[i]);
    f64 sum = 0.0, moment = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const f64 excess = std::max(0.0, v[i] - base);
        sum += excess;
        moment += excess * f64(i);
    }
    return sum > 0.0 ? moment / sum : -1.0;
}

// Short-time energy over one hop, centred.
std::vector<f64> energy(const std::vector<f32>& x)
{
    std::vector<f64> e(x.size(), 0.0);
    f64 running = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        running += f64(x[i]) * x[i];
        if (i >= std::size_t(hop))
            running -= f64(x[i - hop]) * x[i - hop];
        if (i >= std::size_t(hop / 2))
            e[i - hop / 2] = running;
    }
    return e;
}

class ConverterLatency : public testing::TestWithParam<std::tuple<LatencyCase, KernelMode>> {};

TEST_P(ConverterLatency, ClickComesOutAtTheReportedLatency)
{
    const LatencyCase& c = std::get<0>(GetParam());
    KESTRANE_REQUIRE_MODE(std::get<1>(GetParam()));
    const ForcedKernelMode forced(std::get<1>(GetParam()));
    const auto voice = test::loadVoice(energyModel(c));
    ASSERT_NE(voice, nullptr);
    const auto analysis = c.eventTracker ? nullptr : test::loadAnalysis(steadyEstimator(512));
    test::ConverterHandle converter = test::makeConverter(*voice, analysis.get());
    ASSERT_NE(converter, nullptr);
    const i32 latency = Func_87a2cfb3(converter.get());
    EXPECT_EQ(Func_67a90e12(converter.get()), latency + hop);

    // Clicks at several offsets within a hop, far apart, once the networks
    // have settled from their start.
    const std::size_t first = std::size_t(latency) + 40 * hop, spacing = std::size_t(latency) + 60 * hop;
    std::vector<std::size_t> clicks;
    for (std::size_t k = 0; k < 4; ++k)
        clicks.push_back(first + k * spacing + k * 37);
    std::vector<f32> input(clicks.back() + spacing, 0.0f);
    for (std::size_t at : clicks)
        input[at] = 0.9f;
    const std::vector<f64> e = energy(run(converter.get(), input));
    for (std::size_t at : clicks) {
        const f64 centre = bumpCentre(e, at + 4 * hop, at + std::size_t(latency) + 20 * hop);
        EXPECT_NEAR(centre - f64(at), f64(latency), f64(hop) / 4) << "click at " << at;
    }
}

const LatencyCase latencyCases[] = {
    {"FeaturePath", 512, 0, 2, {1, 2}, {1, 2}, false, false, false, false},
    {"LongWindowWithLead", 1024, 1, 3, {1, 2}, {1, 2}, false, false, false, false},
    {"DeepEncoder", 512, 2, 5, {1, 2, 4, 8, 1, 2, 4, 8}, {1, 2}, false, false, false, false},
    {"CentredSynthesis", 512, 0, 2, {1, 2}, {1, 1, 2}, true, false, false, false},
    {"ContextNetwork", 512, 1, 2, {1, 2}, {1, 2}, false, true, true, false},
    {"EventTrackerPitchPath", 512, 0, 2, {1}, {1, 2}, false, false, false, true},
    {"EventTrackerDeepEncoder", 1024, 1, 3, {1, 2, 4, 8, 16}, {1, 1, 2}, true, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Configurations, ConverterLatency,
                         testing::Combine(testing::ValuesIn(latencyCases), testing::ValuesIn(test::allKernelModes())),
                         [](const testing::TestParamInfo<std::tuple<LatencyCase, KernelMode>>& info) {
                             return std::string(std::get<0>(info.param).name) + test::modeName(std::get<1>(info.param));
                         });

// Estimator whose pitch output rises with the energy of the window it
// reads; its causal network answers for the middle of its span (a span of 4
// frames, read 2 frames back).
writer::AnalysisModelParts energyToPitchEstimator(i32 window, i32 split)
{
    writer::AnalysisModelParts p;
    FeatureConfig f = features(window, 16);
    f.windowSplit = split;
    p.features = {f};
    p.ranges = {writer::uniformRange(16)};
    const writer::NetworkShape net = networkShape(16, 2, 0, 2, {1, 2}, false);
    p.estimator = monotoneNetwork(net, range(0, 16), 0, {}, {0, 1}, {0.3f, 0.0f}, {-0.2f, 8.0f});
    return p;
}

struct PitchDelayCase {
    const char* name;
    i32 window;
    i32 split; // >= 0 and not half the window: a lopsided window, judged by its peak
};

void PrintTo(const PitchDelayCase& c, std::ostream* os) { *os << c.name; }

// First index of the largest value within [from, to).
std::size_t peakAt(const std::vector<f64>& v, std::size_t from, std::size_t to)
{
    return std::size_t(std::max_element(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to)) - v.begin());
}

class EstimatorDelay : public testing::TestWithParam<PitchDelayCase> {};

// A click raises the estimate while it lies in the estimator's window; the
// tracked f0 the converter reports must peak at the click, latency later.
TEST_P(EstimatorDelay, PitchBumpComesOutAtTheReportedLatency)
{
    const PitchDelayCase& c = GetParam();
    const auto voice = test::loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 3));
    const auto analysis = test::loadAnalysis(energyToPitchEstimator(c.window, c.split));
    ASSERT_NE(voice, nullptr);
    ASSERT_NE(analysis, nullptr);
    test::ConverterHandle converter = test::makeConverter(*voice, analysis.get());
    ASSERT_NE(converter, nullptr);
    const i32 latency = Func_87a2cfb3(converter.get());

    const std::size_t first = std::size_t(latency) + 40 * hop, spacing = std::size_t(latency) + 60 * hop;
    std::vector<std::size_t> clicks;
    for (std::size_t k = 0; k < 3; ++k)
        clicks.push_back(first + k * spacing + k * 53);
    std::vector<f32> input(clicks.back() + spacing, 0.0f);
    for (std::size_t at : clicks)
        input[at] = 0.9f;
    std::vector<ConverterSampleInfo> infos;
    run(converter.get(), input, &infos);
    std::vector<f64> f0(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i)
        f0[i] = infos[i].inputF0;
    // Each hop's record is handed out for a whole hop, from the hop's first
    // sample: a bump's centre lies half a hop later. A symmetric window gives a symmetric bump, whose
    // centre must be within half a hop; a lopsided one's bump leans, and its
    // peak (the hop that saw the click at the window's peak) must be within one.
    const bool lopsided = c.split >= 0 && c.split != c.window / 2;
    for (std::size_t at : clicks) {
        const std::size_t from = at + 4 * hop, to = at + std::size_t(latency) + 20 * hop;
        const f64 centre = lopsided ? f64(peakAt(f0, from, to)) : bumpCentre(f0, from, to) - f64(hop - 1) / 2;
        EXPECT_NEAR(centre - f64(at), f64(latency), f64(lopsided ? hop : hop / 2)) << "click at " << at;
    }
}

const PitchDelayCase pitchDelayCases[] = {
    {"Hann512", 512, -1},
    {"Hann1024", 1024, -1},
    {"TableWindowAtHalf", 1024, 512},
    {"LateSplit", 1024, 256},
};

INSTANTIATE_TEST_SUITE_P(Windows, EstimatorDelay, testing::ValuesIn(pitchDelayCases),
                         [](const testing::TestParamInfo<PitchDelayCase>& info) { return std::string(info.param.name); });

} // namespace
