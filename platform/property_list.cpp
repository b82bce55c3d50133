#include "platform/property_list.h"
#include "platform/regular_file.h"

#include "platform/utf8_text.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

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

// The layout a binary list's trailer gives: the object table and the
// widths of offsets and references.
struct BinaryLayout {
    const unsigned char* bytes = nullptr;
    std::size_t end = 0; // where the trailer starts
    unsigned offsetWidth = 0;
    unsigned refWidth = 0;
    std::uint64_t objectCount = 0;
    std::uint64_t topObject = 0;
    std::uint64_t tableOffset = 0;

    std::uint64_t offsetOf(std::uint64_t index) const
    {
        return readBigEndian(bytes + tableOffset + index * offsetWidth, offsetWidth);
    }
};

// False for a trailer or table that does not fit the bytes, which libplist
// refuses anyway.
bool readBinaryLayout(const unsigned char* bytes, std::size_t size, BinaryLayout* layout)
{
    constexpr std::size_t headerSize = 8, trailerSize = 32;
    if (size < headerSize + trailerSize)
        return false;
    const unsigned char* trailer = bytes + size - trailerSize;
    BinaryLayout l;
    l.bytes = bytes;
    l.end = size - trailerSize;
    l.offsetWidth = trailer[6];
    l.refWidth = trailer[7];
    l.objectCount = readBigEndian(trailer + 8, 8);
    l.topObject = readBigEndian(trailer + 16, 8);
    l.tableOffset = readBigEndian(trailer + 24, 8);
    if (l.offsetWidth < 1 || l.offsetWidth > 8 || l.refWidth < 1 || l.refWidth > 8 || l.objectCount > l.end
        || l.tableOffset > l.end || (l.end - l.tableOffset) / l.offsetWidth < l.objectCount || l.topObject >= l.objectCount)
        return false;
    *layout = l;
    return true;
}

// True when the count units of unitBytes bytes at text fit before end and
// none of them is zero.
bool unitsFitAndAreNulFree(const unsigned char* bytes, std::size_t end, std::size_t text, std::uint64_t count,
                           unsigned unitBytes)
{
    if (count > (end - text) / unitBytes)
        return false;
    for (std::uint64_t u = 0; u < count; ++u) {
        const unsigned char* unit = bytes + text + u * unitBytes;
        if (unit[0] == 0 && (unitBytes == 1 || unit[1] == 0))
            return false;
    }
    return true;
}

// libplist reads a binary list from its top object down, expanding it into a
// tree, copying every object once per reference, and builds and frees it
// recursively. So before it reads one the graph from the top object is
// walked (without recursion): every container (array, set, dictionary) must
// be reached once only (no shared or cyclic references; shared strings and
// numbers, as writers store repeated values, are fine), no deeper than
// maxDepth, and the expanded tree must stay within maxExpandedObjects objects
// and maxExpandedBytes bytes of strings and data.
// libplist 2.2 also aborts (an assertion in its key getter) on a dictionary
// key that it decoded from UTF-16 with a U+0000 in it; ASCII keys it cuts at
// their first NUL itself. So no object used as a key may be a UTF-16 (or
// UTF-8) string holding a NUL.
bool binaryGraphIsSafe(const BinaryLayout& l)
{
    using namespace propertyListLimits;
    const unsigned char* bytes = l.bytes;
    std::vector<bool> entered(static_cast<std::size_t>(l.objectCount), false);
    struct Pending {
        std::uint64_t index;
        unsigned depth;
        bool key;
    };
    std::vector<Pending> pending{{l.topObject, 1, false}};
    std::uint64_t objects = 0, textBytes = 0;
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        if (++objects > maxExpandedObjects)
            return false;
        const std::uint64_t offset = l.offsetOf(p.index);
        if (offset >= l.end)
            return false;
        const unsigned kind = bytes[offset] & 0xf0u;
        std::uint64_t count = 0;
        std::size_t body = 0;
        switch (kind) {
        case 0x40u: // data
        case 0x50u: // ASCII string
        case 0x60u: // UTF-16 string
        case 0x70u: // UTF-8 string
            if (!binaryObjectCount(bytes, l.end, static_cast<std::size_t>(offset), &count, &body))
                return false;
            if (p.key && (kind == 0x60u || kind == 0x70u)
                && !unitsFitAndAreNulFree(bytes, l.end, body, count, kind == 0x60u ? 2 : 1))
                return false;
            textBytes += count > maxExpandedBytes ? maxExpandedBytes + 1 : count * (kind == 0x60u ? 2 : 1);
            if (textBytes > maxExpandedBytes)
                return false;
            break;
        case 0xa0u: // array
        case 0xb0u: // ordered set
        case 0xc0u: // set
        case 0xd0u: { // dictionary: keys, then values
            if (p.depth > maxDepth || entered[static_cast<std::size_t>(p.index)])
                return false;
            entered[static_cast<std::size_t>(p.index)] = true;
            if (!binaryObjectCount(bytes, l.end, static_cast<std::size_t>(offset), &count, &body))
                return false;
            const std::uint64_t refs = kind == 0xd0u ? 2 * count : count;
            if (count > l.end || refs > (l.end - body) / l.refWidth)
                return false;
            for (std::uint64_t r = 0; r < refs; ++r) {
                const std::uint64_t ref = readBigEndian(bytes + body + r * l.refWidth, l.refWidth);
                if (ref >= l.objectCount)
                    return false;
                pending.push_back(Pending{ref, p.depth + 1, kind == 0xd0u && r < count});
            }
            break;
        }
        default: // numbers, dates, booleans, identifiers: small and flat
            break;
        }
    }
    return true;
}

// XML lists are read by libplist's recursive parser, and its trees freed
// recursively: element nesting is bounded before it sees the text. Comments,
// CDATA sections, declarations and quoted attribute values are skipped; any
// other start tag not closed by "/>" opens a level and an end tag closes one.
bool xmlNestingIsBounded(const unsigned char* text, std::size_t size)
{
    const std::string_view s(reinterpret_cast<const char*>(text), size);
    const auto skipPast = [&](std::size_t from, std::string_view marker) {
        const std::size_t at = s.find(marker, from);
        return at == std::string_view::npos ? s.size() : at + marker.size();
    };
    std::size_t depth = 0;
    std::size_t i = 0;
    while ((i = s.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = s.substr(i);
        if (rest.substr(0, 4) == "<!--") {
            i = skipPast(i + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            i = skipPast(i + 9, "]]>");
        } else if (rest.substr(0, 2) == "<!" || rest.substr(0, 2) == "<?") {
            i = skipPast(i + 2, ">");
        } else if (rest.substr(0, 2) == "</") {
            depth = depth > 0 ? depth - 1 : 0;
            i = skipPast(i + 2, ">");
        } else {
            // A start tag: find its end outside quoted attribute values.
            std::size_t j = i + 1;
            char quote = 0;
            for (; j < s.size(); ++j) {
                const char c = s[j];
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= s.size())
                break;
            if (s[j - 1] != '/' && ++depth > propertyListLimits::maxDepth)
                return false;
            i = j + 1;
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
    if (size >= 6 && std::memcmp(data, "bplist", 6) == 0) {
        BinaryLayout layout;
        if (!readBinaryLayout(data, size, &layout) || !binaryGraphIsSafe(layout))
            return std::nullopt;
    } else if (!xmlNestingIsBounded(data, size)) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(static_cast<const char*>(bytes), static_cast<std::uint32_t>(size), &root);
    if (root == nullptr)
        return std::nullopt;
    return PropertyList(root);
}

std::optional<PropertyList> PropertyList::readFile(const std::filesystem::path& file)
{
    const std::optional<std::vector<std::uint8_t>> bytes = readRegularFile(file, maxFileBytes);
    if (!bytes)
        return std::nullopt;
    return parse(bytes->data(), bytes->size());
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
