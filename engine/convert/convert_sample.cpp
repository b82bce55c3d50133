/*
 * Runs the converter one input sample per call. Each call updates the pitch path, writes one
 * sample to each of the two outputs and passes the delayed input to the feature and level
 * analyzers. The pitch estimate comes from either the event tracker or the neural estimator and is
 * stored in a ring of PitchRecord entries indexed by sample; later samples read it back at fixed
 * delays set when the chain is built. Once every hop samples, runHop turns the analysed features
 * into encoder output, renders a synthesis frame and overlap-adds it into two output rings, which
 * are read one hop behind the newest sample.
 */
#include "convert/hop_stages.h"
#include "convert/synthesis_frame_step.h"
#include "convert/voice_converter.h"
#include "core/activations.h"
#include "core/finite_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace kestrane {
namespace {

// Bounds that keep every later product finite; far outside any use.
constexpr f32 sampleLimit = 65536.0f;
constexpr f32 centsLimit = 24000.0f;
constexpr f32 controlLimit = 1.0e4f;
// Floor in dB that replaces non-finite feature-context values and conditioning entries after each
// hop.
constexpr f32 silentDb = -140.0f;

// One estimate of the neural estimator from the newest samples of its ring.
KESTRANE_REALTIME void estimatePitch(NeuralPitchEstimator& e) noexcept
{
    markHopStage(HopStage::start);
    f32* d = e.fft.scratch.scratch;
    // offset walks through e.input, so the network input is each feature's band block placed after
    // the previous one.
    u32 offset = 0;
    for (std::size_t i = 0; i < e.features.size(); ++i) {
        const FeatureConfig& f = e.features[i];
        const u32 N = u32(f.windowLength), F = u32(f.fftLength);
        const f32* w = e.windows[i].data();
        // The window of N samples ends at the newest sample pushed: indices count - N + j are
        // wrapped by the ring mask.
        for (u32 j = 0; j < N; ++j)
            d[j] = w[j] * e.ring[(e.count - N + j) & e.ringMask];
        // Zero-pads from the window's end up to F + 2 floats, the room that the F / 2 + 1 bins
        // read by binMagnitudes occupy.
        std::memset(d + N, 0, std::size_t(F + 2 - N) * sizeof(f32));
        realFft(e.fft.setups, &e.fft.scratch, F, 0);
        binMagnitudes(d, e.magnitudes.data(), F / 2 + 1);
        f32* bands = e.input.data() + offset;
        filterbankLogEnergies(&e.banks[i], e.magnitudes.data(), bands, false);
        const FeatureRange& r = e.ranges[i];
        // Linear mapping that sends the stored minimum to -1 and the maximum to 1; values outside
        // the range stay outside -1 .. 1.
        for (i32 b = 0; b < f.bandCount; ++b)
            bands[b] = 2.0f * (bands[b] - r.minimum[std::size_t(b)]) / (r.maximum[std::size_t(b)] - r.minimum[std::size_t(b)]) - 1.0f;
        offset += u32(f.bandCount);
    }
    const Network& net = *e.network;
    stepNetwork(net, e.state, e.input.data(), nullptr, e.skip.data(), 0);
    stepNetworkOutput(net, e.state, e.skip.data(), e.output.data());
    const f32 y0 = e.output[0];
    // The first output, taken over -1 .. 1, maps linearly onto pitchLowCents .. pitchHighCents, in
    // cents from 440 Hz. With low -2400 and high 2400, y0 = 0 gives 0 cents (440 Hz) and y0 = 0.5
    // gives 1.5 * 2400 - 2400 = 1200 cents (880 Hz).
    const f32 f0 = 440.0f * std::exp2(((y0 + 1.0f) * ((e.pitchHighCents - e.pitchLowCents) * 0.5f) + e.pitchLowCents) / 1200.0f);
    // A non-finite result becomes 0 Hz, which convertSample's 0.1 Hz test then treats as unvoiced.
    e.f0 = finiteOr(f0, 0.0f);
    // A network with a single output has no voicing score, so every estimate counts as voiced.
    e.voicing = net.outputWidths[0] <= 1 ? 1.0f : fastSigmoid(e.output[1]);
    // Restarts the countdown. convertSample decrements it once per sample, so the next estimate
    // comes hop samples later.
    e.countdown = e.hop;
    markHopStage(HopStage::estimator);
}

// The A-weighted level of the newest 1024 samples, -1 .. 1.
KESTRANE_REALTIME f32 measureLevel(LevelAnalyzer& l) noexcept
{
    f32* d = l.fft.scratch.scratch;
    for (u32 i = 0; i < levelFftLength; ++i)
        d[i] = l.window[i] * l.inputRing[(l.inputCount - levelFftLength + i) & l.inputMask];
    realFft(l.fft.setups, &l.fft.scratch, levelFftLength, 0);
    f32 power = 0.0f;
    // Sums the A-weighted one-sided power spectrum. Interior bins are doubled for their
    // negative-frequency twins; the DC and Nyquist bins are not.
    for (u32 k = 0; k <= levelFftLength / 2; ++k) {
        const f32 c = (k == 0 || k == levelFftLength / 2) ? 1.0f : 2.0f;
        power += c * l.gains[k] * (d[2 * k] * d[2 * k] + d[2 * k + 1] * d[2 * k + 1]);
    }
    const f32 P = power * (1.0f / f32(levelFftLength));
    // The negated test also catches NaN, so silence or invalid input reports the floor of -1.
    if (!(P >= FLT_MIN))
        return -1.0f; // -11.84 before the clamp
    // Maps 0 .. 60 dB of the offset level onto -1 .. 1. For example, P = 0.001 gives -30 + 54 = 24
    // dB, and 2 * 24 / 60 - 1 = -0.2.
    const f32 dB = 10.0f * std::log10(P) - 6.0f + 60.0f;
    return std::clamp(2.0f * dB / 60.0f - 1.0f, -1.0f, 1.0f);
}

// The analysis of the converted signal behind the newest output: completes
// the feedback blocks of the second and further synthesis feature entries.
KESTRANE_REALTIME void analyseOutput(ConverterState* s, u32 n) noexcept
{
    OutputFeatureAnalysis& o = s->outputFeatures;
    f32* d = o.fft.scratch.scratch;
    // The window starts lookBack samples before n and runs for the FFT length, wrapped by the ring
    // mask; the two output rings are summed.
    const u32 u = n - o.lookBack;
    for (u32 m = 0; m < outputFeatureFftLength; ++m) {
        const u32 k = (u + m) & (outputRingSize - 1u);
        d[m] = ((s->outRing1[k] + s->outRing2[k]) * o.window[m]) / o.windowScale;
    }
    realFft(o.fft.setups, &o.fft.scratch, outputFeatureFftLength, 0);
    binMagnitudes(d, o.magnitudes.data(), outputFeatureFftLength / 2 + 1);
    // The offset skips the first synthesis entry's bands, which keep the values the synthesis core
    // wrote. Each later entry receives energies from the single filterbank designed for the second
    // entry.
    std::size_t offset = std::size_t(s->synthesisFeatures[0].bandCount);
    for (std::size_t i = 1; i < s->synthesisFeatures.size(); ++i) {
        filterbankLogEnergies(&o.bank, o.magnitudes.data(), s->conditioning.data() + offset, false);
        offset += std::size_t(s->synthesisFeatures[i].bandCount);
    }
}

// Steps 7 - 18 of a hop: analysis, encoder, synthesis frame and overlap-add.
KESTRANE_REALTIME void runHop(ConverterState* s, u32 n, u32 singer, u8 followInputLevel, f32 expression, f32 formantWarp,
                              f32 minCents, f32 maxCents) noexcept
{
    const u32 H = s->hop;
    const u32 Dp = s->alignedDelay;

    markHopStage(HopStage::start);
    analyseHop(&s->featureAnalyzer);
    const RingBuffer& frames = s->featureAnalyzer.frames;
    const i32 R = s->contextFrames, bands = s->bandCount;
    // Copies the R newest analysis frames into featureContext in reversed order, frame i to row R
    // - 1 - i, and replaces any non-finite band value with silentDb.
    for (i32 i = 0; i < R; ++i) {
        const f32* frame = frames.frame(u32(i));
        f32* row = s->featureContext.data() + std::size_t(R - 1 - i) * std::size_t(bands);
        for (i32 b = 0; b < bands; ++b)
            row[b] = finiteOr(frame[b], silentDb);
    }
    markHopStage(HopStage::featureAnalysis);

    LevelAnalyzer& l = s->levelAnalyzer;
    // The level is measured on the current input and then delayed by lag and by levelDelay. Both
    // are pushed once per hop, so their lengths count hops.
    const f32 level = s->levelDelay.push(l.lag.push(measureLevel(l)));
    // When followInputLevel is 1, the delayed level is added to expression; any other value leaves
    // expression as given.
    const f32 e = expression + (followInputLevel == 1 ? level : 0.0f);
    markHopStage(HopStage::level);

    // The pitch record alignedDelay samples back, the same sample the frame step receives as its
    // index.
    const PitchRecord r = s->pitchRing[(n - Dp) & (pitchRingSize - 1u)];
    // Converts the target to cents from 440 Hz using the natural log divided by ln 2: 880 Hz gives
    // 1200 and 220 Hz gives -1200. Targets below 0.1 Hz also give -1200.
    const f32 cents = f64(r.target) >= f64(0.1f) ? 1200.0f * std::log(r.target / 440.0f) / 0.6931472f : -1200.0f;
    // The info ring holds synthesisDelay + 1 hops, and lastInfo is what convertSample reports
    // until the next hop.
    s->lastInfo = s->infoRing.push(ConverterSampleInfo{r.f0, r.target, level, e});

    runEncoder(s);
    markHopStage(HopStage::encoder);

    synthesisFrameStep(&s->core, s->conditioning.data(), s->features.data(), s->conditioningOut.data(), nullptr, singer,
                       s->harmonicWidth, i32(n - Dp), &s->harmonics, s->frameA.data(), s->frameB.data(), true, true, nullptr,
                       nullptr, nullptr, true, cents, e, 0.5f, formantWarp, minCents, maxCents);
    // Non-finite results are cleared before anything reads them: conditioning entries fall to
    // silentDb and frame samples to 0.
    clearNonFinite(s->conditioningOut.data(), s->conditioningOut.size(), silentDb);
    clearNonFinite(s->frameA.data(), s->frameA.size(), 0.0f);
    clearNonFinite(s->frameB.data(), s->frameB.size(), 0.0f);
    // conditioningOut becomes the next hop's conditioning input. analyseOutput, which runs
    // afterwards, overwrites the bands after the first synthesis entry.
    std::copy(s->conditioningOut.begin(), s->conditioningOut.end(), s->conditioning.begin());

    const u32 t = s->frameCounter;
    // Overlap-adds frameA and frameB at sample n - H with frameWindow into both output rings; t
    // numbers the frames.
    overlapAddFrame(&s->overlapA, &s->overlapB, &s->overlapW, t, H, s->frameWindow.data(), u32(s->frameA.size()), s->frameA.data(),
                    s->frameB.data(), s->outRing1.data(), s->outRing2.data(), outputRingSize - 1u, n - H);
    markHopStage(HopStage::overlapAdd);

    // outputFeatures is set up only when the model has more than one synthesis entry, so the
    // analysis is skipped otherwise.
    if (s->synthesisFeatures.size() > 1)
        analyseOutput(s, n);
    markHopStage(HopStage::outputAnalysis);
    s->frameCounter = t + 1u;
}

} // namespace

// Normalises featureContext into the encoder input and steps the encoder once. buildConverterChain
// also calls this to prime the encoder before any sample arrives.
void runEncoder(ConverterState* s) noexcept
{
    const i32 R = s->contextFrames, bands = s->bandCount;
    f32* x = s->encoderInput.data();
    // Transposes while it normalises. featureContext is frame-major (row j holds all bands), while
    // the encoder input is band-major at x[b * R + j]. With R = 3, band 2 of frame 1 lands at
    // x[7].
    for (i32 b = 0; b < bands; ++b) {
        const f32 lo = s->rangeMinimum[std::size_t(b)], span = s->rangeMaximum[std::size_t(b)] - lo;
        for (i32 j = 0; j < R; ++j)
            x[b * R + j] = 2.0f * (s->featureContext[std::size_t(j) * std::size_t(bands) + std::size_t(b)] - lo) / span - 1.0f;
    }
    const Network& net = *s->encoder;
    stepNetwork(net, s->encoderState, x, nullptr, s->encoderSkip.data(), 0);
    // With an empty feature vector the encoder is still stepped, but no output is read.
    if (!s->features.empty())
        stepNetworkOutput(net, s->encoderState, s->encoderSkip.data(), s->features.data());
}

HopStageProbe hopStageProbe = nullptr;

ConverterState* converterStateOf(::VoiceConverter* converter) noexcept
{
    // The exported handle is the kestrane::VoiceConverter itself, cast back; the pointer returned
    // is the address of its state member.
    return &reinterpret_cast<kestrane::VoiceConverter*>(converter)->state;
}

void convertSample(ConverterState* s, int32_t singerIndex, uint8_t relativePitch, int32_t pitchSourceMode, uint8_t followInputLevel,
                   ConverterSampleInfo* info, float input, float pitchCents, float voicingThreshold, float estimatorGain,
                   float expression, float formantWarp, float minCents, float maxCents, float* out1, float* out2) noexcept
{
    // Every sample and control passes through finiteWithin with its own bound before use;
    // formantWarp has the tightest bound, 1.
    input = finiteWithin(input, sampleLimit);
    pitchCents = finiteWithin(pitchCents, centsLimit);
    minCents = finiteWithin(minCents, centsLimit);
    maxCents = finiteWithin(maxCents, centsLimit);
    expression = finiteWithin(expression, controlLimit);
    formantWarp = finiteWithin(formantWarp, 1.0f);
    estimatorGain = finiteWithin(estimatorGain, controlLimit);
    voicingThreshold = finiteWithin(voicingThreshold, controlLimit);

    // All ring indices below are n minus a fixed delay, masked, so u32 wrap-around in the first
    // samples lands on the rings' initial entries.
    const u32 n = s->sampleCounter;
    const u32 H = s->hop;
    const u32 E2 = s->pitchAnalysisDelay;
    constexpr u32 pitchMask = pitchRingSize - 1u;

    // 1. f0 estimate.
    f64 estimate = 0.0;
    bool newEstimate = false;
    // A tracker exists only when the chain was built without an analysis model; otherwise the
    // neural estimator runs.
    if (s->eventTracker) {
        const PitchTrackerOutput tracked = stepPitchEventTracker(*s->eventTracker, input, estimatorGain);
        estimate = tracked.f0;
        // For the tracker, a non-negative pitchSourceMode multiplies the f0: 0 silences it, 1
        // passes it, and a negative mode leaves it as tracked.
        if (pitchSourceMode >= 0)
            estimate *= f64(pitchSourceMode);
        newEstimate = tracked.newEstimate;
    } else {
        NeuralPitchEstimator& e = s->pitchEstimator;
        // The estimate runs before the current sample is pushed, so it covers samples up to the
        // previous one. countdown starts at 0, so the first call estimates at once.
        if (e.countdown == 0) {
            estimatePitch(e);
            newEstimate = true;
        }
        e.countdown -= 1u;
        e.ring[e.count & e.ringMask] = finiteWithin(input * estimatorGain, sampleLimit);
        e.count += 1u;
        // Mode 0 gives no pitch, 1 gives the raw estimate, and any other value gives the estimate
        // only when its voicing exceeds voicingThreshold.
        if (pitchSourceMode == 0)
            estimate = 0.0;
        else if (pitchSourceMode == 1)
            estimate = e.f0;
        else
            estimate = voicingThreshold < e.voicing ? e.f0 : 0.0f;
    }

    // 2. The pitch record of the sample the estimate describes.
    const u32 p = n - E2;
    // p = n - E2 is the sample the estimate describes, where E2 is the estimator's own delay.
    PitchRecord& record = s->pitchRing[p & pitchMask];
    // Estimates above 0.1 Hz count as voiced. held keeps the last voiced f0 through unvoiced
    // stretches and starts at 220 Hz.
    if (estimate > f64(0.1f)) {
        record.f0 = record.held = f32(estimate);
        s->lastVoicedF0 = f32(estimate);
    } else {
        record.f0 = f32(estimate);
        record.held = s->lastVoicedF0;
    }

    // 3. A new estimate bends the held f0 of the hop before it into a line.
    const u32 G = s->gapFillLength;
    // The G records before p are rewritten as a straight line from the held value at p - G toward
    // the new one. With G = 4, a = 200 and b = 240 they become 200, 210, 220, 230. Records whose
    // f0 was below 1e-6 keep an f0 of 0, but their held value still bends.
    if (newEstimate && G > 0) {
        const f32 a = s->pitchRing[(p - G) & pitchMask].held, b = record.held;
        for (u32 i = 0; i < G; ++i) {
            PitchRecord& r = s->pitchRing[(p - G + i) & pitchMask];
            const f32 v = (f32(i) / f32(G)) * (b - a) + a;
            r.f0 = r.f0 >= 1e-6f ? v : 0.0f;
            r.held = v;
        }
    }

    // 4-5. Target f0 and the harmonic row of the sample it belongs to.
    const u32 q = n - s->alignedDelay + s->pitchPathDelay;
    // q lies pitchPathDelay samples after the record that runHop reads at n - alignedDelay.
    PitchRecord& targetRecord = s->pitchRing[q & pitchMask];
    // With relativePitch 1, pitchCents shifts the held input f0; otherwise it counts from 440 Hz.
    // A held 200 Hz and 1200 cents give 400 Hz; absolute mode with -1200 gives 220 Hz.
    const f32 base = relativePitch == 1 ? targetRecord.held : 440.0f;
    const f32 target = base * std::exp2(pitchCents / 1200.0f);
    targetRecord.target = target;
    // The target passed to the harmonic history is capped at half the sample rate.
    advanceFrameHistory(&s->harmonics, std::min(f64(target), 0.5 * f64(s->sampleRate)));

    // 6-18. Once per hop.
    if (s->hopPhase == 0)
        runHop(s, n, u32(singerIndex), followInputLevel, expression, formantWarp, minCents, maxCents);
    // hopPhase cycles through 0 .. H - 1, so runHop fires on the first call and on every H-th call
    // after it.
    s->hopPhase = s->hopPhase + 1u == H ? 0u : s->hopPhase + 1u;

    // 19. The outputs, one hop behind the newest overlap-added sample.
    const u32 k = (n - H) & (outputRingSize - 1u);
    // Either output pointer may be null to skip that output.
    if (out1 != nullptr)
        *out1 = s->outRing1[k];
    if (out2 != nullptr)
        *out2 = s->outRing2[k];
    s->sampleCounter = n + 1u;

    // 20-21. The analyses' input, delayed to meet the pitch path.
    const f32 y = s->equalisingDelay.delay != 0 ? s->equalisingDelay.push(input) : input;
    // The feature and level analyzers take the input through equalisingDelay. It is nonzero only
    // when the pitch path is longer than the feature path plus the encoder.
    pushAnalyzerSample(&s->featureAnalyzer, y);
    LevelAnalyzer& l = s->levelAnalyzer;
    // measureLevel reads this ring during runHop. inputCount grows without bound and is masked on
    // each access.
    l.inputRing[l.inputCount & l.inputMask] = y;
    l.inputCount += 1u;

    // info receives the record pushed out of the info ring at the last hop, not a record for this
    // sample.
    if (info != nullptr)
        *info = s->lastInfo;
}

} // namespace kestrane
