#include "platform/property_list.h"

#include "platform/utf8_text.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace kestrane::platform {

namespace {

plist_t asNode(void* node) { return static_cast<plist_t>(node); }

plist_type typeOf(void* node) { return node == nullptr ? PLIST_NONE : plist_get_node_type(asNode(node)); }

struct FreeWithCRuntime {
    void operator()(char* text) const { std::free(text); }
};

std::uint32_t unsignedFromReal(double value)
{
    if (!(std::fabs(value) < 9223372036854775808.0)) // also false for NaN
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// Big-endian unsigned integer of width bytes (1 to 8) at p.
std::uint64_t readBigEndian(const unsigned char* p, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | p[i];
    return value;
}

// The element count of the binary object at offset: its marker's low
// nibble, or the integer object that follows a nibble of 15. Sets *body to
// where the elements start. False when the bytes end first.
bool binaryObjectCount(const unsigned char* bytes, std::size_t end, std::size_t offset, std::uint64_t* count,
                       std::size_t* body)
{
    const unsigned nibble = bytes[offset] & 0x0fu;
    if (nibble != 0x0f) {
        *count = nibble;
        *body = offset + 1;
        return true;
    }
    if (end - offset < 2 || (bytes[offset + 1] & 0xf0u) != 0x10u || (bytes[offset + 1] & 0x0fu) > 3)
        return false;
    const unsigned width = 1u << (bytes[offset + 1] & 0x0fu);
    if (end - offset - 2 < width)
        return false;
    *count = readBigEndian(bytes + offset + 2, width);
    *body = offset + 2 + width;
    return true;
}

// libplist 2.2 aborts (an assertion in its key getter) on a dictionary key
// that it decoded from UTF-16 with a U+0000 in it; ASCII keys it cuts at
// their first NUL itself. So binary lists are checked before it reads them:
// no object used as a key may be a UTF-16 (or UTF-8) string holding a NUL.
// False as well for a trailer or table that does not fit the bytes, which
// libplist refuses anyway.
bool binaryKeysAreNulFree(const unsigned char* bytes, std::size_t size)
{
    constexpr std::size_t headerSize = 8, trailerSize = 32;
    if (size < headerSize + trailerSize)
        return false;
    const unsigned char* trailer = bytes + size - trailerSize;
    const unsigned offsetWidth = trailer[6];
    const unsigned refWidth = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const std::size_t end = size - trailerSize;
    if (offsetWidth < 1 || offsetWidth > 8 || refWidth < 1 || refWidth > 8 || objectCount > end
        || tableOffset > end || (end - tableOffset) / offsetWidth < objectCount)
        return false;
    const auto offsetOf = [&](std::uint64_t index) {
        return readBigEndian(bytes + tableOffset + index * offsetWidth, offsetWidth);
    };

    std::vector<bool> isKey(static_cast<std::size_t>(objectCount), false);
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t offset = offsetOf(i);
        if (offset >= end)
            return false;
        if ((bytes[offset] & 0xf0u) != 0xd0u)
            continue;
        std::uint64_t count = 0;
        std::size_t keys = 0;
        if (!binaryObjectCount(bytes, end, static_cast<std::size_t>(offset), &count, &keys)
            || count > (end - keys) / refWidth)
            return false;
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t ref = readBigEndian(bytes + keys + k * refWidth, refWidth);
            if (ref < objectCount)
                isKey[static_cast<std::size_t>(ref)] = true;
        }
    }

    for (std::uint64_t i = 0; i < objectCount; ++i) {
        if (!isKey[static_cast<std::size_t>(i)])
            continue;
        const auto offset = static_cast<std::size_t>(offsetOf(i));
        const unsigned kind = bytes[offset] & 0xf0u;
        if (kind != 0x60u && kind != 0x70u)
            continue;
        std::uint64_t count = 0;
        std::size_t text = 0;
        if (!binaryObjectCount(bytes, end, offset, &count, &text))
            return false;
        const std::uint64_t unitBytes = kind == 0x60u ? 2 : 1;
        if (count > (end - text) / unitBytes)
            return false;
        for (std::uint64_t u = 0; u < count; ++u) {
            const unsigned char* unit = bytes + text + u * unitBytes;
            if (unit[0] == 0 && (unitBytes == 1 || unit[1] == 0))
                return false;
        }
    }
    return true;
}

} // namespace

bool PropertyValue::isDictionary() const { return typeOf(node) == PLIST_DICT; }

bool PropertyValue::isString() const { return typeOf(node) == PLIST_STRING; }

bool PropertyValue::isNumber() const
{
    const plist_type type = typeOf(node);
    return type == PLIST_UINT || type == PLIST_REAL || type == PLIST_BOOLEAN;
}

PropertyValue PropertyValue::member(const char* key) const
{
    if (!isDictionary())
        return {};
    return PropertyValue(plist_dict_get_item(asNode(node), key));
}

std::vector<std::pair<std::string, PropertyValue>> PropertyValue::members() const
{
    std::vector<std::pair<std::string, PropertyValue>> out;
    if (!isDictionary())
        return out;
    out.reserve(plist_dict_get_size(asNode(node)));
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(asNode(node), &iterator);
    if (iterator == nullptr)
        return out;
    for (;;) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(asNode(node), iterator, &rawKey, &value);
        std::unique_ptr<char, FreeWithCRuntime> key(rawKey);
        if (value == nullptr)
            break;
        out.emplace_back(key ? std::string(key.get()) : std::string(), PropertyValue(value));
    }
    std::free(iterator);
    return out;
}

std::optional<std::string_view> PropertyValue::utf8() const
{
    if (!isString())
        return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(asNode(node), &length);
    if (text == nullptr)
        return std::string_view();
    return std::string_view(text, static_cast<std::size_t>(length));
}

std::optional<std::wstring> PropertyValue::wideString() const
{
    const std::optional<std::string_view> bytes = utf8();
    if (!bytes)
        return std::nullopt;
    return decodeUtf8(*bytes);
}

std::optional<std::uint32_t> PropertyValue::unsignedNumber() const
{
    switch (typeOf(node)) {
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(asNode(node), &value);
        return static_cast<std::uint32_t>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(asNode(node), &value);
        return unsignedFromReal(value);
    }
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(asNode(node), &value);
        return value != 0 ? 1u : 0u;
    }
    default:
        return std::nullopt;
    }
}

std::optional<PropertyList> PropertyList::parse(const void* bytes, std::size_t size)
{
    if (bytes == nullptr || size == 0 || size > maxFileBytes)
        return std::nullopt;
    const auto* data = static_cast<const unsigned char*>(bytes);
    if (size >= 6 && std::memcmp(data, "bplist", 6) == 0 && !binaryKeysAreNulFree(data, size))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(static_cast<const char*>(bytes), static_cast<std::uint32_t>(size), &root);
    if (root == nullptr)
        return std::nullopt;
    return PropertyList(root);
}

std::optional<PropertyList> PropertyList::readFile(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > maxFileBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte more than the size found, so a file that grew meanwhile is
    // seen and refused rather than read in part.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    if (in.bad() || count > size)
        return std::nullopt;
    return parse(bytes.data(), count);
}

PropertyList& PropertyList::operator=(PropertyList&& other) noexcept
{
    if (this != &other) {
        if (rootNode != nullptr)
            plist_free(asNode(rootNode));
        rootNode = std::exchange(other.rootNode, nullptr);
    }
    return *this;
}

PropertyList::~PropertyList()
{
    if (rootNode != nullptr)
        plist_free(asNode(rootNode));
}

} // namespace kestrane::platform
