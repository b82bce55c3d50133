// One spectral feature analysis: how a signal is cut into windowed frames,
// transformed and summed into log band energies on a mel-like scale.
#pragma once

#include "core/types.h"

#include <vector>

namespace kestrane {

// Read as the file gives it: the reader checks types and that numbers fit
// their fields, no ranges. The objects built on a record check what their
// arithmetic needs when they are created and fail creation otherwise:
// - the filterbank, where one is read (an analysis of bandCount =
//   fftLength/2 + 1 bands is read per bin and builds none): sampleRate > 0;
//   2 <= fftLength <= 2^24; 0 <= bandCount <= 65536; finite band edges, none
//   below 0 Hz; finite, non-negative weights (no equal edges around a bin a
//   band covers, no scale folding back on itself); bands that overlap no more
//   than ascending edges do; a linear floor from floorDb that is a positive
//   finite float. The limits may lie in any order and beyond half the sample
//   rate: bins outside the spectrum are not read, and a band that covers no
//   bin yields the floor;
// - transforms: fftLength a power of two the FFT context holds;
// - windows: 0 < windowLength <= fftLength, windowSplit <= windowLength,
//   windowShape a row of windowShapeTable (0 .. 18);
// - framing: hopSize > 0.
struct FeatureConfig {
    f32 sampleRate = 32000.0f;
    f32 floorDb = -140.0f;
    i32 hopSize = 160;
    i32 fftLength = 1024;
    i32 windowLength = 1024;
    i32 windowSplit = -1;     // negative: symmetric window
    i32 windowShape = 1;      // row of windowShapeTable
    f32 lowHz = 50.0f;
    f32 highHz = 15000.0f;
    i32 bandCount = 80;
    bool powerSpectrum = false; // true: 10 log10 of power; false: 20 log10 of magnitude
    i32 scaleKind = 0;        // 1 HTK mel, 2 all-pass warped, any other value Slaney mel
    f32 warpCoefficient = 0.0f;
    std::vector<f32> taps;
};

// An analysis whose band count is fftLength/2 + 1 reads its bins directly
// and never its filterbank.
inline bool readsPerBin(const FeatureConfig& config) noexcept { return config.bandCount == config.fftLength / 2 + 1; }

// A cosine-sum window of length N: w[n] = a0 - a1 cos(2 pi n/N)
// + a2 cos(4 pi n/N) - ..., termCount terms; below 2 terms every sample is a0.
struct WindowShape {
    i32 termCount;
    f32 a[6];
};

inline constexpr i32 windowShapeRectangular = 0;
inline constexpr i32 windowShapeHann = 1;
inline constexpr i32 windowShapeBlackmanNuttall = 15;
inline constexpr i32 windowShapeCount = 19;

inline constexpr WindowShape windowShapeTable[windowShapeCount] = {
    {1, {1.0f}},
    {2, {0.5f, 0.5f}},
    {3, {0.42f, 0.5f, 0.08f}},
    {3, {0.42659071f, 0.49656063f, 0.07684867f}},
    {3, {0.42323f, 0.49755f, 0.07922f}},
    {3, {0.44959f, 0.49364f, 0.05677f}},
    {4, {0.35875f, 0.48829f, 0.14128f, 0.01168f}},
    {4, {0.40217f, 0.49703f, 0.09892f, 0.00188f}},
    {3, {0.375f, 0.5f, 0.125f}},
    {3, {0.40897f, 0.5f, 0.09103f}},
    {4, {0.3125f, 0.46875f, 0.1875f, 0.03125f}},
    {4, {0.338946f, 0.481973f, 0.161054f, 0.018027f}},
    {4, {0.355768f, 0.487396f, 0.144232f, 0.012604f}},
    {2, {0.53836f, 0.46164f}},
    {3, {0.42438009f, 0.49734059f, 0.0782793f}},
    {4, {0.3635819f, 0.4891775f, 0.1365995f, 0.0106411f}},
    {4, {0.47f, 0.45f, 0.01f, 0.01f}},
    {5, {0.29404628f, 0.45398703f, 0.20226297f, 0.04601297f, 0.00369074f}},
    {6, {0.26247102f, 0.42653352f, 0.22501656f, 0.07268316f, 0.01251242f, 0.00078332f}},
};

} // namespace kestrane
