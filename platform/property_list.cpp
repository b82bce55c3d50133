#include "platform/property_list.h"

#include "platform/utf8_text.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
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
