// The processor's processBlock at a 48 kHz host, stereo blocks of 64 and 512
// samples, with the writer's reference voice (the reference analysis model
// as the shared estimator), beside the engine alone converting the same
// audio at its own rate (the same number of engine samples per block,
// convertSample called directly). Counters: mean and largest time per block
// as a fraction of the block's duration (real-time load; 1 is the limit).
// Beside them, voice loads of the reference bank while an audio thread
// processes 64-sample blocks back to back, taking the callback lock for each
// block as the plug-in wrappers do: the longest time a load held that lock
// (timed on the loading thread between its lock and unlock calls, which the
// program's link sends through the wrappers below), and the mean load time.

#include "plugin/processor/kestrane_audio_processor.h"
#include "plugin/processor/engine_handles.h"

#include "kestrane_converter.h"
#include "model_writer/voice_model_writer.h"
#include "plugin/controller/editor_controller.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <pthread.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kestrane;

// The callback lock's mutex (a JUCE critical section is its pthread mutex)
// and the thread whose holds of it are timed.
std::atomic<const void*> timedLock{nullptr};
// Only holds made by this thread are timed, so the audio thread's per-block holds of the same
// mutex never reach longestHoldSeconds.
std::atomic<std::thread::id> timedThread{};
// Set at each timed lock and read at the matching unlock, both on the timed thread only.
std::chrono::steady_clock::time_point heldSince;
// Largest timed hold so far; the voice-load benchmark zeroes it before its loop.
double longestHoldSeconds = 0.0;

// True only for the mutex stored in timedLock taken by the stored thread; while timedLock is null
// no real mutex matches, so nothing is timed.
bool timed(const pthread_mutex_t* mutex)
{
    return mutex == timedLock.load(std::memory_order_relaxed) && std::this_thread::get_id() == timedThread.load();
}

} // namespace

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);
// With the program linked through the wrappers, each pthread_mutex_lock call lands here. The real
// lock runs first, so the timestamp is taken after the mutex is acquired and time spent waiting
// for it does not count as holding.
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex)
{
    const int result = __real_pthread_mutex_lock(mutex);
    if (timed(mutex))
        heldSince = std::chrono::steady_clock::now();
    return result;
}
// The hold is measured before the real unlock, so the span covers only the time this thread owned
// the mutex; only the maximum over every timed hold is kept.
extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex)
{
    if (timed(mutex))
        longestHoldSeconds = std::max(longestHoldSeconds,
                                      std::chrono::duration<double>(std::chrono::steady_clock::now() - heldSince).count());
    return __real_pthread_mutex_unlock(mutex);
}

namespace {

constexpr double hostRate = 48000.0;
// At 48 kHz this is 192000 samples: 3000 blocks of 64 or 375 blocks of 512 per pass.
constexpr double benchSeconds = 4.0;

std::vector<u8> referenceVoice()
{
    return writer::modelFile(writer::voiceModelDocument(writer::voiceModelPreset(writer::ModelSize::reference, 1)));
}

std::vector<u8> referenceAnalysis()
{
    return writer::modelFile(writer::analysisModelDocument(writer::analysisModelPreset(writer::ModelSize::reference, 2)));
}

// bytes is taken by value, so the trailer of modelTrailerBytes zero bytes goes onto a copy. Parent
// folders are made first so the stream can open the file.
void writeModel(const std::filesystem::path& file, std::vector<u8> bytes)
{
    bytes.insert(bytes.end(), modelTrailerBytes, u8(0));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A Library folder holding the reference voice as the only bank.
std::filesystem::path referenceLibrary()
{
    // Built once per process on first call; the process id in the folder name keeps concurrent
    // runs apart. The preferences file lists one voice component whose Path is the bank folder
    // holding the reference voice.
    static const std::filesystem::path library = [] {
        const auto root = std::filesystem::temp_directory_path() / ("kestrane-bench-" + std::to_string(::getpid()));
        writeModel(root / "bank" / (std::string("Reference") + voiceFileSuffix), referenceVoice());
        writeModel(root / "Application Support" / "KESTRANE" / "Model" / "KESTRANE.qpn2", referenceAnalysis());
        std::filesystem::create_directories(root / "Preferences");
        std::ofstream(root / "Preferences" / "com.ostrel.KESTRANE.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Voice</key><dict>"
               "<key>Components</key><dict><key>REFERENCE</key><dict><key>BankName</key><string>Reference</string>"
               "<key>DRP</key><string>r</string><key>Date</key><string>2026-01-01</string><key>GroupName</key>"
               "<string>Reference</string><key>Name</key><string>Reference</string><key>NPIdx</key><integer>0</integer>"
               "<key>Path</key><string>"
            << (root / "bank").string()
            << "</string><key>Version</key><dict><key>Major</key><integer>1</integer><key>Minor</key><integer>0</integer>"
               "<key>Revision</key><integer>0</integer></dict></dict></dict></dict></dict></plist>\n";
        return root;
    }();
    return library;
}

std::vector<float> glide(double rate, double seconds)
{
    // Frequency rises linearly from 150 Hz toward 300 Hz across the signal, and the accumulated
    // phase keeps the sweep continuous. At 48 kHz over 4 s, sample 96000 is at 225 Hz, a phase
    // step of about 0.0295 rad.
    std::vector<float> x(std::size_t(rate * seconds));
    double phase = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        phase += 2.0 * M_PI * (150.0 + 150.0 * double(n) / double(x.size())) / rate;
        x[n] = float(0.4 * std::sin(phase));
    }
    return x;
}

void report(benchmark::State& state, double totalSeconds, double largestSeconds, long blocks, int blockSize)
{
    const double blockSeconds = double(blockSize) / hostRate;
    // Times are divided by the block's real duration. A 64-sample block lasts 1.333 ms at 48 kHz,
    // so a mean of 0.2 ms per block gives a load of 0.15.
    state.counters["mean_load"] = totalSeconds / double(blocks) / blockSeconds;
    state.counters["max_load"] = largestSeconds / blockSeconds;
}

// A processor with the reference bank loaded, prepared as a host prepares it.
std::unique_ptr<KestraneAudioProcessor> preparedProcessor(int blockSize)
{
    ::setenv("KESTRANE_LIBRARY_FOLDER", referenceLibrary().c_str(), 1);
    ::setenv("KESTRANE_VERSION_CHECK", "off", 1);
    // Ensures a JUCE message manager exists before the processor is built, after the environment
    // above points it at the test library and turns off its version check.
    juce::MessageManager::getInstance();
    auto processor = std::make_unique<KestraneAudioProcessor>();
    // Rate and block size are set before prepareToPlay, in the order a host uses.
    processor->setRateAndBufferSizeDetails(hostRate, blockSize);
    processor->prepareToPlay(hostRate, blockSize);
    return processor;
}

void BM_ProcessorBlock(benchmark::State& state)
{
    const int blockSize = int(state.range(0));
    auto processor = preparedProcessor(blockSize);
    const std::vector<float> input = glide(hostRate, benchSeconds);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    double total = 0.0, largest = 0.0;
    long blocks = 0;
    for (auto _ : state) {
        // A partial tail block is skipped. Both channels get the same mono block, and only
        // processBlock falls inside the timed span, not the copies.
        for (std::size_t at = 0; at + std::size_t(blockSize) <= input.size(); at += std::size_t(blockSize)) {
            buffer.copyFrom(0, 0, input.data() + at, blockSize);
            buffer.copyFrom(1, 0, input.data() + at, blockSize);
            const auto start = std::chrono::steady_clock::now();
            processor->processBlock(buffer, midi);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            total += seconds;
            largest = std::max(largest, seconds);
            ++blocks;
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        }
    }
    report(state, total, largest, blocks, blockSize);
    // The processor is destroyed before JUCE's deleted-at-shutdown singletons are cleared, so each
    // run leaves none behind for the next.
    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
}

void BM_EngineAloneSameAudio(benchmark::State& state)
{
    const int blockSize = int(state.range(0));
    const std::vector<u8> v = referenceVoice();
    const std::vector<u8> a = referenceAnalysis();
    ::ConversionVoiceModel* voice = Func_47a12a73(v.data(), i32(v.size()));
    ::SharedAnalysisModel* analysis = Func_4e22ccf5(a.data(), i32(a.size()));
    const ConverterConfig config{60.0f, 800.0f, analysis};
    ::VoiceConverter* converter = Func_b3549a42(voice, &config);
    ConversionModelInfo info{};
    Func_34c88d60(voice, &info);
    const double engineRate = info.sampleRate;
    const std::vector<float> input = glide(engineRate, benchSeconds);
    ConverterState* s = converterStateOf(converter);
    // The engine samples due per host block, usually not a whole number. If info.sampleRate were
    // 32000, a 64-sample block is 42.667 samples, and the running due total makes blocks of 43, 43
    // and 42.
    const double enginePerBlock = engineRate * blockSize / hostRate;
    const unsigned csr = _mm_getcsr();
    // Extra MXCSR bits are set only around the timed loop; the saved value is restored after it.
    _mm_setcsr(csr | 0x8040);
    double total = 0.0, largest = 0.0, due = 0.0;
    long blocks = 0;
    std::size_t at = 0;
    float out1 = 0.0f, out2 = 0.0f;
    ConverterSampleInfo sample{};
    for (auto _ : state) {
        at = 0;
        due = 0.0;
        // A block reads at most floor(enginePerBlock) + 1 samples, so this test keeps every read
        // inside input.
        while (at + std::size_t(enginePerBlock) + 1 < input.size()) {
            due += enginePerBlock;
            const auto start = std::chrono::steady_clock::now();
            // convertSample runs until at reaches the fractional due mark, with the same fixed
            // arguments on every call; only these calls are timed.
            for (; double(at) < due; ++at)
                convertSample(s, 0, 1, -1, 1, &sample, input[at], 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f, &out1,
                              &out2);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            total += seconds;
            largest = std::max(largest, seconds);
            ++blocks;
            benchmark::DoNotOptimize(out1 + out2);
        }
    }
    _mm_setcsr(csr);
    // Loads use the host block's duration, so they compare directly with BM_ProcessorBlock at the
    // same Arg.
    report(state, total, largest, blocks, blockSize);
    Func_dfd72123(converter);
    Func_a1214ffe(analysis);
    Func_2c6cd280(voice);
}

void BM_VoiceLoadBesideProcessing(benchmark::State& state)
{
    constexpr int blockSize = 64;
    const int loads = int(state.range(0));
    auto processor = preparedProcessor(blockSize);
    // One voice is fetched once and loaded loads times; each iteration starts a fresh audio
    // thread.
    const std::unique_ptr<component::Voice> voice = processor->getEditorController().lock()->getCurrentVoice();
    double loadSeconds = 0.0;
    longestHoldSeconds = 0.0;
    // Set before any thread starts: only holds of the callback lock by this loading thread are
    // timed.
    timedLock.store(&processor->getCallbackLock());
    timedThread.store(std::this_thread::get_id());
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            const std::vector<float> input = glide(hostRate, 1.0);
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            // at wraps modulo 47936 (48000 minus one block), so every block lies inside the
            // one-second input.
            for (std::size_t at = 0; !stop.load(); at = (at + blockSize) % (input.size() - blockSize)) {
                buffer.copyFrom(0, 0, input.data() + at, blockSize);
                buffer.copyFrom(1, 0, input.data() + at, blockSize);
                // The lock is held across each whole processBlock, so a block and a hold by the
                // loading thread never overlap.
                const juce::ScopedLock lock(processor->getCallbackLock());
                processor->processBlock(buffer, midi);
            }
        });
        // Only the loads are timed. The audio thread keeps running throughout and is stopped after
        // them.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < loads; ++i)
            processor->loadVoice(voice);
        loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop.store(true);
        audio.join();
    }
    // Timing ends before teardown, so lock calls made while destroying the processor are not
    // counted.
    timedLock.store(nullptr);
    state.counters["longest_lock_hold_ms"] = longestHoldSeconds * 1e3;
    // With Arg 50 and one iteration, this is the total time of 50 loads divided by 50.
    state.counters["mean_load_ms"] = loadSeconds / double(loads * state.iterations()) * 1e3;
    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
}

// Iterations(1) makes each repetition a single pass over the 4 s signal, and the three repetitions
// give three separate readings.
BENCHMARK(BM_ProcessorBlock)->Arg(64)->Arg(512)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineAloneSameAudio)->Arg(64)->Arg(512)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceLoadBesideProcessing)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
