// The latency a converter reports against the delay a listener measures:
// models whose networks pass energy (or pitch) through monotonically turn a
// click into an output bump, which must be centred at the reported latency.

#include "convert/voice_converter.h"

#include "core/kernel_table.h"
#include "kernel_test_support.h"
#include "kestrane_converter.h"
#include "converter_test_support.h"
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

constexpr i32 hop = 160;

writer::NetworkShape networkShape(i32 input, i32 output, i32 cond, i32 kernel, std::vector<i32> dilations, bool centred,
                                  i32 inputTaps = 1)
{
    writer::NetworkShape s;
    s.centred = centred;
    s.inputWidths = {input};
    s.outputWidths = {output};
    s.inputTaps = inputTaps;
    s.channels = 8;
    s.skipWidth = 8;
    s.headWidth = 8;
    s.kernelSize = kernel;
    s.dilations = std::move(dilations);
    s.condWidth = cond;
    return s;
}

// A network that carries one value through channel 0 of every layer: the
// mean of `inputs` read `inputTap` frames back plus the mean of the
// conditioning positions `conds`, through 0.5 tanh(2 x) per layer (the gate
// held at one half) and the tanh of skip and head, to outputs gain[j] h +
// bias[j]. Each layer reads the tap layerTap[l] (dilation times tap frames
// back). Every step is increasing, so more energy in gives more out.
writer::NetworkWeights monotoneNetwork(const writer::NetworkShape& shape, const std::vector<i32>& inputs, i32 inputTap,
                                       const std::vector<i32>& conds, const std::vector<i32>& layerTap, const std::vector<f32>& gain,
                                       const std::vector<f32>& bias)
{
    writer::NetworkWeights w = writer::constantRowNetwork(shape, bias);
    for (i32 i : inputs)
        w.inputLayer[std::size_t(inputTap)].values[u32(i)] = 1.0f / f32(inputs.size()); // row 0
    for (i32 m : conds)
        w.layers[0].cond.values[u32(m)] = 1.0f / f32(conds.size()); // row 0: the filter of channel 0
    for (std::size_t l = 0; l < w.layers.size(); ++l)
        w.layers[l].conv[std::size_t(layerTap[l])].values[0] = 2.0f;
    w.layers.back().out.values[0] = 1.0f;
    for (auto& layer : w.heads[0])
        layer.weights.values[0] = 1.0f;
    for (std::size_t j = 0; j < gain.size(); ++j)
        w.finalProjections[0].values[j * std::size_t(shape.headWidth)] = gain[j];
    return w;
}

// The centre tap of every layer: no delay beyond the network's own.
std::vector<i32> centreTaps(const writer::NetworkShape& s)
{
    return std::vector<i32>(s.dilations.size(), s.centred ? (s.kernelSize - 1) / 2 : 0);
}

std::vector<i32> range(i32 first, i32 count)
{
    std::vector<i32> v(static_cast<std::size_t>(count));
    for (i32 i = 0; i < count; ++i)
        v[std::size_t(i)] = first + i;
    return v;
}

FeatureConfig features(i32 length, i32 bands)
{
    FeatureConfig c;
    c.hopSize = hop;
    c.fftLength = length;
    c.windowLength = length;
    c.bandCount = bands;
    return c;
}

struct LatencyCase {
    const char* name;
    i32 analysisWindow;
    i32 lead;
    i32 context;
    std::vector<i32> encoderDilations; // centred, kernel 3
    std::vector<i32> synthesisDilations;
    bool synthesisCentred;
    bool contextNetwork;
    bool secondSynthesisFeatures; // a 1024-point entry: longer pitch path
    bool eventTracker;
};

void PrintTo(const LatencyCase& c, std::ostream* os) { *os << c.name; }

// Voice model whose output loudness follows the input's band energies.
writer::VoiceModelParts energyModel(const LatencyCase& c)
{
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, 9);
    const i32 bands = 16;
    p.config.leadFrames = c.lead;
    p.config.contextFrames = c.context;
    p.analysisFeatures = features(c.analysisWindow, bands);
    p.analysisRange = writer::uniformRange(bands);
    p.synthesisFeatures = {features(512, 16)};
    if (c.secondSynthesisFeatures)
        p.synthesisFeatures.push_back(features(1024, 16));
    p.synthesisRanges.clear();
    for (const FeatureConfig& f : p.synthesisFeatures)
        p.synthesisRanges.push_back(writer::uniformRange(f.bandCount));

    const i32 featureDim = 8;
    // Encoder: the oldest context row, `lead` frames further back.
    std::vector<i32> oldestRow;
    for (i32 b = 0; b < bands; ++b)
        oldestRow.push_back(b * c.context);
    const writer::NetworkShape enc =
        networkShape(bands * c.context, featureDim, 0, 3, c.encoderDilations, true, 2 * c.lead + 1);
    p.encoder = monotoneNetwork(enc, oldestRow, 2 * c.lead, {}, centreTaps(enc), std::vector<f32>(featureDim, 1.0f),
                                std::vector<f32>(featureDim, 0.0f));

    const SynthesisConfig& s = p.synthesis;
    const i32 row = i32(vocoderRowWidth(s));
    const i32 condWidth = p.synthesisNetwork.shape.condWidth;
    std::vector<f32> rowGain(std::size_t(row), 0.0f), rowBias(std::size_t(row), -1.0f);
    for (i32 b = 0; b < s.envelopeBands; ++b) {
        rowGain[std::size_t(b)] = 1.0f;
        rowBias[std::size_t(b)] = -0.1f;
    }
    const writer::NetworkShape syn = networkShape(i32(featureBandTotal(p.synthesisFeatures)), row, condWidth,
                                                  c.synthesisCentred ? 3 : 2, c.synthesisDilations, c.synthesisCentred);
    // The conditioning enters the first layer undelayed: in a centred network
    // the later layers reach back further so that the path still spans the
    // network's delay (dilations {1, 1, 2}: 1 x 2 + 2 x 1 = 1 + 1 + 2).
    std::vector<i32> taps = centreTaps(syn);
    if (c.synthesisCentred)
        taps = {1, 2, 1};
    p.synthesisNetwork = monotoneNetwork(syn, {}, 0, range(0, featureDim), taps, rowGain, rowBias);
    if (c.contextNetwork) {
        const writer::NetworkShape ctx = networkShape(condWidth, condWidth, 0, 3, {1, 2}, true);
        p.secondSynthesisNetwork = monotoneNetwork(ctx, range(0, featureDim), 0, {}, centreTaps(ctx),
                                                   std::vector<f32>(std::size_t(condWidth), 1.0f),
                                                   std::vector<f32>(std::size_t(condWidth), 0.0f));
    }
    return p;
}

// Analysis model with a constant voiced estimate (the pitch path's delay
// then only moves the alignment, not the sound).
writer::AnalysisModelParts steadyEstimator(i32 window)
{
    writer::AnalysisModelParts p = writer::analysisModelPreset(writer::ModelSize::tiny, 4);
    p.features = {features(window, 16)};
    p.ranges = {writer::uniformRange(16)};
    p.estimator.shape.inputWidths = {16};
    writer::setConstantEstimator(p, 0.0f, 8.0f);
    return p;
}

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

struct PitchDelayCase {
    const char* name;
    i32 window;
    i32 fftLength;
    i32 split; // >= 0 and not half the window: a lopsided window, judged by its peak
};

void PrintTo(const PitchDelayCase& c, std::ostream* os) { *os << c.name; }

// Estimator whose pitch output rises with the energy of the window it reads,
// aligned as the model format says a trained estimator is: its answer
// describes the sample (P / 2) hops plus half the window's peak distance C
// before the newest one. The window itself responds C samples back, so its
// causal network (span P = 4 frames) reads the frame P / 2 - C / (2 hop)
// hops back; C / 2 is a whole number of hops in every case.
writer::AnalysisModelParts energyToPitchEstimator(const PitchDelayCase& c)
{
    writer::AnalysisModelParts p;
    FeatureConfig f = features(c.window, 16);
    f.fftLength = c.fftLength;
    f.windowSplit = c.split;
    p.features = {f};
    p.ranges = {writer::uniformRange(16)};
    const writer::NetworkShape net = networkShape(16, 2, 0, 2, {1, 2}, false);
    const i32 peak = c.split >= 0 ? c.split : c.window / 2;
    EXPECT_EQ(peak % (2 * hop), 0) << c.name;
    const i32 back = 2 - peak / (2 * hop); // frames: layer 0 reads 1 per tap, layer 1 reads 2
    const std::vector<i32> taps = back == 2 ? std::vector<i32>{0, 1} : std::vector<i32>{back, 0};
    p.estimator = monotoneNetwork(net, range(0, 16), 0, {}, taps, {0.3f, 0.0f}, {-0.2f, 8.0f});
    return p;
}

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
    const auto analysis = test::loadAnalysis(energyToPitchEstimator(c));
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
    {"Hann640", 640, 1024, -1},
    {"Hann1280", 1280, 2048, -1},
    {"TableWindowAtHalf", 640, 1024, 320},
    {"LateSplit", 1024, 1024, 320},
};

INSTANTIATE_TEST_SUITE_P(Windows, EstimatorDelay, testing::ValuesIn(pitchDelayCases),
                         [](const testing::TestParamInfo<PitchDelayCase>& info) { return std::string(info.param.name); });

} // namespace
