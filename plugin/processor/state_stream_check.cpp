#include "plugin/processor/state_stream_check.h"

#include <cstdint>
#include <vector>

namespace {

// The markers that start a stored value, as the writer uses them.
enum ValueMarker : std::uint8_t {
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
};

// Reads the way the stream reader does: past the end every byte reads 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p(data), end(data + size) {}

    std::size_t left() const { return std::size_t(end - p); }

    std::uint8_t byte() { return p < end ? *p++ : 0; }

    void skip(std::size_t n) { p += n < left() ? n : left(); }

    // Bytes up to a NUL or the end; true when the text is not empty.
    bool text()
    {
        if (p == end)
            return false;
        if (*p++ == 0)
            return false;
        while (p < end && *p++ != 0) {
        }
        return true;
    }

    // A compressed integer: a size byte (bit 7 the sign, low bits the byte
    // count, at most 4) and that many little-endian bytes; 0 when the size
    // is larger than 4 or the bytes run out.
    std::int64_t compressedInt()
    {
        const std::uint8_t sizeByte = byte();
        const int count = sizeByte & 0x7f;
        if (sizeByte == 0 || count > 4)
            return 0;
        if (left() < std::size_t(count)) {
            skip(left());
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= std::uint32_t(byte()) << (8 * i);
        const std::int64_t number = std::int32_t(value);
        return (sizeByte & 0x80) != 0 ? -number : number;
    }

private:
    const std::uint8_t* p;
    const std::uint8_t* end;
};

// One level of the walk: a tree's properties, a tree's children, or an
// array's elements still to read.
struct Level {
    enum Kind { properties, children, elements } kind;
    std::int64_t remaining;
};

} // namespace

bool isReadableStateStream(const void* data, std::size_t size) noexcept
{
    if (size > maxStateChunkBytes)
        return false;
    Reader in(static_cast<const std::uint8_t*>(data), size);
    // Fixed capacity: the walk itself never grows beyond the nesting bound.
    Level stack[2 * maxStateNesting + 2];
    int depth = 0;    // levels on the stack
    int nesting = 0;  // trees and arrays open
    std::int64_t properties = 0; // declared over all trees

    // Opens a tree whose type was read; false when that nests too deep.
    auto openTree = [&]() {
        if (++nesting > maxStateNesting)
            return false;
        const std::int64_t count = in.compressedInt();
        // A negative property count ends the tree there.
        if (count < 0) {
            --nesting;
            return true;
        }
        properties += count;
        if (count > std::int64_t(in.left()) || properties > maxStateProperties)
            return false;
        stack[depth++] = {Level::properties, count};
        return true;
    };

    if (!in.text())
        return true; // no type: the reader returns an invalid tree
    if (!openTree())
        return false;

    while (depth > 0) {
        Level& level = stack[depth - 1];
        if (level.remaining == 0) {
            if (level.kind == Level::properties) {
                // The properties are done: the children follow.
                const std::int64_t count = in.compressedInt();
                if (count > std::int64_t(in.left()))
                    return false;
                level = {Level::children, count < 0 ? 0 : count};
                continue;
            }
            --depth;
            --nesting;
            continue;
        }
        --level.remaining;

        if (level.kind == Level::children) {
            if (!in.text()) {
                // An invalid child ends its parent's children.
                --depth;
                --nesting;
                continue;
            }
            if (!openTree())
                return false;
            continue;
        }

        // A property (its name first) or an array element: one value.
        if (level.kind == Level::properties && !in.text())
            continue; // an unnamed property has no value
        const std::int64_t length = in.compressedInt();
        if (length <= 0)
            continue;
        const std::uint8_t marker = in.byte();
        switch (marker) {
        case markerInt:
            in.skip(4);
            break;
        case markerInt64:
        case markerDouble:
            in.skip(8);
            break;
        case markerBoolTrue:
        case markerBoolFalse:
            break;
        case markerArray: {
            if (++nesting > maxStateNesting)
                return false;
            const std::int64_t count = in.compressedInt();
            if (count > std::int64_t(in.left()))
                return false;
            stack[depth++] = {Level::elements, count < 0 ? 0 : count};
            break;
        }
        default: // strings, binary data and unknown markers: length - 1 bytes
            if (length - 1 > std::int64_t(in.left()))
                return false;
            in.skip(std::size_t(length - 1));
            break;
        }
    }
    return true;
}
