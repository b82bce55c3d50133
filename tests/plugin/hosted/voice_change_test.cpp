// The built LV2 and VST3 in JUCE's own plug-in hosting, found and loaded as
// kestrane-host loads them, whatever other plug-ins the machine holds. The
// Library holds the demo bank and a bank with a reference-size voice, whose
// converter's latency is another. One thread keeps processing while another
// restores a state naming the reference bank, which loads it (as a voice
// chosen in the editor loads on the message thread while the host's audio
// thread runs). At Dry/Wet 0 every output sample is the input one latency
// late, a crossfade of it, or silence, and the input is a ramp whose samples
// all differ from those one latency earlier: nothing the plug-in sends
// during the load may be the input itself, and once it resumes its output
// is the input delayed by exactly the new latency that the host is told.

#include "parameter_setting.h"
#include "plugin_loading.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double rate = 48000.0;
constexpr int block = 480;

// Sample n of the input: rising over 65536 samples, never 0.
float ramp(long n) { return 0.05f + 0.9f * float(n % 65536 + 1) / 65536.0f; }

struct Format {
    const char* name;
    const char* bundle;
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

// A voice bank as the preference list names it.
struct Bank {
    std::string componentId;
    std::string bankName;
    std::string groupName;
    fs::path folder;
};

std::string preferenceList(const std::vector<Bank>& banks)
{
    std::string entries;
    for (const Bank& bank : banks)
        entries += "<key>" + bank.componentId + "</key><dict><key>BankName</key><string>" + bank.bankName
                   + "</string><key>DRP</key><string>test</string><key>Date</key><string>2026-01-01</string>"
                     "<key>GroupName</key><string>" + bank.groupName + "</string><key>Name</key><string>"
                   + bank.bankName + "</string><key>NPIdx</key><integer>0</integer><key>Path</key><string>"
                   + bank.folder.string() + "</string><key>Version</key><dict><key>Major</key><integer>1</integer>"
                     "<key>Minor</key><integer>0</integer><key>Revision</key><integer>0</integer></dict></dict>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Voice</key><dict>"
           "<key>Components</key><dict>" + entries + "</dict></dict></dict></plist>\n";
}

void writeText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A Library folder as install-demo makes it (the demo bank's voice and the
// shared analysis model), whose preference list names banks.
void installLibrary(const fs::path& library, const std::vector<Bank>& banks)
{
    const std::string command =
        std::string(KESTRANE_MODEL_TOOL) + " install-demo --library '" + library.string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    writeText(library / "Preferences" / "com.ostrel.KESTRANE.plist", preferenceList(banks));
}

class HostedPlugin : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override
    {
        home = fs::temp_directory_path()
               / ("kestrane-hosted-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                  + std::to_string(long(::getpid())));
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("KESTRANE_VERSION_CHECK", "off", 1);

        const Bank demo{"COM.OSTREL.KESTRANE.DEMO", "Demo", "Demo", home / "Library" / "Voices" / "KESTRANE Demo"};
        const Bank reference{"COM.OSTREL.KESTRANE.REFERENCE", "Reference", "Reference", home / "Voices" / "Reference"};
        // The reference-size voice, followed by the trailer the plug-in skips.
        const fs::path voice = reference.folder / "Reference.qpv2";
        fs::create_directories(reference.folder);
        const std::string make = std::string(KESTRANE_MODEL_TOOL) + " make-voice '" + voice.string()
                                 + "' --size reference > /dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0);
        std::ofstream(voice, std::ios::binary | std::ios::app) << std::string(128, '\0');

        // This process's Library starts with the demo bank (first by name).
        ASSERT_NO_FATAL_FAILURE(installLibrary(home / "Library", {demo, reference}));
        ::setenv("KESTRANE_LIBRARY_FOLDER", (home / "Library").c_str(), 1);

        // A state naming the reference bank, at Dry/Wet 0, as the host saves
        // it: from kestrane-host in a process whose Library holds the
        // reference bank alone.
        ASSERT_NO_FATAL_FAILURE(installLibrary(home / "ReferenceLibrary", {reference}));
        referenceState = home / (std::string(GetParam().name) + ".state");
        const std::string save = "KESTRANE_LIBRARY_FOLDER='" + (home / "ReferenceLibrary").string() + "' "
                                 + KESTRANE_HOST_TOOL + " --plugin '" + GetParam().bundle
                                 + "' --list-parameters --set Dry/Wet=0 --save-state '" + referenceState.string()
                                 + "' > /dev/null";
        ASSERT_EQ(std::system(save.c_str()), 0);
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }

    fs::path home;
    fs::path referenceState;
};

TEST_P(HostedPlugin, AVoiceLoadDuringProcessingSendsSilenceNotTheInput)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    ASSERT_NO_THROW(plugin = kestrane::host::loadPlugin(formats, GetParam().bundle, rate, block));
    ASSERT_NE(plugin, nullptr);
    plugin->setRateAndBufferSizeDetails(rate, block);
    plugin->prepareToPlay(rate, block);
    kestrane::host::apply(kestrane::host::parameterSetting(*plugin, "Dry/Wet", "0"));
    juce::MemoryBlock state;
    ASSERT_TRUE(juce::File(referenceState.string()).loadFileAsData(state));
    const int channels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    ASSERT_GT(channels, 0);

    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    const auto processBlock = [&](long at) {
        for (int ch = 0; ch < channels; ++ch)
            for (int s = 0; s < block; ++s)
                buffer.setSample(ch, s, ramp(at + s));
        plugin->processBlock(buffer, midi);
    };
    // The latency the host knows, once it is another than latency: a VST3
    // reports a change through the message thread. At most a minute.
    const auto pumpUntilLatencyIsNot = [&](int latency) {
        const juce::uint32 end = juce::Time::getMillisecondCounter() + 60000;
        int known = plugin->getLatencySamples();
        while (known == latency && juce::Time::getMillisecondCounter() < end) {
            if (!juce::MessageManager::getInstance()->runDispatchLoopUntil(10)) {
                ADD_FAILURE() << "the message loop was stopped";
                break;
            }
            known = plugin->getLatencySamples();
        }
        return known;
    };
    // The demo bank's latency, as the first block tells the host.
    processBlock(0);
    const int demoLatency = pumpUntilLatencyIsNot(0);
    ASSERT_GT(demoLatency, 0);

    std::atomic<bool> loading{false};
    std::atomic<bool> loaded{false};
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<long> recorded{0};
    // Written by the processing thread, read once it has stopped: what it
    // found, and every channel's output from the first block that began
    // after the load (at resumedAt) on.
    long inputSamplesSent = 0;
    long firstInputSampleSent = -1;
    int silentBlocksDuringLoad = 0;
    long resumedAt = -1;
    const long capacity = 20 * long(rate);
    auto output = std::vector<std::vector<float>>(std::size_t(channels), std::vector<float>(std::size_t(capacity)));
    std::thread audio([&] {
        // The mix glides from its start to Dry/Wet 0 in 0.1 s; from 0.5 s on
        // the output is compared.
        const long compareFrom = long(rate / 2);
        for (long at = block; !stop.load(); at += block) {
            const bool loadingBefore = loading.load();
            const bool loadedBefore = loaded.load();
            processBlock(at);
            const bool loadingAfter = loading.load();
            bool silent = true;
            for (int ch = 0; ch < channels; ++ch)
                for (int s = 0; s < block; ++s) {
                    const float out = buffer.getSample(ch, s);
                    silent = silent && out == 0.0f;
                    if (at + s >= compareFrom && out == ramp(at + s)) {
                        ++inputSamplesSent;
                        if (firstInputSampleSent < 0)
                            firstInputSampleSent = at + s;
                    }
                }
            if (loadingBefore && loadingAfter && silent)
                ++silentBlocksDuringLoad;
            if (loadedBefore && resumedAt < 0)
                resumedAt = at;
            const long kept = resumedAt < 0 ? 0 : at - resumedAt;
            if (resumedAt >= 0 && kept + block <= capacity) {
                for (int ch = 0; ch < channels; ++ch)
                    std::copy_n(buffer.getReadPointer(ch), block, output[std::size_t(ch)].begin() + kept);
                recorded.store(kept + block);
            }
            blocks.fetch_add(1);
        }
    });
    const auto waitForBlocks = [&](long count) {
        const long target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::yield();
    };
    waitForBlocks(long(rate) / block);
    loading.store(true);
    plugin->setStateInformation(state.getData(), int(state.getSize()));
    loading.store(false);
    loaded.store(true);
    const int referenceLatency = pumpUntilLatencyIsNot(demoLatency);
    // One second of output after the new latency.
    while (recorded.load() < referenceLatency + long(rate) && recorded.load() + block <= capacity)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    plugin->releaseResources();

    EXPECT_EQ(inputSamplesSent, 0) << "the first at sample " << firstInputSampleSent << " (latency "
                                   << plugin->getLatencySamples() << ")";
    // The load was heard, as silence, while processing went on.
    EXPECT_GT(silentBlocksDuringLoad, 0);

    ASSERT_NE(referenceLatency, demoLatency) << "the host is not told the reference bank's latency";
    ASSERT_GE(recorded.load(), referenceLatency + long(rate));
    // From the resume on: silence while the delay lines hold what came
    // before the new voice, then the input one latency late. Up to 0.1 s
    // after the first latency the road may still crossfade into its
    // converted sound (here the delayed input itself), whose gain ramps
    // sum to 1 only within their rounding; after that the output is exact.
    long wrong = 0, firstWrong = -1;
    float firstWrongValue = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        for (long i = 0; i < recorded.load(); ++i) {
            const float out = output[std::size_t(ch)][std::size_t(i)];
            const float delayed = ramp(resumedAt + i - referenceLatency);
            const bool settled = i >= referenceLatency + long(rate / 10);
            const bool right = settled ? out == delayed : out == 0.0f || std::abs(out - delayed) <= 1e-4f;
            if (!right && wrong++ == 0) {
                firstWrong = i;
                firstWrongValue = out;
            }
        }
    EXPECT_EQ(wrong, 0) << "the first at sample " << firstWrong << " after the resume, " << firstWrongValue
                        << ", is not the input " << referenceLatency << " samples late (the demo bank's latency is "
                        << demoLatency << ")";
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedPlugin,
                         ::testing::Values(Format{"LV2", KESTRANE_LV2_BUNDLE}, Format{"VST3", KESTRANE_VST3_BUNDLE}),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

} // namespace
