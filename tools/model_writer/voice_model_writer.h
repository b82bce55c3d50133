// Complete conversion voice models and shared analysis models for tests,
// benchmarks and the kestrane-model presets: the records and network weights
// of a model, the model document they make, and two preset sizes with seeded
// random weights.
//
// Sizes (both at 32 kHz with a hop of 160 samples):
//  - tiny: every network 8 channels and 2 layers; 16 analysis bands, 2 context
//    frames, 8 features, 8 envelope and 4 noise bands. Loads in milliseconds.
//  - reference: sized like a production real-time model. Synthesis network
//    256 channels, 16 causal layers (kernel 2, dilations 1 .. 128 twice),
//    skip and head width 256, conditioning 70 (64 features, 3 pitch inputs,
//    expression, phase cosine and sine) and a 16-wide singer embedding;
//    encoder 128 channels, 8 centred layers (kernel 3, dilations 1 .. 8
//    twice) over 5 context frames of 80 bands; 64 features; vocoder rows of
//    60 envelope, 20 noise bands and 8 phase controls; 80 feedback bands in
//    two analyses (512 and 1024 points); four singers. Estimator 64 channels, 8 causal
//    layers over 64 + 32 bands. Converter latency by its formula with
//    this estimator: about 6270 samples (196 ms) at 32 kHz, mostly the
//    encoder's 30 frames of look-ahead. Its weights are drawn by fan-in
//    (see WeightDraw), so that its frames sound within the vocoder's level
//    limit as a trained voice's do.
#pragma once

#include "convert/feature_config.h"
#include "convert/synthesis_config.h"
#include "core/json.h"
#include "core/model_config.h"
#include "core/types.h"
#include "model_writer/network_writer.h"
#include "model_writer/tensor_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrane::writer {

enum class ModelSize { tiny, reference };

// How a preset's random networks are drawn: every value within a fixed
// bound (randomNetworkWeights, randomGruWeights; the tiny size), or by
// fan-in (fanInNetworkWeights, fanInGruWeights; the reference size, whose
// 256-wide layers would otherwise drive the vocoder rows far beyond their
// range, so that the level limit silenced nearly every frame).
enum class WeightDraw { fixedBound, fanIn };

// One range per band: every minimum `low`, every maximum `high`.
struct RangeValues {
    std::vector<float> minimum;
    std::vector<float> maximum;
};
RangeValues uniformRange(i32 bands, float low = -140.0f, float high = 20.0f);
// One uniformRange (the default bounds) per feature entry, on its band count.
std::vector<RangeValues> rangesFor(const std::vector<FeatureConfig>& configs);

// A network shape of the presets: one input stream per inputWidths entry, one
// head per outputWidths entry, skip and head widths equal to the channels.
NetworkShape shape(std::vector<i32> inputWidths, std::vector<i32> outputWidths, i32 channels, std::vector<i32> dilations,
                   i32 kernelSize = 2, bool centred = false);

// Dilations 1, 2, 4 .. largest, `times` times over.
std::vector<i32> doubling(i32 largest, i32 times);

// Width of one encoded phoneme row for these settings and phoneme count.
i32 encodedPhonemeWidth(const ModelConfig& general, i32 phonemeCount);

// A name table as a JSON object of numbers.
picojson::value nameTable(const NameTable& table);

struct VoiceModelParts {
    ModelConfig config;
    SynthesisConfig synthesis;
    NameTable phonemes;             // index table
    std::optional<NameTable> singers; // name-id table; absent when not set
    FeatureConfig analysisFeatures;
    RangeValues analysisRange;
    std::vector<FeatureConfig> synthesisFeatures;
    std::vector<RangeValues> synthesisRanges;
    float noiseAmount = 0.0f;
    bool extraFlag = false;
    std::optional<NetworkWeights> sectionC;
    std::optional<GruWeights> sectionB;
    NetworkWeights sectionD;
    NetworkWeights encoder;
    NetworkWeights synthesisNetwork;
    std::optional<NetworkWeights> secondSynthesisNetwork;
    std::optional<picojson::object> metadata; // members named in plain text
    std::optional<RangeValues> streamRangeA;
    std::optional<RangeValues> streamRangeB;
    TensorEncoding encoding = TensorEncoding::f32;
    WeightDraw draw = WeightDraw::fixedBound; // of the networks the functions below redraw
};

struct AnalysisModelParts {
    float pitchLowCents = -3600.0f;
    float pitchHighCents = 2400.0f;
    std::vector<FeatureConfig> features;
    std::vector<RangeValues> ranges;
    bool singleFeatureObject = false; // write one object under keyEstimatorFeature
    NetworkWeights estimator;
    TensorEncoding encoding = TensorEncoding::f32;
};

// A valid model of the given size with random weights from `seed` (drawn
// by fan-in at the reference size), one singer ("singer" with id 0; four at
// the reference size) and no metadata.
VoiceModelParts voiceModelPreset(ModelSize size, u32 seed);
AnalysisModelParts analysisModelPreset(ModelSize size, u32 seed);

// Singers named names[i] with id i; the synthesis network is redrawn (random
// from seed, as parts.draw says) with one embedding row per singer when there
// is more than one.
void setSingers(VoiceModelParts& parts, const std::vector<std::string>& names, u32 seed);

// Replaces the synthesis analyses with `features`, gives each its
// rangesFor range and redraws the synthesis network (random from seed, as
// parts.draw says) on the same shape with its input widened to their
// featureBandTotal.
void setSynthesisFeatures(VoiceModelParts& parts, std::vector<FeatureConfig> features, u32 seed);

// Adds a second (context) synthesis network: it reads the conditioning
// vector and produces the synthesis network's conditioning, random from seed
// as parts.draw says.
void addContextNetwork(VoiceModelParts& parts, u32 seed);

// Makes the synthesis network output `row` on every frame (every weight zero,
// the final bias the row). row must hold the network's output width.
void setConstantSynthesisRow(VoiceModelParts& parts, const std::vector<float>& row);

// Makes the estimator output pitch position `pitch` (-1 .. 1 spans the cents
// range) and voicing logit `voicing` on every hop.
void setConstantEstimator(AnalysisModelParts& parts, float pitch, float voicing);

// The hashed model documents.
picojson::object voiceModelDocument(const VoiceModelParts& parts);
picojson::object analysisModelDocument(const AnalysisModelParts& parts);

// Model file bytes: plain, or scrambled behind the container header when
// magic is not empty.
std::vector<u8> modelFile(const picojson::object& document, const std::string& magic = "", u32 seedWord = 1);

} // namespace kestrane::writer
