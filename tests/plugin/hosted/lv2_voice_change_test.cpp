// The built LV2 in JUCE's own LV2 host, hosted the way kestrane-host hosts
// it, with the demo bank: one thread keeps processing while another
// restores a state, which loads the voice bank again (as a voice chosen in
// the editor loads on the message thread while the host's audio thread
// runs). Nothing the plug-in sends during the load may be the input itself:
// at Dry/Wet 0 every output sample is the input one latency late, a
// crossfade of it, or silence, and the input is a ramp whose samples all
// differ from those one latency earlier.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr double rate = 48000.0;
constexpr int block = 480;

// Sample n of the input: rising over 65536 samples, never 0.
float ramp(long n) { return 0.05f + 0.9f * float(n % 65536 + 1) / 65536.0f; }

class HostedLv2 : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path()
               / ("kestrane-hosted-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                  + std::to_string(long(::getpid())));
        std::filesystem::create_directories(home);
        const std::filesystem::path library = home / "Library";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("KESTRANE_LIBRARY_FOLDER", library.c_str(), 1);
        ::setenv("KESTRANE_VERSION_CHECK", "off", 1);
        const std::string command =
            std::string(KESTRANE_MODEL_TOOL) + " install-demo --library '" + library.string() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    // The LV2 bundle's plug-in, found as kestrane-host finds it: the bundle's
    // folder is searched and the plug-in named by its URI.
    std::unique_ptr<juce::AudioPluginInstance> loadBundle(juce::AudioPluginFormatManager& formats)
    {
        for (int i = 0; i < formats.getNumFormats(); ++i) {
            juce::AudioPluginFormat* format = formats.getFormat(i);
            if (format->getName() != "LV2")
                continue;
            const juce::File bundle(KESTRANE_LV2_BUNDLE);
            const juce::StringArray uris =
                format->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false);
            if (uris.size() != 1)
                return nullptr;
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile(types, uris[0]);
            if (types.isEmpty())
                return nullptr;
            juce::String error;
            return formats.createPluginInstance(*types[0], rate, block, error);
        }
        return nullptr;
    }

    std::filesystem::path home;
};

TEST_F(HostedLv2, AVoiceLoadDuringProcessingSendsSilenceNotTheInput)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    std::unique_ptr<juce::AudioPluginInstance> plugin = loadBundle(formats);
    ASSERT_NE(plugin, nullptr);
    for (juce::AudioProcessorParameter* p : plugin->getParameters())
        if (p->getName(1024) == "Dry/Wet")
            p->setValueNotifyingHost(p->getValueForText("0"));
    plugin->setRateAndBufferSizeDetails(rate, block);
    plugin->prepareToPlay(rate, block);
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    const int channels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    ASSERT_GT(channels, 0);

    std::atomic<bool> loading{false};
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    // Written by the processing thread, read once it has stopped.
    long inputSamplesSent = 0;
    long firstInputSampleSent = -1;
    int silentBlocksDuringLoad = 0;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(channels, block);
        juce::MidiBuffer midi;
        // The mix glides from its start to Dry/Wet 0 in 0.1 s; from 0.5 s on
        // the output is compared.
        const long compareFrom = long(rate / 2);
        for (long at = 0; !stop.load(); at += block) {
            for (int ch = 0; ch < channels; ++ch)
                for (int s = 0; s < block; ++s)
                    buffer.setSample(ch, s, ramp(at + s));
            const bool loadingBefore = loading.load();
            plugin->processBlock(buffer, midi);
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
    waitForBlocks(long(rate) / block);
    stop.store(true);
    audio.join();
    plugin->releaseResources();

    EXPECT_EQ(inputSamplesSent, 0) << "the first at sample " << firstInputSampleSent << " (latency "
                                   << plugin->getLatencySamples() << ")";
    // The load was heard, as silence, while processing went on.
    EXPECT_GT(silentBlocksDuringLoad, 0);
}

} // namespace
