// The synthesis stream on the writer's reference voice model (production-sized
// synthesis network, two synthesis analyses so the self-analysis runs), per
// kernel set, over 30 s of 32 kHz output with denormals flushed:
//  - ns_per_hop: thread CPU time per hop (mean of the lesser of two passes,
//    hop for hop);
//  - hop_mean_us, hop_p99_us, hop_max_us: the same mean in µs, its 99th
//    percentile and maximum;
//  - rtf: thread CPU time / audio time.
// The peer row for the same network work is BM_ConverterPeerDenseHop (OpenBLAS
// doing the synthesis network's dense products of one hop), in the same run.

#include "synth/synthesis_stream.h"

#include "bench_support.h"
#include "core/kernel_table.h"
#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace kestrane;

constexpr std::size_t seconds = 30;

// Thread CPU time of every hop of one pass through a new stream.
std::vector<double> runPass(const kestrane::ConversionVoiceModel& model, const std::vector<float>& rows, u32 hops)
{
    const u32 dim = model.featureDim();
    auto frame = [&](u32 h) {
        const float pitch = -900.0f + 400.0f * float(std::sin(0.01 * double(h)));
        return SynthesisStreamFrame{rows.data() + std::size_t(h % 500) * dim, pitch, 0.3f, 0u, 0.0f};
    };
    SynthesisStreamFrame first = frame(0);
    ::SynthesisStream* stream = Func_6b47c126(reinterpret_cast<const ::ConversionVoiceModel*>(&model), &first);
    std::vector<double> times;
    if (stream == nullptr)
        return times;
    times.reserve(hops);
    std::vector<float> out(2 * streamSignalStride);
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040);
    for (u32 h = 1; h <= hops; ++h) {
        const SynthesisStreamFrame f = frame(h);
        const double t0 = bench::threadSeconds();
        Func_92864e29(stream, &f, out.data());
        times.push_back(bench::threadSeconds() - t0);
        benchmark::DoNotOptimize(out.data());
    }
    _mm_setcsr(csr);
    Func_0425ac3f(stream);
    return times;
}

void BM_SynthesisStreamReference(benchmark::State& state)
{
    const KernelMode mode = KernelMode(state.range(0));
    if (!bench::kernelSetRuns(state, mode))
        return;
    const ForcedKernelMode forced(mode);
    const writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::reference, 1);
    const std::vector<u8> bytes = writer::modelFile(writer::voiceModelDocument(parts));
    const auto model = createConversionVoiceModel(bytes.data(), i64(bytes.size()));
    const u32 hop = u32(model->synthesisFeatures[0].hopSize);
    const u32 hops = u32(double(seconds) * double(model->synthesisFeatures[0].sampleRate) / double(hop));
    const std::vector<float> rows = bench::randomValues(std::size_t(500) * model->featureDim(), 3);
    std::vector<double> a, b;
    for (auto _ : state) {
        a = runPass(*model, rows, hops);
        b = runPass(*model, rows, hops);
    }
    if (a.size() != hops || b.size() != hops) {
        state.SkipWithError("stream creation failed");
        return;
    }
    std::vector<double> t(hops);
    double total = 0.0;
    for (u32 i = 0; i < hops; ++i) {
        t[i] = std::min(a[i], b[i]);
        total += t[i];
    }
    bench::reportHops(state, t);
    state.counters["ns_per_hop"] = 1e9 * total / double(hops);
    state.counters["hop_max_us"] = 1e6 * t.back();
    state.counters["rtf"] = total / double(seconds);
}
BENCHMARK(BM_SynthesisStreamReference)
    ->Arg(int(KernelMode::avx2))
    ->Arg(int(KernelMode::sse2))
    ->Arg(int(KernelMode::portable))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
