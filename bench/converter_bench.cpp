// The real-time converter on the writer's reference voice and analysis models
// (production-sized networks), per kernel set, over 60 s of a sung 32 kHz
// voice with denormals flushed as the plug-in runs it:
//  - rtf: thread CPU time / audio time (target <= 0.1 with AVX2);
//  - ns_per_ordinary_sample: mean time of the calls between hops;
//  - hop_mean_us, hop_p99_us, hop_max_us: thread CPU time of the calls that
//    run a hop, the lesser of two passes (target: none above 2 ms), when the
//    slowest came, and the largest single measurement (hop_max_raw_us).
// For scale, the peer rows time OpenBLAS computing the synthesis network's
// dense products of one hop (two taps of 512 x 256 and a 256 x 256 skip per
// layer, 16 layers): once on one layer's matrices used by every layer (they
// stay in the second-level cache), once on sixteen layers of their own, as
// the network streams them.
//
// BM_ConverterRealTimePaced runs the hops at the pace of real time, and its
// peer runs the streamed products every 5 ms: what a host's callbacks see
// when the weights must come back from memory each hop.
//
// BM_ConverterHopStages splits a hop into its stages (median µs per hop, from
// a probe called as each stage ends) and gives each network stage its floor:
// the larger of its weight bytes over the read bandwidth measured for the
// hop's whole weight working set, and its multiply-adds over the measured
// peak of the kernel set's 96-row product on weights in the first-level cache.
// frame_net_alone_us steps the frame network back to back: between the floor
// and the frame network's time within a hop, where the other stages and the
// rest of the machine have taken part of the cache since its last step.
// floor_hop_us is the hop with every network stage at its floor and the other
// stages as measured (the estimator's stage, which holds its analysis too,
// whole); rtf_floor scales the pass's rtf by floor_hop_us / stages_total_us.

#include "convert/hop_stages.h"
#include "convert/voice_converter.h"
#include "bench_support.h"
#include "read_bandwidth.h"

#include "core/aligned_memory.h"
#include "core/kernel_table.h"
#include "core/network.h"
#include "kestrane_converter.h"
#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"
#include "test_signals/sung_voice.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kestrane;

constexpr double rate = 32000.0;
constexpr std::size_t seconds = 60;

struct ReferenceModels {
    std::unique_ptr<kestrane::ConversionVoiceModel> voice;
    std::unique_ptr<kestrane::SharedAnalysisModel> analysis;
};

ReferenceModels loadReference()
{
    const std::vector<u8> v = writer::modelFile(writer::voiceModelDocument(writer::voiceModelPreset(writer::ModelSize::reference, 1)));
    const std::vector<u8> a =
        writer::modelFile(writer::analysisModelDocument(writer::analysisModelPreset(writer::ModelSize::reference, 2)));
    return {createConversionVoiceModel(v.data(), i64(v.size())), createSharedAnalysisModel(a.data(), i64(a.size()))};
}

// One pass of the whole input through a new converter.
struct Pass {
    std::vector<double> hopSeconds; // thread CPU time of each call that ran a hop
    double ordinarySeconds = 0.0;   // wall time of the other calls
    std::size_t ordinaryCalls = 0;
    double cpuSeconds = 0.0;        // thread CPU time of the whole pass
};

// paced: each hop starts no earlier than its input's time from the start of
// the pass, as a host's audio callbacks would come.
Pass runPass(const ReferenceModels& models, const std::vector<float>& input, bool paced = false)
{
    Pass pass;
    const ConverterConfig config{60.0f, 800.0f, reinterpret_cast<const ::SharedAnalysisModel*>(models.analysis.get())};
    ::VoiceConverter* converter = Func_b3549a42(reinterpret_cast<const ::ConversionVoiceModel*>(models.voice.get()), &config);
    if (converter == nullptr)
        return pass;
    ConverterState* s = converterStateOf(converter);
    const u32 hop = s->hop;
    pass.hopSeconds.reserve(input.size() / hop + 1);
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040); // flush to zero, denormals are zero
    double sink = 0.0;
    const double cpuStart = bench::threadSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < input.size(); at += hop) {
        if (paced)
            std::this_thread::sleep_until(wallStart + std::chrono::duration<double>(double(at) / rate));
        f32 a = 0.0f, b = 0.0f;
        ConverterSampleInfo info;
        const double c0 = bench::threadSeconds();
        convertSample(s, 0, 1, -1, 1, &info, input[at], 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f, &a, &b);
        const double c1 = bench::threadSeconds();
        const auto t1 = std::chrono::steady_clock::now();
        const std::size_t end = std::min(input.size(), at + hop);
        for (std::size_t i = at + 1; i < end; ++i)
            convertSample(s, 0, 1, -1, 1, &info, input[i], 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f, &a, &b);
        const auto t2 = std::chrono::steady_clock::now();
        sink += double(a + b);
        pass.hopSeconds.push_back(c1 - c0);
        pass.ordinarySeconds += std::chrono::duration<double>(t2 - t1).count();
        pass.ordinaryCalls += end - at - 1;
    }
    pass.cpuSeconds = bench::threadSeconds() - cpuStart;
    _mm_setcsr(csr);
    benchmark::DoNotOptimize(sink);
    Func_dfd72123(converter);
    return pass;
}

// Weight bytes and multiply-adds of the products of one step.
struct ProductCost {
    double bytes = 0.0;
    double multiplyAdds = 0.0;
    ProductCost& operator+=(const ProductCost& o)
    {
        bytes += o.bytes;
        multiplyAdds += o.multiplyAdds;
        return *this;
    }
};

void addProduct(ProductCost& cost, const Lumo::BlockMatrix* m, u32 inCount, double elementBytes)
{
    if (m == nullptr)
        return;
    const double n = double(std::min(inCount, m->colCount()));
    cost.bytes += double(m->paddedRows()) * n * elementBytes;
    cost.multiplyAdds += double(m->paddedRows()) * n;
}

// The products stepNetwork makes, and those stepNetworkOutput makes.
ProductCost layerProducts(const Network& net)
{
    ProductCost c;
    const double e = usesHalfWeights(net.kernels.mode) ? 2.0 : 4.0;
    const u32 M = net.condWidth + net.embeddingWidth;
    for (u32 t = 0; t < net.inputTaps; ++t)
        addProduct(c, net.inputLayer[t], net.inputWidthTotal, e);
    if (net.hasCondProjection)
        addProduct(c, net.condProjection[0], M, e);
    for (u32 l = 0; l < net.layerCount; ++l) {
        for (u32 k = 0; k < net.kernelSize; ++k)
            addProduct(c, net.layers[l].conv[k], net.channels, e);
        addProduct(c, net.layers[l].cond, M, e);
        addProduct(c, net.layers[l].out[0], net.channels, e);
    }
    return c;
}

ProductCost headProducts(const Network& net)
{
    ProductCost c;
    const double e = usesHalfWeights(net.kernels.mode) ? 2.0 : 4.0;
    u32 inCount = net.skipWidth;
    for (i32 j = 0; j < net.headDepth; ++j) {
        addProduct(c, net.heads[0][j].taps[0], inCount, e);
        inCount = net.headWidth;
    }
    addProduct(c, net.finalProjections[0][0], net.headWidth, e);
    return c;
}

// Multiply-adds per second of the set's 96-row product (binary16 weights in
// the AVX2 set) on a block that stays in the first-level cache.
double kernelPeak(KernelMode mode)
{
    KernelTable table;
    fillKernelTableForMode(table, mode);
    constexpr i32 n = 96;
    const bool half = usesHalfWeights(mode);
    std::vector<u16> wh(std::size_t(96) * n, 0x3C00);
    std::vector<float> wf(std::size_t(96) * n, 1.0f), x(n, 0.5f);
    float* y = static_cast<float*>(allocZeroedAligned(96 * sizeof(float)));
    double best = 1e30;
    constexpr int repeat = 2000;
    for (int t = 0; t < 30; ++t) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < repeat; ++r) {
            if (half)
                table.multiplyF16Rows96(wh.data(), x.data(), y, n, 96);
            else
                table.multiplyF32Rows96(wf.data(), x.data(), y, n, 96);
            benchmark::DoNotOptimize(y);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / repeat);
    }
    freeAligned(y);
    return 96.0 * n / best;
}

// Durations of each stage of every hop of one pass, from the probe.
struct StageClock {
    std::array<std::vector<double>, std::size_t(HopStage::count)> seconds;
    std::chrono::steady_clock::time_point last;
};
StageClock* stageClock = nullptr;

void recordStage(HopStage finished)
{
    const auto now = std::chrono::steady_clock::now();
    if (finished != HopStage::start)
        stageClock->seconds[std::size_t(finished)].push_back(std::chrono::duration<double>(now - stageClock->last).count());
    stageClock->last = now;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_ConverterHopStages(benchmark::State& state)
{
    const KernelMode mode = KernelMode(state.range(0));
    if (!bench::kernelSetRuns(state, mode))
        return;
    const ForcedKernelMode forced(mode);
    const ReferenceModels models = loadReference();
    const std::vector<float> input = signals::sungVoice(std::size_t(rate) * 20, rate);
    StageClock clock;
    std::size_t hops = 0;
    double passRtf = 0.0;
    for (auto _ : state) {
        for (auto& v : clock.seconds)
            v.clear();
        stageClock = &clock;
        hopStageProbe = recordStage;
        const Pass pass = runPass(models, input);
        hopStageProbe = nullptr;
        stageClock = nullptr;
        hops = pass.hopSeconds.size();
        passRtf = pass.cpuSeconds * rate / double(input.size());
    }
    if (hops == 0) {
        state.SkipWithError("converter creation failed");
        return;
    }
    static const char* const names[] = {"start", "estimator", "features", "level", "encoder", "frame_input",
                                        "context_net", "frame_net", "frame_head", "vocoder", "overlap_add", "output_analysis"};
    std::array<double, std::size_t(HopStage::count)> stageSeconds{};
    double stagesTotal = 0.0;
    for (std::size_t i = 1; i < std::size_t(HopStage::count); ++i) {
        const std::vector<double>& v = clock.seconds[i];
        if (v.empty())
            continue;
        // Median of one run, times the runs per hop (the estimator may run at its own rate).
        stageSeconds[i] = median(v) * double(v.size()) / double(hops);
        state.counters[std::string(names[i]) + "_us"] = 1e6 * stageSeconds[i];
        stagesTotal += stageSeconds[i];
    }
    state.counters["stages_total_us"] = 1e6 * stagesTotal;

    // Floors of the network stages.
    const ConverterConfig config{60.0f, 800.0f, reinterpret_cast<const ::SharedAnalysisModel*>(models.analysis.get())};
    ::VoiceConverter* converter = Func_b3549a42(reinterpret_cast<const ::ConversionVoiceModel*>(models.voice.get()), &config);
    const ConverterState* s = converterStateOf(converter);
    // stage: the hop stage that is this network alone; the estimator's stage
    // also holds its analysis, so its time stays whole in the floor hop.
    struct NetworkStage {
        const char* name;
        ProductCost cost;
        HopStage stage;
    };
    std::vector<NetworkStage> stages;
    stages.push_back({"estimator", layerProducts(*s->pitchEstimator.network), HopStage::start});
    stages.back().cost += headProducts(*s->pitchEstimator.network);
    stages.push_back({"encoder", layerProducts(*s->encoder), HopStage::encoder});
    stages.back().cost += headProducts(*s->encoder);
    if (s->core.contextNetwork != nullptr) {
        stages.push_back({"context_net", layerProducts(*s->core.contextNetwork), HopStage::contextNetwork});
        stages.back().cost += headProducts(*s->core.contextNetwork);
    }
    stages.push_back({"frame_net", layerProducts(*s->core.frameNetwork), HopStage::frameNetwork});
    stages.push_back({"frame_head", headProducts(*s->core.frameNetwork), HopStage::frameOutput});
    // The frame network stepped back to back, nothing else between the steps:
    // its weights stay in the last-level cache, as they do not within a hop.
    {
        ConverterState* w = converterStateOf(converter);
        std::vector<double> steps;
        for (int i = 0; i < 300; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            stepNetwork(*w->core.frameNetwork, w->core.frameState, w->core.frameInput.data(), w->core.condVector.data(),
                        w->core.frameSkip.data(), 0);
            steps.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        state.counters["frame_net_alone_us"] = 1e6 * median(steps);
    }
    Func_dfd72123(converter);
    double hopBytes = 0.0;
    for (const NetworkStage& n : stages)
        hopBytes += n.cost.bytes;
    const double bandwidth = bench::readBandwidth(std::size_t(hopBytes));
    const double peak = kernelPeak(mode);
    state.counters["hop_weights_MB"] = hopBytes * 1e-6;
    state.counters["read_GBps"] = bandwidth * 1e-9;
    state.counters["kernel_peak_GFLOPs"] = 2.0 * peak * 1e-9;
    double floorTotal = 0.0;
    double floorHop = stagesTotal; // the hop with each network stage at its floor
    for (const NetworkStage& n : stages) {
        const double floor = std::max(n.cost.bytes / bandwidth, n.cost.multiplyAdds / peak);
        state.counters[std::string(n.name) + "_floor_us"] = 1e6 * floor;
        floorTotal += floor;
        if (n.stage != HopStage::start)
            floorHop += floor - stageSeconds[std::size_t(n.stage)];
    }
    state.counters["networks_floor_us"] = 1e6 * floorTotal;
    state.counters["floor_hop_us"] = 1e6 * floorHop;
    // The pass's real-time factor, and what it would be with that floor hop.
    state.counters["rtf"] = passRtf;
    state.counters["rtf_floor"] = passRtf * floorHop / stagesTotal;
}
BENCHMARK(BM_ConverterHopStages)
    ->Arg(int(KernelMode::avx2))
    ->Arg(int(KernelMode::sse2))
    ->Arg(int(KernelMode::portable))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The read bandwidth the floors above use, for working sets around a hop's
// (MB): where it falls, the last-level cache no longer holds the set, and a
// hop whose weights and other data pass that size reads part from memory.
void BM_ReadBandwidth(benchmark::State& state)
{
    double bandwidth = 0.0;
    for (auto _ : state)
        bandwidth = bench::readBandwidth(std::size_t(state.range(0)) << 20);
    state.counters["GBps"] = bandwidth * 1e-9;
}
BENCHMARK(BM_ReadBandwidth)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(24)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

// Two passes over the same input do the same work hop for hop: the per-hop
// minimum of the two leaves out time the machine took for others (a shared
// host counts it as the thread's), while a hop that is slow by its content
// stays slow in both.
void BM_ConverterReference(benchmark::State& state)
{
    const KernelMode mode = KernelMode(state.range(0));
    if (!bench::kernelSetRuns(state, mode))
        return;
    const ForcedKernelMode forced(mode);
    const ReferenceModels models = loadReference();
    const std::vector<float> input = signals::sungVoice(std::size_t(rate) * seconds, rate);
    std::vector<Pass> passes;
    for (auto _ : state) {
        passes.push_back(runPass(models, input));
        passes.push_back(runPass(models, input));
    }
    if (passes.empty() || passes[0].hopSeconds.empty() || passes[1].hopSeconds.size() != passes[0].hopSeconds.size()) {
        state.SkipWithError("converter creation failed");
        return;
    }
    const Pass& best = passes[0].cpuSeconds <= passes[1].cpuSeconds ? passes[0] : passes[1];
    std::vector<double> hops(best.hopSeconds.size());
    double raw = 0.0;
    for (std::size_t i = 0; i < hops.size(); ++i) {
        hops[i] = std::min(passes[0].hopSeconds[i], passes[1].hopSeconds[i]);
        raw = std::max({raw, passes[0].hopSeconds[i], passes[1].hopSeconds[i]});
    }
    const std::size_t slowest = std::size_t(std::max_element(hops.begin(), hops.end()) - hops.begin());
    const double hop = double(input.size()) / double(hops.size());
    bench::reportHops(state, hops);
    state.counters["rtf"] = best.cpuSeconds / double(seconds);
    state.counters["ns_per_ordinary_sample"] = 1e9 * best.ordinarySeconds / double(best.ordinaryCalls);
    state.counters["ns_per_sample"] = 1e9 * best.cpuSeconds / double(input.size());
    state.counters["hop_max_us"] = 1e6 * hops.back();
    state.counters["hop_max_at_s"] = double(slowest) * hop / rate;
    state.counters["hop_max_raw_us"] = 1e6 * raw;
}
BENCHMARK(BM_ConverterReference)
    ->Arg(int(KernelMode::avx2))
    ->Arg(int(KernelMode::sse2))
    ->Arg(int(KernelMode::portable))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Hops at the pace of real time: between two hops the thread sleeps as a
// plug-in's does between audio callbacks, and whatever else the machine runs
// may take the caches meanwhile, so the weights come back from further away
// than in the back-to-back passes above. Three seconds of input, one pass.
void BM_ConverterRealTimePaced(benchmark::State& state)
{
    const KernelMode mode = KernelMode(state.range(0));
    if (!bench::kernelSetRuns(state, mode))
        return;
    const ForcedKernelMode forced(mode);
    const ReferenceModels models = loadReference();
    const std::vector<float> input = signals::sungVoice(std::size_t(rate) * 3, rate);
    Pass pass;
    for (auto _ : state)
        pass = runPass(models, input, true);
    if (pass.hopSeconds.empty()) {
        state.SkipWithError("converter creation failed");
        return;
    }
    bench::reportHops(state, pass.hopSeconds);
    state.counters["rtf"] = pass.cpuSeconds / 3.0;
}
BENCHMARK(BM_ConverterRealTimePaced)
    ->Arg(int(KernelMode::avx2))
    ->Arg(int(KernelMode::sse2))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The dense products of the reference synthesis network for one hop, with
// OpenBLAS: per layer two kernel taps of (2 x 256) x 256 and the skip output
// of 256 x 256, single-threaded sgemv.
void BM_ConverterPeerDenseHop(benchmark::State& state)
{
    openblas_set_num_threads(1);
    constexpr int C = 256, layers = 16;
    std::vector<float> w(std::size_t(2 * C) * C, 0.001f), skip(std::size_t(C) * C, 0.001f), x(C, 0.5f), y(2 * C), z(C);
    for (auto _ : state) {
        for (int l = 0; l < layers; ++l) {
            cblas_sgemv(CblasColMajor, CblasNoTrans, 2 * C, C, 1.0f, w.data(), 2 * C, x.data(), 1, 0.0f, y.data(), 1);
            cblas_sgemv(CblasColMajor, CblasNoTrans, 2 * C, C, 1.0f, w.data(), 2 * C, x.data(), 1, 1.0f, y.data(), 1);
            cblas_sgemv(CblasColMajor, CblasNoTrans, C, C, 1.0f, skip.data(), C, y.data(), 1, 1.0f, z.data(), 1);
        }
        benchmark::DoNotOptimize(z.data());
    }
}
BENCHMARK(BM_ConverterPeerDenseHop);

// The same products with every layer's matrices its own, as the network
// streams them from the caches: 16 x (512 x 256 x 2 + 256 x 256) floats.
struct StreamedPeer {
    static constexpr int C = 256, layers = 16;
    const std::vector<float> w = bench::randomValues(std::size_t(layers) * 2 * (2 * C) * C, 1);
    const std::vector<float> skip = bench::randomValues(std::size_t(layers) * C * C, 2);
    std::vector<float> x = std::vector<float>(C, 0.5f), y = std::vector<float>(2 * C), z = std::vector<float>(C);

    void hop()
    {
        for (int l = 0; l < layers; ++l) {
            const float* tap = w.data() + std::size_t(l) * 2 * (2 * C) * C;
            cblas_sgemv(CblasColMajor, CblasNoTrans, 2 * C, C, 1.0f, tap, 2 * C, x.data(), 1, 0.0f, y.data(), 1);
            cblas_sgemv(CblasColMajor, CblasNoTrans, 2 * C, C, 1.0f, tap + (2 * C) * C, 2 * C, x.data(), 1, 1.0f, y.data(), 1);
            cblas_sgemv(CblasColMajor, CblasNoTrans, C, C, 1.0f, skip.data() + std::size_t(l) * C * C, C, y.data(), 1, 1.0f, z.data(), 1);
        }
        benchmark::DoNotOptimize(z.data());
    }
};

void BM_ConverterPeerDenseHopStreamed(benchmark::State& state)
{
    openblas_set_num_threads(1);
    StreamedPeer peer;
    for (auto _ : state)
        peer.hop();
}
BENCHMARK(BM_ConverterPeerDenseHopStreamed);

// The streamed products once every 5 ms (a 160-sample hop at 32 kHz), as the
// paced converter runs them: the mean CPU time of 600 hops.
void BM_ConverterPeerDenseHopStreamedPaced(benchmark::State& state)
{
    openblas_set_num_threads(1);
    constexpr int hops = 600;
    StreamedPeer peer;
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int h = 0; h < hops; ++h) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(5000 * h));
            const double c0 = bench::threadSeconds();
            peer.hop();
            total += bench::threadSeconds() - c0;
        }
    }
    state.counters["hop_mean_us"] = 1e6 * total / (double(hops) * double(state.iterations()));
}
BENCHMARK(BM_ConverterPeerDenseHopStreamedPaced)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
