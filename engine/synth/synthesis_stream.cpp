/*
 * Runs a streaming synthesiser on a conversion voice model. It produces one hop of H output
 * samples for each caller frame, and each hop renders the frame kept from the previous call.
 * createSynthesisStream checks the model and sizes the look-ahead, rings, buffers and latency,
 * then primes the frame network on the first frame without producing output. renderStreamHop ramps
 * the pitch across the hop into the pitch ring and the harmonic histories. On the hop's first
 * sample it runs stepFrame, which steps the networks on conditioning delayed by the look-ahead and
 * overlap-adds the two vocoder frames into the output rings. With a second feature set, stepFrame
 * also analyses the stream's own recent output back into the next frame's input.
 */
#include "synth/synthesis_stream.h"

#include "convert/model_validation.h"
#include "convert/synthesis_frame_step.h"
#include "core/finite_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

namespace kestrane {
namespace {

constexpr f32 twoPiF = 6.28318530717958647692f;
constexpr f32 silentDb = -140.0f;
constexpr f32 centsLimit = 24000.0f;
constexpr f32 smallestMagnitudeDb = -758.5956f; // 20 log10 of the smallest normal float

void require(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error("Synthesis stream: " + what);
}

// The least power of two not below x (1 for 0 and 1); x below 2^31.
u32 powerOfTwoNotBelow(u32 x) noexcept { return x <= 1u ? 1u : powerOfTwoAbove(x - 1u); }

// A pitch the oscillators and the pitch ring can take: non-finite values are
// 0 cents, the rest within +-24000 cents (far outside any voice).
KESTRANE_REALTIME f32 boundedCents(f32 cents) noexcept { return finiteWithin(cents, centsLimit); }

// The frame becomes the previous frame: its features (a non-finite value
// reads as 0, so nothing poisons the networks' histories), pitch, expression
// and singer.
KESTRANE_REALTIME void keepFrame(SynthesisStream* s, const StreamFrame& frame) noexcept
{
    // The loop runs over the model's feature width, so frame.features must hold that many values.
    for (std::size_t i = 0; i < s->previousFeatures.size(); ++i)
        s->previousFeatures[i] = finiteOr(frame.features[i], 0.0f);
    s->previousPitch = boundedCents(frame.pitch);
    s->previousExpression = finiteOr(frame.expression, 0.0f);
    s->previousSinger = frame.singerIndex;
}

// Kind 0 is a periodic Hann window over 2H samples. Kind 1 is a Hann window of M samples centred
// in the first H samples, with zeros elsewhere. Example: H 256 and M 128 put the window on samples
// 64 .. 191. Any other kind leaves all zeros.
std::vector<f32> makeSynthesisWindow(const SynthesisStreamSettings& settings, u32 H)
{
    std::vector<f32> w(std::size_t(2 * H), 0.0f);
    if (settings.windowKind == 0) {
        for (u32 k = 0; k < 2 * H; ++k)
            w[k] = 0.5f - 0.5f * std::cos(twoPiF * f32(k) / f32(2 * H));
    } else if (settings.windowKind == 1) {
        const i32 M = settings.windowLength;
        const i32 start = (i32(H) - M) / 2;
        for (i32 k = 0; k < M; ++k)
            w[std::size_t(start + k)] = 0.5f - 0.5f * std::cos(twoPiF * f32(k) / f32(M));
    }
    return w;
}

void checkStreamModel(const ConversionVoiceModel& model, const SynthesisStreamSettings& settings)
{
    checkSynthesisStreamModel(model);
    const std::vector<FeatureConfig>& configs = model.synthesisFeatures;
    require(!configs.empty(), "the model lists no synthesis features.");
    const i32 H = configs[0].hopSize;
    // A hop must fit streamSignalStride, because renderStreamHop writes the second output channel
    // at that offset.
    require(H >= 1 && H <= i32(streamSignalStride), "a hop of " + std::to_string(H) + " samples does not fit the output.");
    if (configs.size() > 1)
        require(configs[1].fftLength == i32(streamAnalysisLength), "the output analysis runs over 1024 points, the model asks for " +
                                                                        std::to_string(configs[1].fftLength) + ".");
    require(settings.windowKind == 0 || settings.windowKind == 1, "unknown synthesis window kind.");
    // A window length of at most H keeps start = (H - M) / 2 non-negative, so makeSynthesisWindow
    // stays inside its 2H samples.
    if (settings.windowKind == 1)
        require(settings.windowLength >= 1 && settings.windowLength <= H,
                "a synthesis window of " + std::to_string(settings.windowLength) + " samples does not fit a hop of " + std::to_string(H) + ".");
}

// Frame step, overlap-add and self-analysis of the hop that starts at the
// current sample.
KESTRANE_REALTIME void stepFrame(SynthesisStream* s, f32 formantWarp) noexcept
{
    const u32 H = s->hop;
    const u32 n = s->sampleCounter;
    // t lags the current sample n by the look-ahead in samples. The frame rendered now stands at
    // t, and the pitches up to n are already in the ring.
    const u32 t = n - s->sampleDelay;
    const u32 mask = s->pitchMask;

    // The ring is pushed with the previous frame and read lookahead frames back, so the networks
    // see features delayed as far as the pitch they are paired with.
    s->conditioningRing.push(s->previousFeatures.data());
    const f32* delayed = s->conditioningRing.frame(s->lookahead);
    std::copy(delayed, delayed + s->conditioningInput.size(), s->conditioningInput.begin());

    // Contexts beyond the look-ahead would be pitches not written yet: they
    // hold the newest one (this sample's).
    for (std::size_t k = 0; k < s->futurePitches.size(); ++k)
        s->futurePitches[k] = s->pitchRing[(t + u32(std::min<std::size_t>(k, s->lookahead)) * H) & mask];
    for (std::size_t k = 0; k < s->pastPitches.size(); ++k)
        s->pastPitches[k] = s->pitchRing[(t - u32(k + 1) * H) & mask];

    const f32 expression = std::clamp(s->previousExpression, -streamExpressionLimit, streamExpressionLimit);
    synthesisFrameStep(&s->core, s->analysisInput.data(), s->conditioningInput.data(), s->frameOutput.data(), nullptr,
                       s->previousSinger, s->model->config.harmonicWidth, i32(t), &s->harmonics, s->vocoderFrameA.data(),
                       s->vocoderFrameB.data(), true, true, s->futurePitches.data(), s->pastPitches.data(), &s->periodicLevel,
                       false, s->pitchRing[t & mask], expression, 0.5f, formantWarp, streamMinCents, streamMaxCents);
    // Non-finite frame outputs become silence in dB and non-finite vocoder samples become 0. The
    // frame output is fed back as the next input, and the vocoder frames are overlap-added, so one
    // bad value would otherwise carry forward.
    clearNonFinite(s->frameOutput.data(), s->frameOutput.size(), silentDb);
    clearNonFinite(s->vocoderFrameA.data(), s->vocoderFrameA.size(), 0.0f);
    clearNonFinite(s->vocoderFrameB.data(), s->vocoderFrameB.size(), 0.0f);
    std::copy(s->frameOutput.begin(), s->frameOutput.end(), s->analysisInput.begin());

    // The hop ending at n - H is completed here; renderStreamHop reads the output from that same
    // position.
    overlapAddFrame(&s->overlapA, &s->overlapB, &s->overlapW, s->frameCounter, H, s->synthesisWindow.data(),
                    s->frameLength, s->vocoderFrameA.data(), s->vocoderFrameB.data(), s->outRing1.data(), s->outRing2.data(),
                    streamOutputRingSize - 1u, n - H);

    if (s->featureConfigs.size() > 1) {
        constexpr u32 N = streamAnalysisLength;
        constexpr u32 ringMask = streamOutputRingSize - 1u;
        f32* a = s->fft.scratch;
        // The analysis reads N samples of the two channels' sum. The window's centre sits max(4H,
        // N/2) samples before the current one. Example: H 256 gives a look-back of 1536, with the
        // centre 1024 samples back.
        const u32 u = n - s->analysisLookBack;
        for (u32 m = 0; m < N; ++m) {
            const u32 k = (u + m) & ringMask;
            a[m] = (s->outRing1[k] + s->outRing2[k]) * s->analysisWindow[m];
        }
        splitRadixRealForward(*splitRadixTablesFor(&s->fft, N), a);
        f32* db = s->spectrumDb.data();
        for (u32 k = 0; k <= N / 2; ++k) {
            // The forward transform's packed layout keeps DC in a[0], Nyquist in a[1], and bin k's
            // real and imaginary parts at 2k and 2k + 1.
            const f32 magnitude = k == 0 ? std::fabs(a[0]) : k == N / 2 ? std::fabs(a[1]) : std::hypot(a[2 * k], a[2 * k + 1]);
            // Magnitudes below FLT_MIN take the floor value, so log10 of 0 never gives -inf.
            db[k] = magnitude < FLT_MIN ? smallestMagnitudeDb : 20.0f * std::log10(magnitude);
        }
        // The warp interpolates linearly in dB between the two neighbouring bins, then converts
        // the result back to a magnitude for the filterbank.
        for (u32 j = 0; j <= N / 2; ++j) {
            const WarpedBin b = warpedBin(j, formantWarp);
            const f32 value = db[b.lo] + b.fraction * (db[b.hi] - db[b.lo]);
            s->warpedMagnitudes[j] = std::pow(10.0f, value / 20.0f);
        }
        // The self-analysis bands are written after the first feature set's bands in
        // analysisInput, the vector the next frame step reads.
        std::size_t offset = std::size_t(s->featureConfigs[0].bandCount);
        for (std::size_t i = 1; i < s->featureConfigs.size(); ++i) {
            filterbankLogEnergies(&s->analysisBank, s->warpedMagnitudes.data(), s->analysisInput.data() + offset, false);
            offset += std::size_t(s->featureConfigs[i].bandCount);
        }
    }
    s->frameCounter += 1u;
}

} // namespace

// Only copies the fields; checkStreamModel checks them.
SynthesisStreamSettings synthesisStreamSettingsOf(const SynthesisConfig& config) noexcept
{
    SynthesisStreamSettings settings;
    settings.windowKind = config.reservedChoice;
    settings.windowLength = config.reservedNumber;
    settings.lookaheadSpan = config.reservedWidth;
    settings.subharmonicBank = config.reservedFlag;
    return settings;
}

// A first-order all-pass frequency warp: w' = w + 2 atan(alpha sin w / (1 - alpha cos w)), mapped
// back to a fractional bin. With alpha 0, q = j and the fraction is 0, so no warp applies. A
// non-finite q reads bin 0. The fraction is taken before the clamp, so bins past N/2 use lo = hi =
// N/2, and the interpolation gives db[N/2].
WarpedBin warpedBin(u32 j, f32 alpha) noexcept
{
    constexpr f32 N = f32(streamAnalysisLength);
    const f32 w = twoPiF * f32(j) / N;
    const f32 turned = w + 2.0f * std::atan((alpha * std::sin(w)) / (1.0f - alpha * std::cos(w)));
    f32 q = turned * N / twoPiF;
    if (!std::isfinite(q))
        q = 0.0f;
    const f32 whole = std::floor(q);
    constexpr f32 last = f32(streamAnalysisLength / 2);
    return WarpedBin{u32(std::clamp(whole, 0.0f, last)), u32(std::clamp(whole + 1.0f, 0.0f, last)), q - whole};
}

// The FFT and core are released by hand; the arena member releases what was allocated from it.
SynthesisStream::~SynthesisStream()
{
    releaseSplitRadixFft(&fft);
    destroySynthesisCore(&core);
}

std::unique_ptr<SynthesisStream> createSynthesisStream(const ConversionVoiceModel& model, const StreamFrame& first)
{
    require(first.features != nullptr, "the first frame has no features.");
    const SynthesisStreamSettings settings = synthesisStreamSettingsOf(model.synthesisConfig);
    checkStreamModel(model, settings);
    // The limit is never below 1, so singer 0 is accepted even when the network has no embedding
    // rows.
    const u32 singerLimit = std::max<u32>(1u, model.synthesisNetwork.embeddingCount);
    require(first.singerIndex < singerLimit, "singer " + std::to_string(first.singerIndex) + " has no embedding row.");

    // 1-2: arena, core, noise, the previous frame's copy.
    auto stream = std::make_unique<SynthesisStream>();
    SynthesisStream* s = stream.get();
    s->arena = ModelArena(streamArenaBytes);
    s->model = &model;
    s->settings = settings;
    s->singerLimit = singerLimit;
    constructSynthesisCore(&s->core);
    s->jitter = noiseSeed;
    s->previousFeatures.assign(model.featureDim(), 0.0f);
    s->featureConfigs = model.synthesisFeatures;
    initSynthesisCore(&s->core, synthesisCoreSetupOf(model, true), &s->arena, model.fft);
    const u32 contentWidth = u32(s->core.contentWidth);

    // 3: timing and look-ahead: half the first analysis window plus the span.
    // A frame's vocoder also reads the harmonic rows of half a frame after
    // the frame's sample, less the context network's delay; where that
    // reaches past the window's look-ahead, the look-ahead grows to keep the
    // newest row read already written.
    const FeatureConfig& head = s->featureConfigs[0];
    const u32 H = u32(head.hopSize);
    s->hop = H;
    s->sampleRate = head.sampleRate;
    s->frameLength = powerOfTwoNotBelow(2 * H);
    const u32 contextDelay = kestrane::contextDelay(s->core);
    // The span is rounded down to an even count. Example: window 1024 and span 301 give a reach of
    // 512 + 300 = 812 samples.
    const i64 reach = i64(head.windowLength / 2) + i64(settings.lookaheadSpan / 2) * 2;
    require(reach >= 0 && reach < (1 << 24), "a look-ahead of " + std::to_string(reach) + " samples is out of range.");
    const i64 rowsAhead = std::max<i64>(0, i64(s->frameLength / 2) - 1 - i64(contextDelay) * H);
    // The look-ahead is the larger ceiling in hops. Example: H 256, reach 812, frame length 512
    // and context delay 0 give max(4, 1) = 4 hops, so sampleDelay is 1024.
    s->lookahead = u32(std::max((reach + H - 1) / H, (rowsAhead + H - 1) / H));
    s->sampleDelay = s->lookahead * H;
    const u32 D = s->sampleDelay;

    // 4: pitch ring and histories. The ring also reaches back to every pitch
    // context and every harmonic row a frame reads (the context network's
    // delay and half a frame behind the frame's sample).
    const u64 pastReach = u64(D) + std::max<u64>(u64(model.config.referenceCountB + 1) * H, u64(contextDelay) * H + s->frameLength) +
                          2u * u64(H);
    require(pastReach < (1u << 24), "the pitch history is too long.");
    // The length is a power of two so pitchMask can wrap indices. It holds at least pastReach
    // samples back, and at least 8 times a power of two above the delay.
    const u32 ringLength = std::max(8u * powerOfTwoAbove(D), powerOfTwoNotBelow(u32(pastReach)));
    s->pitchRing.assign(ringLength, 0.0f);
    s->pitchMask = ringLength - 1u;
    initFrameHistory(&s->harmonics, u32(model.config.harmonicWidth), ringLength, &s->arena, s->sampleRate);
    if (settings.subharmonicBank)
        initPairHistory(&s->subharmonics, ringLength, &s->arena, s->sampleRate);

    // 5: vectors and the synthesis window.
    const std::size_t feedbackWidth = std::size_t(featureBandTotal(s->featureConfigs));
    const std::size_t analysisRoom = s->featureConfigs.size() > 1 ? std::size_t(std::max(0, s->featureConfigs[1].bandCount)) : 0u;
    s->conditioningInput.assign(contentWidth, 0.0f);
    // The extra analysisRoom slots take the self-analysis bands. Every slot starts at silence, so
    // frames before any output read quiet.
    s->analysisInput.assign(feedbackWidth + analysisRoom, silentDb);
    s->frameOutput.assign(feedbackWidth, 0.0f);
    s->vocoderFrameA.assign(s->frameLength, 0.0f);
    s->vocoderFrameB.assign(s->frameLength, 0.0f);
    s->synthesisWindow = makeSynthesisWindow(settings, H);
    s->futurePitches.assign(std::size_t(model.config.referenceCountA) + 1, 0.0f);
    s->pastPitches.assign(std::size_t(model.config.referenceCountB) + 1, 0.0f);

    // 6: overlap-add queues, output rings, conditioning ring, self-analysis.
    initFilterState(&s->overlapA, 2 * H);
    initFilterState(&s->overlapB, 2 * H);
    initFilterState(&s->overlapW, 2 * H);
    s->outRing1.assign(streamOutputRingSize, 0.0f);
    s->outRing2.assign(streamOutputRingSize, 0.0f);
    initRingBuffer(s->conditioningRing, contentWidth, s->lookahead, s->arena);
    if (s->featureConfigs.size() > 1) {
        constexpr u32 N = streamAnalysisLength;
        designFilterbankEdges(&s->analysisBank, &s->featureConfigs[1]);
        initSplitRadixFft(&s->fft, N, N);
        s->analysisWindow.resize(N);
        // Periodic Hann values over N sum to N/2, so dividing by sum * 0.5 makes the window sum to
        // 2. For N 1024, each value is divided by 256.
        f32 sum = 0.0f;
        for (u32 m = 0; m < N; ++m) {
            s->analysisWindow[m] = 0.5f - 0.5f * std::cos(twoPiF * f32(m) / f32(N));
            sum += s->analysisWindow[m];
        }
        for (f32& w : s->analysisWindow)
            w /= sum * 0.5f;
        s->spectrumDb.assign(N / 2 + 1, 0.0f);
        s->warpedMagnitudes.assign(N / 2 + 1, 0.0f);
        // The window ends 4 hops back, or earlier while that is not yet written.
        s->analysisLookBack = std::max(4 * H, N / 2) + N / 2;
    }

    // 7: the first frame's pitch everywhere; the phases start at 0.
    keepFrame(s, first);
    // Filling the whole ring with the first pitch gives every past and future context a defined
    // value before the first hops write real ones.
    std::fill(s->pitchRing.begin(), s->pitchRing.end(), s->previousPitch);

    // 8: priming on the first frame, without rendering.
    const Network& frameNet = *s->core.frameNetwork;
    // Steps the frame network networkSpan times on the first frame, at time 0 and with both render
    // flags off. This fills its history without writing output.
    for (u32 i = 0, P = networkSpan(frameNet); i < P; ++i)
        synthesisFrameStep(&s->core, s->analysisInput.data(), s->previousFeatures.data(), s->frameOutput.data(), nullptr,
                           s->previousSinger, model.config.harmonicWidth, 0, &s->harmonics, s->vocoderFrameA.data(),
                           s->vocoderFrameB.data(), false, false, s->futurePitches.data(), s->pastPitches.data(), nullptr, true,
                           s->previousPitch, s->previousExpression, 0.5f, first.formantWarp, streamMinCents, streamMaxCents);

    // 9: the first frame stays the previous frame. The features' way to the
    // output: the look-ahead, both networks' delays and the overlap-add hop.
    const u64 latency = (u64(s->lookahead) + frameNet.delay() + contextDelay + 1u) * H;
    require(latency < (1u << 30), "the latency is out of range.");
    s->latency = u32(latency);
    return stream;
}

bool renderStreamHop(SynthesisStream* s, const StreamFrame& frame, f32* out) noexcept
{
    // Both checks come before any state changes, so a refused frame leaves the stream exactly as
    // it was.
    if (frame.features == nullptr || frame.singerIndex >= s->singerLimit)
        return false;
    const u32 H = s->hop;
    const f32 from = s->previousPitch, to = boundedCents(frame.pitch);
    for (u32 i = 0; i < H; ++i) {
        // A linear ramp from the previous pitch toward the new one. Example: 0 to 120 cents with H
        // = 4 gives 0, 30, 60, 90, and 120 is reached on the next hop's first sample.
        const f32 c = from + (to - from) * (f32(i) / f32(H));
        // Jitter of up to +-2 cents moves only the oscillators' frequency, never the pitch ring.
        // At 0 cents plus 0 jitter, f0 = 440 Hz, and 1200 cents gives 880 Hz.
        const f64 g = std::clamp(gaussianNoise(&s->jitter), -2.0, 2.0);
        const f64 f0 = 440.0 * std::exp2((f64(c) + g) / 1200.0);
        advanceFrameHistory(&s->harmonics, f0);
        if (s->settings.subharmonicBank)
            advancePairHistory(&s->subharmonics, f0);
        // The pitch is written before stepFrame, so the frame step's newest context, index n,
        // already holds this sample's pitch.
        s->pitchRing[s->sampleCounter & s->pitchMask] = c;
        if (i == 0)
            stepFrame(s, frame.formantWarp);
        if (out != nullptr) {
            // Output is read H samples behind the current sample, where overlap-add has finished.
            // out must hold streamSignalStride + H floats. With a null out the hop still renders
            // but nothing is copied.
            const u32 j = (s->sampleCounter - H) & (streamOutputRingSize - 1u);
            out[i] = s->outRing1[j];
            out[streamSignalStride + i] = s->outRing2[j];
        }
        s->sampleCounter += 1u;
    }
    // The new frame is kept only after the loop, so the whole hop renders the previous frame's
    // features, expression and singer.
    keepFrame(s, frame);
    return true;
}

} // namespace kestrane
