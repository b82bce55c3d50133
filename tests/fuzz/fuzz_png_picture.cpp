// Any bytes through the voice-picture decoder; a decoded picture must have
// exactly the pixels its size says.

#include "platform/png_picture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const auto picture = kestrane::platform::decodePngPicture(data, size, 512)) {
        if (picture->width == 0 || picture->height == 0 || picture->width > 512 || picture->height > 512
            || picture->pixels.size() != std::size_t(picture->width) * picture->height * 4)
            std::abort();
    }
    return 0;
}
