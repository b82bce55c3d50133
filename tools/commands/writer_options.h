// Options the model-making commands share: seeds, the tensor encoding and
// the container.
#pragma once

#include "core/types.h"
#include "model_writer/tensor_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrane::tool {

// A seed: a whole number 0 .. 4294967295 in decimal, 0x hexadecimal or 0
// octal; else std::runtime_error names what gave it (an option) and the text.
u32 seedNumber(const std::string& what, const std::string& text);

// --encoding f32|f16|numbers, when given.
std::optional<writer::TensorEncoding> takeEncoding(std::vector<std::string>& args);

// --scrambled, --magic M and --container-seed N. magic stays empty (a plain
// file) unless one of them is given; then it is M, or defaultMagic.
struct ContainerOptions {
    std::string magic;
    u32 seed = 1;
};
ContainerOptions takeContainerOptions(std::vector<std::string>& args, const std::string& defaultMagic);

// The --help lines of --encoding and the container options, naming the magic
// a container gets when --magic is not given.
std::string encodingAndContainerHelp(const std::string& defaultMagic);

} // namespace kestrane::tool
