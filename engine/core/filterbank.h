// Triangular filterbank: a linear-frequency spectrum of fftLength/2 + 1 bins
// to bandCount log band energies. Band edges lie evenly on one of three
// scales between lowHz and highHz; band b rises from edges[b] to a peak at
// edges[b+1] and falls to zero at edges[b+2], scaled to the same area in Hz.
#pragma once

#include "core/feature_analysis.h"
#include "core/types.h"

#include <vector>

namespace kestrane {

inline constexpr i32 scaleKindHtkMel = 1;
inline constexpr i32 scaleKindWarped = 2;

struct Filterbank {
    FeatureConfig config;
    std::vector<f32> edges; // bandCount + 2 edges in Hz, from lowHz to highHz
    f32 floor = 0.0f;       // 10^(floorDb/10) for power spectra, 10^(floorDb/20) otherwise
    // The triangles on the bins, made with the edges: band b weighs bins
    // firstBin[b] .. firstBin[b] + (weightStart[b + 1] - weightStart[b]) - 1
    // by weights[weightStart[b] ..].
    std::vector<i32> firstBin;     // bandCount
    std::vector<u32> weightStart;  // bandCount + 1
    std::vector<f32> weights;
};

// Fills bank from config (config may be &bank->config). Throws
// std::runtime_error with a message naming the fault when the configuration
// cannot make a filterbank (the limits are listed at FeatureConfig); bank is
// then unchanged. Edges need not ascend nor stay below half the sample rate:
// each band weighs the bins of the spectrum from ceil(lo) to trunc(hi) that
// exist (0 .. fftLength/2), so a band with none yields the floor.
void designFilterbankEdges(Filterbank* bank, const FeatureConfig* config);

// Reads spectrum[0 .. fftLength/2], writes out[0 .. bandCount - 1]:
// L log10(sum + floor) when addFloor, else L log10(max(floor, sum)), with
// L = 10 for power spectra and 20 otherwise. A bank that was never designed
// writes nothing.
KESTRANE_REALTIME void filterbankLogEnergies(const Filterbank* bank, const float* spectrum, float* out, bool addFloor) noexcept;

// The linear floor of a configuration: 10^(floorDb/10) for power spectra,
// 10^(floorDb/20) otherwise.
f32 filterbankFloor(const FeatureConfig& config) noexcept;

// The scale of a bank's edges (f32 arithmetic) and its inverse.
f32 filterbankScale(const FeatureConfig& config, f32 hz) noexcept;
f32 filterbankScaleInverse(const FeatureConfig& config, f32 s) noexcept;

} // namespace kestrane
