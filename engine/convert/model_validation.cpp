/*
 * Validates voice and analysis models before anything reads them: every check throws a
 * runtime_error through fail, prefixed "Invalid model: ", so the first broken rule stops loading
 * or construction. checkConverterModel and checkSynthesisStreamModel start with
 * checkRenderingModel (vocoder kind, configuration, singer embeddings), then check timing and
 * analyses, then build a SynthesisCoreSetup with synthesisCoreSetupOf and hand it to
 * checkSynthesisCoreSetup. For vocoder kind 2 that setup check goes on to checkVocoderSetup and
 * checkSynthesisConfig. Feature configurations pass through checkFeatureConfig, which can design a
 * throwaway filterbank to show its edges work. vocoderNoiseOffset and vocoderRowWidth compute the
 * row widths the checks compare network outputs against.
 */
#include "convert/model_validation.h"

#include "convert/conversion_voice_model.h"
#include "convert/frame_vocoder.h"
#include "convert/shared_analysis_model.h"
#include "core/filterbank.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kestrane {
namespace {

// Every failure goes through here, so each message carries the same prefix and the same exception
// type.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error("Invalid model: " + message); }

// The message is built before the call even when the condition holds; these checks run once at
// creation, not on the audio path.
void require(bool condition, const std::string& message)
{
    if (!condition)
        fail(message);
}

std::string text(i64 value) { return std::to_string(value); }

// A rate as few digits as tell two binary32 values apart.
std::string hertz(f32 value)
{
    std::ostringstream out;
    out << std::setprecision(9) << value << " Hz";
    return out.str();
}

// A power of two has a single set bit, so clearing its lowest set bit leaves zero: 1024 & 1023 ==
// 0, while 768 & 767 == 512. The n > 0 test rejects 0 and negatives.
bool isPowerOfTwo(i64 n) { return n > 0 && (n & (n - 1)) == 0; }

// A range the internal feedback normalises with: maxima for every minimum,
// all finite, no empty band.
void checkFeedbackRange(const FeatureRange* range, i64 bands, const char* what)
{
    // A null range means that feedback block is absent, so there is nothing to check.
    if (range == nullptr)
        return;
    // The band count comes from the minima; extra maxima are allowed and ignored.
    const i64 n = i64(range->minimum.size());
    require(i64(range->maximum.size()) >= n, std::string(what) + " has fewer maxima than minima.");
    require(n <= bands, std::string(what) + " covers " + text(n) + " bands, the vocoder decodes " + text(bands) + ".");
    for (i64 b = 0; b < n; ++b)
        require(std::isfinite(range->minimum[b]) && std::isfinite(range->maximum[b]) && range->minimum[b] != range->maximum[b],
                std::string(what) + " band " + text(b) + " is empty or not finite.");
}

i64 frameInputWidth(const SynthesisCoreSetup& s)
{
    // With external feedback the frame network reads the full synthesis feature vector, i.e. the
    // summed band counts of all configurations.
    if (s.externalFeedback != 0)
        return featureBandTotal(*s.featureConfigs);
    // Internal feedback is the envelope and noise values plus their deltas. For example, 40
    // envelope bands, 8 noise bands and a kernel of length 3 give 40 + 8 + 38 = 86.
    const i64 ce = s.envelopeRange ? i64(s.envelopeRange->minimum.size()) : 0;
    const i64 cn = s.noiseBandRange ? i64(s.noiseBandRange->minimum.size()) : 0;
    // A kernel shorter than 2 yields no deltas. max with 0 keeps a kernel longer than the envelope
    // from giving a negative count.
    const i64 deltas = s.deltaKernelLength >= 2 ? std::max<i64>(0, ce - s.deltaKernelLength + 1) : 0;
    return ce + cn + deltas;
}

} // namespace

void checkModelConfig(const ModelConfig& c)
{
    // Each field is checked on its own; nothing here relates the declared hop or rate to an
    // analysis (checkDeclaredTiming does that).
    require(c.hopSize > 0, "hop size " + text(c.hopSize) + " is not positive.");
    require(c.sampleRate > 0 && c.sampleRate <= modelLimits::maxSampleRate, "sample rate is outside 0 .. 768000 Hz.");
    require(pitchRangeUsable(c.pitchLowCents, c.pitchHighCents), "pitch range has no finite width above 0.");
    require(c.controlInputCount >= 0, "control input count " + text(c.controlInputCount) + " is negative.");
    // The harmonic width is only read by the kind 2 vocoder, so other kinds may carry any value.
    if (c.vocoderKind == 2)
        require(c.harmonicWidth >= modelLimits::minHarmonicWidth && c.harmonicWidth <= modelLimits::maxHarmonicWidth,
                "harmonic width " + text(c.harmonicWidth) + " is outside 192 .. 65536.");
}

void checkFeatureConfig(const FeatureConfig& c, bool filterbankRead)
{
    require(c.sampleRate > 0 && c.sampleRate <= modelLimits::maxSampleRate, "feature sample rate is outside 0 .. 768000 Hz.");
    // The FFT setups are built for powers of two in this range. Example: 1024 passes; 1536 fails
    // the bit test.
    require(isPowerOfTwo(c.fftLength) && c.fftLength >= i32(modelFftMinLength) && c.fftLength <= i32(modelFftMaxLength),
            "feature FFT length " + text(c.fftLength) + " is not a power of two from 256 to 2048.");
    require(c.windowLength > 0 && c.windowLength <= c.fftLength, "window length " + text(c.windowLength) + " is outside 1 .. FFT length.");
    // windowSplit is only bounded above here.
    require(c.windowSplit <= c.windowLength, "window split " + text(c.windowSplit) + " exceeds the window length.");
    require(c.windowShape >= 0 && c.windowShape < windowShapeCount, "window shape " + text(c.windowShape) + " is unknown.");
    require(c.hopSize > 0, "feature hop size " + text(c.hopSize) + " is not positive.");
    require(c.bandCount >= 0 && c.bandCount <= modelLimits::maxBands, "band count " + text(c.bandCount) + " out of range.");
    // Band values per bin are measured over the same floor as a filterbank's.
    const f32 floor = filterbankFloor(c);
    require(floor > 0 && std::isfinite(floor), "a floor of " + std::to_string(c.floorDb) + " dB is no positive finite level.");
    // Configurations whose filterbank is never used skip the design, which can throw on band edges
    // the analysis never reads.
    if (!filterbankRead)
        return;
    // The bank exists only to see whether designing throws; it is discarded on return.
    Filterbank bank;
    try {
        designFilterbankEdges(&bank, &c);
    } catch (const std::exception& e) {
        // Rethrowing through fail gives the designer's message the common prefix and turns any
        // std::exception into runtime_error.
        fail(e.what());
    }
}

void checkFeatureRange(const FeatureRange& range, const FeatureConfig& config, const char* what)
{
    const i64 bands = config.bandCount;
    // Only the first bandCount values are used; longer vectors are accepted.
    require(i64(range.minimum.size()) >= bands && i64(range.maximum.size()) >= bands,
            std::string(what) + " holds fewer values than the " + text(bands) + " bands.");
    for (i64 b = 0; b < bands; ++b)
        require(std::isfinite(range.minimum[b]) && std::isfinite(range.maximum[b]) && range.minimum[b] != range.maximum[b],
                std::string(what) + " band " + text(b) + " is empty or not finite.");
}

void checkFeatureList(const std::vector<FeatureConfig>& configs, const std::vector<FeatureRange>& ranges, const char* what,
                      bool filterbanksRead)
{
    require(!configs.empty(), std::string(what) + " lists no feature configuration.");
    // Ranges are matched to configurations by index, so there must be at least as many ranges as
    // configurations; extra ranges go unchecked.
    require(ranges.size() >= configs.size(), std::string(what) + " has " + text(i64(ranges.size())) + " ranges for " +
                                                 text(i64(configs.size())) + " configurations.");
    for (std::size_t i = 0; i < configs.size(); ++i) {
        checkFeatureConfig(configs[i], filterbanksRead);
        checkFeatureRange(ranges[i], configs[i], what);
    }
}

i64 vocoderNoiseOffset(const SynthesisConfig& c) noexcept
{
    const i64 e = c.envelopeBands, a = c.auxBands;
    // Example: 60 envelope bands with one extra set and no auxiliaries or aperiodicities put the
    // noise at 2 × 60 = 120. Adding 4 auxiliary bands moves it to 60 + 4 = 64, and the extra sets
    // no longer count.
    return (a > 0 || c.aperiodicityMode) ? e + a : (i64(c.extraEnvelopeSets) + 1) * e;
}

i64 vocoderRowWidth(const SynthesisConfig& c) noexcept
{
    const i64 e = c.envelopeBands, a = c.auxBands, k = c.noiseBands;
    // The row must at least hold the envelope and reach past the noise block. Example: e = 60, a =
    // 4, k = 8 gives max(60, 64 + 8) = 72.
    i64 width = std::max(e, vocoderNoiseOffset(c) + k);
    // The phase controls sit after envelope, auxiliaries and noise. The same example with
    // phaseMode 1 needs 60 + 4 + 8 + 8 = 80.
    if (c.phaseMode >= 1)
        width = std::max(width, e + a + k + 8);
    return width;
}

void checkSynthesisConfig(const SynthesisConfig& c, f32 sampleRate)
{
    using namespace modelLimits;
    require(c.envelopeBands >= 1 && c.envelopeBands <= maxBands, "envelope bands " + text(c.envelopeBands) + " out of range.");
    require(c.noiseBands >= 1 && c.noiseBands <= maxBands, "noise bands " + text(c.noiseBands) + " out of range.");
    require(c.auxBands >= 0 && c.auxBands <= maxBands, "auxiliary bands " + text(c.auxBands) + " out of range.");
    require(c.extraEnvelopeSets >= 0 && c.extraEnvelopeSets <= maxExtraEnvelopeSets,
            "extra envelope sets " + text(c.extraEnvelopeSets) + " out of range.");
    require(isPowerOfTwo(c.noiseFftSize) && c.noiseFftSize >= i32(modelFftMinLength) && c.noiseFftSize <= i32(modelFftMaxLength),
            "noise FFT size " + text(c.noiseFftSize) + " is not a power of two from 256 to 2048.");
    require(c.noiseLength <= c.noiseFftSize, "noise length " + text(c.noiseLength) + " exceeds the noise FFT size.");
    // An all-pass warp is stable only for |alpha| < 1, and the frequency mapping depends on it.
    if (c.frequencyScale == scaleKindWarped)
        require(std::fabs(c.warpAlpha) < 1.0f, "the envelope warp is no all-pass (|alpha| >= 1).");

    // The vocoder's scale is the filterbank's.
    FeatureConfig scale;
    scale.sampleRate = sampleRate;
    scale.scaleKind = c.frequencyScale;
    scale.warpCoefficient = c.warpAlpha;
    // A negative edge means the default: 0 Hz below and the Nyquist frequency above.
    const f32 lo = c.envelopeLowHz < 0 ? 0.0f : c.envelopeLowHz;
    const f32 hi = c.envelopeHighHz < 0 ? sampleRate * 0.5f : c.envelopeHighHz;
    const f32 sLo = filterbankScale(scale, lo), sHi = filterbankScale(scale, hi);
    // Edges that map to the same scale value would give every envelope band zero width; non-finite
    // values come from a warp or scale the mapping cannot handle.
    require(std::isfinite(sLo) && std::isfinite(sHi) && sLo != sHi, "the envelope band edges coincide.");

    // The noise-pass and shaping-bin limits apply only when the noise FFT is in use, i.e.
    // noiseFftDisabled is zero or negative.
    if (c.noiseFftDisabled <= 0) {
        require(c.noiseIterations <= modelLimits::maxNoisePasses,
                "noise iterations " + text(c.noiseIterations) + " exceed " + text(modelLimits::maxNoisePasses) + " passes per frame.");
        bool shapingBin = false;
        const i32 n = c.noiseFftSize;
        // The loop scans bins 0 .. n/2 and stops at the first bin between 4 and 10 kHz. Example: n
        // = 256 at 8000 Hz spaces bins 31.25 Hz apart, and bin 128 lands exactly on 4000 Hz and
        // passes. At 7000 Hz the top bin is 3500 Hz and the model fails.
        for (i32 j = 0; j <= n / 2 && !shapingBin; ++j) {
            const f32 f = f32(j) * sampleRate / f32(n);
            shapingBin = f >= 4000.0f && f < 10000.0f;
        }
        require(shapingBin, "no noise bin lies between 4 and 10 kHz.");
    }
}

void checkVocoderSetup(const SynthesisConfig& c, const std::vector<FeatureConfig>& configs, i32 harmonicWidth, i64 rowWidth)
{
    using namespace modelLimits;
    require(!configs.empty(), "synthesis features list no configuration.");
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const FeatureConfig& f = configs[i];
        // Only the first configuration's filterbank measures the output, and
        // only when its bands are not bins.
        checkFeatureConfig(f, i == 0 && !readsPerBin(f));
        // The analysis window is scaled to sum to 2: its raw sum must not be 0.
        for (f32 w : vocoderAnalysisWindow(f))
            require(std::isfinite(w), "synthesis window shape " + text(f.windowShape) + " over " + text(f.windowLength) +
                                          " samples sums to zero.");
    }
    const FeatureConfig& first = configs[0];
    // The maxFrameHop and maxHarmonicWidth limits are checked against the first configuration
    // because it sets the vocoder's hop and sample rate.
    require(first.hopSize <= maxFrameHop, "synthesis hop " + text(first.hopSize) + " exceeds 256 samples.");
    checkSynthesisConfig(c, first.sampleRate);
    require(harmonicWidth >= minHarmonicWidth && harmonicWidth <= maxHarmonicWidth,
            "harmonic width " + text(harmonicWidth) + " is outside 192 .. 65536.");
    // rowWidth is one frame's share of the network output, and it must cover the layout that
    // vocoderRowWidth derives.
    require(rowWidth >= vocoderRowWidth(c), "vocoder rows need " + text(vocoderRowWidth(c)) + " values, the network gives " + text(rowWidth) + ".");
}

void checkNetworkInput(const Network& net, const char* what, i64 inputWidth, bool conditioned)
{
    // Writing fewer values than the network reads is allowed (the rest stay zero); writing more is
    // not.
    require(net.inputCount >= 1 && inputWidth <= i64(net.inputWidthTotal),
            std::string(what) + " reads " + text(net.inputWidthTotal) + " inputs, " + text(inputWidth) + " are written.");
    // An unconditioned network with a conditioning or embedding width would read inputs nobody
    // fills.
    if (!conditioned)
        require(net.condWidth == 0 && net.embeddingWidth == 0, std::string(what) + " expects conditioning it never gets.");
}

void checkSynthesisCoreSetup(const SynthesisCoreSetup& s)
{
    using namespace modelLimits;
    const std::vector<FeatureConfig>& configs = *s.featureConfigs;
    // false: the synthesis filterbanks are not designed here. checkVocoderSetup and
    // checkOutputAnalysis design the ones that are read.
    checkFeatureList(configs, *s.featureRanges, "synthesis features", false);
    if (s.extraFeatureConfig)
        require(s.extraFeatureConfig->bandCount >= 0, "stream features have a negative band count.");

    require(pitchRangeUsable(s.pitchLowCents, s.pitchHighCents), "synthesis pitch range has no finite width above 0.");
    require(s.deltaKernel == nullptr || i64(s.deltaKernel->size()) == s.deltaKernelLength, "delta kernel length mismatch.");
    require(s.framesPerStep >= 1, "frames per step " + text(s.framesPerStep) + " is below 1.");
    const Network& frame = *s.frameNetwork;
    const i64 outputWidth = frame.outputWidths[0];
    require(outputWidth % s.framesPerStep == 0, "synthesis output of " + text(outputWidth) + " values is no whole number of " +
                                                    text(s.framesPerStep) + " rows.");
    // The feedback buffer fills only the first input stream, so a second stream would go
    // unwritten.
    require(i64(frame.inputWidthTotal) == frame.inputWidths[0], "synthesis network has more than one input stream.");
    const i64 feedback = frameInputWidth(s);
    require(feedback <= frame.inputWidths[0], "synthesis network reads " + text(frame.inputWidths[0]) + " inputs, " +
                                                  text(feedback) + " feedback values are written.");

    // Without a context network the conditioning buffer is the frame network's own conditioning
    // input.
    i64 condSize = frame.condWidth;
    if (s.contextNetwork) {
        const Network& context = *s.contextNetwork;
        // The core's conditioning buffer holds the first input stream.
        require(i64(context.inputWidthTotal) == context.inputWidths[0], "context network has more than one input stream.");
        checkNetworkInput(context, "context network", context.inputWidths[0], false);
        require(i64(frame.condWidth) <= context.outputWidths[0], "synthesis conditioning is wider than the context output.");
        // With a context network, the controls and content are written into its input, so that
        // input width becomes the capacity checked below.
        condSize = context.inputWidths[0];
    }
    require(s.contentWidth >= 0, "control inputs exceed the feature row.");
    // The count is 3 fixed values plus optional expression, the reference counts, and 2 for phase.
    // Example: expression and phase on with no references gives 3 + 1 + 2 = 6.
    const i64 controls = 3 + (s.expressionInput ? 1 : 0) + i64(s.referenceCountA) + s.referenceCountB + (s.phaseInput ? 2 : 0);
    require(s.referenceCountA >= 0 && s.referenceCountB >= 0 && s.contentWidth + controls <= condSize,
            "conditioning of " + text(condSize) + " values cannot hold " + text(s.contentWidth) + " features and " +
                text(controls) + " controls.");

    if (s.vocoderKind == 2) {
        const SynthesisConfig& c = *s.config;
        checkVocoderSetup(c, configs, s.harmonicWidth, outputWidth / s.framesPerStep);
        // The ranges and delta scale are only read when the core builds its feedback itself.
        if (s.externalFeedback == 0) {
            checkFeedbackRange(s.envelopeRange, c.envelopeBands, "envelope range");
            checkFeedbackRange(s.noiseBandRange, c.noiseBands, "noise band range");
            const i64 ce = s.envelopeRange ? i64(s.envelopeRange->minimum.size()) : 0;
            // This repeats frameInputWidth's delta count, so the scale is checked only when at
            // least one delta is actually fed.
            if (s.deltaKernelLength >= 2 && ce - s.deltaKernelLength + 1 >= 1)
                require(std::isfinite(s.deltaScale), "delta scale is not finite.");
        }
    }
}

// stream = false drops the stream-only parts: no extra features, no feedback ranges, no
// references, one frame per step and a noise amount of 0.2.
SynthesisCoreSetup synthesisCoreSetupOf(const ConversionVoiceModel& model, bool stream)
{
    const ModelConfig& c = model.config;
    SynthesisCoreSetup s;
    s.frameNetwork = &model.synthesisNetwork;
    // A null context network makes checkSynthesisCoreSetup use the frame network's own
    // conditioning width.
    s.contextNetwork = model.hasSecondSynthesisNetwork ? &model.secondSynthesisNetwork : nullptr;
    s.featureConfigs = &model.synthesisFeatures;
    s.extraFeatureConfig = stream ? &model.streamFeatures : nullptr;
    s.vocoderKind = c.vocoderKind;
    s.externalFeedback = c.externalFeedback;
    s.config = &model.synthesisConfig;
    s.featureRanges = &model.synthesisRanges;
    s.envelopeRange = stream ? &model.streamRangeA : nullptr;
    s.noiseBandRange = stream ? &model.streamRangeB : nullptr;
    s.deltaKernelLength = i64(c.deltaKernel.size());
    s.deltaKernel = &c.deltaKernel;
    s.deltaScale = c.deltaScale;
    s.pitchLowCents = c.pitchLowCents;
    s.pitchHighCents = c.pitchHighCents;
    s.pitchModeA = c.pitchModeA;
    s.pitchModeB = c.pitchModeB;
    s.noiseAmount = stream ? model.streamNoiseAmount : 0.2f;
    s.harmonicWidth = c.harmonicWidth;
    s.expressionInput = c.expressionInput;
    s.phaseInput = c.phaseInput;
    // This can be negative, which checkSynthesisCoreSetup rejects.
    s.contentWidth = i64(model.featureDim()) - c.controlInputCount;
    s.referenceCountA = stream ? c.referenceCountA : 0;
    s.referenceCountB = stream ? c.referenceCountB : 0;
    s.framesPerStep = stream ? c.framesPerStep : 1;
    return s;
}

void requireRenderingVocoder(const ModelConfig& config)
{
    require(config.vocoderKind == 2, "vocoder kind " + text(config.vocoderKind) + " has no renderer; only kind 2 renders.");
}

void validateConversionVoiceModel(const ConversionVoiceModel& model)
{
    const ModelConfig& c = model.config;
    // The information query reports the sample rate truncated to an i32.
    require(c.sampleRate > -2147483648.0f && c.sampleRate < 2147483648.0f, "sample rate is no number an i32 holds.");
    checkPhonemeEncoding(model.sequenceModel);
}

void checkPhonemeEncoding(const PhonemeSequenceModel& s)
{
    require(s.scoreContextBefore >= 0 && s.scoreContextAfter >= 0 && s.scoreExtraInputs >= 0, "a score context or tag count is negative.");
    // One bound covers both sides, so the larger context decides.
    const i32 context = std::max(s.scoreContextBefore, s.scoreContextAfter);
    require(context <= modelLimits::maxScoreContext,
            "a score context of " + text(context) + " phonemes is above " + text(modelLimits::maxScoreContext) + ".");
    // The width is computed before it is compared, so a model with excess phoneme ids or tags is
    // refused even when its context counts are small.
    const i64 width = encodedPhonemeWidth(s);
    require(width <= modelLimits::maxEncodedPhonemeWidth, "an encoded phoneme row of " + text(width) + " values is wider than the " +
                                                               text(modelLimits::maxEncodedPhonemeWidth) + " any network reads.");
}

namespace {

// What both renderers read of the model beyond their synthesis core: the
// configuration, a singer's embedding row for every singer of the table.
void checkRenderingModel(const ConversionVoiceModel& model)
{
    // The vocoder kind is checked first, so models that cannot render fail with that message
    // before any other check.
    requireRenderingVocoder(model.config);
    checkModelConfig(model.config);
    // This must come before the callers index synthesisFeatures[0].
    require(!model.synthesisFeatures.empty(), "synthesis features list no configuration.");
    const Network& frame = model.synthesisNetwork;
    if (frame.embeddingWidth > 0)
        require(i64(frame.embeddingCount) >= std::max<i64>(1, model.singerCount),
                text(model.singerCount) + " singers need embedding rows, the synthesis network has " + text(frame.embeddingCount) + ".");
}

// The output of both renderers is analysed again with the second synthesis
// configuration's filterbank, over 1024 points.
void checkOutputAnalysis(const std::vector<FeatureConfig>& synthesis)
{
    // With one configuration there is no output analysis to check.
    if (synthesis.size() < 2)
        return;
    require(synthesis[1].fftLength == modelLimits::outputFeatureFftLength, "the second synthesis analysis must use 1024 points.");
    // true: the output is measured through this filterbank, so it must design.
    checkFeatureConfig(synthesis[1], true);
}

} // namespace

void checkDeclaredTiming(const ModelConfig& config, const FeatureConfig& features, const char* what)
{
    // Hops and rates are compared exactly, so rates that differ only in the last bit still fail,
    // and hertz prints them so that the difference shows.
    require(config.hopSize == features.hopSize, "declared hop " + text(config.hopSize) + " differs from the " + what + " hop " +
                                                    text(features.hopSize) + ".");
    require(config.sampleRate == features.sampleRate, "declared sample rate " + hertz(config.sampleRate) + " differs from the " + what +
                                                          " sample rate " + hertz(features.sampleRate) + ".");
}

void checkConverterModel(const ConversionVoiceModel& model)
{
    checkRenderingModel(model);
    const ModelConfig& c = model.config;
    require(c.contextFrames >= 1 && c.contextFrames <= modelLimits::maxContextFrames, "context frames " + text(c.contextFrames) + " out of range.");
    // A lead of zero frames is allowed; the context needs at least one.
    require(c.leadFrames >= 0 && c.leadFrames <= modelLimits::maxContextFrames, "lead frames " + text(c.leadFrames) + " out of range.");

    const FeatureConfig& analysis = model.analysisFeatures;
    // The analysis filterbank is designed only when its bands are not bins, since per-bin reading
    // never uses it.
    checkFeatureConfig(analysis, !readsPerBin(analysis));
    checkFeatureRange(model.analysisRange, analysis, "analysis range");
    require(analysis.windowLength == analysis.fftLength, "the analysis transform runs over the window: window length " +
                                                             text(analysis.windowLength) + " must equal FFT length " +
                                                             text(analysis.fftLength) + ".");

    const std::vector<FeatureConfig>& synthesis = model.synthesisFeatures;
    require(synthesis[0].hopSize == analysis.hopSize, "analysis hop " + text(analysis.hopSize) + " differs from synthesis hop " +
                                                          text(synthesis[0].hopSize) + ".");
    checkDeclaredTiming(c, analysis, "analysis");
    checkDeclaredTiming(c, synthesis[0], "synthesis");
    checkOutputAnalysis(synthesis);
    if (synthesis.size() > 1) {
        // Every later block is measured with the second entry's filterbank:
        // its bands, written at the block's offset, must stay inside the
        // feedback vector.
        const i64 total = featureBandTotal(synthesis);
        // Offsets start after the first block. Example: band counts 40, 20, 20 give a total of 80:
        // block 1 ends at 40 + 20 = 60 and block 2 at 60 + 20 = 80, both inside.
        i64 offset = synthesis[0].bandCount;
        for (std::size_t i = 1; i < synthesis.size(); ++i) {
            // The width added is always the second entry's, since that filterbank measures every
            // later block; only the offset advances by each block's own count.
            require(offset + synthesis[1].bandCount <= total, "synthesis features " + text(i64(i)) + " end " +
                                                                  text(offset + synthesis[1].bandCount - total) +
                                                                  " bands beyond the feedback vector.");
            offset += synthesis[i].bandCount;
        }
    }

    // The encoder reads contextFrames analysis frames side by side. Example: 80 bands × 8 frames =
    // 640 written inputs.
    checkNetworkInput(model.encoderNetwork, "encoder network", i64(analysis.bandCount) * c.contextFrames, false);
    // The cast matches featureDim's unsigned type.
    require(u32(model.encoderNetwork.outputWidths[0]) == model.featureDim(),
            "encoder writes " + text(model.encoderNetwork.outputWidths[0]) + " features, rows hold " + text(model.featureDim()) + ".");

    // The core is checked last, after the timing and analysis checks above have passed.
    checkSynthesisCoreSetup(synthesisCoreSetupOf(model, false));
}

void checkSynthesisStreamModel(const ConversionVoiceModel& model)
{
    checkRenderingModel(model);
    const ModelConfig& c = model.config;
    require(c.framesPerStep >= 1, "frames per step " + text(c.framesPerStep) + " is below 1.");
    require(c.referenceCountA >= 0 && c.referenceCountB >= 0, "a pitch context count is negative.");
    checkDeclaredTiming(c, model.synthesisFeatures[0], "synthesis");
    checkOutputAnalysis(model.synthesisFeatures);
    checkSynthesisCoreSetup(synthesisCoreSetupOf(model, true));
}

void validateSharedAnalysisModel(const SharedAnalysisModel& model)
{
    require(pitchRangeUsable(model.pitchLowCents, model.pitchHighCents), "pitch range has no finite width above 0.");
    // true: the estimator's filterbanks are designed for every configuration.
    checkFeatureList(model.estimatorFeatures, model.estimatorRanges, "estimator features", true);
    // The estimator reads the bands of all its configurations concatenated.
    checkNetworkInput(model.estimatorNetwork, "estimator network", featureBandTotal(model.estimatorFeatures), false);
}

} // namespace kestrane
