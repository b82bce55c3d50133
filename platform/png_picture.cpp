/*
 * Decodes a whole PNG in memory to RGBA through libpng's simplified API, reading the header first
 * so that oversized dimensions are refused before the pixel buffer is allocated.
 */
#include "platform/png_picture.h"

#include <png.h>

#include <cstring>

namespace kestrane::platform {

std::optional<RgbaPicture> decodePngPicture(const void* data, std::size_t size, std::uint32_t maxSide)
{
    if (data == nullptr || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0)
        return std::nullopt;

    png_image image;
    // The simplified API requires a zeroed png_image with its version set before any read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return std::nullopt;  // libpng frees the image on failure
    if (image.width == 0 || image.height == 0 || image.width > maxSide || image.height > maxSide) {
        png_image_free(&image);
        return std::nullopt;
    }

    // This must be set before PNG_IMAGE_SIZE, which sizes the buffer from the format: 4 bytes a
    // pixel, so a 10 by 2 picture takes 80 bytes.
    image.format = PNG_FORMAT_RGBA;
    RgbaPicture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr))
        return std::nullopt;  // freed by libpng as well
    return picture;
}

} // namespace kestrane::platform
