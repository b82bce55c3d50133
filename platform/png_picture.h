// Pictures from PNG files, decoded with libpng's own error handling: any
// malformed, truncated or oversized file gives nothing, never a crash.
// (JUCE's PNG reader, built against the system libpng, lets libpng's error
// handler return, which crashes on the first broken chunk.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrane::platform {

// Pixels in rows from the top, 4 bytes each: red, green, blue and alpha,
// alpha not premultiplied.
struct RgbaPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The picture in a whole PNG file. Nothing for other bytes, for a file that
// does not decode, or for a picture wider or taller than maxSide pixels
// (checked before any pixel memory is taken).
std::optional<RgbaPicture> decodePngPicture(const void* data, std::size_t size, std::uint32_t maxSide);

} // namespace kestrane::platform
