// The pixel size an image file declares, read from its header before any
// decoding, so that a picture too large to decode can be refused cheaply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrane::platform {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size declared by a PNG (its IHDR chunk), a GIF (its first image
// descriptor, the frame a decoder reads) or a JPEG (its first start-of-frame
// segment). Nothing for other bytes or for a header cut short.
std::optional<ImageSize> declaredImageSize(const unsigned char* data, std::size_t size);

} // namespace kestrane::platform
