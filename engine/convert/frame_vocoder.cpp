/*
 * Sets up and drives the per-section state of the frame vocoder. constructVocoderSection seeds the
 * noise generators and the cosine table once. initVocoderSection checks the configuration, drops
 * anything an earlier initialisation left, and sizes every buffer and fixed position table from
 * the first feature configuration's hop and sample rate. vocodeFrame then runs its stages in a
 * fixed order on those buffers. The warp-dependent tables are rebuilt only when the warp changes.
 * releaseVocoderSection undoes initialisation and is also run by the destructor.
 */
#include "convert/frame_vocoder.h"

#include "convert/model_validation.h"
#include "convert/vocoder_internal.h"
#include "core/activations.h"
#include "core/aligned_memory.h"
#include "core/histories.h"
#include "core/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kestrane {

using vocoder::bandPosition;
using vocoder::powerDb;
using vocoder::twoPi;
using vocoder::warpHz;

// Destruction goes through the same release that re-initialisation runs first.
VocoderSection::~VocoderSection() { releaseVocoderSection(this); }

void constructVocoderSection(VocoderSection* v) noexcept
{
    // measureState and noiseState start from the same seed but are separate states. Lane seeds run
    // from base + 0 to base + 31, so no two lanes start alike.
    v->measureState = noiseSeed;
    v->noiseState = noiseSeed;
    for (u32 i = 0; i < 32; ++i)
        v->noiseLanes.lanes[i] = synthesisLaneSeedBase + i;
    for (u32 i = 0; i < 256; ++i)
        v->cosineTable[i] = std::cos((f32(i) * 1.5707964f) * 0.00390625f);
    v->cosineTable[256] = 0.0f;
    v->cosineTable[257] = 0.0f;
    v->noAvx2 = useSimdNoise() ? 0u : 1u;
}

void checkVocoderLimits(const SynthesisConfig& config, const std::vector<FeatureConfig>& features, i32 harmonicWidth,
                        i64 rowWidth, const FftSetups* setups)
{
    // The general checks run first, so the lengths below are only read from a configuration that
    // has passed them.
    checkVocoderSetup(config, features, harmonicWidth, rowWidth);
    // These are the three transforms the vocoder runs: the fixed 512-point one, the noise
    // transform, and the measurement transform of the first configuration.
    const u32 lengths[] = {vocoderTransformLength, u32(config.noiseFftSize), u32(features.front().fftLength)};
    for (u32 n : lengths)
        if (!fftSetupsSupport(setups, n))
            throw std::runtime_error("The borrowed FFT setups hold no transform of length " + std::to_string(n) + ".");
}

std::vector<f32> vocoderAnalysisWindow(const FeatureConfig& config)
{
    const i32 N = config.windowLength;
    const i32 M = config.fftLength;
    const WindowShape& row = windowShapeTable[config.windowShape];
    std::vector<f32> w(std::size_t(N), 0.0f);
    // This is a generalised cosine window with alternating signs, a0 - a1 cos(2 pi n / N) + a2
    // cos(4 pi n / N) - ... Dividing by N rather than N - 1 gives the periodic form.
    for (i32 n = 0; n < N; ++n) {
        f32 value = row.a[0];
        if (row.termCount >= 2)
            for (i32 k = 1; k < row.termCount; ++k) {
                const f32 angle = ((f32(k) * vocoder::twoPi) * f32(n)) / f32(N);
                const f32 term = row.a[k] * std::cos(angle);
                value = (k & 1) != 0 ? value - term : value + term;
            }
        w[std::size_t(n)] = value;
    }
    f32 sum = 0.0f;
    for (f32 x : w)
        sum += x;
    // Dividing by half the sum makes the window sum to 2. For example, a = {0.5, 0.5} with N = 4
    // gives 0, 0.5, 1, 0.5, whose sum is 2, so s = 1 and the window is unchanged.
    const f32 s = 0.5f * sum;
    for (f32& x : w)
        x = x / s;
    if (M == N)
        return w;
    std::vector<f32> window(std::size_t(M), 0.0f);
    // The window is padded with zeros on both sides. M = 1024 and N = 800 give h = 112, so samples
    // 112 to 911 are filled. An odd M - N leaves the extra zero at the end.
    const i32 h = (M - N) / 2;
    std::copy(w.begin(), w.end(), window.begin() + h);
    return window;
}

void initVocoderSection(VocoderSection* v, const SynthesisConfig& config, const std::vector<FeatureConfig>& features,
                        i32 harmonicWidth, i64 rowWidth, FftSetups* setups)
{
    checkVocoderLimits(config, features, harmonicWidth, rowWidth, setups);
    // Release comes after the checks, so a refused configuration leaves an earlier initialisation
    // intact.
    releaseVocoderSection(v);
    const FeatureConfig& first = features.front();
    // F is the smallest power of two not below 2 hop. Hop 160 gives 319 and F = 512; hop 128 gives
    // 255 and F = 256.
    const u32 F = powerOfTwoAbove(u32(2 * first.hopSize) - 1u);
    u32 P = 1;
    i32 largestFft = 0;
    for (const FeatureConfig& f : features) {
        // P covers the longest window or transform of any configuration, rounded up the same way.
        // It sizes the analysis spectra and the FFT rotation buffer.
        P = std::max(P, powerOfTwoAbove(u32(std::max(f.windowLength, f.fftLength)) - 1u));
        largestFft = std::max(largestFft, f.fftLength);
    }
    const i32 N = config.noiseFftSize;

    fillKernelTable(v->kernels);
    v->config = config;
    v->frequencyScale = config.frequencyScale;
    v->warpAlpha = config.warpAlpha;
    v->frameLength = F;
    v->sampleRate = first.sampleRate;
    v->hop = u32(first.hopSize);
    initSplitRadixFft(&v->splitFftStore, vocoderTransformLength, vocoderTransformLength);
    v->splitFft = &v->splitFftStore;
    v->smoothedDb.assign(vocoderSpectrumBins, 0.0f);
    v->minimumPhase.assign(vocoderSpectrumBins, 0.0f);
    const std::size_t E = std::size_t(config.envelopeBands), K = std::size_t(config.noiseBands);
    // Three extra slots: band b sits at b + 1, with one copy below and two above, so lookupCubic
    // at the last band can read v[i + 3].
    v->envelopeDb.assign(E + 3, 0.0f);
    v->envelopeCopy.assign(E + 3, 0.0f);
    v->peakMask.assign(E + 3, 0.0f);
    v->noiseBandDb.assign(K + 3, 0.0f);
    // Four phase controls plus the same three edge slots.
    v->phaseBase.assign(7, 0.0f);
    v->phaseSlope.assign(7, 0.0f);
    // Rounded up to a multiple of 8 floats; 100 harmonics get 104 slots, and the tail past
    // harmonicWidth stays zero.
    v->harmonicAmp = allocZeroedArray<f32>((std::size_t(harmonicWidth) + 7) / 8 * 8);
    v->harmonicCapacity = harmonicWidth;
    const std::size_t bins = std::size_t(N / 2 + 1);
    v->periodicBinDb.assign(bins, 0.0f);
    v->noiseBinDb.assign(bins, 0.0f);
    v->noiseBandBinDb.assign(bins, 0.0f);
    v->analysisWindows.clear();
    for (const FeatureConfig& f : features)
        v->analysisWindows.push_back(vocoderAnalysisWindow(f));
    v->noiseFrame.assign(F, 0.0f);
    v->periodicFrame.assign(F, 0.0f);
    v->frameWork.assign(F, 0.0f);
    v->analysisSpectrum.assign(P / 2 + 1, 0.0f);
    v->analysisDb.assign(P / 2 + 1, 0.0f);
    v->phaseGrid.assign(vocoderSpectrumBins, 0.0f);
    v->gridFrequency.assign(vocoderSpectrumBins, 0.0f);
    // Grid bin c of the 512-point transform: at 48 kHz, bin 1 is 93.75 Hz and bin 256 is 24 kHz.
    for (u32 c = 0; c < vocoderSpectrumBins; ++c)
        v->gridFrequency[c] = (f32(c) * v->sampleRate) / f32(vocoderTransformLength);
    v->smoothingSource.assign(vocoderSpectrumBins, 0.0f);
    v->levelWindow.assign(F, 0.0f);
    for (u32 t = 0; t < F; ++t)
        v->levelWindow[t] = 0.5f - 0.5f * std::cos((vocoder::twoPi * f32(t)) / f32(F));
    v->binEnvelopePosition.assign(bins, 0.0f);
    v->binNoisePosition.assign(bins, 0.0f);
    v->gridEnvelopePosition.assign(vocoderSpectrumBins, 0.0f);
    v->analysisPosition.assign(P / 2 + 1, 0.0f);
    // NaN never compares equal, so the first updateWarpPositions always fills the tables.
    v->positionWarp = NAN;
    shareFftSetups(&v->fft, setups);
    v->fftTemp.assign(std::max({vocoderTransformLength, P, u32(N)}), 0.0f);
    // Only the first filterbank measures the output, and only when its bands
    // are not bins; the others keep their configuration alone.
    v->filterbanks.assign(features.size(), Filterbank{});
    for (std::size_t i = 0; i < features.size(); ++i)
        v->filterbanks[i].config = features[i];
    if (!readsPerBin(features.front()))
        designFilterbankEdges(&v->filterbanks.front(), &features.front());
    v->noiseScratch.assign(std::size_t(std::max(N, largestFft)), 0.0f);

    // Parametric phase smoothing: h = round(256000 / fs) bins of fs / 512,
    // at most the half spectrum so that mirrored taps stay inside it (bounded
    // before the conversion: very low rates give ratios beyond any integer).
    const i32 h = i32(std::lround(std::min(256000.0f / v->sampleRate, f32(vocoderSpectrumBins - 1))));
    v->phaseHalfWidth = h;
    v->phaseWindow.assign(std::size_t(2 * h + 1), 0.0f);
    for (i32 m = -h; m <= h; ++m)
        v->phaseWindow[std::size_t(m + h)] = h == 0 ? 1.0f : 0.54f + 0.46f * std::cos((vocoder::pi * f32(m)) / f32(h));

    // Reset first, so only the kind, warp and sample rate differ from the defaults.
    v->scaleConfig = FeatureConfig{};
    v->scaleConfig.scaleKind = v->frequencyScale;
    v->scaleConfig.warpCoefficient = v->warpAlpha;
    v->scaleConfig.sampleRate = v->sampleRate;
    // A negative edge means the full range: 0 Hz at the low end, Nyquist at the high end.
    const f32 lo = config.envelopeLowHz < 0.0f ? 0.0f : config.envelopeLowHz;
    const f32 hi = config.envelopeHighHz < 0.0f ? v->sampleRate * 0.5f : config.envelopeHighHz;
    v->scaleLow = vocoder::scale(v->frequencyScale, v->warpAlpha, v->sampleRate, lo);
    v->scaleHigh = vocoder::scale(v->frequencyScale, v->warpAlpha, v->sampleRate, hi);
    v->peakScaleLow = vocoder::scale(v->frequencyScale, v->warpAlpha, v->sampleRate, config.envelopeLowHz);
    v->peakScaleHigh = vocoder::scale(v->frequencyScale, v->warpAlpha, v->sampleRate, config.envelopeHighHz);
    v->scale1500 = vocoder::scale(v->frequencyScale, v->warpAlpha, v->sampleRate, 1500.0f);
    v->scale4000 = vocoder::scale(v->frequencyScale, v->warpAlpha, v->sampleRate, 4000.0f);
    const f32 binHz = v->sampleRate / f32(N);
    // noiseMeanFirst is the first noise bin at or above 4 kHz, and noiseMeanEnd is one past the
    // last bin below 10 kHz; both stop at N / 2 + 1. At 48 kHz with N = 1024 (46.875 Hz bins),
    // first = 86 and end = 214.
    v->noiseMeanFirst = 0;
    while (v->noiseMeanFirst <= N / 2 && f32(v->noiseMeanFirst) * binHz < 4000.0f)
        ++v->noiseMeanFirst;
    v->noiseMeanEnd = v->noiseMeanFirst;
    while (v->noiseMeanEnd <= N / 2 && f32(v->noiseMeanEnd) * binHz < 10000.0f)
        ++v->noiseMeanEnd;
    v->phaseControlPosition.assign(vocoderSpectrumBins, 0.0f);
    for (u32 k = 0; k < vocoderSpectrumBins; ++k)
        v->phaseControlPosition[k] = vocoder::bandPosition(v, v->gridFrequency[k], 4);
}

void releaseVocoderSection(VocoderSection* v) noexcept
{
    // Run by the destructor and at the start of initVocoderSection, so each member returns to the
    // empty state that init resizes.
    v->noiseScratch = {};
    v->phaseWindow = {};
    v->analysisDb = {};
    v->phaseControlPosition = {};
    v->analysisPosition = {};
    v->gridEnvelopePosition = {};
    v->phaseGrid = {};
    v->gridFrequency = {};
    v->smoothingSource = {};
    v->levelWindow = {};
    v->binNoisePosition = {};
    v->binEnvelopePosition = {};
    v->frameWork = {};
    v->minimumPhase = {};
    v->smoothedDb = {};
    v->analysisSpectrum = {};
    v->periodicFrame = {};
    v->noiseFrame = {};
    v->analysisWindows = {};
    v->noiseBandBinDb = {};
    v->noiseBinDb = {};
    v->periodicBinDb = {};
    // This is the one raw allocation. Nulling the pointer keeps a second release from freeing the
    // same block again.
    freeAligned(v->harmonicAmp);
    v->harmonicAmp = nullptr;
    v->harmonicCapacity = 0;
    v->phaseSlope = {};
    v->phaseBase = {};
    v->noiseBandDb = {};
    v->peakMask = {};
    v->envelopeCopy = {};
    v->envelopeDb = {};
    v->filterbanks = {};
    v->fftTemp = {};
    // The pointer is cleared before the store it points to is released.
    v->splitFft = nullptr;
    releaseSplitRadixFft(&v->splitFftStore);
    releaseFftContext(&v->fft);
    v->frameLength = 0;
}

namespace vocoder {

f32 scale(i32 kind, f32 alpha, f32 sampleRate, f32 hz) noexcept
{
    // Only the kind, warp and sample rate are set; the rest keep their defaults.
    FeatureConfig c;
    c.scaleKind = kind;
    c.warpCoefficient = alpha;
    c.sampleRate = sampleRate;
    return filterbankScale(c, hz);
}

f32 fastCos(const f32* table, f32 theta) noexcept
{
    // 2^20 units per turn; only the low 20 bits (the angle within a turn)
    // matter, so the truncated product is reduced in 64 bits.
    f32 units = std::fabs(theta) * 166886.05f;
    // NaN fails the comparison and, like angles beyond 9e18 units, becomes 0 before the 64-bit
    // conversion.
    if (!(units < 9.0e18f))
        units = 0.0f;
    const u32 x = u32(u64(units) & 0xFFFFFu);
    // Worked example: theta = 2 pi / 3 gives 349525 units, so q = 1 and r = 87381. The odd quarter
    // mirrors r to 174763, giving i = 170 and t ≈ 0.67. The table then gives cos(pi / 3) = 0.5,
    // and quarter 1 negates it to -0.5.
    const u32 q = (x >> 18) & 3u;
    u32 r = x & 0x3FFFFu;
    // Quarters 1 and 3 read the table backwards.
    if ((x & 0x40000u) != 0)
        r = 0x40000u - r;
    const u32 i = r >> 10;
    const f32 t = f32(r & 0x3FFu) / 1024.0f;
    const f32 c = table[i] + t * (table[i + 1] - table[i]);
    return q == 1 || q == 2 ? -c : c;
}

void decodeRow(VocoderSection* v, const f32* features) noexcept
{
    const SynthesisConfig& c = v->config;
    const i32 E = c.envelopeBands, K = c.noiseBands;
    f32* env = v->envelopeDb.data();
    // In aperiodicity mode, features in [-1, 1] map linearly to [-100, 40] dB; otherwise they map
    // to [-140, 0] dB. x = 0 gives -30 or -70.
    for (i32 b = 0; b < E; ++b) {
        const f32 x = features[b];
        if (c.aperiodicityMode)
            env[b + 1] = (x + 1.0f) * 0.5f * 140.0f - 100.0f;
        else if (!c.sigmoidFeatures)
            env[b + 1] = (x + 1.0f) * 0.5f * 140.0f - 140.0f;
        else
            env[b + 1] = 160.0f * fastSigmoid(2.0f * x) - 140.0f;
    }

    // Band 0 is copied below, and the last band is copied twice above, filling the three edge
    // slots.
    auto writeEdges = [](f32* values, i32 count) {
        values[0] = values[1];
        values[count + 1] = values[count];
        values[count + 2] = values[count];
    };

    if (E >= 3) {
        const f32 sLo = v->peakScaleLow, sHi = v->peakScaleHigh, s1500 = v->scale1500, s4000 = v->scale4000;
        f32* copy = v->envelopeCopy.data();
        f32* mask = v->peakMask.data();
        const std::size_t n = v->envelopeDb.size();
        // A band v above threshold t that stands 3 dB over both neighbours
        // l, r above 1.5 kHz qualifies: reference m = max(l, r) + 3 and a
        // gain g that grows with its height, its prominence and its frequency.
        auto qualifies = [&](i32 band, f32 value, f32 l, f32 r, f32 t, f32* m, f32* g) {
            // Band position in scale units, spread linearly from peakScaleLow at band 0 to
            // peakScaleHigh at band E - 1.
            const f32 p = (f32(band) * (sHi - sLo)) / f32(E - 1) + sLo;
            if (!(p > s1500 && value > t && value > l + 3.0f && value > r + 3.0f))
                return false;
            *m = std::fmax(l, r) + 3.0f;
            const f32 g0 = std::fmin(1.0f, (value - t) / 12.0f);
            const f32 g1 = std::fmin(1.0f, (value - *m) / 3.0f);
            *g = std::fmin(1.0f, (p - s1500) / (s4000 - s1500) * 4.0f * g0 * g1);
            return true;
        };
        f32 m = 0.0f, g = 0.0f;

        // First pass: single-band peaks.
        std::memcpy(copy, env, n * sizeof(f32));
        std::fill(mask, mask + n, 0.0f);
        const f32 t1 = c.aperiodicityMode ? -20.0f : -60.0f;
        // Only bands 1 to E - 2 are tested, since the end bands lack a neighbour on one side.
        for (i32 i = 1; i <= E - 2; ++i)
            if (qualifies(i, copy[i + 1], copy[i], copy[i + 2], t1, &m, &g))
                env[i + 1] -= (copy[i + 1] - m) * g;

        // Second pass: three-band peaks, compared with the neighbours two
        // bands away; at the ends these are the edge copies the previous
        // frame wrote (zero before the first frame).
        std::memcpy(copy, env, n * sizeof(f32));
        std::fill(mask, mask + n, 0.0f);
        const f32 t2 = c.aperiodicityMode ? -20.0f : -45.0f;
        for (i32 i = 1; i <= E - 2; ++i) {
            if (!qualifies(i, copy[i + 1], copy[i - 1], copy[i + 3], t2, &m, &g))
                continue;
            // Lowers the peak band and both its neighbours, never raising any. The mask lets each
            // band take only the first qualifying span that covers it, so overlapping spans do not
            // lower it twice.
            for (i32 b = i - 1; b <= i + 1; ++b) {
                if (mask[b + 1] != 1.0f)
                    env[b + 1] -= std::fmax(0.0f, (copy[b + 1] - m) * g);
                mask[b + 1] = 1.0f;
            }
        }
    }
    writeEdges(env, E);

    const i64 start = vocoderNoiseOffset(c);
    f32* noise = v->noiseBandDb.data();
    for (i32 k = 0; k < K; ++k) {
        const f32 x = features[start + k];
        f32 value;
        if (c.aperiodicityMode)
            value = c.auxBands > 0 ? 99.0f * fastSigmoid(x) - 100.0f : 100.0f * fastSigmoid(x) - 100.0f;
        else if (c.sigmoidFeatures)
            value = 240.0f * fastSigmoid(2.0f * x) - 120.0f;
        else
            value = (x + 1.0f) * 0.5f * 240.0f - 120.0f;
        noise[k + 1] = value;
    }
    writeEdges(noise, K);

    // Phase controls exist in the row only for the parametric phase.
    if (c.phaseMode >= 1) {
        // Row layout: envelope bands, auxiliary bands, noise bands, then 4 phase bases followed by
        // 4 slopes.
        const f32* base = features + (i64(E) + c.auxBands + K);
        for (i32 j = 0; j < 4; ++j) {
            v->phaseBase[std::size_t(j + 1)] = twoPi * fastSigmoid(base[j]);
            // At x = 0 the slope is pi / 400. The 1e-6 floor keeps an underflowing exponential
            // from dividing by zero.
            v->phaseSlope[std::size_t(j + 1)] = pi / std::fmax(1e-6f, 400.0f * std::exp(base[4 + j]));
        }
        writeEdges(v->phaseBase.data(), 4);
        writeEdges(v->phaseSlope.data(), 4);
    }
}

void updateWarpPositions(VocoderSection* v, f32 warp) noexcept
{
    // The positions depend only on the warp, so an unchanged warp skips the whole rebuild.
    if (warp == v->positionWarp)
        return;
    v->positionWarp = warp;
    const SynthesisConfig& c = v->config;
    const f32 fs = v->sampleRate;
    const i32 N = c.noiseFftSize;
    for (i32 j = 0; j <= N / 2; ++j) {
        // Each noise bin is looked up at its warped frequency in both band sets.
        const f32 fw = warpHz((f32(j) * fs) / f32(N), warp, fs);
        v->binEnvelopePosition[std::size_t(j)] = bandPosition(v, fw, c.envelopeBands);
        v->binNoisePosition[std::size_t(j)] = bandPosition(v, fw, c.noiseBands);
    }
    for (u32 j = 0; j < vocoderSpectrumBins; ++j) {
        v->gridEnvelopePosition[j] = bandPosition(v, warpHz(v->gridFrequency[j], warp, fs), c.envelopeBands);
    }
    // The measured spectrum is moved back through the warp: bin j is read at
    // the frequency the synthesis warp took to it (the inverse map).
    const i32 M = v->filterbanks.front().config.fftLength;
    for (i32 j = 0; j <= M / 2; ++j) {
        // The angle in radians per sample; fs cancels, so w = 2 pi j / M.
        const f32 w = (twoPi * ((f32(j) * fs) / f32(M))) / fs;
        // An all-pass frequency map. Warp 0 leaves w unchanged, so bin j reads analysis position
        // j.
        const f32 turn = warp == 0.0f ? w : w + 2.0f * std::atan((warp * std::sin(w)) / (1.0f - warp * std::cos(w)));
        f32 x = ((turn * fs / twoPi) * f32(M)) / fs;
        // NaN and negative positions fall to 0, and the cap keeps reads within bins 0 to M / 2.
        if (!(x >= 0.0f))
            x = 0.0f;
        v->analysisPosition[std::size_t(j)] = std::fmin(x, f32(M / 2));
    }
}

void limitLevel(VocoderSection* v) noexcept
{
    const u32 F = v->frameLength;
    f32* p = v->periodicFrame.data();
    f32* n = v->noiseFrame.data();
    f32 sum = 0.0f;
    for (u32 t = 0; t < F; ++t) {
        const f32 s = p[t] + n[t];
        sum += s * s;
    }
    // Mean power of the two frames summed.
    const f32 L = powerDb(sum / f32(F));
    // Too loud, or not a number (which would feed back for good): silence.
    if (!(L <= -6.02f)) {
        std::fill(p, p + F, 0.0f);
        std::fill(n, n + F, 0.0f);
    } else if (L > -12.04f) {
        // The gain is 20 log10 g = -0.75 (L + 12.04) dB. That is 0 at L = -12.04, about -2.26 dB
        // (g ≈ 0.77) at L = -9.03, and -4.5 dB at L = -6.02.
        const f32 gain = std::pow(10.0f, (L + 12.04f) * -3.0f * 0.25f * 0.05f);
        for (u32 t = 0; t < F; ++t) {
            p[t] *= gain;
            n[t] *= gain;
        }
    }
}

} // namespace vocoder

void vocodeFrame(VocoderSection* v, const f32* features, i32 harmonicLimit, i32 centre, f32* condOut,
                 const FrameHistory* cosineRows, f32 pitchCents, f32 formantWarp, f32 noiseFloor, f32* periodicOut,
                 f32* noiseOut, f32* periodicLevel) noexcept
{
    f32 cents = pitchCents;
    // NaN fails this test and becomes -24000; +inf is cut to 24000 below.
    if (!(cents >= -24000.0f))
        cents = -24000.0f;
    cents = std::fmin(cents, 24000.0f);
    // 0 cents is 440 Hz and 1200 cents is 880 Hz. The clamp keeps f0 between 440 · 2^-20 and 440 ·
    // 2^20.
    const f32 f0 = 440.0f * std::exp2(cents / 1200.0f);
    f32 warp = formantWarp;
    // NaN becomes 0; any other value beyond 0.999 in size becomes 0.999 with its sign kept.
    if (!(std::fabs(warp) <= 0.999f))
        warp = std::isnan(warp) ? 0.0f : std::copysign(0.999f, warp);
    // Harmonic 0 is not counted. For example, harmonicLimit 100 with capacity 192 and rows 96 wide
    // gives 96, and a limit of 1 or less gives 0.
    const i64 limit = std::min({i64(harmonicLimit) - 1, i64(v->harmonicCapacity), i64(cosineRows->rows.width)});
    const i32 count = i32(std::max<i64>(limit, 0));

    // decodeRow fills the envelope, the noise bands and the phase controls before any later stage
    // runs. limitLevel scales periodicFrame and noiseFrame only after both have been built.
    vocoder::decodeRow(v, features);
    vocoder::harmonicAmplitudes(v, f0, warp, count);
    if (v->config.noiseFftDisabled <= 0) {
        vocoder::perBinSpectra(v, f0, warp);
        vocoder::noiseFrame(v);
    }
    // Periodic sources 2 and 3 skip the harmonic synthesis.
    if (v->config.periodicSource != 2 && v->config.periodicSource != 3)
        vocoder::periodicFrame(v, f0, count, centre, cosineRows);
    vocoder::limitLevel(v);
    // Without an output, the section's buffers are still updated, but nothing is phased, measured
    // or written out.
    if (periodicOut == nullptr)
        return;
    if (periodicLevel != nullptr) {
        const u32 F = v->frameLength;
        const f32* window = v->levelWindow.data();
        f32 energy = 0.0f, weight = 0.0f;
        for (u32 t = 0; t < F; ++t) {
            const f32 w = window[t];
            const f32 s = v->periodicFrame[t] * w;
            energy += s * s;
            weight += w * w;
        }
        // Hann-weighted RMS: windowed energy over window energy, so a constant amplitude a reads
        // as a.
        const f32 level = std::sqrt(energy / weight);
        *periodicLevel = level < vocoder::smallestNormal ? 1.1754944e-38f : level;
    }
    vocoder::phaseResponse(v, f0, warp);
    vocoder::applyPhase(v, periodicOut, noiseOut);
    // Runs last, reading periodicOut and noiseOut as applyPhase left them, and writes condOut.
    vocoder::measureFeatures(v, periodicOut, noiseOut, noiseFloor, warp, condOut);
}

} // namespace kestrane
