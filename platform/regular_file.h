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

} // namespace kestrane::platform
