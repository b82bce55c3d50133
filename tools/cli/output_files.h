// The files a tool writes. A tool writes only the files it is asked for,
// never one it reads or writes twice in one run, and never removes, renames
// over or replaces anything that is no regular file: a FIFO or a character
// device (/dev/null) is written in place, as it stands; a folder, a socket
// or a block device is refused and left alone. A symbolic link stays a link:
// what is written goes to the file it points to. Plain C++ and POSIX, for
// every tool, with or without JUCE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrane::tool {

// A path a command line names, with what named it ("--out", "OUT.png") for
// messages.
struct NamedPath {
    std::string what;
    std::string path;
    // Standard input, which a tool reads for the argument "-" (path): the file
    // it is, when it is one, is the input, as a file named by its path is.
    bool standardInput = false;
};

// Standard input as the input that what names.
inline NamedPath standardInput(const std::string& what) { return {what, "-", true}; }

// Whether a and b name one file, through any path or link: the same device
// and inode when both exist (links followed), else the same path once made
// absolute, normalised and with every link in it followed, a dangling link
// included. Touches no file.
bool sameFile(const std::string& a, const std::string& b);

// Throws std::runtime_error, naming both, when an output is the same file
// (sameFile; for standard input, the file it is) as an input or as another
// output, and when an output is of a kind no tool writes
// (refuseUnwritableOutput). Reads and writes nothing:
// called before a tool reads or writes anything, it leaves every file as it
// was.
void refuseOutputs(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Throws std::runtime_error when the output path (links followed) is a
// folder, a socket or a block device, which no tool writes; nothing for a
// regular file, a FIFO, a character device or a missing path. Touches no
// file.
void refuseUnwritableOutput(const NamedPath& output);

// An output opened for writing in place: a regular file (links followed) is
// emptied, a missing one created (mode 0666 less the umask, through a
// dangling link at the file it names), a FIFO or a character device opened
// as it is (a FIFO waits for its reader). Throws std::runtime_error for the
// kinds refuseUnwritableOutput refuses and when the path cannot be opened.
class OutputFile {
public:
    explicit OutputFile(const NamedPath& output);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int descriptor() const { return fd; }
    // Whether the opened file can seek (a regular file or a seekable device).
    bool seekable() const;
    // Writes all of the bytes; throws std::runtime_error ("cannot write ...").
    void write(const void* bytes, std::size_t size);
    // Closes the file; throws std::runtime_error when the system reports that
    // what was written did not reach it.
    void close();

private:
    NamedPath output;
    int fd = -1;
};

// Writes bytes to the output in place (OutputFile). Throws
// std::runtime_error ("cannot write ...").
void writeOutputFile(const NamedPath& output, const std::vector<std::uint8_t>& bytes);

// Writes bytes to the output so that a failure leaves what was there: a
// regular or missing file (links followed) gets a new file beside it, with
// the replaced file's permissions, that is renamed over it (so a link stays
// a link, and its target takes the bytes); a FIFO or a character device is
// written in place. Throws
// std::runtime_error ("cannot write ...") for the kinds
// refuseUnwritableOutput refuses and on any failure.
void replaceOutputFile(const NamedPath& output, const std::vector<std::uint8_t>& bytes);

// Removes the regular file that path names, links followed (a link's target,
// never the link); leaves anything else, and a missing path, alone.
void removeRegularOutput(const std::string& path);

} // namespace kestrane::tool
