// The engine's two FFTs beside raw FFTW at 256 .. 4096 points, and the
// filterbank beside a dense weight matrix through OpenBLAS.
//
// Every transform benchmark copies the same signal into its buffer and runs
// one real forward transform (inverse ones one inverse), so the figures
// compare like with like. Raw FFTW with FFTW_MEASURE runs last: its wisdom
// would otherwise be taken up by the ESTIMATE plans made after it.

#include "core/aligned_memory.h"
#include "core/filterbank.h"
#include "core/real_fft.h"
#include "core/split_radix_fft.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace kestrane;

std::vector<float> signal(std::size_t n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(rng);
    return x;
}

void setCounters(benchmark::State& state, u32 n)
{
    // The usual FFT figure of merit: 2.5 n log2 n flops per real transform.
    state.counters["MFLOPS"] = benchmark::Counter(2.5 * n * std::log2(double(n)) * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void splitRadixTransform(benchmark::State& state, int inverse)
{
    const u32 n = u32(state.range(0));
    SplitRadixFft fft;
    initSplitRadixFft(&fft, n, n);
    const SplitRadixTables& tables = *splitRadixTablesFor(&fft, n);
    const std::vector<float> x = signal(n);
    for (auto _ : state) {
        std::memcpy(fft.scratch, x.data(), n * sizeof(float));
        if (inverse != 0)
            splitRadixRealInverse(tables, fft.scratch);
        else
            splitRadixRealForward(tables, fft.scratch);
        benchmark::ClobberMemory();
    }
    setCounters(state, n);
}

void splitRadixForward(benchmark::State& state) { splitRadixTransform(state, 0); }
void splitRadixInverse(benchmark::State& state) { splitRadixTransform(state, 1); }

void realFftLayer(benchmark::State& state, int inverse)
{
    const u32 n = u32(state.range(0));
    FftContext context;
    initFftContext(&context, n, n);
    const std::vector<float> x = signal(n + 2);
    for (auto _ : state) {
        std::memcpy(context.scratch.scratch, x.data(), (n + 2) * sizeof(float));
        realFft(context.setups, &context.scratch, n, inverse);
        benchmark::ClobberMemory();
    }
    setCounters(state, n);
}

void realFftForward(benchmark::State& state) { realFftLayer(state, 0); }
void realFftInverse(benchmark::State& state) { realFftLayer(state, 1); }

void rawFftw(benchmark::State& state, unsigned flags, int inverse)
{
    const u32 n = u32(state.range(0));
    float* buffer = allocZeroedArray<float>(n + 2);
    fftwf_complex* spectrum = reinterpret_cast<fftwf_complex*>(buffer);
    fftwf_plan plan = inverse != 0 ? fftwf_plan_dft_c2r_1d(int(n), spectrum, buffer, flags)
                                   : fftwf_plan_dft_r2c_1d(int(n), buffer, spectrum, flags);
    const std::vector<float> x = signal(n + 2);
    for (auto _ : state) {
        std::memcpy(buffer, x.data(), (n + 2) * sizeof(float));
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    freeAligned(buffer);
    setCounters(state, n);
}

void fftwEstimateForward(benchmark::State& state) { rawFftw(state, FFTW_ESTIMATE, 0); }
void fftwEstimateInverse(benchmark::State& state) { rawFftw(state, FFTW_ESTIMATE, 1); }
void fftwMeasureForward(benchmark::State& state) { rawFftw(state, FFTW_MEASURE, 0); }
void fftwMeasureInverse(benchmark::State& state) { rawFftw(state, FFTW_MEASURE, 1); }

// 80 bands on a 1024-point magnitude spectrum (the default analysis).
void filterbankEnergies(benchmark::State& state)
{
    Filterbank bank;
    const FeatureConfig config;
    designFilterbankEdges(&bank, &config);
    std::vector<float> spectrum = signal(513);
    for (float& v : spectrum)
        v = std::fabs(v);
    std::vector<float> out(80);
    for (auto _ : state) {
        filterbankLogEnergies(&bank, spectrum.data(), out.data(), false);
        benchmark::DoNotOptimize(out.data());
    }
}

// The same bands as a stored 80 x 513 weight matrix: sgemv, then the logs.
void denseFilterbankSgemv(benchmark::State& state)
{
    Filterbank bank;
    const FeatureConfig config;
    designFilterbankEdges(&bank, &config);
    std::vector<float> weights(80 * 513, 0.0f);
    for (int b = 0; b < 80; ++b) {
        std::vector<float> unit(513, 0.0f), band(80);
        for (int k = 0; k < 513; ++k) {
            unit[k] = 1.0f;
            // The weight of bin k in band b, recovered through the bank itself.
            filterbankLogEnergies(&bank, unit.data(), band.data(), true);
            weights[b * 513 + k] = std::pow(10.0f, band[b] / 20.0f) - bank.floor;
            unit[k] = 0.0f;
        }
    }
    std::vector<float> spectrum = signal(513);
    for (float& v : spectrum)
        v = std::fabs(v);
    std::vector<float> out(80);
    // One thread, like the engine: a thread pool costs more than this product.
    const int threads = openblas_get_num_threads();
    openblas_set_num_threads(1);
    for (auto _ : state) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, 80, 513, 1.0f, weights.data(), 513, spectrum.data(), 1, 0.0f, out.data(), 1);
        for (float& v : out)
            v = 20.0f * std::log10(std::max(bank.floor, v));
        benchmark::DoNotOptimize(out.data());
    }
    openblas_set_num_threads(threads);
}

void lengths(benchmark::internal::Benchmark* b)
{
    for (int n = 256; n <= 4096; n *= 2)
        b->Arg(n);
}

// Registered in this order on purpose (see the top of the file).
const bool registered = [] {
    benchmark::RegisterBenchmark("fft/splitRadixForward", splitRadixForward)->Apply(lengths);
    benchmark::RegisterBenchmark("fft/realFftForward", realFftForward)->Apply(lengths);
    benchmark::RegisterBenchmark("fft/fftwEstimateForward", fftwEstimateForward)->Apply(lengths);
    benchmark::RegisterBenchmark("fft/splitRadixInverse", splitRadixInverse)->Apply(lengths);
    benchmark::RegisterBenchmark("fft/realFftInverse", realFftInverse)->Apply(lengths);
    benchmark::RegisterBenchmark("fft/fftwEstimateInverse", fftwEstimateInverse)->Apply(lengths);
    benchmark::RegisterBenchmark("fft/fftwMeasureForward", fftwMeasureForward)->Apply(lengths);
    benchmark::RegisterBenchmark("fft/fftwMeasureInverse", fftwMeasureInverse)->Apply(lengths);
    benchmark::RegisterBenchmark("filterbank/logEnergies80x1024", filterbankEnergies);
    benchmark::RegisterBenchmark("filterbank/denseSgemv80x1024", denseFilterbankSgemv);
    return true;
}();

} // namespace
