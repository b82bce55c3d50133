// kestrane-host: the project's own offline plug-in host. Loads a built VST3
// or LV2 plug-in, sets parameters by name, runs a WAV file through it in
// host-sized blocks at the file's rate, writes the result, and saves or
// restores the plug-in's state.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "parameter_setting.h"
#include "plugin_loading.h"
#include "render_summary.h"

#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const usage =
    "usage: kestrane-host --plugin PLUGIN --in IN.wav --out OUT.wav [options]\n\n"
    "PLUGIN is a .vst3 bundle, an .lv2 bundle folder or an LV2 plug-in URI. An .lv2\n"
    "bundle whose plug-in the LV2 host would load from another copy (one in ~/.lv2,\n"
    "the system's LV2 folders or the bundle's own folder) is refused, naming that\n"
    "copy.\n"
    "  --block N           samples per processing call (512); the last block of the\n"
    "                      file may be shorter\n"
    "  --set NAME=VALUE    sets the parameter whose name or ID is NAME (an LV2 ID also\n"
    "                      without the plug-in's URI in front) before processing and\n"
    "                      after --load-state; once for each parameter (a second\n"
    "                      setting of one, by name or ID, is refused before the\n"
    "                      plug-in is prepared). A parameter that names its\n"
    "                      values takes a name, in any case, or its position: Bypass\n"
    "                      takes Off or 0, On or 1, and bypasses the plug-in in both\n"
    "                      formats. Any other takes a decimal number within its range\n"
    "                      that it reads back as that number: Pitch Shift -24 to 24 in\n"
    "                      steps of 0.1 (99, abc and 7.04 are refused). A NAME that no\n"
    "                      parameter has, a VALUE the parameter cannot take, or a\n"
    "                      setting the parameter no longer reads after processing is\n"
    "                      an error: a message, exit status 1 and no output file\n"
    "  --load-state FILE   restores the plug-in's state from FILE before processing\n"
    "  --save-state FILE   writes the plug-in's state to FILE after processing (with\n"
    "                      --list-parameters and no --in, after its block of silence)\n"
    "  --list-parameters   prints every parameter's ID, name and current text, as the\n"
    "                      host reads them after processing (without --in, after\n"
    "                      one block of silence)\n"
    "The output has the input's rate, channel count and length, as 32-bit float\n"
    "WAV. Printed: the latency the plug-in reports after processing as\n"
    "\"latency: N\", the largest magnitude of the output's finite samples as\n"
    "\"peak: X\" and the number of output samples that are NaN or infinite as\n"
    "\"non-finite: N\". The exit status is 1 when any output sample is not finite,\n"
    "and on any error, which a message names.\n";

struct Options {
    juce::String plugin;
    juce::File input;
    juce::File output;
    int block = 512;
    std::vector<std::pair<juce::String, juce::String>> settings;
    std::optional<juce::File> loadState;
    std::optional<juce::File> saveState;
    bool listParameters = false;
};

Options parseOptions(const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const juce::String& a = args[i];
        const auto value = [&]() {
            if (i + 1 >= args.size())
                throw std::runtime_error((a + " needs a value").toStdString());
            return args[++i];
        };
        if (a == "--plugin")
            o.plugin = value();
        else if (a == "--in")
            o.input = juce::File::getCurrentWorkingDirectory().getChildFile(value());
        else if (a == "--out")
            o.output = juce::File::getCurrentWorkingDirectory().getChildFile(value());
        else if (a == "--block")
            o.block = value().getIntValue();
        else if (a == "--set") {
            const juce::String pair = value();
            if (!pair.containsChar('='))
                throw std::runtime_error("--set needs NAME=VALUE");
            o.settings.emplace_back(pair.upToFirstOccurrenceOf("=", false, false),
                                    pair.fromFirstOccurrenceOf("=", false, false));
        } else if (a == "--load-state")
            o.loadState = juce::File::getCurrentWorkingDirectory().getChildFile(value());
        else if (a == "--save-state")
            o.saveState = juce::File::getCurrentWorkingDirectory().getChildFile(value());
        else if (a == "--list-parameters")
            o.listParameters = true;
        else
            throw std::runtime_error(("unknown argument " + a).toStdString());
    }
    if (o.plugin.isEmpty() || ((o.input == juce::File() || o.output == juce::File()) && !o.listParameters))
        throw std::runtime_error("--plugin, --in and --out are needed");
    if (o.block < 1 || o.block > 65536)
        throw std::runtime_error("--block is 1 to 65536");
    return o;
}

// Prints each parameter's ID, name and the text of the host's copy of its
// value. An LV2 plug-in tells the host its values from its processing calls
// only (a restored state reaches the host's copies in the next one), so
// this comes after processing.
void listParameters(juce::AudioPluginInstance& plugin)
{
    for (juce::AudioProcessorParameter* p : plugin.getParameters()) {
        const auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
        std::cout << (withId != nullptr ? withId->getParameterID() : juce::String()) << "\t" << p->getName(1024) << "\t"
                  << p->getCurrentValueAsText() << "\n";
    }
}

// Every setting must still read as set once the plug-in has processed:
// else the host or the plug-in dropped it, and the render is not what was
// asked for.
void requireSettingsHeld(const std::vector<kestrane::host::ParameterSetting>& settings)
{
    for (const kestrane::host::ParameterSetting& setting : settings)
        kestrane::host::requireHeld(setting);
}

void saveState(juce::AudioPluginInstance& plugin, const std::optional<juce::File>& file)
{
    if (!file)
        return;
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    if (!file->replaceWithData(state.getData(), state.getSize()))
        throw std::runtime_error(("cannot write " + file->getFullPathName()).toStdString());
}

void processSilence(juce::AudioPluginInstance& plugin, int samples)
{
    juce::AudioBuffer<float> buffer(std::max({plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1}),
                                    samples);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
}

int run(const Options& o)
{
    juce::AudioFormatManager audioFormats;
    audioFormats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    double rate = 48000.0;
    int channels = 2;
    if (!o.listParameters || o.input.existsAsFile()) {
        reader.reset(audioFormats.createReaderFor(o.input));
        if (reader == nullptr)
            throw std::runtime_error(("cannot read " + o.input.getFullPathName()).toStdString());
        rate = reader->sampleRate;
        channels = int(reader->numChannels);
        if (channels < 1 || channels > 2)
            throw std::runtime_error("the input must be mono or stereo");
        // A failed run leaves no output, not an earlier run's.
        o.output.deleteFile();
    }

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    std::unique_ptr<juce::AudioPluginInstance> plugin = kestrane::host::loadPlugin(formats, o.plugin, rate, o.block);
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    // A plug-in with fixed ports (LV2) keeps its own layout: a mono file then
    // feeds every input channel and is written from the first output.
    if (!plugin->setBusesLayout(layout) && plugin->getTotalNumInputChannels() < channels)
        throw std::runtime_error("the plug-in refuses the input's channel layout");

    if (o.loadState) {
        juce::MemoryBlock state;
        if (!o.loadState->loadFileAsData(state))
            throw std::runtime_error(("cannot read " + o.loadState->getFullPathName()).toStdString());
        plugin->setStateInformation(state.getData(), int(state.getSize()));
    }
    const std::vector<kestrane::host::ParameterSetting> settings = kestrane::host::parameterSettings(*plugin, o.settings);
    plugin->setRateAndBufferSizeDetails(rate, o.block);
    plugin->prepareToPlay(rate, o.block);
    // Set after the preparation: there JUCE's LV2 host makes a new instance
    // of the plug-in and restores the old one's state into it, which drops a
    // control port's value set before (Bypass is the LV2 "enabled" port).
    for (const kestrane::host::ParameterSetting& setting : settings)
        kestrane::host::apply(setting);
    if (reader == nullptr) {
        // Only listing: one block of silence brings the plug-in's values to
        // the host's copies.
        processSilence(*plugin, o.block);
        requireSettingsHeld(settings);
        listParameters(*plugin);
        saveState(*plugin, o.saveState);
        return 0;
    }

    std::unique_ptr<juce::FileOutputStream> stream = o.output.createOutputStream();
    if (stream == nullptr)
        throw std::runtime_error(("cannot write " + o.output.getFullPathName()).toStdString());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, unsigned(channels), 32, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error("cannot make a WAV writer");
    stream.release(); // the writer owns it now

    const int bufferChannels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(std::max(bufferChannels, channels), o.block);
    juce::MidiBuffer midi;
    RenderSummary summary;
    for (juce::int64 at = 0; at < reader->lengthInSamples; at += o.block) {
        const int n = int(std::min<juce::int64>(o.block, reader->lengthInSamples - at));
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        reader->read(&buffer, 0, n, at, true, channels > 1);
        for (int ch = channels; ch < plugin->getTotalNumInputChannels(); ++ch)
            buffer.copyFrom(ch, 0, buffer, 0, 0, n);
        plugin->processBlock(buffer, midi);
        writer->writeFromAudioSampleBuffer(buffer, 0, n);
        for (int ch = 0; ch < channels; ++ch)
            summary.add(buffer.getReadPointer(ch), n);
    }
    writer.reset();
    try {
        requireSettingsHeld(settings);
    } catch (const std::exception&) {
        o.output.deleteFile();
        throw;
    }
    // Hosted plug-ins report a latency change through the message thread (VST3)
    // or an output port that the first block sets (LV2).
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    std::cout << "latency: " << plugin->getLatencySamples() << "\npeak: " << summary.peak
              << "\nnon-finite: " << summary.nonFinite << std::endl;
    if (o.listParameters)
        listParameters(*plugin);
    plugin->releaseResources();
    saveState(*plugin, o.saveState);
    if (!summary.sound()) {
        std::cerr << "kestrane-host: " << summary.nonFinite << " output samples are NaN or infinite\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    if (args.contains("--help") || args.isEmpty()) {
        std::cout << usage;
        return args.isEmpty() ? 2 : 0;
    }
    try {
        return run(parseOptions(args));
    } catch (const std::exception& e) {
        std::cerr << "kestrane-host: " << e.what() << "\n";
        return 1;
    }
}
