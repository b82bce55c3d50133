// The files a tool writes. A tool writes only the files it is asked for,
// never one it reads or writes twice in one run, and never removes, renames
// over or replaces anything that is no regular file: a FIFO or a character
// device (/dev/null) is written in place, as it stands; a folder, a socket
// or a block device is refused and left alone. A symbolic link stays a link:
// what is written goes to the file it points to. Plain C++ and POSIX, for
// every tool, with or without JUCE.
#pragma once

#include "cli/removal_on_signal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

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

// What a file that a tool replaces passes on to the file that takes its
// place.
struct FileOwnership {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0; // permission bits, set-ID and sticky bits
};

// An output opened for writing in place: a regular file (links followed) is
// emptied, a missing one created (with createMode less the umask, as open
// gives it: 0666 unless told; through a dangling link at the file it
// names), a FIFO or a character device opened as it is (a FIFO waits for its
// reader). Throws std::runtime_error for the kinds refuseUnwritableOutput
// refuses and when the path cannot be opened. A write to a FIFO whose reader
// has gone is an error, as any failed write is, and does not end the tool. A
// file it made is removed when a signal ends the tool while the OutputFile
// lives, closed or not (RemovalOnSignal); one that was there stays.
class OutputFile {
public:
    explicit OutputFile(const NamedPath& output, mode_t createMode = 0666);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int descriptor() const { return fd; }
    // Whether the opened file is a regular file (not a FIFO or a device).
    bool regular() const;
    // Gives the opened file the mode of a file it takes the place of and,
    // where the process may set them (as root; else the group alone where it
    // may), its owner and group. A change the file system or the process
    // refuses is skipped and the file written all the same; where the mode
    // is not kept, close() warns on standard error, naming the file.
    void keep(const FileOwnership& replaced);
    // Writes all of the bytes; throws std::runtime_error ("cannot write ...").
    void write(const void* bytes, std::size_t size);
    // Closes the file; throws std::runtime_error when the system reports that
    // what was written did not reach it.
    void close();

private:
    NamedPath output;
    int fd = -1;
    bool fifo = false;
    std::optional<RemovalOnSignal> removal; // of a file made here
    std::string modeWarning; // why keep() could not keep the mode; empty when kept
};

// Writes bytes to the output in place (OutputFile). Throws
// std::runtime_error ("cannot write ...").
void writeOutputFile(const NamedPath& output, const std::vector<std::uint8_t>& bytes);

// A whole file written so that a failure leaves what was there, in two
// steps, so that a tool can make sure of all it writes before any output
// takes its place. Made, it has written the bytes to a new file beside a
// regular or missing output (links followed); for a FIFO or a character
// device it holds them. The new file has the replaced file's mode and, where
// the process may set them (as root), its owner and group (else the group
// alone where the process may set it, and otherwise they are the
// process's); a change that the file system or the process refuses is
// skipped, and where the mode is not kept, commit() warns on standard
// error, naming the file. In place of a missing output it has the mode open
// gives a new file, 0666 less the umask, with no change after. commit()
// renames the new file over the output (so a link stays a link, and its
// target takes the bytes) or writes the FIFO or device in place. Destroyed
// uncommitted, or when a signal ends the tool (RemovalOnSignal), it removes
// the new file, and the output stays as it was. Throws std::runtime_error
// ("cannot write ...") for the kinds refuseUnwritableOutput refuses and on
// any failure.
class FileReplacement {
public:
    FileReplacement(const NamedPath& output, std::vector<std::uint8_t> bytes);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    // Puts the bytes in the output's place; once only (a second call does
    // nothing).
    void commit();

private:
    NamedPath output;
    std::vector<std::uint8_t> held; // for a FIFO or a device
    std::string newFile;            // beside a regular output; empty once renamed
    std::optional<RemovalOnSignal> removal; // of newFile
    std::string target;             // the file newFile takes the place of
    std::string modeWarning;        // why newFile has not the replaced file's mode
    bool committed = false;
};

// Writes bytes to the output at once through a FileReplacement.
void replaceOutputFile(const NamedPath& output, const std::vector<std::uint8_t>& bytes);

// Removes the regular file that path names, links followed (a link's target,
// never the link); leaves anything else, and a missing path, alone. Returns
// the removed file's ownership, for the file written in its place.
std::optional<FileOwnership> removeRegularOutput(const std::string& path);

} // namespace kestrane::tool
