// Timing scores of 16, 256 and 2048 notes through the exported function
// (items per second = scores per second), and the timing network alone, in
// the engine's kernels beside the same network as whole-score matrix
// products with single-threaded OpenBLAS sgemm. The model has 32 channels
// (the gated blocks use the 64-row kernels) and random weights.

#include "kestrane_engine.h"
#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"
#include "synth/score_labels.h"
#include "synth/timing_model.h"
#include "synth/timing_network.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace kestrane;

const std::vector<u8>& timingModelFile()
{
    // Built on first use and shared by every benchmark here, so all of them time the same random
    // weights.
    static const std::vector<u8> file = writer::modelFile(writer::timingModelDocument(writer::randomTimingModel(82, 32, 4, 9)));
    return file;
}

// A rest, then notes of one to three phonemes with a rest every 12 notes,
// then a rest.
std::vector<ScoreNote> randomScore(int notes)
{
    const char* const syllables[][3] = {{"k", "a", ""}, {"s", "a", "n"}, {"t", "o", ""}, {"i", "", ""}, {"m", "e", ""}};
    // Seeded with the note count, so each size gets its own fixed score.
    std::mt19937 rng{unsigned(notes)};
    std::vector<ScoreNote> score;
    double t = 0.0;
    const auto add = [&](double length, float cents, bool rest, const char* const* phonemes) {
        ScoreNote n{};
        n.start = t;
        n.end = t + length;
        n.pitchCents = cents;
        n.beatsPerBar = 4;
        // Bar position steps through eighths by note index: 0 up to 7/8, then round again.
        n.barPosition = float(score.size() % 8) / 8.0f;
        n.isRest = rest;
        // Empty entries are skipped, so a note gets one to three phonemes, each tagged with its
        // note's index.
        for (int k = 0; k < 3; ++k)
            if (phonemes[k][0] != '\0') {
                std::strcpy(n.phonemes[n.phonemeCount], phonemes[k]);
                n.phonemeTags[n.phonemeCount] = u32(score.size());
                ++n.phonemeCount;
            }
        score.push_back(n);
        t = n.end;
    };
    const char* const sil[3] = {"sil", "", ""};
    add(1.0, 0.0f, true, sil);
    // The two outer rests count toward notes. For 16 there are 14 inner notes, and the twelfth of
    // them (j = 11) is a rest.
    for (int j = 0; j < notes - 2; ++j) {
        if (j % 12 == 11)
            add(0.5, 0.0f, true, sil);
        else
            add(0.125 * double(1 + rng() % 4), float(i32(rng() % 25) - 12) * 100.0f, false, syllables[rng() % 5]);
    }
    add(1.0, 0.0f, true, sil);
    return score;
}

void BM_TimeScore(benchmark::State& state)
{
    const std::vector<u8>& file = timingModelFile();
    ::TimingModel* model = Func_4cd84bb7(file.data(), i32(file.size()));
    const std::vector<ScoreNote> notes = randomScore(int(state.range(0)));
    const Score score{notes.data(), i32(notes.size()), 1, 1, {}};
    // The output buffer is sized once, from Func_9cbce37f, outside the loop; each iteration only
    // wraps it in a fresh list.
    std::vector<TimedPhoneme> items(std::size_t(Func_9cbce37f(model, &score)));
    for (auto _ : state) {
        TimedPhonemeList list{items.data(), i32(items.size()), {}};
        benchmark::DoNotOptimize(Func_cfc85a30(model, &score, &list));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["phonemes"] = double(items.size());
    Func_7b0b2f07(model);
}
BENCHMARK(BM_TimeScore)->Name("ScoreTiming/score")->Arg(16)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

std::vector<f32> randomFeatures(i32 rows)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<f32> x(std::size_t(rows) * timingFeatureWidth);
    for (f32& v : x)
        v = uniform(rng) < 0.2f ? 1.0f : 0.0f;
    return x;
}

void BM_Network(benchmark::State& state)
{
    const std::vector<u8>& file = timingModelFile();
    const std::unique_ptr<kestrane::TimingModel> model = createTimingModel(file.data(), i32(file.size()));
    // Padding labels on both ends are added to the note count to give the network's input rows.
    const i32 rows = i32(state.range(0)) + 2 * paddingLabels;
    const std::vector<f32> x = randomFeatures(rows);
    for (auto _ : state)
        benchmark::DoNotOptimize(runTimingNetwork(*model, x.data(), rows, 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Network)->Name("ScoreTiming/network/engine")->Arg(16)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

// out (rows x tap.rows, row-major, leading dimension ld) (+)= in (rows x
// tap.cols) . tap, with the tap's column-major storage read as a row-major
// (cols x stride) matrix.
void gemm(const DenseTensor& tap, const f32* in, i32 rows, f32* out, i32 ld, float beta)
{
    // beta 0 overwrites out and beta 1 adds to it; tap.data is passed with tap.stride as its
    // leading dimension.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, i32(tap.rows), i32(tap.cols), 1.0f, in, i32(tap.cols), tap.data,
                i32(tap.stride), beta, out, ld);
}

std::vector<f32> openBlasNetwork(const kestrane::TimingModel& model, const f32* x, i32 rows, u32 condition)
{
    const i32 C = model.channels;
    // h1 and h2 swap roles as input and output from layer to layer; a holds both gate halves, 2C
    // wide.
    std::vector<f32> h1(std::size_t(rows * C)), h2(std::size_t(rows * C)), a(std::size_t(rows * 2 * C));
    const auto tanhBias = [&](std::vector<f32>& h, const TimingLayer& layer) {
        for (i32 r = 0; r < rows; ++r)
            for (i32 o = 0; o < C; ++o)
                h[std::size_t(r * C + o)] = std::tanh(h[std::size_t(r * C + o)] + layer.bias->data[o]);
    };
    gemm(model.layers[pre1].taps[0], x, rows, h1.data(), C, 0.0f);
    tanhBias(h1, model.layers[pre1]);
    gemm(model.layers[pre2].taps[0], h1.data(), rows, h2.data(), C, 0.0f);
    tanhBias(h2, model.layers[pre2]);
    const auto block = [&](const std::vector<f32>& in, std::vector<f32>& out, i32 m, TimingLayerSlot conv, TimingLayerSlot cond) {
        // A block with margin m writes rows m to rows-m-1. With 20 rows the three blocks write
        // rows 1..18, 2..17 and 3..16, each reading one row past its output on each side.
        const i32 count = rows - 2 * m;
        for (i32 t = 0; t < 3; ++t)
            gemm(model.layers[conv].taps[t], &in[std::size_t((m - 1 + t) * C)], count, a.data(), 2 * C, t == 0 ? 0.0f : 1.0f);
        // The conditioning input enters as one column of the cond tap's storage, picked by
        // condition, and is added together with both biases.
        const f32* column = model.layers[cond].taps[0].data + std::size_t(condition) * model.layers[cond].taps[0].stride;
        for (i32 r = 0; r < count; ++r) {
            f32* ar = &a[std::size_t(r * 2 * C)];
            for (i32 j = 0; j < 2 * C; ++j)
                ar[j] += model.layers[conv].bias->data[j] + column[j] + model.layers[cond].bias->data[j];
            for (i32 j = 0; j < C; ++j)
                out[std::size_t((r + m) * C + j)] = 1.0f / (1.0f + std::exp(-ar[j])) * std::tanh(ar[C + j]);
        }
    };
    block(h2, h1, 1, conv1, cond1);
    block(h1, h2, 2, conv2, cond2);
    block(h2, h1, 3, conv3, cond3);
    std::vector<f32> y(std::size_t(rows * 3));
    // The output layer gives 3 values per row, over every row of h1.
    gemm(model.layers[linear].taps[0], h1.data(), rows, y.data(), 3, 0.0f);
    return y;
}

void BM_NetworkOpenBlas(benchmark::State& state)
{
    // Set before any timing, so every sgemm call runs on one thread.
    openblas_set_num_threads(1);
    const std::vector<u8>& file = timingModelFile();
    const std::unique_ptr<kestrane::TimingModel> model = createTimingModel(file.data(), i32(file.size()));
    const i32 rows = i32(state.range(0)) + 2 * paddingLabels;
    const std::vector<f32> x = randomFeatures(rows);
    for (auto _ : state)
        benchmark::DoNotOptimize(openBlasNetwork(*model, x.data(), rows, 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NetworkOpenBlas)->Name("ScoreTiming/network/openblas")->Arg(16)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

} // namespace
