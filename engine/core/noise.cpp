/*
 * Makes approximately Gaussian noise two ways: a scalar xorshift128 generator summing twelve
 * 32-bit words in double precision, and thirty-two xorshift32 lanes summing twelve signed draws
 * each in float. The lane path goes through an atomic function pointer that starts at a resolver,
 * which stores the kernel for the processor, or the portable one when forceScalarNoise has set
 * scalarForced, on its first call.
 */
#include "core/noise.h"

#include "core/cpu_features.h"

#include <atomic>

namespace kestrane {
namespace {

using SimdNoiseKernel = void (*)(SimdNoiseState*, float*, i32) noexcept;

void resolveAndRun(SimdNoiseState* lanes, float* out, i32 n) noexcept;

// Starts at the resolver, which replaces itself by the processor's kernel on
// first use (CPUID only: no lock, no allocation).
std::atomic<SimdNoiseKernel> simdKernel{&resolveAndRun};
// The resolver reads this, so forcing before the first call keeps the portable kernel.
std::atomic<bool> scalarForced{false};

SimdNoiseKernel processorKernel() noexcept
{
    return cpuSupportsAvx2() ? &simdGaussianNoiseAvx2 : &simdGaussianNoisePortable;
}

void resolveAndRun(SimdNoiseState* lanes, float* out, i32 n) noexcept
{
    const SimdNoiseKernel kernel = scalarForced.load(std::memory_order_relaxed) ? &simdGaussianNoisePortable : processorKernel();
    simdKernel.store(kernel, std::memory_order_relaxed);
    // The first call also runs the chosen kernel, so its request gets its values; later calls go
    // through simdKernel straight to that kernel.
    kernel(lanes, out, n);
}

// One xorshift32 lane step (shifts 13, 17, 5).
inline u32 laneStep(u32 s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// One round of all 32 lanes into values[0 .. 31].
inline void portableRound(u32* lanes, float* values) noexcept
{
    for (int j = 0; j < 32; ++j) {
        u32 s = lanes[j];
        float sum = 0.0f;
        for (int step = 0; step < 12; ++step) {
            s = laneStep(s);
            // Each draw is read as a signed 32-bit integer, centring it on 0: a state of
            // 0x80000000 counts as -2^31.
            sum += static_cast<float>(static_cast<i32>(s));
        }
        lanes[j] = s;
        // Scaling by 2^-32 makes each draw lie in [-0.5, 0.5), so twelve of them lie in [-6, 6).
        values[j] = sum * 0x1p-32f;
    }
}

} // namespace

double gaussianNoise(NoiseState* state) noexcept
{
    u32 x = state->x, y = state->y, z = state->z, w = state->w;
    u64 sum = 0;
    for (int step = 0; step < 12; ++step) {
        const u32 t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        // A 64-bit sum holds twelve 32-bit words, at most 12 (2^32 - 1), without overflow.
        sum += w;
    }
    *state = NoiseState{x, y, z, w};
    return gaussianFromSum(sum);
}

void simdGaussianNoisePortable(SimdNoiseState* lanes, float* out, i32 n) noexcept
{
    if (n <= 0)
        return;
    const i32 full = n / 32;
    for (i32 b = 0; b < full; ++b)
        portableRound(lanes->lanes, out + 32 * b);
    // For n = 70 two full rounds write 64 values; a third round is made in full and 6 of its
    // values copied, so every lane still advances 36 steps.
    const i32 rest = n - 32 * full;
    if (rest > 0) {
        float values[32];
        portableRound(lanes->lanes, values);
        for (i32 j = 0; j < rest; ++j)
            out[32 * full + j] = values[j];
    }
}

void simdGaussianNoise(SimdNoiseState* lanes, float* out, i32 n) noexcept
{
    simdKernel.load(std::memory_order_relaxed)(lanes, out, n);
}

bool useSimdNoise() noexcept
{
    return !scalarForced.load(std::memory_order_relaxed) && cpuSupportsAvx2();
}

void forceScalarNoise(bool force) noexcept
{
    scalarForced.store(force, std::memory_order_relaxed);
    // Storing the kernel here as well keeps an already resolved pointer from ignoring the new
    // setting.
    simdKernel.store(force ? &simdGaussianNoisePortable : processorKernel(), std::memory_order_relaxed);
}

void fillGaussianNoise(bool simd, NoiseState* state, SimdNoiseState* lanes, float* out, i32 n) noexcept
{
    if (simd) {
        simdGaussianNoise(lanes, out, n);
        return;
    }
    // The scalar path converts each double draw to float; n <= 0 writes nothing.
    for (i32 i = 0; i < n; ++i)
        out[i] = static_cast<float>(gaussianNoise(state));
}

} // namespace kestrane
