// Gaussian noise: the engine's generators against the standard library's
// normal distribution over mt19937, per frame of n values.

#include "core/cpu_features.h"
#include "core/noise.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace kestrane;

namespace {

// Each of the 32 lanes gets a distinct seed. Because the constant is odd, multiplying it by j + 1
// (from 1 to 32) never gives zero modulo 2³².
SimdNoiseState benchLanes()
{
    SimdNoiseState s;
    for (u32 j = 0; j < 32; ++j)
        s.lanes[j] = 0x9e3779b9u * (j + 1);
    return s;
}

void setCounters(benchmark::State& state)
{
    // Items are values produced: iterations times the frame size.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One kernel of simdGaussianNoise filling frames of range(0) values.
void runSimdKernel(benchmark::State& state, void (*kernel)(SimdNoiseState*, float*, i32) noexcept)
{
    // The lane state is created once and carries across iterations, so each frame continues the
    // same streams.
    SimdNoiseState lanes = benchLanes();
    std::vector<float> out(size_t(state.range(0)));
    for (auto _ : state) {
        kernel(&lanes, out.data(), i32(out.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_NoiseSimdAvx2(benchmark::State& state)
{
    if (!cpuSupportsAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    runSimdKernel(state, &simdGaussianNoiseAvx2);
}

void BM_NoiseSimdPortable(benchmark::State& state) { runSimdKernel(state, &simdGaussianNoisePortable); }

void BM_NoiseScalarXorshift128(benchmark::State& state)
{
    // The first argument false drives the scalar path with noise. The SIMD lane state is still
    // passed.
    NoiseState noise{123456789u, 362436069u, 521288629u, 88675123u};
    SimdNoiseState unused = benchLanes();
    std::vector<float> out(size_t(state.range(0)));
    for (auto _ : state) {
        fillGaussianNoise(false, &noise, &unused, out.data(), i32(out.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

// Peer: the standard library.
void BM_NoiseStdNormalMt19937(benchmark::State& state)
{
    std::mt19937 engine(12345u);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> out(size_t(state.range(0)));
    for (auto _ : state) {
        for (float& v : out)
            v = normal(engine);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

} // namespace

// Each generator runs frames of 512, 1024 and 2048 values.
BENCHMARK(BM_NoiseSimdAvx2)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_NoiseSimdPortable)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_NoiseScalarXorshift128)->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(BM_NoiseStdNormalMt19937)->Arg(512)->Arg(1024)->Arg(2048);
