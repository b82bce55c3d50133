// Subcommands of kestrane-model. Each lives in its own file and registers
// itself; the tool's --help lists them in name order. The file and argument
// helpers they use are in cli/command_line.h.
#pragma once

#include "cli/command_line.h"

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

} // namespace kestrane::tool
