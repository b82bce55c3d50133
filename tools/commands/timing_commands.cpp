// make-timing: timing model files with seeded random weights, or with fixed
// timing values for every note.

#include "commands/command.h"
#include "commands/model_options.h"
#include "commands/writer_options.h"

#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"

#include <stdexcept>

namespace kestrane::tool {
namespace {

// The magic of a timing model's container.
constexpr char timingMagic[] = "QTMG";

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
        std::vector<double> values;
        for (const std::string& item : splitList(text))
            values.push_back(std::stod(item));
        if (values.size() != 3)
            throw std::runtime_error("--constant needs Y0,Y1,Y2");
        writer::setConstantTimingOutputs(parts, float(values[0]), float(values[1]), float(values[2]));
    }
    if (takeFlag(args, "--no-durations"))
        parts.durations.clear();
    if (takeOption(args, "--durations", text)) {
        for (const std::string& item : splitList(text)) {
            const std::size_t eq = item.find('=');
            if (eq == std::string::npos || eq == 0)
                throw std::runtime_error("--durations needs SYMBOL=WEIGHT,...");
            parts.durations[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
        }
    }
    if (const auto encoding = takeEncoding(args))
        parts.encoding = *encoding;
    const ContainerOptions container = takeContainerOptions(args, timingMagic);
    expectPositional(args, 1, usage);
    writeOutput(args[0], writer::modelFile(writer::timingModelDocument(parts), container.magic, container.seed));
    return 0;
}

const CommandRegistrar makeTiming{{"make-timing", "writes a complete timing model",
    std::string("usage: kestrane-model make-timing OUT [options]\n\n"
                "Writes a valid timing model (the network that times a score's phonemes and\n"
                "the duration table that splits consonant clusters) with random weights.\n\n"
                "  --channels C           hidden width (16); 64 and more do not fit the model's\n"
                "                         256 KB arena\n"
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
