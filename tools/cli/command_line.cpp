/*
 * File and standard-stream I/O plus argument-list parsing shared by the command-line tools.
 * takeOption and takeFlag remove what they match from args in place, so a tool calls them first
 * and then calls expectPositional on what is left. A path of "-" stands for a standard stream
 * throughout.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace kestrane::tool {

std::vector<u8> readInput(const std::string& path)
{
    // "-" reads standard input to end of file.
    if (path == "-")
        return std::vector<u8>(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeOutput(const std::string& path, const std::vector<u8>& bytes)
{
    if (path == "-") {
        std::cout.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::cout.flush();
        return;
    }
    // The empty first field is the NamedPath's description, left blank for a plain output path.
    writeOutputFile({"", path}, bytes);
}

void refuseOutputArguments(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs)
{
    std::vector<NamedPath> read, written;
    for (const NamedPath& input : inputs)
        read.push_back(input.path == "-" ? standardInput(input.what) : input);
    std::copy_if(outputs.begin(), outputs.end(), std::back_inserter(written), [](const NamedPath& n) { return n.path != "-"; });
    refuseOutputs(read, written);
}

// Only the first occurrence is taken, e.g. {"--x","1","in"} gives value "1" and leaves {"in"}; a
// repeated option stays in args, and expectPositional then rejects it.
bool takeOption(std::vector<std::string>& args, const std::string& name, std::string& value)
{
    const auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end())
        return false;
    // The next argument is taken as the value even if it starts with "--".
    if (it + 1 == args.end())
        throw std::runtime_error(name + " needs a value");
    value = *(it + 1);
    args.erase(it, it + 2);
    return true;
}

bool takeFlag(std::vector<std::string>& args, const std::string& name)
{
    const auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end())
        return false;
    args.erase(it);
    return true;
}

void expectPositional(const std::vector<std::string>& args, std::size_t count, const std::string& usage)
{
    // Only leftovers starting with "--" count as unknown options, so "-" and "-v" pass as
    // positional arguments.
    for (const auto& arg : args)
        if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-')
            throw std::runtime_error("unknown option " + arg + "\nusage: " + usage);
    if (args.size() != count)
        throw std::runtime_error("usage: " + usage);
}

} // namespace kestrane::tool
