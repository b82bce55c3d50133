// The checks that make a model safe for every consumer: the converter, the
// synthesis core, its frame step and the frame vocoder trust the values they
// read and test nothing on the audio path, so whatever they rely on is
// checked here, once, when the object that reads it is created. A model
// loads with the checks its loading and its queries need; a converter or a
// synthesis stream checks what its rendering needs before it builds
// anything. Each check throws std::runtime_error("Invalid model: ...")
// naming the fault.
#pragma once

#include "convert/feature_config.h"
#include "convert/feature_range.h"
#include "convert/synthesis_config.h"
#include "core/model_config.h"
#include "core/network.h"
#include "core/types.h"

#include <vector>

namespace kestrane {

struct ConversionVoiceModel;
struct PhonemeSequenceModel;
struct SharedAnalysisModel;

namespace modelLimits {
inline constexpr f32 maxSampleRate = 768000.0f;
inline constexpr i32 maxFrameHop = 256;          // synthesis frames of at most 512 samples
inline constexpr i32 minHarmonicWidth = 192;     // the cosine rows hold up to 192 harmonics
inline constexpr i32 maxHarmonicWidth = 1 << 16;
inline constexpr i32 maxContextFrames = 1 << 16; // leadFrames, contextFrames
inline constexpr i32 maxBands = 1 << 16;         // envelope, auxiliary and noise bands
inline constexpr i32 maxExtraEnvelopeSets = 64;
inline constexpr i32 outputFeatureFftLength = 1024; // second synthesis analysis
inline constexpr i32 maxNoisePasses = 64;          // noise draws per frame stay bounded
// The score path encodes each phoneme as one row of E values: its one-hot
// identity and those of the scoreContextBefore phonemes before it and the
// scoreContextAfter after it (N values each, N the phoneme id count), with
// the tag block of the slot layout. Every span's row is held, and copied for
// every frame, so E sets the render's cost. Real models encode one or two
// neighbours on each side (the model writer's presets one, triphone and
// quinphone contexts); beyond the list's ends the encoder only repeats the
// first or last phoneme. 64 on either side is far above that and keeps E
// within N x 129 plus the flag values.
inline constexpr i32 maxScoreContext = 64;
// The encoded row is the input of a network (pre-network, recurrent stack or
// frame network), and no network reads more than networkLimits::maxWidth
// values; this also bounds the phoneme id count and the tag count in E.
inline constexpr i64 maxEncodedPhonemeWidth = networkLimits::maxWidth;
} // namespace modelLimits

// What every renderer reads of the configuration: hopSize > 0; 0 <
// sampleRate <= maxSampleRate; a usable pitch range (pitchRangeUsable);
// controlInputCount >= 0; for vocoder kind 2, minHarmonicWidth <=
// harmonicWidth <= maxHarmonicWidth.
void checkModelConfig(const ModelConfig& config);

// What the window, transform and band code needs (see FeatureConfig):
// fftLength a power of two the model's FFT setups hold (256 .. 2048); 0 <
// windowLength <= fftLength; windowSplit <= windowLength; windowShape a row
// of windowShapeTable; hopSize > 0; 0 < sampleRate <= maxSampleRate; 0 <=
// bandCount <= maxBands; a positive finite linear floor; and, when
// filterbankRead, a filterbank that designs.
void checkFeatureConfig(const FeatureConfig& config, bool filterbankRead);

// Both vectors hold at least bandCount values; those values are finite and
// no band has minimum == maximum (its normalisation would be infinite).
void checkFeatureRange(const FeatureRange& range, const FeatureConfig& config, const char* what);

// checkFeatureConfig for each entry, and one range per entry.
void checkFeatureList(const std::vector<FeatureConfig>& configs, const std::vector<FeatureRange>& ranges, const char* what,
                      bool filterbanksRead);

// Index of the first noise value in a vocoder row: after the envelope and the
// auxiliary values when there are auxiliary values or aperiodicities, else
// after (extraEnvelopeSets + 1) envelopes.
i64 vocoderNoiseOffset(const SynthesisConfig& config) noexcept;

// Floats a vocoder row must hold for this configuration: the envelope, the
// auxiliary values and the noise bands where the row layout puts them, and
// the 8 phase controls when phaseMode >= 1.
i64 vocoderRowWidth(const SynthesisConfig& config) noexcept;

// The limits listed at SynthesisConfig, for a vocoder running at sampleRate
// (the first synthesis feature configuration's).
void checkSynthesisConfig(const SynthesisConfig& config, f32 sampleRate);

// The limits of the frame vocoder: valid feature configurations whose table
// windows can be scaled (a raw sum other than zero), the first one's
// filterbank designing unless its bands are bins, a first hop
// of at most 256 samples (frames of at most 512), a valid SynthesisConfig at
// the first configuration's sample rate, a harmonic width from 192 to 65536
// and rows of at least vocoderRowWidth floats. An analysis transform longer
// than the frame is allowed (the samples beyond the frame are zero).
void checkVocoderSetup(const SynthesisConfig& config, const std::vector<FeatureConfig>& configs, i32 harmonicWidth, i64 rowWidth);

// A network stepped on a buffer of its inputWidthTotal floats whose first
// `inputWidth` are written (a wider network input reads zeros beyond them),
// without conditioning when `conditioned` is false.
void checkNetworkInput(const Network& net, const char* what, i64 inputWidth, bool conditioned);

// Everything initSynthesisCore receives, as both owners pass it.
struct SynthesisCoreSetup {
    const Network* frameNetwork = nullptr;
    const Network* contextNetwork = nullptr; // null without a context network
    const std::vector<FeatureConfig>* featureConfigs = nullptr;
    const FeatureConfig* extraFeatureConfig = nullptr;
    i32 vocoderKind = 0;
    i32 externalFeedback = 1;
    const SynthesisConfig* config = nullptr;
    const std::vector<FeatureRange>* featureRanges = nullptr;
    const FeatureRange* envelopeRange = nullptr;
    const FeatureRange* noiseBandRange = nullptr;
    i64 deltaKernelLength = 0;                    // the length of *deltaKernel
    const std::vector<f32>* deltaKernel = nullptr; // null: no delta inputs
    f32 deltaScale = 1.0f;
    f32 pitchLowCents = 0.0f;
    f32 pitchHighCents = 0.0f;
    i32 pitchModeA = 0;
    i32 pitchModeB = 2;
    f32 noiseAmount = 0.2f;
    i32 harmonicWidth = 0;
    bool expressionInput = false;
    bool phaseInput = false;
    i64 contentWidth = 0;
    i32 referenceCountA = 0;
    i32 referenceCountB = 0;
    i32 framesPerStep = 1;
};

// The limits of the synthesis core and its frame step: at least one feature
// configuration, each valid with its range; the frame network's input holding
// the feedback it is given and its output a whole number of rows; the
// conditioning vector holding the content and every control input; a context
// network stepped without conditioning whose output feeds the frame network's
// conditioning; a pitch range that normalises (pitchRangeUsable);
// for vocoder kind 2 checkVocoderSetup on those rows and, with internal
// feedback, usable envelope and noise band ranges and a finite delta scale
// when deltas are fed.
void checkSynthesisCoreSetup(const SynthesisCoreSetup& setup);

// The setup a converter (stream = false) or a synthesis stream (true) builds
// from the model.
SynthesisCoreSetup synthesisCoreSetupOf(const ConversionVoiceModel& model, bool stream);

// Only vocoder kind 2 builds a renderer: a converter or a synthesis stream,
// which render every frame, calls this (through checkConverterModel or
// checkSynthesisStreamModel) before it builds anything. Models of other kinds
// load (their information, metadata, singers and score path stay usable) and
// are refused here.
void requireRenderingVocoder(const ModelConfig& config);

// The phoneme encoding of a score path, checked when its model loads (the
// conversion voice model and the pitch voice model): context and tag counts
// >= 0, context counts <= maxScoreContext and an encoded row of at most
// maxEncodedPhonemeWidth values (see modelLimits for both reasons).
void checkPhonemeEncoding(const PhonemeSequenceModel& sequence);

// What loading and the paths that need no renderer (information, singer and
// metadata queries, the score path) rely on: a sample rate the information
// query can report as an i32, and the phoneme encoding (checkPhonemeEncoding).
// Everything a renderer needs is checked when the renderer is created.
void validateConversionVoiceModel(const ConversionVoiceModel& model);

// The configuration's hop and sample rate are what the information query
// reports (a plug-in takes its engine rate from it) and what the score
// path's frame period is made of; a renderer runs at an analysis's own hop
// and rate, so it requires the two to be the same: the hops equal, the rates
// equal as binary32 values.
void checkDeclaredTiming(const ModelConfig& config, const FeatureConfig& features, const char* what);

// Everything a converter reads of the model, before it builds anything:
// requireRenderingVocoder; checkModelConfig; 1 <= contextFrames and 0 <=
// leadFrames, both at most maxContextFrames; an embedding row for every
// singer; the analysis (checkFeatureConfig, its filterbank only when read,
// its range, a transform of windowLength points, the synthesis hop); the
// declared hop and rate those of the analysis and of the first synthesis
// analysis (checkDeclaredTiming), which it runs at; a
// second synthesis analysis over 1024 points with a filterbank that designs
// and whose bands, written at every later block's offset, stay inside the
// feedback vector; an encoder that reads the analysis context unconditioned
// and writes feature rows; the converter's synthesis core setup.
void checkConverterModel(const ConversionVoiceModel& model);

// Everything a synthesis stream reads of the model, before it builds
// anything: requireRenderingVocoder; checkModelConfig; an embedding row for
// every singer; framesPerStep >= 1; pitch context counts >= 0; the declared
// hop and rate those of the first synthesis analysis, which it renders at
// (checkDeclaredTiming); a second
// synthesis analysis over 1024 points with a filterbank that designs; the
// stream's synthesis core setup.
void checkSynthesisStreamModel(const ConversionVoiceModel& model);

// Pitch range (pitchRangeUsable), estimator features with their ranges, and
// an estimator network that reads at least their summed band counts without
// conditioning.
void validateSharedAnalysisModel(const SharedAnalysisModel& model);

} // namespace kestrane
