// Models whose networks carry energy monotonically: a voice model whose
// output loudness follows the input's band energies, and an estimator with a
// constant voiced answer. A click or a level bump then comes out as an output
// bump centred at the converter's delay. Shared by the engine's and the
// plug-in's latency tests.
#pragma once

#include "convert/feature_range.h"
#include "convert/model_validation.h"
#include "model_writer/voice_model_writer.h"

#include <ostream>
#include <vector>

namespace kestrane::test {

inline constexpr i32 hop = 160;

inline writer::NetworkShape networkShape(i32 input, i32 output, i32 cond, i32 kernel, std::vector<i32> dilations, bool centred,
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
inline writer::NetworkWeights monotoneNetwork(const writer::NetworkShape& shape, const std::vector<i32>& inputs, i32 inputTap,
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
inline std::vector<i32> centreTaps(const writer::NetworkShape& s)
{
    return std::vector<i32>(s.dilations.size(), s.centred ? (s.kernelSize - 1) / 2 : 0);
}

inline std::vector<i32> range(i32 first, i32 count)
{
    std::vector<i32> v(static_cast<std::size_t>(count));
    for (i32 i = 0; i < count; ++i)
        v[std::size_t(i)] = first + i;
    return v;
}

inline FeatureConfig features(i32 length, i32 bands)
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

inline void PrintTo(const LatencyCase& c, std::ostream* os) { *os << c.name; }

// Voice model whose output loudness follows the input's band energies.
inline writer::VoiceModelParts energyModel(const LatencyCase& c)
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
    p.synthesisRanges = writer::rangesFor(p.synthesisFeatures);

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
inline writer::AnalysisModelParts steadyEstimator(i32 window)
{
    writer::AnalysisModelParts p = writer::analysisModelPreset(writer::ModelSize::tiny, 4);
    p.features = {features(window, 16)};
    p.ranges = {writer::uniformRange(16)};
    p.estimator.shape.inputWidths = {16};
    writer::setConstantEstimator(p, 0.0f, 8.0f);
    return p;
}

} // namespace kestrane::test
