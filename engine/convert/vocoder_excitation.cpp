// Excitation stages of the frame vocoder: harmonic amplitudes, per-bin
// spectra, the shaped noise frame and the additive periodic frame.

#include "convert/frame_vocoder.h"
#include "convert/vocoder_internal.h"
#include "core/histories.h"

#include <algorithm>
#include <cstring>

namespace kestrane::vocoder {
namespace {

inline f32 dbToAmplitude(f32 db) noexcept { return std::pow(10.0f, db / 20.0f); }
inline f32 dbToPower(f32 db) noexcept { return std::pow(10.0f, db / 10.0f); }


} // namespace

// For harmonics k = 1 .. count, warps k x f0 and stops at the first one past Nyquist; every slot
// after the last written one, up to harmonicCapacity, is zeroed, so count must not exceed
// harmonicCapacity. Example: f0 = 200, fs = 48000 and no warp write harmonics 1 .. 120.
void harmonicAmplitudes(VocoderSection* v, f32 f0, f32 warp, i32 count) noexcept
{
    const SynthesisConfig& c = v->config;
    const f32 fs = v->sampleRate;
    const i32 E = c.envelopeBands, K = c.noiseBands;
    const f32* env = v->envelopeDb.data();
    const f32* noise = v->noiseBandDb.data();
    f32* amp = v->harmonicAmp;
    const f32 g = c.pitchScaledAmplitude ? std::sqrt(f0 / fs) : 1.0f;
    // Largest amplitude below 4 kHz, starting from -300 dB as an amplitude.
    f32 lowMax = 1e-15f;
    i32 k = 1;
    for (; k <= count; ++k) {
        const f32 fw = warpHz(f32(k) * f0, warp, fs);
        if (fw > fs * 0.5f)
            break;
        const f32 xE = bandPosition(v, fw, E);
        f32 a;
        if (c.aperiodicityMode) {
            const f32 e = lookup(env, xE, c.cubicEnvelope != 0, 3.01f);
            // An aperiodicity above 0 dB (cubic overshoot) would make the
            // periodic share negative: the harmonic is then silent.
            const f32 ap = std::fmin(0.0f, lookup(noise, bandPosition(v, fw, K), c.cubicNoiseBands != 0, 3.01f));
            // The periodic power share (1 - aperiodicity power) times twice the envelope power is
            // scaled by 2 f0 / fs and square-rooted into an amplitude; an aperiodicity of -3.01 dB
            // halves the power.
            a = std::sqrt((1.0f - dbToPower(ap)) * 2.0f * dbToPower(e) * 2.0f * f0 / fs);
        } else if (c.cubicEnvelope == 0) {
            a = dbToAmplitude(lookupLinear(env, xE)) * g;
        } else {
            a = dbToAmplitude(lookupCubic(env, xE, 3.01f)) * g;
            // Cubic mode only: harmonics above 10 kHz are capped at the largest amplitude met so
            // far below 4 kHz, in visiting order; with none below 4 kHz the cap stays at 1e-15.
            if (fw < 4000.0f)
                lowMax = std::fmax(lowMax, a);
            else if (fw > 10000.0f)
                a = std::fmin(a, lowMax);
        }
        amp[k - 1] = a;
    }
    std::fill(amp + (k - 1), amp + v->harmonicCapacity, 0.0f);
}

void perBinSpectra(VocoderSection* v, f32 f0, f32 warp) noexcept
{
    const SynthesisConfig& c = v->config;
    const f32 fs = v->sampleRate;
    const i32 N = c.noiseFftSize;
    const f32* env = v->envelopeDb.data();
    const f32* noise = v->noiseBandDb.data();
    f32* periodic = v->periodicBinDb.data();
    f32* noiseBins = v->noiseBinDb.data();
    f32* bandBins = v->noiseBandBinDb.data();
    const bool density = c.bandNoiseLevels && c.harmonicDensityOffset && !c.pitchScaledAmplitude;
    // Harmonic density offset: fs = 48000 and f0 = 240 give 10 log10(100) = 20 dB, added to every
    // envelope bin below.
    const f32 offset = density ? 10.0f * std::log10((fs * 0.5f) / f0) : 0.0f;
    updateWarpPositions(v, warp);
    const f32* positionE = v->binEnvelopePosition.data();
    const f32* positionN = v->binNoisePosition.data();
    for (i32 j = 0; j <= N / 2; ++j) {
        const f32 xE = positionE[j];
        if (c.aperiodicityMode) {
            const f32 sp = 2.0f * dbToPower(lookup(env, xE, c.cubicEnvelope != 0, 3.01f));
            const f32 ap = dbToPower(std::fmin(0.0f, lookup(noise, positionN[j], c.cubicNoiseBands != 0, 3.01f)));
            // Envelope power splits into a periodic (1 - ap) share and a noise (ap) share; the
            // 1e-10 floor keeps an empty share at -100 dB instead of minus infinity.
            periodic[j] = 10.0f * std::log10((1.0f - ap) * sp + 1e-10f);
            noiseBins[j] = 10.0f * std::log10(sp * ap + 1e-10f);
            continue;
        }
        const f32 e = lookup(env, xE, c.cubicEnvelope != 0, 3.0f) + offset;
        periodic[j] = e;
        noiseBins[j] = e;
        if (c.bandNoiseLevels) {
            const f32 xN = positionN[j];
            const f32 n = c.cubicNoiseBands == 0 ? lookupLinear(noise, xN) : std::fmin(lookupCubic(noise, xN, 3.01f), 140.0f);
            bandBins[j] = n;
            noiseBins[j] = e + n;
        }
    }

    // High-frequency guard: noise that rises high above 15 kHz is cut there.
    const i32 last = N / 2;
    // Bin of 7 kHz: N = 2048 at fs = 48000 gives 298. The reference is 12 dB over the loudest bin
    // below it, or -288 when there is none.
    const i32 k7 = i32((7000.0f / fs) * f32(N));
    f32 reference = -288.0f;
    if (k7 > 0) {
        f32 m = -300.0f;
        for (i32 j = 0; j < std::min(k7, last + 1); ++j)
            m = std::fmax(m, std::fmax(noiseBins[j], periodic[j]));
        reference = m + 12.0f;
    }
    const i32 k15 = std::max(0, i32((15000.0f / fs) * f32(N)));
    bool loud = false;
    // The scan stops at the first loud bin; one is enough to set every bin from 15 kHz (640 in the
    // example) up to Nyquist to -140 dB.
    for (i32 j = k15; j <= last && !loud; ++j)
        loud = noiseBins[j] > -32.0f || (noiseBins[j] > -44.0f && noiseBins[j] > reference);
    if (loud)
        std::fill(noiseBins + k15, noiseBins + last + 1, -140.0f);
}

// Builds the aperiodic frame: centred Gaussian noise is rotated to zero phase, shaped per bin in
// the spectrum, transformed back, rotated again, then cropped or centred into the frame and
// divided by N.
void noiseFrame(VocoderSection* v) noexcept
{
    const SynthesisConfig& c = v->config;
    const u32 F = v->frameLength;
    const i32 N = c.noiseFftSize;
    const f32 fs = v->sampleRate;
    f32* out = v->noiseFrame.data();
    std::fill(out, out + F, 0.0f);
    f32* d = v->fft.scratch.scratch;
    const i32 L = c.noiseLength > 0 ? c.noiseLength : N;
    // With N = 1024 and L = 512 the noise sits at samples 256 .. 767; the generator fills start +
    // L samples and only the last L are used.
    const i32 start = N / 2 - L / 2;
    const f32 gain = c.unscaledNoise ? 1.0f : 2.0f / f32(N);
    f32* raw = v->noiseScratch.data();

    // Only the single pass of noiseIterations 0 writes the frame. Any other
    // value leaves it silent; its passes (noiseIterations when at least 2,
    // else one) each draw fresh noise, which the measuring noise of the
    // feedback analysis continues from, so the draws are kept.
    if (c.noiseIterations != 0) {
        for (i32 pass = 0, passes = std::max(1, c.noiseIterations); pass < passes; ++pass)
            fillGaussianNoise(v->noAvx2 == 0, &v->noiseState, &v->noiseLanes, raw, start + L);
        return;
    }

    std::fill(d, d + N + 2, 0.0f);
    fillGaussianNoise(v->noAvx2 == 0, &v->noiseState, &v->noiseLanes, raw, start + L);
    for (i32 t = 0; t < L; ++t)
        d[start + t] = raw[start + t] * gain;
    rotateHalf(d, u32(N), v->fftTemp.data());
    realFft(v->fft.setups, &v->fft.scratch, u32(N), 0);

    // Shaping: the noise levels, capped above 12 kHz at 12 dB over the mean
    // level of 4 to 10 kHz.
    const f32* levels = v->noiseBinDb.data();
    f32 mean = 0.0f;
    for (i32 j = v->noiseMeanFirst; j < v->noiseMeanEnd; ++j)
        mean += dbToPower(levels[j]);
    const i32 bandBins = v->noiseMeanEnd - v->noiseMeanFirst;
    mean = bandBins > 0 ? mean / f32(bandBins) : 0.0f;
    const f32 highCap = powerDb(mean) + 12.0f;
    for (i32 j = 0; j <= N / 2; ++j) {
        // Below 12 kHz the cap is 0 dB, so no bin is amplified there. Above it, a band mean power
        // of 1e-4 (-40 dB) gives a cap of -28 dB, and an empty band gives about -367 dB.
        const f32 cap = (f32(j) * fs) / f32(N) > 12000.0f ? highCap : 0.0f;
        const f32 scale = dbToAmplitude(std::fmin(cap, levels[j]));
        d[2 * j] *= scale;
        d[2 * j + 1] *= scale;
    }
    if (c.noiseLowCut > 1e-6f) {
        // Zeroes the real and imaginary parts of bins 0 and 1.
        d[0] = d[1] = d[2] = d[3] = 0.0f;
    }
    realFft(v->fft.setups, &v->fft.scratch, u32(N), 1);
    rotateHalf(d, u32(N), v->fftTemp.data());

    const f32 length = f32(N);
    // A longer transform gives up its centre F samples (N = 2048, F = 1024: samples 512 .. 1535);
    // a shorter one is centred, and the rest stays zero from the fill above.
    if (u32(N) > F) {
        const i32 first = N / 2 - i32(F) / 2;
        for (u32 t = 0; t < F; ++t)
            out[t] = d[first + i32(t)] / length;
    } else {
        const i32 first = i32(F) / 2 - N / 2;
        for (i32 t = 0; t < N; ++t)
            out[first + t] = d[t] / length;
    }
}

// Each output sample t is the dot product of the harmonic amplitudes with the history row of
// sample centre - F/2 + t, taken over the harmonics below Nyquist.
void periodicFrame(VocoderSection* v, f32 f0, i32 count, i32 centre, const FrameHistory* rows) noexcept
{
    const u32 F = v->frameLength;
    f32* out = v->periodicFrame.data();
    const f32 harmonicsBelowNyquist = (v->sampleRate * 0.5f) / f0;
    const i32 H = harmonicsBelowNyquist < f32(count) ? std::max(0, i32(harmonicsBelowNyquist)) : count;
    // Groups of eight go to dotLanes8 and the rest to the scalar tail: H = 123 gives 15 groups and
    // a tail at indices 120 .. 122.
    const i32 G = std::min(count / 8, H / 8);
    const f32* amp = v->harmonicAmp;
    alignas(32) f32 lanes[8];
    const u32 first = u32(centre) - F / 2;
    for (u32 t = 0; t < F; ++t) {
        const f32* r = frameHistoryRow(rows, first + t);
        v->kernels.dotLanes8(amp, r, lanes, G);
        f32 tail = 0.0f;
        for (i32 k = 8 * G; k < H; ++k)
            tail += amp[k] * r[k];
        f32 sum = lanes[0];
        for (int j = 1; j < 8; ++j)
            sum += lanes[j];
        out[t] = sum + tail;
    }
}

} // namespace kestrane::vocoder
