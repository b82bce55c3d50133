// Creating the reference-size conversion voice model and shared analysis
// model from their file bytes through the exported functions, beside the
// container and JSON parse alone (the loader's first step) on the same bytes.
// MB/s is file bytes per second; peakMB the resident memory one creation
// adds at its peak (the arenas are reserved, not touched, so only what the
// networks use counts); arenaMB what the networks took from the model arena.

#include "convert/conversion_voice_model.h"
#include "convert/shared_analysis_model.h"
#include "core/model_container.h"
#include "kestrane_converter.h"
#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <string>

namespace {

using namespace kestrane;

const std::vector<u8>& referenceVoiceFile()
{
    static const std::vector<u8> file =
        writer::modelFile(writer::voiceModelDocument(writer::voiceModelPreset(writer::ModelSize::reference, 1)), "QPNV", 5);
    return file;
}

const std::vector<u8>& referenceAnalysisFile()
{
    static const std::vector<u8> file =
        writer::modelFile(writer::analysisModelDocument(writer::analysisModelPreset(writer::ModelSize::reference, 1)), "QPNV", 5);
    return file;
}

// A field of /proc/self/status in kB, 0 when unavailable.
double statusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1));
    return 0;
}

// Resident memory added at the peak of one call, in MB (the peak counter is
// reset first where the kernel allows it).
template <typename Call>
double peakMegabytes(Call call)
{
    malloc_trim(0); // give back what earlier runs freed, so it is not counted as already resident
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = statusKb("VmRSS");
    call();
    return (statusKb("VmHWM") - before) / 1024.0;
}

void setFileRate(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes));
    state.counters["fileMB"] = double(bytes) / (1 << 20);
}

// Creates and destroys the model of `file` through its exported functions.
template <typename Create, typename Destroy>
void benchmarkCreate(benchmark::State& state, const std::vector<u8>& file, Create create, Destroy destroy, double arenaBytes)
{
    state.counters["peakMB"] = peakMegabytes([&] { destroy(create(file.data(), i32(file.size()))); });
    state.counters["arenaMB"] = arenaBytes / (1 << 20);
    for (auto _ : state) {
        auto* model = create(file.data(), i32(file.size()));
        benchmark::DoNotOptimize(model);
        if (model == nullptr)
            state.SkipWithError("the reference model did not load");
        destroy(model);
    }
    setFileRate(state, file.size());
}

void BM_CreateReferenceVoiceModel(benchmark::State& state)
{
    const std::vector<u8>& file = referenceVoiceFile();
    benchmarkCreate(state, file, Func_47a12a73, Func_2c6cd280, double(createConversionVoiceModel(file.data(), i64(file.size()))->arena.used));
}

void BM_CreateReferenceAnalysisModel(benchmark::State& state)
{
    const std::vector<u8>& file = referenceAnalysisFile();
    benchmarkCreate(state, file, Func_4e22ccf5, Func_a1214ffe, double(createSharedAnalysisModel(file.data(), i64(file.size()))->arena.used));
}

// The peer: unscrambling and parsing alone, what any JSON model loader pays.
void BM_ParseReferenceVoiceDocument(benchmark::State& state)
{
    const std::vector<u8>& file = referenceVoiceFile();
    state.counters["peakMB"] = peakMegabytes([&] { readModelDocument(file.data(), file.size()); });
    for (auto _ : state)
        benchmark::DoNotOptimize(readModelDocument(file.data(), file.size()));
    setFileRate(state, file.size());
}

// Resident memory (MB) that each engine object adds on the reference models:
// the voice model, the analysis model and a converter when created
// (resident_*_MB), and the converter once it has converted ten seconds
// (resident_converter_running_MB). An arena reserves its capacity without
// touching it, so only what is used counts.
void BM_ResidentMemory(benchmark::State& state)
{
    const std::vector<u8>& voiceFile = referenceVoiceFile();
    const std::vector<u8>& analysisFile = referenceAnalysisFile();
    for (auto _ : state) {
        malloc_trim(0);
        const double start = statusKb("VmRSS");
        ::ConversionVoiceModel* voice = Func_47a12a73(voiceFile.data(), i32(voiceFile.size()));
        malloc_trim(0);
        const double afterVoice = statusKb("VmRSS");
        ::SharedAnalysisModel* analysis = Func_4e22ccf5(analysisFile.data(), i32(analysisFile.size()));
        malloc_trim(0);
        const double afterAnalysis = statusKb("VmRSS");
        const ConverterConfig config{60.0f, 800.0f, analysis};
        ::VoiceConverter* converter = Func_b3549a42(voice, &config);
        const double afterConverter = statusKb("VmRSS");
        if (voice == nullptr || analysis == nullptr || converter == nullptr) {
            state.SkipWithError("the reference models did not load");
            break;
        }
        ConverterState* s = converterStateOf(converter);
        f32 a = 0.0f, b = 0.0f;
        for (int i = 0; i < 320000; ++i)
            convertSample(s, 0, 1, -1, 1, nullptr, 0.3f * f32((i % 160) - 80) / 80.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f, &a, &b);
        benchmark::DoNotOptimize(a + b);
        const double running = statusKb("VmRSS");
        Func_dfd72123(converter);
        Func_a1214ffe(analysis);
        Func_2c6cd280(voice);
        state.counters["resident_voice_MB"] = (afterVoice - start) / 1024.0;
        state.counters["resident_analysis_MB"] = (afterAnalysis - afterVoice) / 1024.0;
        state.counters["resident_converter_MB"] = (afterConverter - afterAnalysis) / 1024.0;
        state.counters["resident_converter_running_MB"] = (running - afterAnalysis) / 1024.0;
    }
}

BENCHMARK(BM_CreateReferenceVoiceModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseReferenceVoiceDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateReferenceAnalysisModel)->Unit(benchmark::kMillisecond);

} // namespace
