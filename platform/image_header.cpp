/*
 * Reads width and height from a PNG, GIF or JPEG header without decoding pixels. declaredImageSize
 * picks the reader by the leading signature bytes, and each reader walks only as far as the first
 * size field, checking every read against size.
 */
#include "platform/image_header.h"

#include <cstring>

namespace kestrane::platform {
namespace {

// Fields are assembled byte by byte, so results do not depend on host byte order; PNG and JPEG
// store them big-endian, GIF little-endian.
std::uint32_t bigEndian16(const unsigned char* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t littleEndian16(const unsigned char* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
std::uint32_t bigEndian32(const unsigned char* p) { return bigEndian16(p) << 16 | bigEndian16(p + 2); }

std::optional<ImageSize> pngSize(const unsigned char* data, std::size_t size)
{
    // Width and height sit at offsets 16 and 20, right after the IHDR type, so 24 bytes are
    // needed; the bytes 00 00 01 00 read 256.
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return ImageSize{bigEndian32(data + 16), bigEndian32(data + 20)};
}

std::optional<ImageSize> gifSize(const unsigned char* data, std::size_t size)
{
    if (size < 13)
        return std::nullopt;
    std::size_t pos = 13;
    // A set top bit in byte 10 means a colour table of 2 << (low three bits) entries of 3 bytes
    // follows the 13-byte header: low bits 7 give 256 entries, so pos = 13 + 768 = 781.
    if (data[10] & 0x80)
        pos += 3u * (2u << (data[10] & 7));
    while (pos < size) {
        const unsigned char block = data[pos];
        if (block == 0x2c) {
            if (size - pos < 9)
                return std::nullopt;
            return ImageSize{littleEndian16(data + pos + 5), littleEndian16(data + pos + 7)};
        }
        if (block != 0x21 || size - pos < 2)
            return std::nullopt;
        pos += 2;  // introducer and label, then sub-blocks up to an empty one
        while (pos < size && data[pos] != 0)
            pos += 1u + data[pos];
        ++pos;
    }
    return std::nullopt;
}

std::optional<ImageSize> jpegSize(const unsigned char* data, std::size_t size)
{
    std::size_t pos = 2;
    while (pos + 1 < size) {
        if (data[pos] != 0xff)
            return std::nullopt;
        const unsigned char marker = data[pos + 1];
        if (marker == 0xff) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {  // markers without a length
            pos += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda || size - pos < 4)  // image end or scan data before a frame
            return std::nullopt;
        const std::uint32_t length = bigEndian16(data + pos + 2);
        if (length < 2)
            return std::nullopt;
        const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame) {
            if (length < 7 || size - pos < 9)
                return std::nullopt;
            // The frame header holds height before width, so the width is read from pos + 7 and
            // the height from pos + 5.
            return ImageSize{bigEndian16(data + pos + 7), bigEndian16(data + pos + 5)};
        }
        // A segment length counts its own two bytes, so adding 2 + length skips the marker and the
        // whole segment and lands on the next marker.
        pos += 2 + std::size_t(length);
    }
    return std::nullopt;
}

} // namespace

std::optional<ImageSize> declaredImageSize(const unsigned char* data, std::size_t size)
{
    if (data == nullptr)
        return std::nullopt;
    static const unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (size >= 8 && std::memcmp(data, pngSignature, 8) == 0)
        return pngSize(data, size);
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return gifSize(data, size);
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        return jpegSize(data, size);
    return std::nullopt;
}

} // namespace kestrane::platform
