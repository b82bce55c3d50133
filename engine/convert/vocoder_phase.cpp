// Last stages of the frame vocoder: the phase response of the periodic frame
// (minimum phase of its smoothed spectrum, or the parametric curve), its
// application on a 512-point spectrum, and the feedback analysis of the sum
// of both frames.

#include "convert/frame_vocoder.h"
#include "convert/vocoder_internal.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace kestrane::vocoder {
namespace {

constexpr u32 T = vocoderTransformLength;
constexpr i32 lastBin = i32(vocoderSpectrumBins) - 1; // 256
constexpr f32 ln10Over10 = 0.230258509f;

// Hamming taps 0.54 - 0.46 cos(2 pi m / 16), m = 0 .. 16.
constexpr f32 minimumPhaseTaps[17] = {0.08f,      0.11501538f, 0.2147309f, 0.3639656f, 0.54f,      0.7160344f,
                                      0.8652691f, 0.9649846f,  1.0f,       0.9649846f, 0.8652691f, 0.7160344f,
                                      0.54f,      0.3639656f,  0.2147309f, 0.11501538f, 0.08f};

// The periodic level in dB at frequency hz, interpolated on the bins of the
// per-bin spectra (noiseFftSize points), whatever the frame's length.
f32 periodicDbAt(const VocoderSection* v, f32 hz) noexcept
{
    const i32 N = v->config.noiseFftSize;
    f32 x = (hz * f32(N)) / v->sampleRate;
    if (!(x >= 0.0f))
        x = 0.0f;
    x = std::fmin(x, f32(N / 2));
    const i32 i = i32(x);
    const i32 next = std::min(i + 1, N / 2);
    const f32* p = v->periodicBinDb.data();
    return p[i] + (x - f32(i)) * (p[next] - p[i]);
}

// The grid bins whose frequency lies below f0: 0 .. the result - 1, since
// the frequencies rise with the bin (none when f0 is not a number).
i32 binsBelow(const VocoderSection* v, f32 f0) noexcept
{
    const f32* hz = v->gridFrequency.data();
    i32 c = 0;
    while (c <= lastBin && hz[c] < f0)
        ++c;
    return c;
}

// out[j] = (taps[0] src[j - r] + .. + taps[2r] src[j + r]) / weight, the sum
// taken from zero in that order, for bins j from first on, four at a time
// while all four are below end; each lane rounds as the scalar sum does.
// Every src index read must exist. Returns the first bin not written.
i32 smoothedRun(const f32* src, const f32* taps, i32 r, f32 weight, i32 first, i32 end, f32* out) noexcept
{
    i32 j = first;
    const __m128 divisor = _mm_set1_ps(weight);
    for (; j + 4 <= end; j += 4) {
        __m128 sum = _mm_setzero_ps();
        for (i32 m = 0; m <= 2 * r; ++m)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(taps[m]), _mm_loadu_ps(src + (j - r + m))));
        _mm_storeu_ps(out + j, _mm_div_ps(sum, divisor));
    }
    return j;
}

void minimumPhaseResponse(VocoderSection* v, f32 f0, f32 p0) noexcept
{
    const f32* hz = v->gridFrequency.data();
    f32* smoothed = v->smoothedDb.data();
    f32* level = v->phaseGrid.data(); // the periodic level on the 512-point grid
    for (i32 c = 0; c <= lastBin; ++c)
        level[c] = periodicDbAt(v, hz[c]);
    const f32 tail = level[247];
    // The values the smoothing reads below bin 248: below f0 the level
    // falls 3 dB towards 0 Hz.
    const i32 below = binsBelow(v, f0);
    f32* source = v->smoothingSource.data();
    for (i32 c = 0; c <= lastBin; ++c)
        source[c] = c < below ? p0 - 3.0f * (1.0f - hz[c] / f0) : level[c];
    // Bins 8 .. 247 read 17 bins of the source each; the others follow.
    f32 fullWeight = 0.0f;
    for (i32 m = 0; m <= 16; ++m)
        fullWeight += minimumPhaseTaps[m];
    const i32 done = smoothedRun(source, minimumPhaseTaps, 8, fullWeight, 8, 248, smoothed);
    // The ends: taps outside the spectrum are left out, and from bin 248 on
    // the level above f0 falls 0.3 dB a bin from that of bin 247.
    for (i32 j = 0; j <= lastBin; ++j) {
        if (j == 8)
            j = done;
        f32 sum = 0.0f, weight = 0.0f;
        for (i32 m = 0; m <= 16; ++m) {
            const i32 c = j - 8 + m;
            if (c < 0 || c > lastBin)
                continue;
            const f32 value = c < below || j < 248 ? source[c] : tail - 0.3f * f32(j - 247);
            sum += minimumPhaseTaps[m] * value;
            weight += minimumPhaseTaps[m];
        }
        smoothed[j] = sum / weight;
    }

    minimumPhaseOfSmoothed(v);
}

void parametricPhaseResponse(VocoderSection* v, f32 f0, f32 warp, f32 p0) noexcept
{
    const SynthesisConfig& c = v->config;
    const f32 fs = v->sampleRate;
    f32* grid = v->phaseGrid.data();
    const bool density = c.bandNoiseLevels && c.harmonicDensityOffset && !c.pitchScaledAmplitude;
    const f32 offset = density ? 10.0f * std::log10((fs * 0.5f) / f0) : 0.0f;
    updateWarpPositions(v, warp);
    const f32* position = v->gridEnvelopePosition.data();
    for (i32 j = 0; j <= lastBin; ++j)
        grid[j] = lookup(v->envelopeDb.data(), position[j], c.cubicEnvelope != 0, 3.0f) + offset;

    f32* smoothed = v->smoothedDb.data();
    const i32 h = v->phaseHalfWidth;
    const f32* w = v->phaseWindow.data();
    f32 weight = 0.0f;
    for (i32 m = -h; m <= h; ++m)
        weight += w[m + h];
    // The values the smoothing reads below bin 248: p0 below f0.
    const i32 below = binsBelow(v, f0);
    f32* source = v->smoothingSource.data();
    for (i32 j = 0; j <= lastBin; ++j)
        source[j] = j < below ? p0 : grid[j];
    // Bins whose taps all lie inside the spectrum, below bin 248.
    const i32 first = std::min(h, 248), end = std::max(first, std::min(248, lastBin - h + 1));
    const i32 done = smoothedRun(source, w, h, weight, first, end, smoothed);
    // The rest (with any bins the run left): taps beyond either end are mirrored back into the spectrum,
    // and from bin 248 on the level above f0 is that of bin 247.
    for (i32 j = 0; j <= lastBin; ++j) {
        if (j == first)
            j = done;
        if (j > lastBin)
            break;
        f32 sum = 0.0f;
        for (i32 m = -h; m <= h; ++m) {
            i32 tap = j + m;
            if (tap < 0)
                tap = -m;
            else if (tap > lastBin)
                tap = lastBin - m;
            const f32 value = tap < below || j < 248 ? source[tap] : grid[247];
            sum += w[m + h] * value;
        }
        smoothed[j] = sum / weight;
    }

    const f32 binF0 = (f0 * f32(T)) / fs;
    const i32 kf = binF0 < 1.0f ? 1 : binF0 >= 255.0f ? 255 : i32(binF0);
    f32* phase = v->minimumPhase.data();
    for (i32 k = 0; k <= lastBin; ++k) {
        const f32 x = v->phaseControlPosition[std::size_t(k)];
        const f32 base = lookupLinear(v->phaseBase.data(), x);
        const f32 gain = lookupLinear(v->phaseSlope.data(), x);
        f32 slope;
        if (k < kf)
            slope = smoothed[kf + 1] - smoothed[kf - 1];
        else if (k >= 246)
            slope = smoothed[246] - smoothed[244];
        else
            slope = smoothed[k + 1] - smoothed[k - 1];
        phase[k] = base + slope * gain * fs / f32(T);
    }
}


} // namespace

// Real cepstrum of the log power, folded to the causal half, back to a
// spectrum whose imaginary part is the minimum phase.
void minimumPhaseOfSmoothed(VocoderSection* v) noexcept
{
    const f32* smoothed = v->smoothedDb.data();
    const SplitRadixTables* tables = splitRadixTablesFor(v->splitFft, T);
    f32* a = v->splitFft->scratch;
    a[0] = smoothed[0] * ln10Over10;
    a[1] = smoothed[lastBin] * ln10Over10;
    for (i32 k = 1; k < lastBin; ++k) {
        a[2 * k] = smoothed[k] * ln10Over10;
        a[2 * k + 1] = 0.0f;
    }
    splitRadixRealInverse(*tables, a);
    const f32 scale = 2.0f / f32(T);
    for (u32 i = 0; i < T; ++i)
        a[i] *= scale;
    a[0] *= 0.5f;
    a[lastBin] *= 0.5f;
    std::fill(a + lastBin + 1, a + T, 0.0f);
    splitRadixRealForward(*tables, a);
    f32* phase = v->minimumPhase.data();
    phase[0] = 0.0f;
    phase[lastBin] = 0.0f;
    for (i32 k = 1; k < lastBin; ++k)
        phase[k] = -a[2 * k + 1];
}

void phaseResponse(VocoderSection* v, f32 f0, f32 warp) noexcept
{
    const f32 p0 = periodicDbAt(v, f0);
    if (v->config.phaseMode <= 0)
        minimumPhaseResponse(v, f0, p0);
    else
        parametricPhaseResponse(v, f0, warp, p0);
}

void applyPhase(VocoderSection* v, f32* periodicOut, f32* noiseOut) noexcept
{
    const u32 F = v->frameLength;
    const u32 pad = (T - F) / 2;
    f32* d = v->fft.scratch.scratch;
    std::fill(d, d + T + 2, 0.0f);
    std::memcpy(d + pad, v->periodicFrame.data(), F * sizeof(f32));
    rotateHalf(d, T, v->fftTemp.data());
    realFft(v->fft.setups, &v->fft.scratch, T, 0);
    const f32* table = v->cosineTable;
    const f32* phase = v->minimumPhase.data();
    for (i32 k = 0; k <= lastBin; ++k) {
        const f32 cr = fastCos(table, phase[k]);
        const f32 ci = fastCos(table, phase[k] - 1.57079637f);
        const f32 re = d[2 * k], im = d[2 * k + 1];
        d[2 * k] = re * cr - im * ci;
        d[2 * k + 1] = re * ci + im * cr;
    }
    realFft(v->fft.setups, &v->fft.scratch, T, 1);
    rotateHalf(d, T, v->fftTemp.data());
    for (u32 t = 0; t < F; ++t)
        periodicOut[t] = d[t + pad] / f32(T);
    std::memcpy(noiseOut, v->noiseFrame.data(), F * sizeof(f32));
}

void measureFeatures(VocoderSection* v, const f32* periodicOut, const f32* noiseOut, f32 noiseFloor, f32 warp,
                     f32* condOut) noexcept
{
    const Filterbank& bank = v->filterbanks.front();
    const FeatureConfig& fc = bank.config;
    const i32 M = fc.fftLength;
    const i32 F = i32(v->frameLength);
    f32* e = v->noiseScratch.data();
    fillGaussianNoise(v->noAvx2 == 0, &v->noiseState, &v->noiseLanes, e, M);
    (void)gaussianNoise(&v->measureState);
    f32* d = v->fft.scratch.scratch;
    d[M] = 0.0f;
    d[M + 1] = 0.0f;

    // The analysis is centred on the frame; samples of a longer transform
    // that lie outside the frame are zero.
    const f32* window = v->analysisWindows.front().data();
    const i32 first = F / 2 - M / 2;
    for (i32 t = 0; t < M; ++t) {
        const i32 i = first + t;
        const f32 frame = i >= 0 && i < F ? periodicOut[i] + noiseOut[i] : 0.0f;
        d[t] = (frame + noiseFloor * e[t]) * window[t];
    }
    realFft(v->fft.setups, &v->fft.scratch, u32(M), 0);
    f32* spectrum = v->analysisSpectrum.data();
    for (i32 j = 0; j <= M / 2; ++j) {
        const f32 re = d[2 * j], im = d[2 * j + 1];
        const f32 p = re * re + im * im + 1e-14f;
        spectrum[j] = fc.powerSpectrum ? p : std::sqrt(p);
    }

    if (!fc.powerSpectrum) {
        // Undo the formant warp: read each bin at its unwarped frequency.
        f32* db = v->analysisDb.data();
        for (i32 j = 0; j <= M / 2; ++j)
            db[j] = spectrum[j] < smallestNormal ? -758.5956f : 20.0f * std::log10(spectrum[j]);
        updateWarpPositions(v, warp);
        const f32* position = v->analysisPosition.data();
        for (i32 j = 0; j <= M / 2; ++j) {
            const f32 x = position[j];
            const i32 i0 = i32(x);
            const i32 i1 = std::min(i0 + 1, M / 2);
            spectrum[j] = std::pow(10.0f, (db[i0] + (x - f32(i0)) * (db[i1] - db[i0])) / 20.0f);
        }
    }

    if (fc.bandCount == M / 2 + 1) {
        for (i32 j = 0; j <= M / 2; ++j)
            condOut[j] = fc.powerSpectrum ? 10.0f * std::log10(spectrum[j] + 1e-14f) : 20.0f * std::log10(spectrum[j] + 1e-7f);
    } else {
        filterbankLogEnergies(&bank, spectrum, condOut, true);
    }
}

} // namespace kestrane::vocoder
