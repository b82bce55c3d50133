// The frame vocoder: turns one row of a synthesis network's output into a
// periodic frame (a sum of harmonics of f0 on the caller's harmonic cosine
// rows, given a phase response) and an aperiodic frame (shaped Gaussian
// noise), limits their joint level, and measures their sum as the features
// the networks read on the next frame.
#pragma once

#include "convert/feature_config.h"
#include "convert/synthesis_config.h"
#include "core/filterbank.h"
#include "core/kernel_table.h"
#include "core/noise.h"
#include "core/real_fft.h"
#include "core/split_radix_fft.h"
#include "core/types.h"

#include <vector>

namespace kestrane {

struct FrameHistory;

// Entries of the quarter-wave cosine table: cos(i pi / 512) for i < 256, then
// two zeros (fastCos reads entry 257 with weight 0 at a quarter turn).
inline constexpr u32 vocoderCosineEntries = 258;
// Frames are placed in a transform of this length; no frame may be longer.
inline constexpr u32 vocoderTransformLength = 512;
inline constexpr u32 vocoderSpectrumBins = vocoderTransformLength / 2 + 1;
// Every scalar noise generator of a synthesis core starts at noiseSeed; lane
// i of its 32 lanes starts at the base + i.
inline constexpr u32 synthesisLaneSeedBase = 0x92d68ca2u;
// Harmonic cosines one history row receives at most (24 groups of 8).
inline constexpr i32 vocoderMaxHarmonics = 192;

// The state the vocoder works on. constructVocoderSection seeds it,
// initVocoderSection sizes every buffer, releaseVocoderSection frees them;
// vocodeFrame only reads and writes what is already there.
struct VocoderSection {
    KernelTable kernels{};
    FftContext fft;                 // borrows the model's setups; its scratch is the work buffer
    SplitRadixFft splitFftStore;    // length 512
    SplitRadixFft* splitFft = nullptr;
    std::vector<f32> fftTemp;       // rotation buffer: max(512, P, noiseFftSize)
    std::vector<Filterbank> filterbanks; // one configuration each; 0 measures the output (designed unless read per bin)
    NoiseState measureState{};
    f32 cosineTable[vocoderCosineEntries] = {};
    SynthesisConfig config;
    u32 frameLength = 0;            // F: power of two not below 2 hop, at most 512
    std::vector<f32> envelopeDb;    // envelopeBands + 3, band b at b + 1, edge copies
    std::vector<f32> envelopeCopy;
    std::vector<f32> peakMask;
    std::vector<f32> noiseBandDb;   // noiseBands + 3
    std::vector<f32> phaseBase;     // 7
    std::vector<f32> phaseSlope;    // 7
    f32* harmonicAmp = nullptr;     // 32-byte aligned, harmonicCapacity rounded up to 8, zeroed
    i32 harmonicCapacity = 0;
    std::vector<f32> periodicBinDb; // noiseFftSize / 2 + 1 each
    std::vector<f32> noiseBinDb;
    std::vector<f32> noiseBandBinDb;
    std::vector<std::vector<f32>> analysisWindows; // one per configuration, fftLength floats
    std::vector<f32> noiseFrame;    // F
    std::vector<f32> periodicFrame; // F
    std::vector<f32> analysisSpectrum; // P / 2 + 1
    std::vector<f32> smoothedDb;    // 257
    std::vector<f32> minimumPhase;  // 257
    std::vector<f32> frameWork;     // F
    std::vector<f32> phaseGrid;     // 257: the levels the phase is smoothed from, on the 512-point grid
    std::vector<f32> gridFrequency; // 257: (c fs) / 512, the frequency of grid bin c
    std::vector<f32> smoothingSource; // 257: the values the phase smoothing reads
    std::vector<f32> levelWindow;   // F: the Hann window of the periodic level
    // Positions that depend only on the formant warp, kept for positionWarp
    // (NaN: none yet): envelope and noise band positions of the noise bins,
    // envelope positions of the 512-point bins (parametric phase), and the
    // analysis bin each measured bin is read from when the warp is undone.
    std::vector<f32> binEnvelopePosition;  // noiseFftSize / 2 + 1
    std::vector<f32> binNoisePosition;     // noiseFftSize / 2 + 1
    std::vector<f32> gridEnvelopePosition; // 257
    std::vector<f32> analysisPosition;     // P / 2 + 1
    f32 positionWarp = 0.0f;
    std::vector<f32> phaseControlPosition; // 257: position of each bin among the 4 phase controls
    std::vector<f32> analysisDb;    // P / 2 + 1: dB copy the formant warp is undone from
    std::vector<f32> phaseWindow;   // 2 h + 1 weights of the parametric phase smoothing
    i32 phaseHalfWidth = 0;         // h
    i32 noiseMeanFirst = 0;         // noise bins j with 4 kHz <= j fs / N < 10 kHz
    i32 noiseMeanEnd = 0;
    FeatureConfig scaleConfig;      // scale kind, warp and sample rate of the envelope bands
    f32 scaleLow = 0.0f;            // s(lo), s(hi) of the effective band edges
    f32 scaleHigh = 0.0f;
    f32 peakScaleLow = 0.0f;        // s(lo), s(hi) of the configured edges as they stand: the peak
    f32 peakScaleHigh = 0.0f;       // passes use these (with both at -1 no band qualifies)
    f32 scale1500 = 0.0f;           // s(1500 Hz), s(4000 Hz)
    f32 scale4000 = 0.0f;
    f32 sampleRate = 0.0f;
    u32 hop = 0;
    i32 frequencyScale = 0;
    f32 warpAlpha = 0.0f;
    SimdNoiseState noiseLanes{};
    NoiseState noiseState{};
    u32 noAvx2 = 0;                 // 1: noise value by value from noiseState
    std::vector<f32> noiseScratch;  // max(noiseFftSize, largest fftLength)

    VocoderSection() = default;
    ~VocoderSection();
    VocoderSection(const VocoderSection&) = delete;
    VocoderSection& operator=(const VocoderSection&) = delete;
};

// Seeds the noise generators with their fixed words, builds the cosine table
// and chooses the noise path (noAvx2 = 1 unless 32-lane noise runs with AVX2
// here, see useSimdNoise). Everything else is left empty.
void constructVocoderSection(VocoderSection* v) noexcept;

// checkVocoderSetup (model_validation.h), and setups that hold the
// transforms the vocoder runs (512, noiseFftSize, the first configuration's
// fftLength). Throws std::runtime_error naming the fault.
void checkVocoderLimits(const SynthesisConfig& config, const std::vector<FeatureConfig>& features, i32 harmonicWidth,
                        i64 rowWidth, const FftSetups* setups);

// Sizes every buffer vocodeFrame uses from the configuration (after
// checkVocoderLimits, which it runs first, and dropping what an earlier
// initialisation left; the noise generators carry on) and borrows the
// setups, which must outlive the section. Throws on a refused configuration or when memory runs
// out; the section may then hold part of its buffers (release frees them).
void initVocoderSection(VocoderSection* v, const SynthesisConfig& config, const std::vector<FeatureConfig>& features,
                        i32 harmonicWidth, i64 rowWidth, FftSetups* setups);

// Frees everything the section owns; borrowed setups stay with their owner.
void releaseVocoderSection(VocoderSection* v) noexcept;

// Analysis window of one configuration: the windowShapeTable row over
// windowLength samples (periodic form), scaled to sum to 2 and centred in
// fftLength floats. The configuration must pass checkVocoderLimits.
std::vector<f32> vocoderAnalysisWindow(const FeatureConfig& config);

// One frame. features: a row of at least vocoderRowWidth floats. Harmonics 1
// .. harmonicLimit - 1 are synthesised (at most the section's capacity and the
// rows' width); every row of cosineRows for the F samples around centre must
// hold their cosines. periodicOut and noiseOut receive F samples each and
// condOut the first configuration's bandCount features; with periodicOut null
// none of the three (nor periodicLevel) is written. formantWarp is clamped to
// (-1, 1); a pitch that is not finite is clamped to +-24000 cents.
KESTRANE_REALTIME void vocodeFrame(VocoderSection* v, const f32* features, i32 harmonicLimit, i32 centre, f32* condOut,
                                   const FrameHistory* cosineRows, f32 pitchCents, f32 formantWarp, f32 noiseFloor,
                                   f32* periodicOut, f32* noiseOut, f32* periodicLevel) noexcept;

// The stages of vocodeFrame, for tests and benchmarks of one stage.
namespace vocoder {

// Frequency scale s(f) of the envelope bands: 1 HTK mel, 2 all-pass warped
// with alpha at the sample rate, any other Slaney mel.
f32 scale(i32 kind, f32 alpha, f32 sampleRate, f32 hz) noexcept;

// Lookup of a vector with edge copies (band b at v[b + 1]) at position x in
// band units, 0 <= x <= bands - 1: linear, or Catmull-Rom capped at
// max(p1, p2) + cap.
inline f32 lookupLinear(const f32* v, f32 x) noexcept
{
    const i32 i = i32(x);
    const f32 t = x - f32(i);
    return v[i + 1] + t * (v[i + 2] - v[i + 1]);
}

inline f32 lookupCubic(const f32* v, f32 x, f32 cap) noexcept
{
    const i32 i = i32(x);
    const f32 t = x - f32(i);
    const f32 p0 = v[i], p1 = v[i + 1], p2 = v[i + 2], p3 = v[i + 3];
    const f32 y = ((((p3 - p0) * 0.5f + (p1 - p2) * 1.5f) * t + (-0.5f * p3 + 2.0f * p2 - 2.5f * p1 + p0)) * t + (p2 - p0) * 0.5f) * t + p1;
    const f32 top = (p1 > p2 ? p1 : p2) + cap; // max(p1, p2) + cap, p2 when p1 is not a number
    return y < top ? y : top;
}

// Quarter-wave table cosine of any finite or non-finite angle (non-finite
// and huge angles read as 0).
f32 fastCos(const f32* table, f32 theta) noexcept;

// Decodes the envelope, reduces narrow peaks, decodes noise bands and phase
// controls (vocodeFrame steps 2 to 4).
KESTRANE_REALTIME void decodeRow(VocoderSection* v, const f32* features) noexcept;
// Recomputes the warp-dependent positions when warp differs from the kept one.
KESTRANE_REALTIME void updateWarpPositions(VocoderSection* v, f32 warp) noexcept;
// Harmonic amplitudes of f0 (harmonics 1 .. count).
KESTRANE_REALTIME void harmonicAmplitudes(VocoderSection* v, f32 f0, f32 warp, i32 count) noexcept;
// Per-bin spectra, high-frequency guard and the noise frame.
KESTRANE_REALTIME void perBinSpectra(VocoderSection* v, f32 f0, f32 warp) noexcept;
KESTRANE_REALTIME void noiseFrame(VocoderSection* v) noexcept;
KESTRANE_REALTIME void periodicFrame(VocoderSection* v, f32 f0, i32 count, i32 centre, const FrameHistory* rows) noexcept;
KESTRANE_REALTIME void limitLevel(VocoderSection* v) noexcept;
// Phase response of the periodic frame (minimumPhase) and its application.
// minimumPhase from smoothedDb (the phase of the minimum-phase response whose
// power in dB is smoothedDb on bins 0 .. 256 of 512).
KESTRANE_REALTIME void minimumPhaseOfSmoothed(VocoderSection* v) noexcept;
KESTRANE_REALTIME void phaseResponse(VocoderSection* v, f32 f0, f32 warp) noexcept;
KESTRANE_REALTIME void applyPhase(VocoderSection* v, f32* periodicOut, f32* noiseOut) noexcept;
KESTRANE_REALTIME void measureFeatures(VocoderSection* v, const f32* periodicOut, const f32* noiseOut, f32 noiseFloor,
                                       f32 warp, f32* condOut) noexcept;

} // namespace vocoder

} // namespace kestrane
