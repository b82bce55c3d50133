/*
 * Shared helpers for the processor tests. A global test environment creates JUCE's message manager
 * before any test runs and tears down shutdown-deleted objects after the last one. Free functions
 * prepare a processor with a bus layout, run mono input through it block by block, and set or read
 * parameters. Fixture methods write bank files and preference entries into the Library folder.
 * Linker wrappers run test hooks just before the engine creates or releases a conversion voice
 * model.
 */
#include "processor_test_support.h"

#include "plugin/shared_state/data_folder.h"
#include "plugin/processor/engine_handles.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <utility>

namespace {

// The message thread's machinery that parameter trees and timers expect.
class JuceEnvironment final : public testing::Environment {
public:
    // Getting the instance creates the message manager, so parameter trees and timers built in any
    // test find it.
    void SetUp() override { juce::MessageManager::getInstance(); }
    void TearDown() override
    {
        // Shutdown-deleted objects, such as the shared state, are deleted while the message
        // manager still exists; only then is the manager itself deleted.
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

// Registering at static initialisation makes gtest call SetUp before the first test and TearDown
// after the last; gtest takes ownership of the environment.
[[maybe_unused]] testing::Environment* const juceEnvironment = testing::AddGlobalTestEnvironment(new JuceEnvironment);

} // namespace

std::vector<char> withTrailer(const std::vector<std::uint8_t>& model)
{
    std::vector<char> bytes(model.begin(), model.end());
    // The trailer is modelTrailerBytes copies of one fixed byte, so a 1000-byte model becomes 1000
    // + modelTrailerBytes bytes.
    bytes.insert(bytes.end(), modelTrailerBytes, char(0x5a));
    return bytes;
}

void prepare(KestraneAudioProcessor& processor, double rate, int maxBlock, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    EXPECT_TRUE(processor.setBusesLayout(layout));
    // Setting the rate and block size before prepareToPlay makes getBlockSize report maxBlock,
    // which render uses to size its buffer.
    processor.setRateAndBufferSizeDetails(rate, maxBlock);
    processor.prepareToPlay(rate, maxBlock);
}

std::vector<std::vector<float>> render(KestraneAudioProcessor& processor, const std::vector<float>& input,
                                       const std::function<int(int)>& blockSize, int channels)
{
    std::vector<std::vector<float>> out(std::size_t(channels), std::vector<float>(input.size()));
    // The buffer is allocated once at the largest block. The resize below passes
    // avoidReallocating, so shorter blocks reuse that storage, and content need not be kept
    // because every block is refilled.
    juce::AudioBuffer<float> buffer(channels, processor.getBlockSize() > 0 ? processor.getBlockSize() : 1);
    juce::MidiBuffer midi;
    std::size_t at = 0;
    for (int i = 0; at < input.size(); ++i) {
        // The last block is clamped to the input that remains: 1000 samples in blocks of 256 run
        // as 256, 256, 256 and 232.
        const int n = int(std::min<std::size_t>(std::size_t(blockSize(i)), input.size() - at));
        buffer.setSize(channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom(ch, 0, input.data() + at, n);
        // Processing is in place, so the output is read back from the same buffer.
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::copy(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + n, out[std::size_t(ch)].begin() + std::ptrdiff_t(at));
        at += std::size_t(n);
    }
    return out;
}

std::vector<std::vector<float>> render(KestraneAudioProcessor& processor, const std::vector<float>& input, int block,
                                       int channels)
{
    return render(processor, input, [block](int) { return block; }, channels);
}

void setParameter(KestraneAudioProcessor& processor, const char* id, float rawValue)
{
    juce::RangedAudioParameter* parameter = processor.parameters.getParameter(id);
    // convertTo0to1 maps the raw value onto the parameter's normalised range, and the change is
    // announced as a host edit would be.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(rawValue));
}

float rawParameter(const KestraneAudioProcessor& processor, const char* id)
{
    // Reads the parameter's atomic raw value, in its own units rather than 0 to 1.
    return processor.parameters.getRawParameterValue(id)->load();
}

void ProcessorTest::installBank(const std::string& id, const std::vector<char>& voiceFile,
                                const std::vector<char>& analysisFile, std::uint32_t npIdx, const std::string& bankName)
{
    const std::filesystem::path folder = bankFolder(id);
    std::filesystem::create_directories(folder);
    // The voice file is named after the bank ID, so each bank gets its own file in its own folder.
    writeFile(folder / (id + "-voice" + voiceFileSuffix), voiceFile);
    // The analysis model is a single shared file, so every call overwrites the one written by
    // earlier calls.
    writeFile(modelFile().getFullPathName().toStdString(), analysisFile);
    EntryXml entry;
    entry.id = id;
    // Each field holds its value wrapped in the tag text the entry file stores verbatim.
    entry.bankName = "<string>" + bankName + "</string>";
    entry.groupName = "<string>" + id + "-voice</string>";
    entry.npIdx = "<integer>" + std::to_string(npIdx) + "</integer>";
    entry.path = "<string>" + folder.string() + "</string>";
    entries.push_back(entry);
    // entries accumulates, so the preference file is rewritten each time with every bank installed
    // so far.
    writePreferenceEntries(entries);
}

void ProcessorTest::installTwoBanks()
{
    using namespace kestrane;
    // Both banks get the same voice and analysis bytes; only their IDs and names differ.
    const std::vector<char> voice = withTrailer(test::voiceModelBytes(writer::voiceModelPreset(writer::ModelSize::tiny, 1)));
    const std::vector<char> analysis =
        withTrailer(test::analysisModelBytes(writer::analysisModelPreset(writer::ModelSize::tiny, 1)));
    installBank("ALPHA", voice, analysis, 0, "A bank");
    installBank("BETA", voice, analysis, 0, "B bank");
}

void ProcessorTest::installDemo()
{
    // The library path is single-quoted for the shell and the tool's output is discarded; a
    // non-zero exit status stops the test.
    const std::string command = std::string(KESTRANE_MODEL_TOOL) + " install-demo --library '" + library.string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

namespace {

// Both hooks are empty by default, and then the wrappers only forward to the engine.
std::function<void()> voiceModelCreationHook;
std::function<void()> voiceModelReleaseHook;

} // namespace

// Each call replaces the previous hook, and an empty function turns it off.
void setVoiceModelCreationHook(std::function<void()> hook) { voiceModelCreationHook = std::move(hook); }
void setVoiceModelReleaseHook(std::function<void()> hook) { voiceModelReleaseHook = std::move(hook); }

// The linker sends every call of the voice model's create and release
// functions here (--wrap, see CMakeLists.txt); the engine's own functions
// are __real_Func_47a12a73 and __real_Func_2c6cd280.
extern "C" ConversionVoiceModel* __real_Func_47a12a73(const uint8_t* data, int32_t size);
extern "C" ConversionVoiceModel* __wrap_Func_47a12a73(const uint8_t* data, int32_t size)
{
    // The hook runs before the engine creates the model, so a test can act while the load is still
    // under way.
    if (voiceModelCreationHook)
        voiceModelCreationHook();
    return __real_Func_47a12a73(data, size);
}

extern "C" void __real_Func_2c6cd280(ConversionVoiceModel* model);
extern "C" void __wrap_Func_2c6cd280(ConversionVoiceModel* model)
{
    // A null model skips the hook but is still passed on to the engine's release function.
    if (voiceModelReleaseHook && model != nullptr)
        voiceModelReleaseHook();
    __real_Func_2c6cd280(model);
}
