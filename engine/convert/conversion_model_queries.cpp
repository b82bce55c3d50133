/*
 * Looks up a conversion model's JSON metadata and singer table for the exported queries. Metadata
 * is addressed by an array member's name plus an element index, and both functions that use it
 * share one lookup that rejects every mismatch with null. Singers are found by a linear scan on
 * the id. Strings are written over the whole caller buffer, and any bytes after the text are
 * zero-filled.
 */
#include "convert/conversion_model_queries.h"

#include <cstring>

namespace kestrane {
namespace {

// The element, or null.
const picojson::value* metadataElement(const picojson::object& metadata, const char* name, i32 index)
{
    // A null name or a negative index never matches, so callers need no checks of their own.
    if (name == nullptr || index < 0)
        return nullptr;
    const auto member = metadata.find(std::string(name));
    // A member that exists but is not an array is treated the same as an absent one.
    if (member == metadata.end() || !member->second.is<picojson::array>())
        return nullptr;
    const picojson::array& array = member->second.get<picojson::array>();
    // The index is compared as an unsigned 64-bit value against the array's size, so an index one
    // past the end gives null.
    return u64(index) < array.size() ? &array[std::size_t(index)] : nullptr;
}

const std::string* singerName(const NameTable& singers, u32 singerId)
{
    // The scan follows table order, so with duplicate ids the first matching entry wins.
    for (const auto& [name, id] : singers)
        if (u32(id) == singerId)
            return &name;
    return nullptr;
}

// strncpy over exactly capacity bytes of a text no longer than capacity.
void copyPadded(const std::string& text, char* dst, std::size_t capacity)
{
    // Text longer than the capacity is cut to capacity bytes with no terminator; a name "Alto"
    // over 6 bytes becomes the four letters followed by two zeros, and over 3 bytes it becomes
    // "Alt".
    const std::size_t n = std::min(text.size(), capacity);
    std::memcpy(dst, text.data(), n);
    std::memset(dst + n, 0, capacity - n);
}

} // namespace

i32 metadataElementSize(const picojson::object& metadata, const char* name, i32 index)
{
    const picojson::value* element = metadataElement(metadata, name, index);
    if (element == nullptr)
        return -1;
    if (element->is<double>())
        return 8;
    if (element->is<std::string>()) {
        const std::size_t size = element->get<std::string>().size();
        // A string too long for an i32 size gives -1 rather than a truncated length.
        return size <= std::size_t(INT32_MAX) ? i32(size) : -1;
    }
    return -1;
}

i32 copyMetadataElement(const picojson::object& metadata, const char* name, i32 index, void* data, i32* length)
{
    // The arguments are checked before the lookup, so a bad length fails even for an element that
    // exists.
    if (length == nullptr || *length < 0 || (data == nullptr && *length > 0))
        return -1;
    const picojson::value* element = metadataElement(metadata, name, index);
    if (element == nullptr)
        return -1;
    if (element->is<double>()) {
        // A buffer smaller than 8 bytes fails with nothing written; a number is never truncated.
        if (*length < 8)
            return -1;
        const double value = element->get<double>();
        std::memcpy(data, &value, sizeof value);
        *length = 8;
        return 0;
    }
    if (element->is<std::string>()) {
        const std::string& text = element->get<std::string>();
        // Unlike copySingerName, a string that does not fit fails instead of being truncated.
        if (text.size() > std::size_t(*length))
            return -1;
        // With a zero length only an empty string reaches this point, and nothing is written;
        // *length is left as it was, not set to the text's size.
        if (*length > 0)
            copyPadded(text, static_cast<char*>(data), std::size_t(*length));
        return 0;
    }
    return -1;
}

i32 singerNameLength(const NameTable& singers, u32 singerId)
{
    const std::string* name = singerName(singers, singerId);
    // Names whose size does not fit an i32 give -1 here.
    return name == nullptr || name->size() > std::size_t(INT32_MAX) ? -1 : i32(name->size());
}

i32 copySingerName(const NameTable& singers, u32 singerId, char* dst, i32 capacity)
{
    const std::string* name = singerName(singers, singerId);
    // The singer lookup comes first, so an unknown id fails before the buffer arguments are looked
    // at.
    if (name == nullptr || capacity < 0 || (dst == nullptr && capacity > 0))
        return -1;
    // Zero capacity succeeds without touching dst, and longer names are cut to capacity.
    if (capacity > 0)
        copyPadded(*name, dst, std::size_t(capacity));
    return 0;
}

} // namespace kestrane
