// kestrane-model: writes, reads and checks model files. See --help.

#include "commands/command.h"

#include <algorithm>
#include <iostream>
#include <map>

namespace kestrane::tool {
namespace {

// A function-local static, so registrars in other files can use it during static initialisation,
// whatever order the translation units are initialised in. Keyed by name, so a later registration
// under the same name replaces the earlier one.
std::map<std::string, Command>& registry()
{
    static std::map<std::string, Command> r;
    return r;
}

void printToolHelp()
{
    std::cout << "usage: kestrane-model COMMAND [ARGS...]\n"
                 "       kestrane-model COMMAND --help\n\n"
                 "Writes, reads and checks KESTRANE model files. Readable documents name\n"
                 "members and enumeration values \"@keyName\" for fixed keys and\n"
                 "\"@md5:param\" for computed keys; \"@@text\" stands for the literal \"@text\".\n"
                 "A command writes only the files asked for, in place: a FIFO or a character\n"
                 "device (/dev/null) as it is, a link's file through the link; install-demo\n"
                 "alone replaces a file whole, its preference list (see its --help). A\n"
                 "folder, a socket or a block device, and a file that the command also reads\n"
                 "(standard input, read for \"-\", included) or writes under another name,\n"
                 "through any path or link, are refused (exit status 2) before anything is\n"
                 "read or written.\n\n"
                 "commands:\n";
    // Names shorter than 14 characters are padded out to 14, and longer names get one space. For
    // example, "make-pitch" (10 characters) gets 4 spaces.
    for (const auto& command : commands())
        std::cout << "  " << command.name << std::string(command.name.size() < 14 ? 14 - command.name.size() : 1, ' ')
                  << command.synopsis << "\n";
}

} // namespace

CommandRegistrar::CommandRegistrar(Command command) { registry()[command.name] = std::move(command); }

// The static list is rebuilt on every call, in the map's sorted name order, so a reference kept
// from an earlier call sees the rebuilt contents.
const std::vector<Command>& commands()
{
    static std::vector<Command> list;
    list.clear();
    for (const auto& [name, command] : registry())
        list.push_back(command);
    return list;
}

} // namespace kestrane::tool

int main(int argc, char** argv)
{
    using namespace kestrane::tool;
    std::vector<std::string> args(argv + 1, argv + argc);
    // A bare call prints the help with status 2; an explicit help request gets status 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printToolHelp();
        return args.empty() ? 2 : 0;
    }
    const std::string name = args[0];
    args.erase(args.begin());
    for (const auto& command : commands()) {
        if (command.name != name)
            continue;
        // --help anywhere after the command name prints its help instead of running it.
        if (std::find(args.begin(), args.end(), "--help") != args.end()) {
            std::cout << command.help;
            return 0;
        }
        // Every exception a command throws becomes a one-line message and exit status 2.
        try {
            return command.run(args);
        } catch (const std::exception& e) {
            std::cerr << "kestrane-model " << name << ": " << e.what() << "\n";
            return 2;
        }
    }
    std::cerr << "kestrane-model: unknown command " << name << " (see --help)\n";
    return 2;
}
