// The pitch voice model's offline render and its streaming generator, on a
// production-sized model (kestrane-model make-pitch --size reference
// --recurrent): frames per second of offline rendering for lists of 10, 60
// and 300 seconds, and nanoseconds per stream step beside the 5 ms frame
// period. Peer: the pitch part's two dense layers per frame through our
// kernel table and through single-threaded OpenBLAS sgemv.

#include "kestrane_engine.h"
#include "bench_support.h"
#include "model_writer/pitch_model_writer.h"
#include "core/dense_layer.h"
#include "synth/offline_pitch.h"
#include "synth/phoneme_sequence_renderer.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace kestrane;

// Lets unique_ptr release the model through Func_68617beb.
struct ModelDeleter {
    void operator()(::PitchVoiceModel* m) const { Func_68617beb(m); }
};

::PitchVoiceModel* referenceModel()
{
    // A function-local static, built on the first call and shared by all three benchmarks. Writing
    // and loading the model happen outside their timed loops. OpenBLAS is set to one thread here,
    // once.
    static std::unique_ptr<::PitchVoiceModel, ModelDeleter> model = [] {
        writer::PitchModelParts p = writer::pitchModelPreset(writer::ModelSize::reference, 1);
        writer::addPitchRecurrentStack(p, 2);
        const std::vector<u8> bytes = writer::modelFile(writer::pitchModelDocument(p));
        openblas_set_num_threads(1);
        return std::unique_ptr<::PitchVoiceModel, ModelDeleter>(Func_5fd62874(bytes.data(), int32_t(bytes.size())));
    }();
    return model.get();
}

// A sung list of `seconds`: notes of a consonant and a vowel, breaths between phrases.
std::vector<TimedPhoneme> sungList(double seconds)
{
    static const char* vowels[] = {"a", "i", "u", "e", "o"};
    static const char* consonants[] = {"k", "s", "t", "n"};
    std::vector<TimedPhoneme> items;
    auto add = [&](const char* name, double start, double end, float pitch, u8 noteOn) {
        TimedPhoneme p{};
        p.start = start;
        p.end = end;
        p.pitchCents = pitch;
        p.noteOn = noteOn;
        // p{} zero-fills name, so the copied bytes are followed by zeros even though no terminator
        // is copied.
        std::memcpy(p.name, name, std::strlen(name));
        items.push_back(p);
    };
    double t = 0;
    add("sil", 0, 0.3, 0, 1);
    t = 0.3;
    // Each note takes 0.35 s: a 0.06 s consonant, then a vowel to 0.35. Every eighth note (note %
    // 8 == 7) is preceded by a 0.2 s breath. The pitch is ((note·7) % 12 − 6)·100 cents, so notes
    // 0, 1 and 2 get −600, 100 and −400. Notes stop once less than 0.5 s remains.
    for (int note = 0; t + 0.5 < seconds; ++note) {
        const float pitch = float((note * 7) % 12 - 6) * 100.0f;
        if (note % 8 == 7) {
            add("br", t, t + 0.2, pitch, 1);
            t += 0.2;
        }
        add(consonants[note % 4], t, t + 0.06, pitch, 0);
        add(vowels[note % 5], t + 0.06, t + 0.35, pitch, 1);
        t += 0.35;
    }
    // The final silence runs from the last note's end up to `seconds`.
    add("sil", t, seconds, 0, 1);
    return items;
}

void PitchRender(benchmark::State& state)
{
    ::PitchVoiceModel* model = referenceModel();
    std::vector<TimedPhoneme> items = sungList(double(state.range(0)));
    TimedPhonemeList list{items.data(), i32(items.size()), {}};
    uint32_t info[4];
    // info[2] is used as the width of each row, and info[0] and info[1] later give the frame
    // period.
    Func_95d13855(model, info);
    // The frame count for this list sizes the output rows before rendering.
    const i32 frames = Func_efe389ac(model, &list);
    std::vector<float> rows(std::size_t(frames) * info[2]);
    for (auto _ : state) {
        FeatureMatrix out{rows.data(), frames, i32(info[2])};
        if (Func_417eec3e(model, &list, &out) != 0)
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(rows.data());
    }
    // kIsIterationInvariantRate multiplies the value by the iteration count and divides by time.
    // This gives rendered frames per second, and list seconds per second for "x realtime".
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x realtime"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
// Each run renders the list once. Three repetitions are made, and only their aggregates are
// reported.
BENCHMARK(PitchRender)->Name("pitch/render/seconds")->Arg(10)->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

void PitchStreamStep(benchmark::State& state)
{
    ::PitchVoiceModel* model = referenceModel();
    std::vector<TimedPhoneme> items = sungList(10);
    TimedPhonemeList list{items.data(), i32(items.size()), {}};
    uint32_t info[4];
    Func_95d13855(model, info);
    const i32 frames = Func_efe389ac(model, &list);
    std::vector<float> rows(std::size_t(frames) * info[2]);
    FeatureMatrix out{rows.data(), frames, i32(info[2])};
    // The list is rendered once before timing, so the stream has real feature rows to read. The
    // return value is not checked here.
    Func_417eec3e(model, &list, &out);
    PitchStreamFrame frame{rows.data(), 0.0f, 0.3f, 0};
    PitchStream* stream = Func_236a1ecf(model, &frame);
    i32 i = 0;
    float pitch[2];
    for (auto _ : state) {
        frame.row = rows.data() + std::size_t(i) * info[2];
        Func_2db29822(stream, &frame, pitch);
        benchmark::DoNotOptimize(pitch);
        // i wraps to 0 after the last frame, so the stream keeps cycling through the rendered
        // rows.
        i = i + 1 == frames ? 0 : i + 1;
    }
    Func_95031259(stream);
    // The period is 1e9·info[1]/info[0] nanoseconds. For example, 80 over 16000 gives 5,000,000
    // ns, which can be compared with the per-step time.
    const double framePeriodNs = 1e9 * double(info[1]) / double(info[0]);
    state.counters["frame period ns"] = framePeriodNs;
}
BENCHMARK(PitchStreamStep)->Name("pitch/stream/step")->Repetitions(3)->ReportAggregatesOnly(true);

// The pitch part's two dense layers for one frame: ours and OpenBLAS.
void PitchDense(benchmark::State& state)
{
    // The handle is cast to kestrane::PitchVoiceModel to reach its pitch block directly.
    const kestrane::PitchVoiceModel& m = *reinterpret_cast<const kestrane::PitchVoiceModel*>(referenceModel());
    const PitchNetworkBlock& b = m.pitch;
    const std::vector<float> x = bench::randomValues(std::size_t(b.pitchInputWidth), 3);
    // Each buffer has 64 floats more than its width.
    std::vector<float> hidden(std::size_t(b.pitchHiddenWidth) + 64), output(std::size_t(b.pitchOutputWidth) + 64);
    const bool openblas = state.range(0) == 1;
    for (auto _ : state) {
        if (openblas) {
            // Column-major with the matrix stride as the leading dimension and beta 0. The bias
            // and tanh are applied in a separate scalar loop after each product.
            cblas_sgemv(CblasColMajor, CblasNoTrans, i32(b.hiddenWeights.rows), i32(b.hiddenWeights.cols), 1.0f, b.hiddenWeights.data,
                        i32(b.hiddenWeights.stride), x.data(), 1, 0.0f, hidden.data(), 1);
            for (u32 r = 0; r < b.hiddenWeights.rows; ++r)
                hidden[r] = std::tanh(hidden[r] + b.hiddenBias.data[r]);
            cblas_sgemv(CblasColMajor, CblasNoTrans, i32(b.outputWeights.rows), i32(b.outputWeights.cols), 1.0f, b.outputWeights.data,
                        i32(b.outputWeights.stride), hidden.data(), 1, 0.0f, output.data(), 1);
            for (u32 r = 0; r < b.outputWeights.rows; ++r)
                output[r] = std::tanh(output[r] + b.outputBias.data[r]);
        } else {
            denseTanhLayer(b.kernels, b.hiddenWeights, b.hiddenBias, x.data(), hidden.data());
            denseTanhLayer(b.kernels, b.outputWeights, b.outputBias, hidden.data(), output.data());
        }
        benchmark::DoNotOptimize(output.data());
    }
}
// range(0) chooses the path: 0 runs the engine's denseTanhLayer, and 1 runs OpenBLAS.
BENCHMARK(PitchDense)->Name("pitch/dense_layers/engine")->Arg(0);
BENCHMARK(PitchDense)->Name("pitch/dense_layers/openblas")->Arg(1);

} // namespace
