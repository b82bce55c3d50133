// Reading and writing files and picking options out of the argument list:
// what the command-line tools (kestrane-model, kestrane-render-score) share.
#pragma once

#include "cli/output_files.h"
#include "core/types.h"

#include <string>
#include <vector>

namespace kestrane::tool {

// Whole file or standard input ("-") as bytes; throws with a clear message.
std::vector<u8> readInput(const std::string& path);
// Writes bytes to standard output ("-") or to a file in place
// (writeOutputFile: a FIFO or a character device as it is; a folder, a
// socket or a block device refused).
void writeOutput(const std::string& path, const std::vector<u8>& bytes);

// refuseOutputs over the arguments that name files: an input "-" is standard
// input (the file it is, when it is one, counts), an output "-" standard
// output, which is none.
void refuseOutputArguments(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Pulls "--name value" out of args; returns false when absent and throws
// std::runtime_error when the name is the last argument.
bool takeOption(std::vector<std::string>& args, const std::string& name, std::string& value);
bool takeFlag(std::vector<std::string>& args, const std::string& name);

// Throws std::runtime_error("usage: ...") when the count of positional
// arguments is not the expected one or an unknown option is left.
void expectPositional(const std::vector<std::string>& args, std::size_t count, const std::string& usage);

} // namespace kestrane::tool
