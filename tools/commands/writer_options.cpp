/*
 * Parses the options that the model-making commands share: seeds as whole numbers in decimal,
 * hexadecimal or octal, the tensor encoding, and the container's scramble options. It also
 * supplies the help text for these options. Each take function pulls its option out of the
 * argument vector, so callers run them before checking the positional arguments.
 */
#include "commands/writer_options.h"

#include "cli/option_numbers.h"
#include "commands/command.h"

#include <limits>
#include <stdexcept>

namespace kestrane::tool {

u32 seedNumber(const std::string& what, const std::string& text)
{
    // The range stops at the largest u32, so the cast never truncates.
    return u32(wholeNumber(what, text, 0, std::numeric_limits<u32>::max(), WholeNumberBase::prefixed));
}

std::optional<writer::TensorEncoding> takeEncoding(std::vector<std::string>& args)
{
    std::string text;
    if (!takeOption(args, "--encoding", text))
        return std::nullopt;
    if (text == "f32")
        return writer::TensorEncoding::f32;
    if (text == "f16")
        return writer::TensorEncoding::f16;
    if (text == "numbers")
        return writer::TensorEncoding::numbers;
    // Any other text, empty included, is refused.
    throw std::runtime_error("--encoding is f32, f16 or numbers");
}

ContainerOptions takeContainerOptions(std::vector<std::string>& args, const std::string& defaultMagic)
{
    ContainerOptions o;
    std::string text;
    const bool scrambled = takeFlag(args, "--scrambled");
    const bool hasMagic = takeOption(args, "--magic", o.magic);
    const bool hasSeed = takeOption(args, "--container-seed", text);
    if (hasSeed)
        o.seed = seedNumber("--container-seed", text);
    // Any one of the three options turns on a container. A --magic given as empty text also falls
    // back to defaultMagic because of the empty check. The seed stays 1 unless --container-seed is
    // given.
    if ((scrambled || hasMagic || hasSeed) && o.magic.empty())
        o.magic = defaultMagic;
    return o;
}

std::string encodingAndContainerHelp(const std::string& defaultMagic)
{
    // The magic named in the help is the same default that takeContainerOptions applies.
    return "  --encoding E           tensors as f32 or f16 base64 text, or numbers\n"
           "  --scrambled, --magic M, --container-seed N\n"
           "                         scramble the body behind a container header\n"
           "                         (magic " +
           defaultMagic + " and seed 1 unless given; N as for\n"
           "                         --seed); plain otherwise\n";
}

} // namespace kestrane::tool
