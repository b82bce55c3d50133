// Fixtures of the processor tests: voice banks installed in a temporary
// Library folder, processors prepared the way a host prepares them, and
// audio run through them in host-sized blocks.
#pragma once

#include "plugin/processor/kestrane_audio_processor.h"
#include "plugin_test_support.h"

#include "model_test_support.h"
#include "model_writer/voice_model_writer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the tests read of a processor's inner state.
struct KestraneAudioProcessorTestAccess {
    static std::int32_t reportedLatency(const KestraneAudioProcessor& p) { return p.reportedLatency; }
    static float fadePosition(const KestraneAudioProcessor& p) { return p.fadePosition; }
    static std::int32_t fadeLength(const KestraneAudioProcessor& p) { return p.fadeLength; }
    static bool voiceLoaded(const KestraneAudioProcessor& p) { return p.engineHandles.loaded(); }
    static std::int32_t singerIndex(const KestraneAudioProcessor& p) { return p.singerIndex; }
    static std::int32_t engineSampleRate(const KestraneAudioProcessor& p) { return p.engineSampleRate; }
    static std::uint32_t engineLatency(const KestraneAudioProcessor& p) { return p.engineHandles.latency; }
    static const Ferro::HybridResampler<float>& inputResampler(const KestraneAudioProcessor& p) { return p.inputResampler; }
    static const Ferro::PullHybridResampler<float>& outputResampler(const KestraneAudioProcessor& p)
    {
        return p.outputResampler;
    }
    static const SampleFifo& inputFifo(const KestraneAudioProcessor& p) { return p.inputFifo; }
};

// Model files with the plug-in's 128-byte trailer.
std::vector<char> withTrailer(const std::vector<std::uint8_t>& model);

// A host's view of one processor: prepared for a rate, a largest block and
// a channel count.
void prepare(KestraneAudioProcessor& processor, double rate, int maxBlock, int channels = 2);

// Runs mono input through channel 0 (and a copy of it through channel 1 of
// a stereo processor) in blocks of blockSize(i) samples for the i-th block;
// returns the output's channels.
std::vector<std::vector<float>> render(KestraneAudioProcessor& processor, const std::vector<float>& input,
                                       const std::function<int(int)>& blockSize, int channels = 2);
// The same in blocks of one size.
std::vector<std::vector<float>> render(KestraneAudioProcessor& processor, const std::vector<float>& input, int block,
                                       int channels = 2);

void setParameter(KestraneAudioProcessor& processor, const char* id, float rawValue);
float rawParameter(const KestraneAudioProcessor& processor, const char* id);

// A Library folder with voice banks installed.
class ProcessorTest : public LibraryFolderTest {
protected:
    // One bank entry (version 1.1) whose voice file and the shared analysis
    // model hold the given bytes (trailers included).
    void installBank(const std::string& id, const std::vector<char>& voiceFile, const std::vector<char>& analysisFile,
                     std::uint32_t npIdx = 0, const std::string& bankName = "Bank");
    // "ALPHA" ("A bank") and "BETA" ("B bank"), both on the writer's tiny
    // models; ALPHA is the default choice.
    void installTwoBanks();
    // The demo bank, through kestrane-model install-demo.
    void installDemo();
    // The folder that holds the bank's voice file.
    std::filesystem::path bankFolder(const std::string& id) const { return library / "banks" / id; }

    std::vector<EntryXml> entries;
};

// Runs hook on the loading thread each time the engine is asked to create a
// conversion voice model (before it does), until reset with an empty one.
// The processor tests link the engine's create function wrapped for this.
void setVoiceModelCreationHook(std::function<void()> hook);
// The same when the engine is asked to release a conversion voice model
// (before it does): in a load, once the new voice is in place.
void setVoiceModelReleaseHook(std::function<void()> hook);
