// The real-time converter on the writer's reference voice and analysis models
// (production-sized networks), per kernel set, over 60 s of a sung 32 kHz
// voice with denormals flushed as the plug-in runs it:
//  - rtf: thread CPU time / audio time (target <= 0.1 with AVX2);
//  - ns_per_ordinary_sample: mean time of the calls between hops;
//  - hop_mean_us, hop_p99_us, hop_max_us: thread CPU time of the calls that
//    run a hop, the lesser of two passes (target: none above 2 ms), when the
//    slowest came, and the largest single measurement (hop_max_raw_us).
// For scale, the peer row times OpenBLAS computing the synthesis network's
// dense products of one hop (two taps of 512 x 256 and a 256 x 256 skip per layer, 16 layers).

#include "convert/voice_converter.h"

#include "bench_support.h"
#include "core/kernel_table.h"
#include "kestrane_converter.h"
#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace kestrane;

constexpr double rate = 32000.0;
constexpr std::size_t seconds = 60;

std::vector<float> sungVoice(std::size_t count)
{
    std::vector<float> x(count);
    double phase = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        const double t = double(n) / rate;
        const double note = 196.0 * std::exp2(double((n / 16000) % 7) / 12.0);
        const double f0 = note * (1.0 + 0.012 * std::sin(2.0 * M_PI * 5.5 * t));
        phase += f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2.0 * M_PI * h * phase) / (h * h);
        x[n] = float(0.4 * v);
    }
    return x;
}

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

Pass runPass(const ReferenceModels& models, const std::vector<float>& input)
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
    for (std::size_t at = 0; at < input.size(); at += hop) {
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

// Two passes over the same input do the same work hop for hop: the per-hop
// minimum of the two leaves out time the machine took for others (a shared
// host counts it as the thread's), while a hop that is slow by its content
// stays slow in both.
void BM_ConverterReference(benchmark::State& state)
{
    const KernelMode mode = KernelMode(state.range(0));
    if (!processorRuns(mode)) {
        state.SkipWithError("kernel set not supported here");
        return;
    }
    const ForcedKernelMode forced(mode);
    const ReferenceModels models = loadReference();
    const std::vector<float> input = sungVoice(std::size_t(rate) * seconds);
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
    std::sort(hops.begin(), hops.end());
    double hopTotal = 0.0;
    for (double h : hops)
        hopTotal += h;
    const double hop = double(input.size()) / double(hops.size());
    state.counters["rtf"] = best.cpuSeconds / double(seconds);
    state.counters["ns_per_ordinary_sample"] = 1e9 * best.ordinarySeconds / double(best.ordinaryCalls);
    state.counters["ns_per_sample"] = 1e9 * best.cpuSeconds / double(input.size());
    state.counters["hop_mean_us"] = 1e6 * hopTotal / double(hops.size());
    state.counters["hop_p99_us"] = 1e6 * hops[hops.size() * 99 / 100];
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

} // namespace
