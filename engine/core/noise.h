// Approximately Gaussian noise from xorshift generators: every value is the
// scaled sum of twelve uniform 32-bit draws (Irwin-Hall), in [-6, 6] with mean
// about 0 and variance about 1. Deterministic: a state seeded with fixed words
// gives the same sequence on every run. Owners hold and seed the states.
#pragma once

#include "core/types.h"

namespace kestrane {

// xorshift128 state. At least one word must be non-zero.
struct NoiseState {
    u32 x, y, z, w;
};

// The fixed starting words of every scalar generator of the engine: the
// synthesis core's and vocoder's, the synthesis stream's jitter and the pitch
// stream's noise.
inline constexpr NoiseState noiseSeed{0xa1d31f49u, 0x857194d4u, 0x4a82ab01u, 0xe3b21af0u};

// Thirty-two independent xorshift32 lanes, lane 0 first. Every lane must be
// non-zero.
struct alignas(32) SimdNoiseState {
    u32 lanes[32];
};

// (sum - 6 (2^32 - 1)) / (2^32 - 1) in double precision, two roundings: the
// value of twelve 32-bit draws whose sum is `sum`.
KESTRANE_REALTIME inline double gaussianFromSum(u64 sum) noexcept
{
    const double centred = static_cast<double>(sum) + -25769803770.0;
    return centred / 4294967295.0;
}

// One value; advances the state by twelve xorshift128 steps.
KESTRANE_REALTIME double gaussianNoise(NoiseState* state) noexcept;

// Writes out[0 .. n-1] (no alignment needed), 32 values per round of all lanes,
// and advances every lane by 12 * ceil(n / 32) steps; the values of a last
// partial round beyond n are discarded. n <= 0 does nothing. Runs the AVX2
// kernel when the processor and the operating system allow it, otherwise the
// portable kernel, which gives the same values.
KESTRANE_REALTIME void simdGaussianNoise(SimdNoiseState* lanes, float* out, i32 n) noexcept;

// The two kernels behind simdGaussianNoise. simdGaussianNoiseAvx2 may only be
// called when cpuSupportsAvx2() holds.
KESTRANE_REALTIME void simdGaussianNoisePortable(SimdNoiseState* lanes, float* out, i32 n) noexcept;
KESTRANE_REALTIME void simdGaussianNoiseAvx2(SimdNoiseState* lanes, float* out, i32 n) noexcept;

// Test hook: true makes simdGaussianNoise run the portable kernel and
// useSimdNoise() answer false, as on a processor without AVX2; false restores
// the processor's choice. Not for use while noise is being generated.
void forceScalarNoise(bool force) noexcept;

// The owner's choice, made once at its creation: true when buffers are to be
// filled by simdGaussianNoise (then running its AVX2 kernel), false when value
// by value with gaussianNoise. True exactly when the processor reports AVX2,
// the operating system saves the 256-bit registers and no test forced the
// scalar path.
bool useSimdNoise() noexcept;

// Fills out[0 .. n-1] by the owner's chosen path: simdGaussianNoise on
// `lanes`, or n draws of gaussianNoise on `state` rounded to float.
KESTRANE_REALTIME void fillGaussianNoise(bool simd, NoiseState* state, SimdNoiseState* lanes, float* out, i32 n) noexcept;

} // namespace kestrane
