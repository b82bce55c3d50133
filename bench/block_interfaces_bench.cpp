// The converter's block and buffer interfaces against the per-sample road
// the plug-in takes (convertSample called directly), on the writer's
// reference models with the default kernel set and denormals flushed, over
// 10 s of a gliding 32 kHz tone. Counter ns_per_sample; the interfaces should
// cost the same as the direct calls (they are loops over them).

#include "convert/voice_converter.h"

#include "kestrane_converter.h"
#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace kestrane;

// Ten seconds at 32 kHz, so 320000 input samples.
constexpr std::size_t blockBenchSamples = 10 * 32000;

enum class Road { perSample, buffer, block };

// Argument 0 picks the road (0 per-sample, 1 buffer, 2 block). The models, converter and input are
// built before timing starts, and only the loop over hops is timed.
void BM_ConverterRoad(benchmark::State& state)
{
    const Road road = Road(state.range(0));
    const std::vector<u8> v = writer::modelFile(writer::voiceModelDocument(writer::voiceModelPreset(writer::ModelSize::reference, 1)));
    const std::vector<u8> a =
        writer::modelFile(writer::analysisModelDocument(writer::analysisModelPreset(writer::ModelSize::reference, 2)));
    ::ConversionVoiceModel* voice = Func_47a12a73(v.data(), i32(v.size()));
    ::SharedAnalysisModel* analysis = Func_4e22ccf5(a.data(), i32(a.size()));
    const ConverterConfig config{60.0f, 800.0f, analysis};
    ::VoiceConverter* converter = voice != nullptr ? Func_b3549a42(voice, &config) : nullptr;
    // If creation fails, whatever was loaded is released before returning, so no timed loop runs.
    if (converter == nullptr) {
        state.SkipWithError("converter creation failed");
        Func_a1214ffe(analysis);
        Func_2c6cd280(voice);
        return;
    }
    // Every road works one hop at a time, so the output and cents buffers hold exactly one hop,
    // and the cents stay zero.
    const u32 hop = converterStateOf(converter)->hop;
    std::vector<f32> input(blockBenchSamples), cents(hop, 0.0f), out1(hop), out2(hop);
    f64 phase = 0.0;
    // The frequency glides from 150 Hz at the first sample towards 300 Hz at the last. At n =
    // 160000 it is 225 Hz, a phase step of about 0.0442 rad. Accumulating the phase keeps the sine
    // continuous as the frequency changes.
    for (std::size_t n = 0; n < input.size(); ++n) {
        phase += 6.283185307179586 * (150.0 + 150.0 * f64(n) / f64(input.size())) / 32000.0;
        input[n] = f32(0.4 * std::sin(phase));
    }
    ConverterBlock block = initialConverterBlock();
    ConverterBlockOutput blockOut{};
    ConverterParams params{nullptr, cents.data(), i32(hop), 0.0f, 0, 1, 0, 0.0f, 0.5f, -1, 1.0f, -4800.0f, 3600.0f};
    const ConverterOutputBuffers buffers{out1.data(), out2.data()};
    ConverterState* s = converterStateOf(converter);

    // The saved control word is restored after the loop, so code that runs later on this thread
    // keeps its own rounding and denormal modes.
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040); // flush to zero, denormals are zero
    f32 sink = 0.0f;
    f64 seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Only whole hops are converted, and a trailing remainder shorter than a hop is skipped.
        for (std::size_t at = 0; at + hop <= input.size(); at += hop) {
            switch (road) {
            case Road::perSample:
                for (u32 i = 0; i < hop; ++i)
                    convertSample(s, 0, 1, -1, 0, nullptr, input[at + i], 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, -4800.0f, 3600.0f, &out1[i],
                                  &out2[i]);
                break;
            case Road::buffer:
                params.input = input.data() + at;
                Func_bb2a2a42(converter, &params, &buffers);
                break;
            case Road::block:
                // The block road copies each hop into the block's own sample buffer first, so the
                // copy is part of its time.
                std::memcpy(block.samples, input.data() + at, hop * sizeof(f32));
                Func_e8258087(converter, &block, &blockOut);
                break;
            }
            // Adding both roads' first outputs keeps every road's results in use.
            sink += out1[0] + blockOut.out1[0];
        }
        seconds += std::chrono::duration<f64>(std::chrono::steady_clock::now() - start).count();
    }
    _mm_setcsr(csr);
    benchmark::DoNotOptimize(sink);
    // The divisor counts only the samples in whole hops, matching the loop above.
    state.counters["ns_per_sample"] = 1e9 * seconds / (f64(input.size() / hop * hop) * f64(state.iterations()));
    // The converter was created from both models, so it is destroyed before them.
    Func_dfd72123(converter);
    Func_a1214ffe(analysis);
    Func_2c6cd280(voice);
}
BENCHMARK(BM_ConverterRoad)
    ->ArgName("perSample0_buffer1_block2")
    ->Arg(int(Road::perSample))
    ->Arg(int(Road::buffer))
    ->Arg(int(Road::block))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
