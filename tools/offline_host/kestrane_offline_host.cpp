// kestrane-host: the project's own offline plug-in host. Loads a built VST3
// or LV2 plug-in, sets parameters by name, runs a WAV file through it in
// host-sized blocks at the file's rate, writes the result, and saves or
// restores the plug-in's state.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "cli/option_numbers.h"
#include "cli/output_files.h"
#include "parameter_setting.h"
#include "plugin_loading.h"
#include "render_summary.h"
#include "saved_state.h"

#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* const usage =
    "usage: kestrane-host --plugin PLUGIN --in IN.wav --out OUT.wav [options]\n"
    "       kestrane-host --plugin PLUGIN --list-parameters [options]\n\n"
    "PLUGIN is a .vst3 bundle, an .lv2 bundle folder or an LV2 plug-in URI. The LV2\n"
    "host reads every bundle in ~/.lv2, the system's LV2 folders and the folder of the\n"
    "bundle given, and may take a plug-in's binary or data from any bundle that\n"
    "declares it. So an .lv2 bundle whose plug-in another bundle there declares too\n"
    "(whatever their order or versions), an .lv2 bundle that the host would not read\n"
    "where it is (its folder's path holds ';' or ':', or a $NAME or ~/ that the LV2\n"
    "library reads as a variable), and an LV2 URI that several bundles declare, are\n"
    "refused before anything is loaded, naming the other bundles.\n"
    "  --in IN.wav         the input, a mono or stereo WAV file\n"
    "  --out OUT.wav       the output: the input's rate, channel count and length, as\n"
    "                      32-bit float WAV\n"
    "  --block N           samples per processing call, 1 to 65536 (512); the last block\n"
    "                      of the file may be shorter\n"
    "  --set NAME=VALUE    sets the parameter whose name or ID is NAME (an LV2 ID also\n"
    "                      without the plug-in's URI in front) before processing and\n"
    "                      after --load-state; once for each parameter (a second\n"
    "                      setting of one, by name or ID, is refused before the host\n"
    "                      prepares the plug-in). A parameter that names its values\n"
    "                      takes a name, in any case, or its position: Bypass takes\n"
    "                      Off or 0, On or 1, and bypasses the plug-in in both formats.\n"
    "                      Any other takes a decimal number within its range that it\n"
    "                      reads back as that number: Pitch Shift -24 to 24 in steps of\n"
    "                      0.1 (99, abc and 7.04 are refused). A NAME that no parameter\n"
    "                      has, a VALUE the parameter cannot take, or a setting the\n"
    "                      parameter no longer reads after processing is an error\n"
    "  --load-state FILE   restores the plug-in's state from FILE, as --save-state wrote\n"
    "                      it with the same format (LV2 or VST3), before processing; a\n"
    "                      file that is no state of the plug-in's format (the other\n"
    "                      format's, one cut short, any other bytes) or, for the LV2,\n"
    "                      a state of another plug-in or without its preset, is an\n"
    "                      error. A well-formed state of this plug-in whose own data\n"
    "                      the plug-in does not take renders with the plug-in's\n"
    "                      settings and exit status 0: neither format tells a host\n"
    "                      whether a state was taken\n"
    "  --save-state FILE   writes the plug-in's state to FILE after processing (with\n"
    "                      --list-parameters and no --in, after its block of silence),\n"
    "                      also when output samples are NaN or infinite; FILE may be\n"
    "                      the --load-state file, which is then updated. An error\n"
    "                      leaves FILE as it was\n"
    "  --list-parameters   prints every parameter's ID, name and current text, a line\n"
    "                      each with tabs between, as the host reads them after\n"
    "                      processing (without --in, after one block of silence). The\n"
    "                      parameter with no name is the plug-in's \"dirty\" marker\n"
    "                      (-1 or 1), which flips when the user picks another voice\n"
    "                      bank in the plug-in's window or a restored state names one\n"
    "                      that is not installed, so that a host marks its session as\n"
    "                      changed. After --load-state of a state whose bank is not\n"
    "                      installed the VST3 lists it flipped, the LV2 flipped back:\n"
    "                      JUCE's LV2 host restores that state once more in a new\n"
    "                      instance when it prepares the plug-in\n"
    "Printed: the latency the plug-in reports after processing as \"latency: N\", the\n"
    "largest magnitude of the output's finite samples as \"peak: X\" and the number of\n"
    "output samples that are NaN or infinite as \"non-finite: N\".\n"
    "Files: the host writes only OUT.wav and the --save-state file. An output that is\n"
    "the same file as an input (--in, --load-state, a file of the plug-in's bundle)\n"
    "or as the other output, through any path or link, is refused before anything\n"
    "is read or written, naming both, and every file is left as it was. A FIFO or a\n"
    "character device is written in place and never removed or replaced (--out\n"
    "/dev/null discards the render): it gets the bytes a file would hold once the\n"
    "render and every check have held, and nothing when an error stops the run; a\n"
    "FIFO whose reader goes away before the end is a write error. A folder, a\n"
    "socket or a block device is refused and left alone; a link to a file stays a\n"
    "link, and the file it names gets the output. A regular OUT.wav (removed as the\n"
    "run starts and written anew) and a regular --save-state file (replaced whole:\n"
    "written beside it, then renamed over it) keep their mode and, where the\n"
    "process may set them (as root), their owner and group; else they belong to the\n"
    "user who ran the host, with the old group where that user may set it. Where\n"
    "the file system or the process refuses such a change, the file is written all\n"
    "the same, made with the old permissions less the umask, and a warning names it\n"
    "where its mode is not the old one. A file the host makes where there was none\n"
    "has the mode 0666 less the umask.\n"
    "Exit status: 0 on success; 1 on any error, which a message names: the command\n"
    "line, the files, the plug-in, a setting or a state, whenever it is found, and\n"
    "then no regular file is left at OUT.wav, not even an earlier run's (a link's\n"
    "file is removed, the link kept; an OUT.wav refused as above is left alone); 1\n"
    "also when any output sample is not finite, which is written all the same, as is\n"
    "the --save-state file, so that it can be examined; 2 with no arguments.\n"
    "Signals: SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU and SIGXFSZ\n"
    "end the host by that signal (a shell's status 128 + its number), unless it was\n"
    "started with it ignored; before both outputs are in place, they leave the\n"
    "--save-state file as it was, with no new file beside it, and no regular file at\n"
    "OUT.wav, as an error does.\n";

struct Options {
    juce::String plugin;
    juce::File input;
    juce::File output;
    int block = 512;
    std::vector<std::pair<juce::String, juce::String>> settings;
    std::optional<juce::File> loadState;
    std::optional<juce::File> saveState;
    bool listParameters = false;
    std::string error; // the first fault of the command line; empty when none
};

juce::File fileNamed(const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile(path); }

// The options of a command line. The whole line is read even past a fault,
// so that the output file it names is known; the first fault is kept in
// error.
Options parseOptions(const juce::StringArray& args)
{
    Options o;
    const auto fault = [&](const std::string& what) {
        if (o.error.empty())
            o.error = what;
    };
    for (int i = 0; i < args.size(); ++i) {
        const juce::String& a = args[i];
        const bool takesValue = a == "--plugin" || a == "--in" || a == "--out" || a == "--block" || a == "--set"
                                || a == "--load-state" || a == "--save-state";
        if (takesValue && i + 1 >= args.size()) {
            fault((a + " needs a value").toStdString());
            break;
        }
        const juce::String value = takesValue ? args[++i] : juce::String();
        if (a == "--plugin")
            o.plugin = value;
        else if (a == "--in")
            o.input = fileNamed(value);
        else if (a == "--out")
            o.output = fileNamed(value);
        else if (a == "--block") {
            try {
                o.block = int(kestrane::tool::wholeNumber("--block", value.toStdString(), 1, 65536));
            } catch (const std::exception& e) {
                fault(e.what());
            }
        } else if (a == "--set") {
            if (!value.containsChar('='))
                fault(("--set " + value + ": a setting is NAME=VALUE").toStdString());
            o.settings.emplace_back(value.upToFirstOccurrenceOf("=", false, false),
                                    value.fromFirstOccurrenceOf("=", false, false));
        } else if (a == "--load-state")
            o.loadState = fileNamed(value);
        else if (a == "--save-state")
            o.saveState = fileNamed(value);
        else if (a == "--list-parameters")
            o.listParameters = true;
        else
            fault(("unknown argument " + a).toStdString());
    }
    if (o.plugin.isEmpty())
        fault("--plugin is needed");
    if (o.input == juce::File() && o.output != juce::File())
        fault("--out needs --in");
    if (o.input != juce::File() && o.output == juce::File())
        fault("--in needs --out");
    if (o.input == juce::File() && !o.listParameters)
        fault("--in and --out are needed, unless --list-parameters is given");
    return o;
}

std::string pathOf(const juce::File& file) { return file.getFullPathName().toStdString(); }

// The files of the command line, checked before any is read or written: an
// output that is an input (one of the plug-in's files among them) or the
// other output (the --save-state file may be the --load-state file, which it
// then updates) and an output no tool writes are refused.
void refuseOutputFiles(juce::AudioPluginFormatManager& formats, const Options& o)
{
    std::vector<kestrane::tool::NamedPath> inputs, outputs;
    if (o.plugin.isNotEmpty())
        for (const juce::File& file : kestrane::host::pluginFiles(formats, o.plugin))
            inputs.push_back({"the plug-in's file", pathOf(file)});
    if (o.input != juce::File())
        inputs.push_back({"--in", pathOf(o.input)});
    if (o.loadState && !(o.saveState && kestrane::tool::sameFile(pathOf(*o.loadState), pathOf(*o.saveState))))
        inputs.push_back({"--load-state", pathOf(*o.loadState)});
    if (o.output != juce::File())
        outputs.push_back({"--out", pathOf(o.output)});
    if (o.saveState)
        outputs.push_back({"--save-state", pathOf(*o.saveState)});
    kestrane::tool::refuseOutputs(inputs, outputs);
}

// Where the WAV writer writes: straight to a regular output file (the writer
// goes back to fill in the header's lengths; a failed run removes it, and so
// does a signal that ends the host while the WavOutput lives, as for every
// file an OutputFile makes), else into memory, written out at finish, so that
// a FIFO or a device gets the bytes a file would hold, and nothing when the
// run fails before.
class WavOutput {
public:
    // replaced: the ownership of the regular file the output takes the place
    // of, which a regular output keeps (made with its permissions less the
    // umask, then given them whole).
    WavOutput(const juce::File& file, const std::optional<kestrane::tool::FileOwnership>& replaced)
        : out({"--out", pathOf(file)}, replaced ? replaced->mode & 0777 : 0666), direct(out.regular())
    {
        if (direct && replaced)
            out.keep(*replaced);
    }

    // A stream for the writer, which owns and deletes it.
    std::unique_ptr<juce::OutputStream> stream() { return std::make_unique<Stream>(*this); }

    // Throws std::runtime_error, saying why, when a write failed.
    void check() const
    {
        if (!failure.empty())
            throw std::runtime_error(failure);
    }

    // Writes what was kept in memory and closes the file; throws
    // std::runtime_error when a write failed, the header's included.
    void finish()
    {
        check();
        if (!direct)
            out.write(kept.getData(), kept.getDataSize());
        out.close();
    }

private:
    struct Stream : juce::OutputStream {
        explicit Stream(WavOutput& o) : owner(o) {}
        void flush() override {}
        juce::int64 getPosition() override { return owner.direct ? position : owner.kept.getPosition(); }
        bool setPosition(juce::int64 to) override
        {
            if (!owner.direct)
                return owner.kept.setPosition(to);
            if (::lseek(owner.out.descriptor(), off_t(to), SEEK_SET) < 0)
                return false;
            position = to;
            return true;
        }
        bool write(const void* data, size_t size) override
        {
            if (!owner.direct)
                return owner.kept.write(data, size);
            try {
                owner.out.write(data, size);
            } catch (const std::exception& e) {
                if (owner.failure.empty())
                    owner.failure = e.what();
                return false;
            }
            position += juce::int64(size);
            return true;
        }
        WavOutput& owner;
        juce::int64 position = 0;
    };

    kestrane::tool::OutputFile out;
    bool direct;
    juce::MemoryOutputStream kept;
    std::string failure; // the first failed write's error; empty when none
};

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

// The plug-in's state, written beside the --save-state file (or held for a
// FIFO or a device) to take its place at commit; none without the option.
std::optional<kestrane::tool::FileReplacement> stateToSave(juce::AudioPluginInstance& plugin,
                                                           const std::optional<juce::File>& file)
{
    if (!file)
        return std::nullopt;
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    const auto* bytes = static_cast<const std::uint8_t*>(state.getData());
    return std::optional<kestrane::tool::FileReplacement>(
        std::in_place, kestrane::tool::NamedPath{"--save-state", pathOf(*file)},
        std::vector<std::uint8_t>(bytes, bytes + state.getSize()));
}

void processSilence(juce::AudioPluginInstance& plugin, int samples)
{
    juce::AudioBuffer<float> buffer(std::max({plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1}),
                                    samples);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
}

// replaced: the ownership of the regular file that was at --out.
int run(juce::AudioPluginFormatManager& formats, const Options& o,
        const std::optional<kestrane::tool::FileOwnership>& replaced)
{
    juce::AudioFormatManager audioFormats;
    audioFormats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    double rate = 48000.0;
    int channels = 2;
    if (o.input != juce::File()) {
        reader.reset(audioFormats.createReaderFor(o.input));
        if (reader == nullptr)
            throw std::runtime_error(("cannot read " + o.input.getFullPathName()).toStdString());
        rate = reader->sampleRate;
        channels = int(reader->numChannels);
        if (channels < 1 || channels > 2)
            throw std::runtime_error("the input must be mono or stereo");
    }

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
        try {
            kestrane::host::restoreState(*plugin, state);
        } catch (const std::exception& e) {
            throw std::runtime_error("--load-state " + o.loadState->getFullPathName().toStdString() + ": " + e.what());
        }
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
        if (auto state = stateToSave(*plugin, o.saveState))
            state->commit();
        return 0;
    }

    WavOutput output(o.output, replaced);
    std::unique_ptr<juce::OutputStream> stream = output.stream();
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
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, n))
            output.check();
        for (int ch = 0; ch < channels; ++ch)
            summary.add(buffer.getReadPointer(ch), n);
    }
    writer.reset();
    output.check();
    requireSettingsHeld(settings);
    // Hosted plug-ins report a latency change through the message thread (VST3)
    // or an output port that the first block sets (LV2).
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    std::cout << "latency: " << plugin->getLatencySamples() << "\npeak: " << summary.peak
              << "\nnon-finite: " << summary.nonFinite << std::endl;
    if (o.listParameters)
        listParameters(*plugin);
    plugin->releaseResources();
    // Nothing reaches a FIFO or a device, nor takes the state file's place,
    // until all else has held: the state is written beside its file, the
    // render goes out, and then the state takes the file's place.
    std::optional<kestrane::tool::FileReplacement> state = stateToSave(*plugin, o.saveState);
    output.finish();
    if (state)
        state->commit();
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
    const Options o = parseOptions(args);
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    // Outputs that would destroy an input or each other, or that no tool
    // writes, are refused before anything is read, written or removed.
    try {
        refuseOutputFiles(formats, o);
    } catch (const std::exception& e) {
        std::cerr << "kestrane-host: " << e.what() << "\n";
        return 1;
    }
    // A run that fails leaves no regular file at --out, not even an earlier
    // run's: it goes first, and again on any error; the file written in its
    // place keeps its owner and mode. A FIFO or a device stays.
    const std::string output = o.output != juce::File() ? pathOf(o.output) : std::string();
    std::optional<kestrane::tool::FileOwnership> replaced;
    if (!output.empty())
        replaced = kestrane::tool::removeRegularOutput(output);
    try {
        if (!o.error.empty())
            throw std::runtime_error(o.error);
        return run(formats, o, replaced);
    } catch (const std::exception& e) {
        std::cerr << "kestrane-host: " << e.what() << "\n";
        if (!output.empty())
            kestrane::tool::removeRegularOutput(output);
        return 1;
    }
}
