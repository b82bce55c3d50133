/*
 * Builds a ConverterState from a voice model, sizing buffers, analyzers and network states before
 * the first sample. It also works out the delays that line up the pitch path with the feature
 * path. A neural estimator takes the pitch path when a shared analysis model is given, and an
 * event tracker takes it otherwise. Its delay, the feature path's delay and the encoder's delay
 * together set alignedDelay, the equalising delay and the reported latency. Order matters: context
 * and conditioning are filled before the encoder and synthesis core are primed on them, and the
 * harmonic history's counter is set before the core's priming steps.
 */
#include "convert/voice_converter.h"

#include "convert/model_validation.h"
#include "convert/synthesis_frame_step.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace kestrane {
namespace {

constexpr f64 twoPi = 6.283185307179586;

// The least power of two not below x (1 for 0 and 1); x below 2^31.
u32 powerOfTwoNotBelow(u32 x) noexcept { return x <= 1u ? 1u : powerOfTwoAbove(x - 1u); }

// Each failed check throws std::runtime_error with a message prefixed by "Converter: ".
void require(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error("Converter: " + what);
}

// The standard A-weighting at the one-third-octave centres, in dB.
struct WeightPoint {
    f32 hz;
    f32 db;
};
constexpr WeightPoint aWeightingPoints[] = {
    {10.0f, -70.4f},  {12.5f, -63.4f},  {16.0f, -56.7f},  {20.0f, -50.5f},  {25.0f, -44.7f},  {31.5f, -39.4f},
    {40.0f, -34.6f},  {50.0f, -30.2f},  {63.0f, -26.2f},  {80.0f, -22.5f},  {100.0f, -19.1f}, {125.0f, -16.1f},
    {160.0f, -13.4f}, {200.0f, -10.9f}, {250.0f, -8.6f},  {315.0f, -6.6f},  {400.0f, -4.8f},  {500.0f, -3.2f},
    {630.0f, -1.9f},  {800.0f, -0.8f},  {1000.0f, 0.0f},  {1250.0f, 0.6f},  {1600.0f, 1.0f},  {2000.0f, 1.2f},
    {2500.0f, 1.3f},  {3150.0f, 1.2f},  {4000.0f, 1.0f},  {5000.0f, 0.5f},  {6300.0f, -0.1f}, {8000.0f, -1.1f},
    {10000.0f, -2.5f}, {12500.0f, -4.3f}, {16000.0f, -6.6f}, {20000.0f, -9.3f},
};

// Holds the A-weighting in dB at 513 frequencies spaced 31.25 Hz apart, from 0 to 16000 Hz.
// aWeightingTable builds it once.
struct AWeighting {
    f32 table[513];
    AWeighting() noexcept
    {
        // Entry 0 is set directly; the loop starts at 31.25 Hz.
        table[0] = -73.7f;
        // Each entry interpolates linearly between the two points around i * 31.25 Hz. For i = 32
        // (1000 Hz), the search stops at the 1000 Hz point, frac is 1 and the entry is 0 dB.
        for (u32 i = 1; i <= 512; ++i) {
            const f64 hz = f64(i) * 31.25;
            std::size_t p = 1;
            while (p + 1 < std::size(aWeightingPoints) && f64(aWeightingPoints[p].hz) < hz)
                ++p;
            const WeightPoint lo = aWeightingPoints[p - 1], hi = aWeightingPoints[p];
            const f64 frac = (hz - f64(lo.hz)) / (f64(hi.hz) - f64(lo.hz));
            table[i] = f32(f64(lo.db) + (f64(hi.db) - f64(lo.db)) * frac);
        }
    }
};

// With K < 0 this builds a periodic Hann of N samples. Otherwise a half-cosine rises over N - K
// samples and falls over the last K, so the peak of 1 sits K samples before the end. N = 8, K = 2
// gives six rising values, then 1 and 0.5.
std::vector<f32> splitWindow(i32 N, i32 K)
{
    std::vector<f32> w(std::size_t(N), 0.0f);
    if (K < 0) {
        for (i32 n = 0; n < N; ++n)
            w[std::size_t(n)] = 0.5f - 0.5f * std::cos(f32(twoPi) * f32(n) / f32(N));
        return w;
    }
    const i32 rise = N - K;
    for (i32 n = 0; n < rise; ++n)
        w[std::size_t(n)] = 0.5f - 0.5f * std::cos(f32(twoPi / 2) * f32(n) / f32(rise));
    for (i32 j = 0; j < K; ++j)
        w[std::size_t(rise + j)] = 0.5f + 0.5f * std::cos(f32(twoPi / 2) * f32(j) / f32(K));
    return w;
}

// Sums the shape's cosine terms with alternating signs, a0 - a1 cos(2 pi n / N) + a2 cos(4 pi n /
// N) - ..., over termCount terms.
std::vector<f32> tableWindow(i32 N, i32 shape)
{
    const WindowShape& row = windowShapeTable[shape];
    std::vector<f32> w(std::size_t(N), 0.0f);
    for (i32 n = 0; n < N; ++n) {
        f32 v = row.a[0];
        for (i32 k = 1; k < row.termCount; ++k) {
            const f32 term = row.a[k] * std::cos(f32(k) * f32(twoPi) * f32(n) / f32(N));
            v = (k & 1) ? v - term : v + term;
        }
        w[std::size_t(n)] = v;
    }
    return w;
}

// 2 (x - minimum) / (maximum - minimum) - 1 for each band.
void copyRange(const FeatureRange& range, i32 bands, std::vector<f32>* minimum, std::vector<f32>* maximum)
{
    minimum->assign(range.minimum.begin(), range.minimum.begin() + bands);
    maximum->assign(range.maximum.begin(), range.maximum.begin() + bands);
}

// Sets up the neural estimator from the shared analysis model: one window and filterbank per
// estimator feature, buffers sized for the largest FFT and window, and the delay at which its
// estimates enter the pitch ring.
void buildNeuralEstimator(ConverterState* s, const ConversionVoiceModel& model, const SharedAnalysisModel& analysis,
                          ModelArena* arena)
{
    NeuralPitchEstimator& e = s->pitchEstimator;
    const Network& net = analysis.estimatorNetwork;
    e.network = &net;
    e.pitchLowCents = analysis.pitchLowCents;
    e.pitchHighCents = analysis.pitchHighCents;
    e.features = analysis.estimatorFeatures;
    e.ranges = analysis.estimatorRanges;
    require(!e.features.empty(), "the analysis model lists no estimator features.");
    initNetworkState(&net, &e.state, arena);

    i32 largestFft = 0, largestWindow = 0;
    u32 centre = 0;
    e.banks.resize(e.features.size());
    for (std::size_t i = 0; i < e.features.size(); ++i) {
        const FeatureConfig& f = e.features[i];
        e.windows.push_back(makeAnalysisWindow(f.windowLength, f.windowSplit, f.windowShape, true));
        designFilterbankEdges(&e.banks[i], &f);
        largestFft = std::max(largestFft, f.fftLength);
        largestWindow = std::max(largestWindow, f.windowLength);
        // The window's peak lies this many samples before the newest sample.
        centre = std::max(centre, u32(f.windowSplit >= 0 ? f.windowSplit : f.windowLength / 2));
    }
    shareFftSetups(&e.fft, model.fft.setups);
    for (const FeatureConfig& f : e.features)
        requireFftLength(e.fft, f.fftLength);
    // One magnitude buffer serves all features, so it is sized for the largest FFT.
    e.magnitudes.assign(std::size_t(largestFft / 2 + 1), 0.0f);
    e.input.assign(net.inputWidthTotal, 0.0f);
    e.skip.assign(net.skipWidth, 0.0f);
    e.output.assign(std::size_t(net.outputWidths[0]), 0.0f);
    // All features are estimated together, so the first feature's hop sets the estimate rate.
    e.hop = u32(e.features[0].hopSize);
    // A countdown of 0 makes the first convertSample call estimate at once.
    e.countdown = 0;
    e.count = 0;
    e.f0 = 0.0f;
    e.voicing = 0.0f;
    // The ring holds at least largestWindow + 1 samples and is a power of two, so indices wrap
    // with the mask.
    e.ring.assign(powerOfTwoAbove(u32(largestWindow) + 1u), 0.0f);
    e.ringMask = u32(e.ring.size()) - 1u;
    // The model format fixes how a trained estimator aligns: it answers for
    // the middle of the frames its network spans, half the window's peak
    // distance before the newest sample.
    const u64 delay = u64(networkSpan(net) / 2) * e.hop + centre / 2u;
    require(delay < pitchRingSize, "the estimator's delay of " + std::to_string(delay) + " samples is too long.");
    e.delay = u32(delay);
}

// Sets up the A-weighted level meter: an input ring, a unit-energy Hann window and per-bin gains
// read from the A-weighting table.
void buildLevelAnalyzer(ConverterState* s, const ConversionVoiceModel& model)
{
    LevelAnalyzer& l = s->levelAnalyzer;
    const FeatureConfig& a = model.analysisFeatures;
    l.sampleRate = a.sampleRate;
    l.hop = u32(a.hopSize);
    shareFftSetups(&l.fft, model.fft.setups);
    requireFftLength(l.fft, levelFftLength);
    // The ring holds at least a hop plus a full FFT window, rounded up to a power of two for
    // masking.
    l.inputRing.assign(powerOfTwoNotBelow(l.hop + levelFftLength), 0.0f);
    l.inputMask = u32(l.inputRing.size()) - 1u;
    l.inputCount = 0;
    l.window.resize(levelFftLength);
    f32 energy = 0.0f;
    for (u32 i = 0; i < levelFftLength; ++i) {
        l.window[i] = 0.5f - 0.5f * std::cos(f32(twoPi) * f32(i) * (1.0f / f32(levelFftLength)));
        energy += l.window[i] * l.window[i];
    }
    const f32 norm = std::sqrt(energy);
    // Dividing by the root of the summed squares gives the window an energy of 1.
    for (f32& w : l.window)
        w /= norm;

    // Kept as the model format has it: the exponent is 1.6 times the weighting in dB.
    const f32* T = aWeightingTable();
    l.gains.resize(levelFftLength / 2 + 1);
    for (u32 k = 0; k <= levelFftLength / 2; ++k) {
        // x is the bin's frequency in units of the table's 31.25 Hz spacing, which reduces to k *
        // sampleRate / 32000. At 48000 Hz, bin 10 gives x = 15.
        const f32 x = f32(k) * a.sampleRate * (1.0f / f32(levelFftLength)) * f32(levelFftLength) / 32000.0f;
        const f32 whole = std::trunc(x);
        // i0 and i1 stay within 0 .. 512, so bins above 16000 Hz reuse the last entry: x = 600
        // gives i0 = i1 = 512.
        const i32 i0 = i32(std::clamp(whole, 0.0f, 512.0f));
        const i32 i1 = i32(std::min(whole, 511.0f)) + 1;
        const f32 frac = x - whole;
        const f32 A = T[i0] + (T[i1] - T[i0]) * frac;
        l.gains[k] = std::pow(10.0f, A * 16.0f / 10.0f);
    }
    // lag holds leadFrames + contextFrames - 1 entries, the same frame count that featurePath
    // uses.
    l.lag.init(u32(model.config.leadFrames + model.config.contextFrames - 1), 0.0f);
}

} // namespace

// Builds the table on the first call through a function-local static and returns the same entries
// afterwards.
const f32* aWeightingTable() noexcept
{
    static const AWeighting weighting;
    return weighting.table;
}

// Validates N and K, then picks the table shape when shapeRule is set and the window is symmetric
// (K < 0 or K = N / 2), or the split window otherwise. It then scales the window so its values sum
// to 2.
std::vector<f32> makeAnalysisWindow(i32 N, i32 K, i32 windowShape, bool shapeRule)
{
    require(N > 0, "window length " + std::to_string(N) + " is not positive.");
    require(K <= N, "window split " + std::to_string(K) + " exceeds the window length " + std::to_string(N) + ".");
    const bool fromTable = shapeRule && (K < 0 || K == N / 2);
    if (fromTable)
        require(windowShape >= 0 && windowShape < windowShapeCount, "window shape " + std::to_string(windowShape) + " is unknown.");
    std::vector<f32> w = fromTable ? tableWindow(N, windowShape) : splitWindow(N, K);
    f32 sum = 0.0f;
    for (f32 v : w)
        sum += v;
    const f32 s = sum * 0.5f;
    // Fails when the sum is zero, negative or non-finite, because every value is divided by it.
    require(s > 0.0f && std::isfinite(s), "the analysis window sums to nothing.");
    for (f32& v : w)
        v /= s;
    return w;
}

void buildConverterChain(ConverterState* s, const ConversionVoiceModel& model, f32 pitchFloor, f32 pitchCeiling,
                         const SharedAnalysisModel* analysisModel, ModelArena* arena)
{
    const ModelConfig& config = model.config;
    const FeatureConfig& analysis = model.analysisFeatures;
    const std::vector<FeatureConfig>& synthesis = model.synthesisFeatures;
    require(!synthesis.empty(), "the model lists no synthesis features.");
    const i32 N = analysis.windowLength;
    const u32 H = u32(analysis.hopSize);
    // The overlap-add below runs on the analysis hop; the frames the core
    // renders come every synthesis hop.
    require(synthesis[0].hopSize == analysis.hopSize, "the synthesis hop differs from the analysis hop.");
    const i32 L = config.leadFrames, R = config.contextFrames;
    s->sampleRate = analysis.sampleRate;
    s->hop = H;
    s->hopPhase = 0;
    s->harmonicWidth = config.harmonicWidth;

    // 1-3: feature analyzer.
    initSpectralAnalyzer(&s->featureAnalyzer, analysis, makeAnalysisWindow(N, analysis.windowSplit, analysis.windowShape, false),
                         L, R, model.fft.setups, arena);
    // 4-6: level analyzer.
    buildLevelAnalyzer(s, model);
    // 7: pitch ring.
    s->pitchRing.assign(pitchRingSize, PitchRecord{220.0f, 220.0f, 0.0f});
    // 8: context and features.
    s->bandCount = analysis.bandCount;
    s->contextFrames = R;
    // The context starts at the floor level, the silence the encoder is primed on below.
    s->featureContext.assign(std::size_t(R) * std::size_t(analysis.bandCount), analysis.floorDb);
    s->features.assign(model.featureDim(), 0.0f);
    // 9: encoder.
    const Network& encoder = model.encoderNetwork;
    s->encoder = &encoder;
    initNetworkState(&encoder, &s->encoderState, arena);
    copyRange(model.analysisRange, analysis.bandCount, &s->rangeMinimum, &s->rangeMaximum);
    s->encoderInput.assign(encoder.inputWidthTotal, 0.0f);
    s->encoderSkip.assign(encoder.skipWidth, 0.0f);

    // 10: synthesis core.
    initSynthesisCore(&s->core, synthesisCoreSetupOf(model, false), arena, model.fft);
    const Network& frameNet = model.synthesisNetwork;
    // singerLimit is at least 1, even for a network without embeddings.
    s->singerLimit = std::max<u32>(1u, frameNet.embeddingCount);
    const u32 contextDelay = model.hasSecondSynthesisNetwork ? model.secondSynthesisNetwork.delay() : 0u;
    s->synthesisDelay = frameNet.delay() + contextDelay;

    // 11: pitch path.
    if (analysisModel != nullptr) {
        buildNeuralEstimator(s, model, *analysisModel, arena);
        s->pitchAnalysisDelay = s->pitchEstimator.delay;
        s->gapFillLength = s->pitchEstimator.hop;
    } else {
        // The event tracker takes the pitch path, and the gap-fill ramp spans 1 ms of samples: 48
        // at 48000 Hz.
        s->eventTracker.reset(createPitchEventTracker(analysis.sampleRate, pitchFloor, pitchCeiling, i32(encoder.delay())));
        s->pitchAnalysisDelay = pitchEventTrackerDelay(*s->eventTracker);
        s->gapFillLength = u32(std::trunc(0.001 * f64(analysis.sampleRate)));
    }

    // 12: harmonic history. E1 reaches the newest row a frame reads: half
    // the largest synthesis window, and at least half the vocoder's frame.
    const u32 frameLength = powerOfTwoNotBelow(2 * H);
    u32 largestWindow = 0;
    for (const FeatureConfig& f : synthesis)
        if (f.taps.empty())
            largestWindow = std::max(largestWindow, u32(f.windowLength));
    // Entries with taps are left out of largestWindow. H = 256, a 2048-sample window and
    // frameLength 512 give E1 = max(256, 1024, 256) = 1024.
    s->pitchPathDelay = std::max({H, largestWindow / 2, frameLength / 2});
    const u32 E1 = s->pitchPathDelay;
    // From the oldest row a frame reads (context delay and half a frame
    // behind the frame's sample) to the newest row written.
    const u64 history = std::max<u64>(u64(N / 2) + std::max<u32>(u32(N / 2), E1) + 1, u64(frameLength / 2) + E1 + 1) +
                        u64(contextDelay) * H;
    require(history < (1u << 24), "the harmonic history is too long.");
    initFrameHistory(&s->harmonics, u32(config.harmonicWidth), u32(history), arena, analysis.sampleRate);

    // 13: feedback.
    const std::size_t feedbackWidth = std::size_t(featureBandTotal(synthesis));
    // The feedback holds every synthesis entry's bands back to back, all starting at the first
    // entry's floor.
    s->conditioning.assign(feedbackWidth, synthesis[0].floorDb);
    s->conditioningOut.assign(feedbackWidth, synthesis[0].floorDb);

    // 14: prime the encoder on the silent context.
    for (u32 i = 0, n = networkSpan(encoder); i < n; ++i)
        runEncoder(s);

    // 16: output framing.
    s->frameA.assign(frameLength, 0.0f);
    s->frameB.assign(frameLength, 0.0f);
    // frameWindow is a periodic Hann over two hops, the length passed to the overlap-add filter
    // states.
    s->frameWindow.resize(2 * H);
    for (u32 i = 0; i < 2 * H; ++i)
        s->frameWindow[i] = 0.5f - 0.5f * std::cos(f32(twoPi) * f32(i) / f32(2 * H));
    initFilterState(&s->overlapA, 2 * H);
    initFilterState(&s->overlapB, 2 * H);
    initFilterState(&s->overlapW, 2 * H);

    // 17: delays.
    const u64 featurePath = u64(L + R - 1) * H + u64(N / 2);
    const u64 encoderDelay = u64(encoder.delay()) * H;
    const u64 pitchPath = u64(E1) + s->pitchAnalysisDelay;
    // The longer of the pitch path and the feature-plus-encoder path sets alignedDelay. A shorter
    // feature path is lengthened by equalisingDelay.
    const u64 aligned = std::max(pitchPath, featurePath + encoderDelay);
    // The pitch ring must also hold the gap-fill ramp and one hop beyond the aligned delay.
    require(aligned + s->gapFillLength + H < pitchRingSize,
            "the pitch and feature paths need " + std::to_string(aligned) + " samples of alignment.");
    s->featurePathDelay = u32(featurePath);
    s->encoderDelay = u32(encoderDelay);
    s->alignedDelay = u32(aligned);
    // Latency adds one hop per frame of synthesis-network delay, plus one hop for the overlap-add.
    const u64 latency = aligned + (u64(s->synthesisDelay) + 1) * H;
    require(latency + H < (1u << 30), "the latency is out of range.");
    s->latency = u32(latency);

    // The rows of sample s sit at slot s: the history is written Dp - E1
    // samples behind the input.
    s->harmonics.rows.counter = E1 - s->alignedDelay;

    // 15: prime the synthesis core on silence, with a singer the model has.
    const u32 primingSinger = std::min(1u, s->singerLimit - 1u);
    // Steps the core networkSpan times on floor-level conditioning with no frame output.
    for (u32 i = 0, n = networkSpan(frameNet); i < n; ++i)
        synthesisFrameStep(&s->core, s->conditioning.data(), s->features.data(), s->conditioningOut.data(), nullptr, primingSinger,
                           config.harmonicWidth, 0, &s->harmonics, nullptr, nullptr, false, true, nullptr, nullptr, nullptr, true,
                           -1200.0f, 0.0f, 0.0f, 0.0f, -4800.0f, 3600.0f);

    // 18: level alignment.
    s->levelDelay.init(std::max(s->pitchAnalysisDelay / H, encoder.delay()), -1.0f);
    // 19: info alignment: the synthesis networks plus the overlap-add hop.
    s->infoRing.init(s->synthesisDelay + 1, ConverterSampleInfo{220.0f, 220.0f, -1.0f, -1.0f});
    // Until the first hop reaches the info ring, info reports 220 Hz and levels of -1, the same
    // values the ring is filled with.
    s->lastInfo = ConverterSampleInfo{220.0f, 220.0f, -1.0f, -1.0f};
    // Held pitch before the first voiced estimate is 220 Hz.
    s->lastVoicedF0 = 220.0f;
    s->sampleCounter = 0;
    s->frameCounter = 0;

    // 20: output rings and the analysis of the converted signal.
    s->synthesisFeatures = synthesis;
    s->outRing1.assign(outputRingSize, 0.0f);
    s->outRing2.assign(outputRingSize, 0.0f);
    // Output analysis is set up only for two or more synthesis entries, matching the test in
    // runHop.
    if (synthesis.size() > 1) {
        OutputFeatureAnalysis& o = s->outputFeatures;
        initFftContext(&o.fft, outputFeatureFftLength, outputFeatureFftLength);
        require(synthesis[1].fftLength == i32(outputFeatureFftLength), "the second synthesis features need a 1024-point analysis.");
        designFilterbankEdges(&o.bank, &synthesis[1]);
        o.window.resize(outputFeatureFftLength);
        f32 sum = 0.0f;
        for (u32 m = 0; m < outputFeatureFftLength; ++m) {
            o.window[m] = 0.5f - 0.5f * std::cos(f32(twoPi) * f32(m) / f32(outputFeatureFftLength));
            sum += o.window[m];
        }
        // analyseOutput divides each windowed sample by windowScale, half the window's sum.
        o.windowScale = sum * 0.5f;
        o.magnitudes.assign(outputFeatureFftLength / 2 + 1, 0.0f);
        // The window ends 4 hops back, or earlier when that is not yet written.
        o.lookBack = std::max(4 * H, outputFeatureFftLength / 2) + outputFeatureFftLength / 2;
    }

    // 21: equalising delay of the feature path's input.
    s->equalisingDelay.init(pitchPath > featurePath + encoderDelay ? u32(pitchPath - featurePath - encoderDelay) : 0u, 0.0f);
}

// Returns the latency in samples, fixed at build time.
u32 converterLatency(const ConverterState& state) noexcept { return state.latency; }

} // namespace kestrane
