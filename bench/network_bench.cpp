// The network step with its head for representative shapes, per kernel set,
// as time per frame and as a percentage of a 5 ms hop ("hop%"), beside the same
// matrix products done by single-threaded OpenBLAS sgemv; the activations
// beside tanhf and expf.

#include "core/activations.h"
#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "core/network.h"
#include "core/network_stream.h"
#include "model_writer/network_writer.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace kestrane;

// These sizes are shared by benchShape and openblasNetworkProducts, so the engine network and the
// OpenBLAS product list work on the same matrix dimensions.
constexpr i32 inputWidth = 80, inputTaps = 3, condWidth = 16, kernelSize = 3, skipWidth = 256, headWidth = 256, headDepth = 2,
              outputWidth = 64;

// Dilations are 1 << (l % 10): they double from 1 to 512 and then start again at 1. With 20 layers
// the cycle runs twice, and layer 12 gets 1 << 2 = 4.
writer::NetworkShape benchShape(i32 channels, i32 layers, bool centred)
{
    writer::NetworkShape s;
    s.centred = centred;
    s.inputWidths = {inputWidth};
    s.inputTaps = inputTaps;
    s.channels = channels;
    s.kernelSize = kernelSize;
    // Clearing first means the list holds exactly `layers` entries, whatever NetworkShape starts
    // with.
    s.dilations.clear();
    for (i32 l = 0; l < layers; ++l)
        s.dilations.push_back(1 << (l % 10));
    s.condWidth = condWidth;
    s.skipWidth = skipWidth;
    s.headWidth = headWidth;
    s.headDepth = headDepth;
    s.outputWidths = {outputWidth};
    return s;
}

// This produces 2 × 2 × 3 = 12 instances. The argument order matches range(0), range(1) and
// range(2) as read by networkStep and openblasNetworkProducts.
void networkShapes(benchmark::internal::Benchmark* b)
{
    for (int centred : {0, 1})
        for (int layers : {10, 20})
            for (int channels : {64, 128, 256})
                b->Args({channels, layers, centred});
    b->ArgNames({"channels", "layers", "centred"});
}

// Runs the frame body for every iteration and reports "hop%": the time per
// frame as a percentage of a 5 ms hop.
template <typename Body>
void runFrames(benchmark::State& state, Body body)
{
    // The clock brackets the whole loop, so loop overhead is included. hop% is 100·seconds /
    // (iterations·0.005). For example, 1000 frames in 0.5 s is 0.5 ms per frame, giving 10%.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["hop%"] = benchmark::Counter(100.0 * seconds / (double(state.iterations()) * 0.005));
}

using bench::randomValues;

void networkStep(benchmark::State& state, KernelMode mode)
{
    if (!processorRuns(mode)) {
        state.SkipWithError("processor cannot run this kernel set");
        return;
    }
    const writer::NetworkShape shape = benchShape(i32(state.range(0)), i32(state.range(1)), state.range(2) != 0);
    // The weights are built from the shape, turned into a JSON section, and then parsed by
    // loadNetwork the same way a model section is.
    const picojson::object section = writer::networkSection(writer::randomNetworkWeights(shape, 1, 0.05f));
    // 256 MiB arena (256 << 20 bytes), shared by the network and its state.
    ModelArena arena(256 << 20);
    Network net;
    {
        // The braces end the ForcedKernelMode object right after loadNetwork, so it covers only
        // the load.
        const ForcedKernelMode forced(mode);
        loadNetwork(&net, section, &arena);
    }
    NetworkState netState;
    // State is set up after loading, from the same arena, because it is sized from the loaded net.
    initNetworkState(&net, &netState, &arena);
    const std::vector<float> input = randomValues(inputWidth, 2), cond = randomValues(condWidth, 3);
    std::vector<float> skip(skipWidth), out(outputWidth);
    runFrames(state, [&] {
        // One frame is stepNetwork, which fills skip, followed by stepNetworkOutput, which reads
        // skip into out. Both are inside the timing.
        stepNetwork(net, netState, input.data(), cond.data(), skip.data(), 0);
        stepNetworkOutput(net, netState, skip.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}

// The products of one network frame (input taps, every layer's taps,
// conditioning and skip projection, the head and the final projection) as
// column-major sgemv calls.
void openblasNetworkProducts(benchmark::State& state)
{
    openblas_set_num_threads(1);
    const int C = int(state.range(0)), L = int(state.range(1));
    // One sgemv: a rows × cols weight matrix of its own, reading x and writing into y.
    struct Product {
        int rows, cols;
        std::vector<float> w;
        const float* x;
        float* y;
    };
    std::vector<float> input = randomValues(inputWidth, 2), cond = randomValues(condWidth, 3);
    std::vector<float> hidden(std::size_t(2 * C)), gate(std::size_t(2 * C)), skip(skipWidth), head(headWidth), head2(headWidth), out(outputWidth);
    std::vector<Product> products;
    unsigned seed = 10;
    // seed starts at 10 and increases with every product, so no two matrices share values.
    auto add = [&](int rows, int cols, const float* x, float* y) { products.push_back({rows, cols, randomValues(std::size_t(rows) * cols, seed++), x, y}); };
    for (int t = 0; t < inputTaps; ++t)
        add(C, inputWidth, input.data(), hidden.data());
    // Each layer adds kernelSize products of 2C × C, one 2C × condWidth conditioning product and
    // one skip product. For C = 64 and L = 10 that is 3 + 10·5 + 3 = 56 products.
    for (int l = 0; l < L; ++l) {
        for (int k = 0; k < kernelSize; ++k)
            add(2 * C, C, hidden.data(), gate.data());
        add(2 * C, condWidth, cond.data(), gate.data());
        add(skipWidth, C, hidden.data(), skip.data());
    }
    add(headWidth, skipWidth, skip.data(), head.data());
    add(headWidth, headWidth, head.data(), head2.data());
    add(outputWidth, headWidth, head2.data(), out.data());
    runFrames(state, [&] {
        for (const Product& p : products)
            cblas_sgemv(CblasColMajor, CblasNoTrans, p.rows, p.cols, 1.0f, p.w.data(), p.rows, p.x, 1, 1.0f, p.y, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}

BENCHMARK_CAPTURE(networkStep, avx2, KernelMode::avx2)->Apply(networkShapes);
BENCHMARK_CAPTURE(networkStep, sse2, KernelMode::sse2)->Apply(networkShapes);
BENCHMARK_CAPTURE(networkStep, portable, KernelMode::portable)->Apply(networkShapes);
BENCHMARK(openblasNetworkProducts)->Apply(networkShapes);

constexpr u32 activationCount = 512;

void fastTanhLanes512(benchmark::State& state)
{
    const std::vector<float> in = randomValues(activationCount, 4);
    std::vector<float> values(activationCount);
    for (auto _ : state) {
        // The activation works in place, so the inputs are copied back each iteration. The copy is
        // inside the timing, while tanhf512 reads in directly.
        values = in;
        applyActivation(ActivationKind::tanh, values.data(), activationCount);
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * activationCount);
}

void tanhf512(benchmark::State& state)
{
    const std::vector<float> in = randomValues(activationCount, 4);
    std::vector<float> values(activationCount);
    for (auto _ : state) {
        for (u32 i = 0; i < activationCount; ++i)
            values[i] = std::tanh(in[i]);
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * activationCount);
}

// The gate: tanh of one half times the sigmoid of the other.
void fastGate512(benchmark::State& state)
{
    const std::vector<float> in = randomValues(2 * activationCount, 5);
    std::vector<float> values(2 * activationCount);
    for (auto _ : state) {
        values = in;
        // The input is 2 × 512 values, but 512 gated results are counted, matching
        // tanhfExpfGate512.
        gateActivation(values.data(), activationCount);
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * activationCount);
}

void tanhfExpfGate512(benchmark::State& state)
{
    const std::vector<float> in = randomValues(2 * activationCount, 5);
    std::vector<float> values(activationCount);
    for (auto _ : state) {
        for (u32 i = 0; i < activationCount; ++i)
            values[i] = std::tanh(in[i]) * (1.0f / (1.0f + std::exp(-in[activationCount + i])));
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * activationCount);
}

BENCHMARK(fastTanhLanes512);
BENCHMARK(tanhf512);
BENCHMARK(fastGate512);
BENCHMARK(tanhfExpfGate512);

} // namespace
