// Options shared by the commands that write complete models (make-voice,
// make-analysis, make-pitch): size, seed, tensor encoding and container.
#pragma once

#include "core/types.h"
#include "model_writer/tensor_writer.h"
#include "model_writer/voice_model_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrane::tool {

struct CommonOptions {
    writer::ModelSize size = writer::ModelSize::tiny;
    u32 seed = 1;
    std::string magic; // empty: a plain file
    u32 containerSeed = 1;
    std::optional<writer::TensorEncoding> encoding;
};

// The magic a container gets when --magic is not given, unless the command
// names its own.
inline constexpr char defaultContainerMagic[] = "QPNV";

// Pulls --size, --seed and the encoding and container options
// (writer_options.h) out of args; throws std::runtime_error for a bad value.
CommonOptions takeCommonOptions(std::vector<std::string>& args, const std::string& defaultMagic = defaultContainerMagic);

// The --help lines of those options, for a command with this default magic
// whose preset sizes the writer's header sizesHeader describes.
std::string commonHelp(const std::string& defaultMagic = defaultContainerMagic,
                       const std::string& sizesHeader = "voice_model_writer.h");

// --seed N (seedNumber), when given.
std::optional<u32> takeSeed(std::vector<std::string>& args);

// "a,b,c" as its items; "0.5,1" as floats, each read by decimalNumber
// (cli/option_numbers.h), which names what gave it (an option) and the text
// of one that is no finite number.
std::vector<std::string> splitList(const std::string& text);
std::vector<float> floatList(const std::string& what, const std::string& text);

} // namespace kestrane::tool
