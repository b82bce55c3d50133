// Reading a whole file that must be a plain file of bounded size. Outside
// files (pictures from voice-bank folders) may be anything the file system
// holds: a FIFO would block the reader until a writer comes, a device such
// as /dev/zero would be read until memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kestrane::platform {

// The bytes of `file` when it is a regular file (links followed) of at most
// maxBytes bytes. Nothing for a missing or unreadable path, a folder, a FIFO,
// a socket or a device (none of which is opened in a way that could block),
// or a file longer than maxBytes, also when it grows while being read: at
// most maxBytes + 1 bytes are ever read.
std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& file, std::size_t maxBytes);

// What tells one version of a regular file from another without reading it:
// which file it is (device and inode), its size, and the times of its last
// content change and last status change, to the nanosecond. Writing to the
// file, truncating it, touching it or putting another file in its place
// changes at least one of them (a rewrite to the same length in place is
// seen only when it lands on a later tick of the file system's clock).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modifiedNanoseconds == other.modifiedNanoseconds && changedNanoseconds == other.changedNanoseconds;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of `file` when it is a regular file (links followed); nothing
// for a missing path, a folder, a FIFO, a socket or a device. Opens nothing.
std::optional<FileStamp> regularFileStamp(const std::filesystem::path& file);

} // namespace kestrane::platform
