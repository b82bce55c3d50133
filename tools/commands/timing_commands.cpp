// make-timing: timing model files with seeded random weights, or with fixed
// timing values for every note.

#include "cli/option_numbers.h"
#include "commands/command.h"
#include "commands/model_options.h"
#include "commands/writer_options.h"

#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"
#include "synth/timing_model.h"

#include <algorithm>
#include <cstdint>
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

// Whether the layers of a timing model at these widths alone take more than
// the model's arena, told from their sizes before any model is built: the
// taps of each layer, their columns padded to 8 floats, and its bias, as the
// engine lays them out (a lower bound: the arena also holds the tensors'
// headers and alignment).
bool layersOutgrowArena(i32 channels, i32 conditions, i32 inputWidth)
{
    if (channels > INT32_MAX / 2) // the engine refuses these outright
        return true;
    const u64 arenaFloats = u64(timingModelArenaBytes) / sizeof(float);
    u64 floats = 0;
    for (u32 slot = 0; slot < timingLayerCount; ++slot) {
        const TimingLayerShape shape = timingLayerShape(TimingLayerSlot(slot), inputWidth, channels, conditions);
        const u64 stride = (u64(shape.outputWidth) + 7u) & ~u64(7);
        // At most 3 taps of 2^31 columns by 2^31 floats: within 64 bits.
        const u64 layer = u64(shape.taps) * u64(shape.inputWidth) * stride + stride;
        if (layer > arenaFloats)
            return true;
        floats += layer;
    }
    return floats > arenaFloats;
}

// Why a timing model at these widths does not load, when its widths alone
// are the cause: its layers grow with the channels until they outgrow the
// model's fixed arena. Empty when the widths load. Only models whose layers
// may fit are built, so the search costs little whatever the widths.
std::string arenaBound(i32 channels, i32 conditions, i32 inputWidth)
{
    if (!layersOutgrowArena(channels, conditions, inputWidth) && widthsLoad(channels, conditions, inputWidth))
        return {};
    const std::string at = " at " + std::to_string(conditions) + " conditions and input width " + std::to_string(inputWidth);
    const std::string arena = "the model's " + std::to_string(timingModelArenaBytes / 1024) + " KB arena";
    i32 outgrowing = 1; // the fewest channels whose layers alone outgrow the arena
    while (!layersOutgrowArena(outgrowing, conditions, inputWidth))
        ++outgrowing;
    i32 low = 0, high = std::min(channels, outgrowing); // low channels load (or are 0), high do not
    while (high - low > 1) {
        const i32 middle = low + (high - low) / 2;
        (widthsLoad(middle, conditions, inputWidth) ? low : high) = middle;
    }
    if (low == 0)
        return " No channel count of 1 or more fits " + arena + at + ".";
    return " The layers fit " + arena + at + " up to " + std::to_string(low) + " channels.";
}

int runMakeTiming(std::vector<std::string> args)
{
    const std::string usage = "kestrane-model make-timing OUT [--channels C] [--conditions B] [--input-width A] [--seed N] "
                              "[--constant Y0,Y1,Y2] [--durations SYMBOL=W,...] [--no-durations] "
                              "[--encoding f32|f16|numbers] [--scrambled] [--magic M] [--container-seed N]";
    std::string text;
    auto width = [&](const char* name, i32 fallback) {
        return takeOption(args, name, text) ? i32(wholeNumber(name, text, 0, INT32_MAX)) : fallback;
    };
    const i32 channels = width("--channels", 16), conditions = width("--conditions", 4), inputWidth = width("--input-width", 82);
    const u32 seed = takeSeed(args).value_or(1);
    // Layers too large for the arena are refused before a model is built: at
    // a few thousand channels that would take minutes and gigabytes.
    if (layersOutgrowArena(channels, conditions, inputWidth))
        throw std::runtime_error("the engine would not load this timing model, so it is not written: its layers alone take more "
                                 "than the model's " + std::to_string(timingModelArenaBytes / 1024) + " KB arena." +
                                 arenaBound(channels, conditions, inputWidth));

    writer::TimingModelParts parts = writer::randomTimingModel(inputWidth, channels, conditions, seed);
    if (takeOption(args, "--constant", text)) {
        const std::vector<float> values = floatList("--constant", text);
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
            parts.durations[item.substr(0, eq)] = decimalNumber("--durations", item.substr(eq + 1));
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
                "for widths that outgrow the model's arena, how many channels fit (or that\n"
                "none does).\n\n"
                "  --channels C           hidden width (16); the layers must fit the model's\n"
                "                         256 KB arena: 54 at most at the default conditions\n"
                "                         and input width, fewer at larger ones\n"
                "  --conditions B         condition rows a score may select (4)\n"
                "  --input-width A        input width (82, the width of the score features;\n"
                "                         another width loads but cannot time a score)\n"
                "  --seed N               seed of the random weights (1): 0 .. 4294967295,\n"
                "                         decimal, 0x hexadecimal or 0 octal\n"
                "  --constant Y0,Y1,Y2    zero output weights with this bias: every note gets\n"
                "                         these timing values (nucleus offset, onset and coda\n"
                "                         length, each -1 .. 1)\n"
                "  --durations S=W,...    sets duration-table entries (added to the preset's)\n"
                "  --no-durations         starts from an empty duration table\n") +
        encodingAndContainerHelp(timingMagic),
    runMakeTiming}};

} // namespace
} // namespace kestrane::tool
