/*
 * Parses the options shared by the model-writing commands. takeCommonOptions removes --size,
 * --seed, the container options and the encoding from args in turn, leaving CommonOptions'
 * defaults (tiny, seed 1) for any that are absent. commonHelp gives the matching help lines.
 */
#include "commands/model_options.h"

#include "cli/option_numbers.h"
#include "commands/command.h"
#include "commands/writer_options.h"

#include <sstream>
#include <stdexcept>

namespace kestrane::tool {

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    // Items are split at commas by getline: "a,,b" gives an empty middle item, "a," gives only
    // "a", and an empty text gives no items.
    while (std::getline(in, item, ','))
        items.push_back(item);
    return items;
}

std::vector<float> floatList(const std::string& what, const std::string& text)
{
    std::vector<float> values;
    // Each item is parsed as a decimal number and narrowed to float. An empty item reaches
    // decimalNumber, which reports it under the option name in what.
    for (const std::string& item : splitList(text))
        values.push_back(float(decimalNumber(what, item)));
    return values;
}

std::optional<u32> takeSeed(std::vector<std::string>& args)
{
    std::string text;
    // An absent --seed gives nullopt, so the caller keeps its default, while a bad value throws
    // from seedNumber.
    if (!takeOption(args, "--seed", text))
        return std::nullopt;
    return seedNumber("--seed", text);
}

CommonOptions takeCommonOptions(std::vector<std::string>& args, const std::string& defaultMagic)
{
    CommonOptions o;
    std::string text;
    // Any --size other than tiny or reference throws. Without --size, tiny is kept.
    if (takeOption(args, "--size", text)) {
        if (text == "tiny")
            o.size = writer::ModelSize::tiny;
        else if (text == "reference")
            o.size = writer::ModelSize::reference;
        else
            throw std::runtime_error("--size is tiny or reference");
    }
    if (const auto seed = takeSeed(args))
        o.seed = *seed;
    // The container's magic falls back to defaultMagic as takeContainerOptions applies it; the
    // command can pass its own default.
    const ContainerOptions container = takeContainerOptions(args, defaultMagic);
    o.magic = container.magic;
    o.containerSeed = container.seed;
    o.encoding = takeEncoding(args);
    return o;
}

std::string commonHelp(const std::string& defaultMagic, const std::string& sizesHeader)
{
    return "  --size tiny|reference  tiny: 8-channel, 2-layer networks (fast tests);\n"
           "                         reference: production-sized networks (benchmarks);\n"
           "                         see tools/model_writer/" + sizesHeader + "\n"
           "  --seed N               seed of the random weights (1): 0 .. 4294967295,\n"
           "                         decimal, 0x hexadecimal or 0 octal\n" +
           encodingAndContainerHelp(defaultMagic);
}

} // namespace kestrane::tool
