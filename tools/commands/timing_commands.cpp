// make-timing: timing model files with seeded random weights, or with fixed
// timing values for every note.

#include "commands/command.h"
#include "commands/model_options.h"
#include "commands/writer_options.h"

#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"
#include "synth/timing_model.h"

#include <stdexcept>
#include <string>

namespace kestrane::tool {
namespace {

// The magic of a timing model's container.
constexpr char timingMagic[] = "QTMG";

// Whether the engine creates the timing model that file holds; else why not.
bool loads(const std::vector<u8>& file, std::string* why = nullptr)
{
    try {
        createTimingModel(file.data(), i32(file.size()));
    } catch (const std::exception& e) {
        if (why != nullptr)
            *why = e.what();
        return false;
    }
    return true;
}

// Whether a timing model with random weights at these widths loads.
bool widthsLoad(i32 channels, i32 conditions, i32 inputWidth)
{
    return loads(writer::modelFile(writer::timingModelDocument(writer::randomTimingModel(inputWidth, channels, conditions, 1))));
}

// Why a timing model at these widths does not load, when its widths alone
// are the cause: its layers grow with the channels until they outgrow the
// model's fixed arena. Empty when the widths load.
std::string arenaBound(i32 channels, i32 conditions, i32 inputWidth)
{
    if (widthsLoad(channels, conditions, inputWidth))
        return {};
    const std::string at = " at " + std::to_string(conditions) + " conditions and input width " + std::to_string(inputWidth);
    const std::string arena = "the model's " + std::to_string(timingModelArenaBytes / 1024) + " KB arena";
    if (!widthsLoad(0, conditions, inputWidth))
        return " The layers outgrow " + arena + at + ", whatever the channels.";
    i32 low = 0, high = channels; // low channels load, high do not
    while (high - low > 1) {
        const i32 middle = low + (high - low) / 2;
        (widthsLoad(middle, conditions, inputWidth) ? low : high) = middle;
    }
    return " The layers fit " + arena + at + " up to " + std::to_string(low) + " channels.";
}

int runMakeTiming(std::vector<std::string> args)
{
    const std::string usage = "kestrane-model make-timing OUT [--channels C] [--conditions B] [--input-width A] [--seed N] "
                              "[--constant Y0,Y1,Y2] [--durations SYMBOL=W,...] [--no-durations] "
                              "[--encoding f32|f16|numbers] [--scrambled] [--magic M] [--container-seed N]";
    std::string text;
    i32 channels = 16, conditions = 4, inputWidth = 82;
    if (takeOption(args, "--channels", text))
        channels = std::stoi(text);
    if (takeOption(args, "--conditions", text))
        conditions = std::stoi(text);
    if (takeOption(args, "--input-width", text))
        inputWidth = std::stoi(text);
    const u32 seed = takeSeed(args).value_or(1);
    if (channels < 0 || conditions < 0 || inputWidth < 0)
        throw std::runtime_error("--channels, --conditions and --input-width are not negative");

    writer::TimingModelParts parts = writer::randomTimingModel(inputWidth, channels, conditions, seed);
    if (takeOption(args, "--constant", text)) {
        const std::vector<float> values = floatList(text);
        if (values.size() != 3)
            throw std::runtime_error("--constant needs Y0,Y1,Y2");
        writer::setConstantTimingOutputs(parts, values[0], values[1], values[2]);
    }
    if (takeFlag(args, "--no-durations"))
        parts.durations.clear();
    if (takeOption(args, "--durations", text)) {
        for (const std::string& item : splitList(text)) {
            const std::size_t eq = item.find('=');
            if (eq == std::string::npos || eq == 0)
                throw std::runtime_error("--durations needs SYMBOL=WEIGHT,...");
            parts.durations[item.substr(0, eq)] = finiteNumber(item.substr(eq + 1));
        }
    }
    if (const auto encoding = takeEncoding(args))
        parts.encoding = *encoding;
    const ContainerOptions container = takeContainerOptions(args, timingMagic);
    expectPositional(args, 1, usage);
    const std::vector<u8> file = writer::modelFile(writer::timingModelDocument(parts), container.magic, container.seed);
    // A model the engine would not create is not written.
    std::string why;
    if (!loads(file, &why))
        throw std::runtime_error("the engine would not load this timing model, so it is not written: " + why +
                                 arenaBound(channels, conditions, inputWidth));
    writeOutput(args[0], file);
    return 0;
}

const CommandRegistrar makeTiming{{"make-timing", "writes a complete timing model",
    std::string("usage: kestrane-model make-timing OUT [options]\n\n"
                "Writes a valid timing model (the network that times a score's phonemes and\n"
                "the duration table that splits consonant clusters) with random weights. A\n"
                "model the engine would not load is not written: the error says why, and\n"
                "for widths that outgrow the model's arena, how many channels fit.\n\n"
                "  --channels C           hidden width (16); the layers must fit the model's\n"
                "                         256 KB arena: 54 at most at the default conditions\n"
                "                         and input width, fewer at larger ones\n"
                "  --conditions B         condition rows a score may select (4)\n"
                "  --input-width A        input width (82, the width of the score features;\n"
                "                         another width loads but cannot time a score)\n"
                "  --seed N               seed of the random weights (1)\n"
                "  --constant Y0,Y1,Y2    zero output weights with this bias: every note gets\n"
                "                         these timing values (nucleus offset, onset and coda\n"
                "                         length, each -1 .. 1)\n"
                "  --durations S=W,...    sets duration-table entries (added to the preset's)\n"
                "  --no-durations         starts from an empty duration table\n") +
        encodingAndContainerHelp(timingMagic),
    runMakeTiming}};

} // namespace
} // namespace kestrane::tool
