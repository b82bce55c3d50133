// Subcommands of kestrane-model. Each lives in its own file and registers
// itself; the tool's --help lists them in name order.
#pragma once

#include "core/types.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrane::tool {

struct Command {
    std::string name;
    std::string synopsis; // one line for the tool's --help
    std::string help;     // the subcommand's --help text
    std::function<int(const std::vector<std::string>& args)> run;
};

struct CommandRegistrar {
    explicit CommandRegistrar(Command command);
};

const std::vector<Command>& commands();

// Whole file or standard input ("-") as bytes; throws with a clear message.
std::vector<u8> readInput(const std::string& path);
// Writes bytes to a file or to standard output ("-").
void writeOutput(const std::string& path, const std::vector<u8>& bytes);

// Pulls "--name value" out of args; returns false when absent.
bool takeOption(std::vector<std::string>& args, const std::string& name, std::string& value);
bool takeFlag(std::vector<std::string>& args, const std::string& name);

// Throws std::runtime_error("usage: ...") when the count of positional
// arguments is not the expected one or an unknown option is left.
void expectPositional(const std::vector<std::string>& args, std::size_t count, const std::string& usage);

} // namespace kestrane::tool
