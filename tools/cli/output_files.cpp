#include "cli/output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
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

// SIGPIPE held back from the calling thread while it lives, so that a
// write to a FIFO whose reader has gone fails with EPIPE, an error the tool
// reports, instead of ending the tool; a SIGPIPE such a write raised is
// taken back before the signal is let through again.
class PipeSignalHeld {
public:
    PipeSignalHeld()
    {
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
        pendingBefore = pending();
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    ~PipeSignalHeld()
    {
        const int savedErrno = errno;
        if (!pendingBefore && pending()) {
            const timespec now{};
            while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        errno = savedErrno;
    }

private:
    static bool pending()
    {
        sigset_t set;
        sigemptyset(&set);
        return ::sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
    }

    sigset_t pipeSignal;
    sigset_t previousMask;
    bool pendingBefore = false;
};

// Writes all of the bytes to fd, a FIFO (with its SIGPIPE held back) when
// fifo says so; throws writeError.
void writeAll(int fd, const void* bytes, std::size_t size, const NamedPath& output, bool fifo)
{
    std::optional<PipeSignalHeld> pipeSignal;
    if (fifo)
        pipeSignal.emplace();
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

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode));
    return text;
}

// Gives fd, a file that takes the place of another, that file's mode and
// owner and group where the process may set them, else the group alone
// where it may (where neither may be set, the file stays the process's). The
// mode comes first, while the file is the process's, and again after the
// owner where that change cleared the set-ID bits. A change the file system
// or the process refuses is skipped: returns, where the mode is not kept, a
// warning that names the file; else nothing.
std::string keepOwnership(int fd, const FileOwnership& replaced, const NamedPath& output)
{
    const auto modeOf = [fd]() -> std::optional<mode_t> {
        struct stat status {};
        return ::fstat(fd, &status) == 0 ? std::optional<mode_t>(status.st_mode & 07777) : std::nullopt;
    };
    static_cast<void>(::fchmod(fd, replaced.mode) == 0);
    if (::fchown(fd, replaced.owner, replaced.group) != 0)
        static_cast<void>(::fchown(fd, uid_t(-1), replaced.group) == 0);
    if (modeOf() == replaced.mode)
        return {};
    const int refusal = ::fchmod(fd, replaced.mode) == 0 ? 0 : errno;
    const std::optional<mode_t> mode = modeOf();
    if (mode == replaced.mode)
        return {};
    return describe(output) + " has " + (mode ? "the mode " + octal(*mode) : std::string("another mode")) + ", not the "
           + octal(replaced.mode) + " of the file it replaces"
           + (refusal != 0 ? std::string(": ") + std::strerror(refusal) : std::string());
}

void warn(const std::string& warning)
{
    if (!warning.empty())
        std::cerr << program_invocation_short_name << ": warning: " << warning << "\n";
}

// Six letters or digits for a new file's name, from the system's random
// bytes (else from the clock and the process).
std::string randomLetters()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        static std::uint64_t calls = 0;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t state = std::uint64_t(now.tv_nsec) ^ std::uint64_t(now.tv_sec) << 30
                              ^ std::uint64_t(::getpid()) << 20 ^ ++calls;
        for (unsigned char& byte : bytes) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(state >> 56);
        }
    }
    std::string text;
    for (const unsigned char byte : bytes)
        text += letters[byte % (sizeof letters - 1)];
    return text;
}

// Creates a new file beside target, .NAME.XXXXXX with six random letters or
// digits, with mode less the umask as open gives it, and no mode change
// after (a file system may refuse one). Returns its descriptor; name gets
// its path. Throws writeError.
int createBeside(const fs::path& target, mode_t mode, std::string& name, const NamedPath& output)
{
    const fs::path prefix = target.parent_path() / ("." + target.filename().string() + ".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix.string() + randomLetters();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != EINTR)
            throw writeError(output, std::strerror(errno));
    }
    throw writeError(output, "no free name for a new file beside it");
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

OutputFile::OutputFile(const NamedPath& o, mode_t createMode) : output(o)
{
    refuseUnwritableOutput(output);
    struct stat status {};
    const bool existed = ::stat(output.path.c_str(), &status) == 0;
    do
        fd = ::open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, createMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw writeError(output, std::strerror(errno));
    try {
        // The path may have changed between the look and the open.
        const std::string why = ::fstat(fd, &status) != 0 ? std::strerror(errno) : unwritableType(status.st_mode);
        if (!why.empty())
            throw writeError(output, why);
        fifo = S_ISFIFO(status.st_mode);
        // A file made here is the tool's own (through a link, the file the
        // link names).
        if (!existed && S_ISREG(status.st_mode))
            removal.emplace(resolvedPath(output.path).string());
    } catch (...) {
        ::close(fd);
        fd = -1;
        throw;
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

void OutputFile::keep(const FileOwnership& replaced) { modeWarning = keepOwnership(fd, replaced, output); }

void OutputFile::write(const void* bytes, std::size_t size) { writeAll(fd, bytes, size, output, fifo); }

void OutputFile::close()
{
    closeWritten(std::exchange(fd, -1), output);
    warn(modeWarning);
}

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
    // Made with the replaced file's permissions (status, links followed, is
    // target's) less the umask, never wider than they were, then given its
    // ownership; in place of a missing file, as open makes a new one.
    const int fd = createBeside(target, exists ? mode_t(status.st_mode & 0777) : 0666, newFile, output);
    try {
        try {
            removal.emplace(newFile);
            if (exists)
                modeWarning = keepOwnership(fd, ownershipOf(status), output);
            writeAll(fd, bytes.data(), bytes.size(), output, false);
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
    removal.reset();
    committed = true;
    warn(modeWarning);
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
