// The frame vocoder, one frame per iteration at 32 kHz with a hop of 160
// samples (5 ms), over phase modes, noise FFT sizes, aperiodicity modes and
// kernel sets. Counters: mean, p99 and max microseconds per frame and the
// same as a fraction of the hop. Beside it, FFTW doing only the transforms
// one frame needs (two 512-point pairs, one noise-size pair and one analysis
// transform): the floor the vocoder's spectral work stands on.

#include "convert/frame_vocoder.h"
#include "convert/model_validation.h"
#include "core/histories.h"
#include "core/kernel_table.h"
#include "core/model_arena.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

using namespace kestrane;

namespace {

// Every hop-relative counter divides by this: 160 samples at 32000 Hz is 160 / 32000 s = 5000 µs,
// so a frame taking 500 µs reports 0.1 of a hop.
constexpr double hopMicroseconds = 5000.0;

// The one analysis that initVocoderSection receives, with a 1024-point FFT and window and 80
// bands; the 80 matches the size of the cond buffer in BM_VocodeFrame.
FeatureConfig benchFeatures()
{
    FeatureConfig f;
    f.sampleRate = 32000.0f;
    f.hopSize = 160;
    f.fftLength = 1024;
    f.windowLength = 1024;
    f.bandCount = 80;
    return f;
}

// Sorts the caller's vector in place, then takes the mean, the element at floor(0.99·n) clamped to
// n−1, and the last element; with n = 1000 the p99 is element 990, while with fewer than 100
// samples the p99 is the same element as the maximum.
void reportFrameTimes(benchmark::State& state, std::vector<double>& micros)
{
    // With no recorded samples no counters are set at all, rather than dividing by zero.
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    double sum = 0.0;
    for (double m : micros)
        sum += m;
    const double mean = sum / double(micros.size());
    const double p99 = micros[std::min(micros.size() - 1, std::size_t(double(micros.size()) * 0.99))];
    const double worst = micros.back();
    state.counters["mean_us"] = mean;
    state.counters["p99_us"] = p99;
    state.counters["max_us"] = worst;
    state.counters["mean_hop"] = mean / hopMicroseconds;
    state.counters["p99_hop"] = p99 / hopMicroseconds;
    state.counters["max_hop"] = worst / hopMicroseconds;
}

// range(0): phaseMode, range(1): noiseFftSize, range(2): aperiodicityMode,
// range(3): KernelMode.
void BM_VocodeFrame(benchmark::State& state)
{
    const KernelMode mode = KernelMode(state.range(3));
    // A kernel set the processor cannot run is reported as skipped, so the argument grid can stay
    // the same on every machine.
    if (!processorRuns(mode)) {
        state.SkipWithError("kernel set not available");
        return;
    }
    SynthesisConfig config;
    config.phaseMode = i32(state.range(0));
    config.noiseFftSize = i32(state.range(1));
    config.aperiodicityMode = state.range(2) != 0;
    const std::vector<FeatureConfig> features = {benchFeatures()};

    FftContext modelFft;
    // The transform setups prepared here for lengths 256 to 2048 are lent to the vocoder through
    // modelFft.setups, so this context must outlive v.
    initFftContext(&modelFft, 256, 2048);
    // A 4 MiB arena that backs the frame history's storage.
    ModelArena arena(4 << 20);
    auto v = std::make_unique<VocoderSection>();
    FrameHistory history;
    {
        // The forced kernel mode lives only to the end of this block, so it covers construction
        // and initialisation but not the timed vocodeFrame calls.
        const ForcedKernelMode forced(mode);
        constructVocoderSection(v.get());
        initVocoderSection(v.get(), config, features, 192, vocoderRowWidth(config), modelFft.setups);
        initFrameHistory(&history, 192, 4096, &arena, 32000.0f);
    }
    // Fills all 4096 history slots before timing, so every measured frame reads a full history
    // instead of a partly empty one.
    for (int i = 0; i < 4096; ++i)
        advanceFrameHistory(&history, 180.0 + 20.0 * std::sin(i * 0.001));

    std::vector<f32> row(std::size_t(vocoderRowWidth(config)));
    // A fixed, repeatable row whose values stay within [-0.6, 0.2], so every configuration vocodes
    // the same input.
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = 0.4f * std::sin(0.37f * f32(i)) - 0.2f;
    std::vector<f32> periodic(v->frameLength), noise(v->frameLength), cond(80);
    std::vector<double> micros;
    // Only the first 65536 frames are recorded; later iterations still run but add nothing, which
    // bounds memory without reallocating inside the loop.
    micros.reserve(1 << 16);
    i32 centre = 1024;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vocodeFrame(v.get(), row.data(), 193, centre, cond.data(), &history, -400.0f, 0.02f, 1e-4f, periodic.data(),
                    noise.data(), nullptr);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(periodic.data());
        benchmark::ClobberMemory();
        if (micros.size() < micros.capacity())
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // Moves the frame centre one hop forward and keeps it within [1024, 3071]: 1024 → 1024 +
        // 1184 = 2208 → 1024 + (2368 mod 2048) = 1344 → 2528.
        centre = 1024 + (centre + 160) % 2048;
    }
    reportFrameTimes(state, micros);
}

// FFTW on the transforms of one frame: 512 forward and inverse twice, the
// noise size forward and inverse, one 1024-point analysis.
void BM_VocoderTransformsFftw(benchmark::State& state)
{
    const int noiseSize = int(state.range(0));
    // The transforms run in place, so spectrum aliases buffer; an r2c transform of length n writes
    // n/2+1 complex values (n+2 floats), which is 2050 floats for n = 2048, within the 4098
    // allocated.
    float* buffer = fftwf_alloc_real(2 * 2048 + 2);
    fftwf_complex* spectrum = reinterpret_cast<fftwf_complex*>(buffer);
    struct Pair {
        fftwf_plan forward, inverse;
    };
    auto makePair = [&](int n) {
        // FFTW_ESTIMATE planning does not write the arrays, and the buffer is filled only after
        // all plans exist.
        return Pair{fftwf_plan_dft_r2c_1d(n, buffer, spectrum, FFTW_ESTIMATE), fftwf_plan_dft_c2r_1d(n, spectrum, buffer, FFTW_ESTIMATE)};
    };
    const Pair p512 = makePair(512), pNoise = makePair(noiseSize), p1024 = makePair(1024);
    for (int i = 0; i < 2 * 2048 + 2; ++i)
        buffer[i] = 0.001f * float(i % 97);
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < 2; ++r) {
            fftwf_execute(p512.forward);
            fftwf_execute(p512.inverse);
        }
        fftwf_execute(pNoise.forward);
        fftwf_execute(pNoise.inverse);
        fftwf_execute(p1024.forward);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
        if (micros.size() < micros.capacity())
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    reportFrameTimes(state, micros);
    // Plans are destroyed before the buffer is freed because each plan refers to it.
    for (const Pair& p : {p512, pNoise, p1024}) {
        fftwf_destroy_plan(p.forward);
        fftwf_destroy_plan(p.inverse);
    }
    fftwf_free(buffer);
}

// Registers 3 kernel sets × 2 phase modes × 3 noise sizes × 2 aperiodicity modes = 36 argument
// sets; each Args list is in ArgNames order even though the kernel set is the outermost loop.
void vocoderArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"phase", "noiseFft", "aperiodic", "kernels"});
    for (i64 kernels : {i64(KernelMode::avx2), i64(KernelMode::sse2), i64(KernelMode::portable)})
        for (i64 phase : {0, 1})
            for (i64 noiseFft : {512, 1024, 2048})
                for (i64 aperiodic : {0, 1})
                    b->Args({phase, noiseFft, aperiodic, kernels});
}

BENCHMARK(BM_VocodeFrame)->Apply(vocoderArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VocoderTransformsFftw)->ArgName("noiseFft")->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

} // namespace
