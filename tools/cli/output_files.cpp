#include "cli/output_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::tool {
namespace {

namespace fs = std::filesystem;

std::string describe(const NamedPath& file)
{
    const std::string path = file.standardInput ? file.path + " (standard input)" : file.path;
    return file.what.empty() ? path : file.what + " " + path;
}

std::runtime_error writeError(const NamedPath& output, const std::string& why)
{
    return std::runtime_error("cannot write " + describe(output) + ": " + why);
}

// p made absolute and normalised, the links in its existing part followed.
fs::path canonicalAsFar(const fs::path& p)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(p, error);
    if (error)
        return p.lexically_normal();
    const fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

// The file a path names: absolute, normalised, every link followed, also a
// final link that dangles (which points at the file a write would create).
fs::path resolvedPath(const std::string& path)
{
    fs::path p = canonicalAsFar(path);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(p, error)))
            return p;
        const fs::path target = fs::read_symlink(p, error);
        if (error)
            return p;
        p = canonicalAsFar(p.parent_path() / target);
    }
    return p;
}

// Why no tool writes a file of this type; empty for the types it writes.
std::string unwritableType(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISSOCK(mode))
        return "it is a socket";
    if (S_ISBLK(mode))
        return "it is a block device";
    if (S_ISREG(mode) || S_ISFIFO(mode) || S_ISCHR(mode))
        return {};
    return "it is no file a tool writes";
}

// Writes all of the bytes to fd; throws writeError.
void writeAll(int fd, const void* bytes, std::size_t size, const NamedPath& output)
{
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(fd, at, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw writeError(output, written < 0 ? std::strerror(errno) : "nothing was written");
        at += written;
        size -= std::size_t(written);
    }
}

// Closes fd; throws writeError when the system reports that what was
// written did not reach the file.
void closeWritten(int fd, const NamedPath& output)
{
    if (::close(fd) != 0 && errno != EINTR)
        throw writeError(output, std::strerror(errno));
}

FileOwnership ownershipOf(const struct stat& status)
{
    return {status.st_uid, status.st_gid, mode_t(status.st_mode & 07777)};
}

// Gives fd, a file that takes the place of another, that file's owner and
// group where the process may set them, else the group alone where it may
// (where neither may be set, the file stays the process's), then its mode (a
// change of owner clears the set-ID bits).
void keepOwnership(int fd, const FileOwnership& replaced, const NamedPath& output)
{
    if (::fchown(fd, replaced.owner, replaced.group) != 0)
        static_cast<void>(::fchown(fd, uid_t(-1), replaced.group) == 0);
    if (::fchmod(fd, replaced.mode) != 0)
        throw writeError(output, std::strerror(errno));
}

// Whether the output is the same file as the input: for standard input,
// whether the output's device and inode are those of the file it is.
bool isInput(const NamedPath& output, const NamedPath& input)
{
    if (!input.standardInput)
        return sameFile(output.path, input.path);
    struct stat in {}, out {};
    return ::fstat(STDIN_FILENO, &in) == 0 && ::stat(output.path.c_str(), &out) == 0 && in.st_dev == out.st_dev
        && in.st_ino == out.st_ino;
}

} // namespace

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    const bool firstExists = ::stat(a.c_str(), &first) == 0;
    const bool secondExists = ::stat(b.c_str(), &second) == 0;
    if (firstExists && secondExists)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return firstExists == secondExists && resolvedPath(a) == resolvedPath(b);
}

void refuseOutputs(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs)
{
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        for (const NamedPath& input : inputs)
            if (isInput(outputs[o], input))
                throw std::runtime_error(describe(outputs[o]) + " is the same file as " + describe(input)
                                         + ": nothing is read or written");
        for (std::size_t earlier = 0; earlier < o; ++earlier)
            if (sameFile(outputs[o].path, outputs[earlier].path))
                throw std::runtime_error(describe(outputs[o]) + " is the same file as " + describe(outputs[earlier])
                                         + ": nothing is read or written");
    }
    for (const NamedPath& output : outputs)
        refuseUnwritableOutput(output);
}

void refuseUnwritableOutput(const NamedPath& output)
{
    struct stat status {};
    if (::stat(output.path.c_str(), &status) != 0)
        return;
    const std::string why = unwritableType(status.st_mode);
    if (!why.empty())
        throw writeError(output, why);
}

OutputFile::OutputFile(const NamedPath& o) : output(o)
{
    refuseUnwritableOutput(output);
    do
        fd = ::open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw writeError(output, std::strerror(errno));
    // The path may have changed between the look and the open.
    struct stat status {};
    const std::string why = ::fstat(fd, &status) != 0 ? std::strerror(errno) : unwritableType(status.st_mode);
    if (!why.empty()) {
        ::close(fd);
        fd = -1;
        throw writeError(output, why);
    }
}

OutputFile::~OutputFile()
{
    if (fd >= 0)
        ::close(fd);
}

bool OutputFile::regular() const
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

void OutputFile::keep(const FileOwnership& replaced) { keepOwnership(fd, replaced, output); }

void OutputFile::write(const void* bytes, std::size_t size) { writeAll(fd, bytes, size, output); }

void OutputFile::close() { closeWritten(std::exchange(fd, -1), output); }

void writeOutputFile(const NamedPath& output, const std::vector<std::uint8_t>& bytes)
{
    OutputFile file(output);
    file.write(bytes.data(), bytes.size());
    file.close();
}

FileReplacement::FileReplacement(const NamedPath& o, std::vector<std::uint8_t> bytes) : output(o)
{
    refuseUnwritableOutput(output);
    struct stat status {};
    const bool exists = ::stat(output.path.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        held = std::move(bytes);
        return;
    }
    target = resolvedPath(output.path).string();
    const fs::path targetPath(target);
    std::string name = (targetPath.parent_path() / ("." + targetPath.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw writeError(output, std::strerror(errno));
    newFile = name;
    try {
        try {
            // mkstemp made the file the process's, 0600: it takes the
            // replaced file's ownership (status, links followed, is target's),
            // or a new file's mode (0666 less the umask, as open gives it).
            if (exists) {
                keepOwnership(fd, ownershipOf(status), output);
            } else {
                const mode_t mask = ::umask(0);
                ::umask(mask);
                if (::fchmod(fd, 0666 & ~mask) != 0)
                    throw writeError(output, std::strerror(errno));
            }
            writeAll(fd, bytes.data(), bytes.size(), output);
        } catch (...) {
            ::close(fd);
            throw;
        }
        closeWritten(fd, output);
    } catch (...) {
        ::unlink(newFile.c_str());
        throw;
    }
}

FileReplacement::~FileReplacement()
{
    if (!newFile.empty())
        ::unlink(newFile.c_str());
}

void FileReplacement::commit()
{
    if (committed)
        return;
    if (newFile.empty())
        writeOutputFile(output, held);
    else if (::rename(newFile.c_str(), target.c_str()) != 0)
        throw writeError(output, std::strerror(errno));
    newFile.clear();
    committed = true;
}

void replaceOutputFile(const NamedPath& output, const std::vector<std::uint8_t>& bytes)
{
    FileReplacement(output, bytes).commit();
}

std::optional<FileOwnership> removeRegularOutput(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::unlink(resolvedPath(path).c_str()) != 0)
        return std::nullopt;
    return ownershipOf(status);
}

} // namespace kestrane::tool
