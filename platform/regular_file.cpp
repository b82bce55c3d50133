#include "platform/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::platform {
namespace {

struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& file, std::size_t maxBytes)
{
    // The type is looked at before opening, so that no device is opened at
    // all, and again on the opened descriptor, in case the path was replaced
    // in between; O_NONBLOCK keeps that open from waiting for a FIFO's writer.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const Descriptor in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0 || ::fstat(in.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0
        || std::uintmax_t(status.st_size) > maxBytes)
        return std::nullopt;

    // Room for one byte more than the size found, so that a file that grew
    // past maxBytes meanwhile is seen and refused rather than read in part.
    const std::size_t limit = maxBytes + 1;
    std::vector<std::uint8_t> bytes(std::size_t(status.st_size) + 1);
    std::size_t count = 0;
    for (;;) {
        if (count == bytes.size()) {
            if (bytes.size() == limit)
                return std::nullopt;
            bytes.resize(bytes.size() > limit / 2 ? limit : bytes.size() * 2);
        }
        const ssize_t got = ::read(in.fd, bytes.data() + count, bytes.size() - count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        count += std::size_t(got);
    }
    bytes.resize(count);
    return bytes;
}

std::optional<FileStamp> regularFileStamp(const std::filesystem::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return std::int64_t(time.tv_sec) * 1000000000 + std::int64_t(time.tv_nsec);
    };
    FileStamp stamp;
    stamp.device = std::uint64_t(status.st_dev);
    stamp.inode = std::uint64_t(status.st_ino);
    stamp.size = std::int64_t(status.st_size);
    stamp.modifiedNanoseconds = nanoseconds(status.st_mtim);
    stamp.changedNanoseconds = nanoseconds(status.st_ctim);
    return stamp;
}

} // namespace kestrane::platform
