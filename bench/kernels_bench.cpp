// Block products per kernel set and weight precision against single-threaded
// OpenBLAS sgemv on the same shapes; harmonic cosines against cosf; the
// binary16 conversions.

#include "core/block_matrix.h"
#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace kestrane;

// Registers each (rows, cols) pair as its own instance, so every product benchmark that applies
// this runs the same seven shapes. The list mixes row counts that are multiples of 32 (96, 160)
// with neighbours that are not (97, 161).
void productShapes(benchmark::internal::Benchmark* b)
{
    const int shapes[][2] = {{96, 96}, {384, 384}, {1024, 1024}, {3072, 1024}, {97, 256}, {160, 256}, {161, 256}};
    for (const auto& s : shapes)
        b->Args({s[0], s[1]});
    b->ArgNames({"rows", "cols"});
}

// A float buffer on a 64-byte boundary, released with free when the object is destroyed.
struct AlignedFloats {
    // aligned_alloc needs a size that is a whole multiple of the alignment, so n·4 bytes is
    // rounded up to the next multiple of 64. For example, n = 97 gives 388 bytes, and (388 + 63) /
    // 64 · 64 = 448.
    explicit AlignedFloats(std::size_t n) : data(static_cast<float*>(std::aligned_alloc(64, (n * 4 + 63) / 64 * 64))) {}
    ~AlignedFloats() { std::free(data); }
    float* data;
};

using bench::randomValues;

// Each product counts 2·rows·cols operations, one multiply and one add per weight. The total is
// multiplied by the iteration count, and kIsRate divides it by elapsed time. A 1024 × 1024 product
// counts 2,097,152 per call.
void setFlops(benchmark::State& state, double rows, double cols)
{
    state.counters["FLOP/s"] = benchmark::Counter(2.0 * rows * cols * double(state.iterations()), benchmark::Counter::kIsRate);
}

// setMode chooses the kernel set; storageMode the matrix kind (the AVX2 set
// runs both precisions).
void blockProduct(benchmark::State& state, KernelMode setMode, KernelMode storageMode)
{
    // Skipping keeps the benchmark from running instructions the processor lacks. The same check
    // guards each per-mode benchmark below.
    if (!processorRuns(setMode)) {
        state.SkipWithError("processor cannot run this kernel set");
        return;
    }
    const u32 rows = u32(state.range(0)), cols = u32(state.range(1));
    KernelTable table;
    fillKernelTableForMode(table, setMode);
    // The arena is 32 MiB (32 << 20 bytes). The largest shape, 3072 × 1024, is 12 MiB as floats.
    ModelArena arena(32 << 20);
    Lumo::BlockMatrix* m = Lumo::makeBlockMatrix(storageMode, &arena);
    m->init(rows, cols, &arena);
    // Seeds 1 and 2 are also used by openblasSgemv, so both draw the same values. Here w is read
    // row-major, while sgemv reads it column-major.
    const std::vector<float> w = randomValues(std::size_t(rows) * cols, 1);
    // Weights go in one element at a time through setFloat with the table. This happens before the
    // timed loop, so it is not part of the measurement.
    for (u32 r = 0; r < rows; ++r)
        for (u32 c = 0; c < cols; ++c)
            m->setFloat(&table, r, c, w[std::size_t(r) * cols + c]);
    const std::vector<float> x = randomValues(cols, 2);
    // y holds m->paddedRows() floats rather than rows floats, so it covers the matrix's padded row
    // count.
    AlignedFloats y(m->paddedRows());
    for (auto _ : state) {
        m->multiply(&table, x.data(), rows, cols, y.data);
        // Together with ClobberMemory, this stops the compiler from dropping the product as unused
        // work.
        benchmark::DoNotOptimize(y.data);
        benchmark::ClobberMemory();
    }
    setFlops(state, rows, cols);
}

void openblasSgemv(benchmark::State& state)
{
    // One thread matches the single-threaded kernel sets being compared.
    openblas_set_num_threads(1);
    const int rows = int(state.range(0)), cols = int(state.range(1));
    const std::vector<float> w = randomValues(std::size_t(rows) * cols, 1);
    const std::vector<float> x = randomValues(std::size_t(cols), 2);
    std::vector<float> y(static_cast<std::size_t>(rows));
    for (auto _ : state) {
        // Column-major with a leading dimension of rows. Beta 0 makes each call overwrite y
        // instead of adding to it.
        cblas_sgemv(CblasColMajor, CblasNoTrans, rows, cols, 1.0f, w.data(), rows, x.data(), 1, 0.0f, y.data(), 1);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    setFlops(state, rows, cols);
}

BENCHMARK_CAPTURE(blockProduct, avx2_f16, KernelMode::avx2, KernelMode::avx2)->Apply(productShapes);
BENCHMARK_CAPTURE(blockProduct, avx2_f32, KernelMode::avx2, KernelMode::sse2)->Apply(productShapes);
BENCHMARK_CAPTURE(blockProduct, sse2_f32, KernelMode::sse2, KernelMode::sse2)->Apply(productShapes);
BENCHMARK_CAPTURE(blockProduct, portable_f32, KernelMode::portable, KernelMode::portable)->Apply(productShapes);
BENCHMARK(openblasSgemv)->Apply(productShapes);

void harmonicCosines(benchmark::State& state, KernelMode mode)
{
    if (!processorRuns(mode)) {
        state.SkipWithError("processor cannot run this kernel set");
        return;
    }
    KernelTable table;
    fillKernelTableForMode(table, mode);
    // Every call is counted as 192 values, the same count cosf192 computes per iteration.
    AlignedFloats out(192);
    float phase = 0.123f;
    for (auto _ : state) {
        table.harmonicCosines(out.data, 24, phase);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
        // The phase starts at 0.123, steps by 0.001 and wraps to 0.1 once it reaches 0.9. Each
        // call therefore sees a new argument while the phase stays within [0.1, 0.9].
        phase = phase < 0.9f ? phase + 0.001f : 0.1f;
    }
    state.SetItemsProcessed(state.iterations() * 192);
}

void cosf192(benchmark::State& state)
{
    std::vector<float> out(192);
    float phase = 0.123f;
    for (auto _ : state) {
        const float w = 6.2831853f * phase;
        // h runs from 0 to 191, so the multipliers of w are 1 through 192.
        for (int h = 0; h < 192; ++h)
            out[std::size_t(h)] = std::cos(w * float(h + 1));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        phase = phase < 0.9f ? phase + 0.001f : 0.1f;
    }
    state.SetItemsProcessed(state.iterations() * 192);
}

BENCHMARK_CAPTURE(harmonicCosines, avx2, KernelMode::avx2);
BENCHMARK_CAPTURE(harmonicCosines, sse2, KernelMode::sse2);
BENCHMARK_CAPTURE(harmonicCosines, portable, KernelMode::portable);
BENCHMARK(cosf192);

void halfToFloat4096(benchmark::State& state)
{
    KernelTable table;
    // Unlike the other benchmarks, this one fills the table without a mode, so the conversion
    // comes from whichever set fillKernelTable picks.
    fillKernelTable(table);
    std::vector<u16> in(4096);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = u16(i * 7919u % 0x7C00u);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = table.halfToFloat(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * i64(in.size()));
}

void floatToHalf4096(benchmark::State& state)
{
    // floatToHalf is only measured with the table filled for the AVX2 set.
    if (!processorRuns(KernelMode::avx2)) {
        state.SkipWithError("no binary16 conversion outside the AVX2 set");
        return;
    }
    KernelTable table;
    fillKernelTableForMode(table, KernelMode::avx2);
    const std::vector<float> in = randomValues(4096, 3);
    std::vector<u16> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = table.floatToHalf(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * i64(in.size()));
}

BENCHMARK(halfToFloat4096);
BENCHMARK(floatToHalf4096);

} // namespace
