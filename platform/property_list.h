// Reading property lists (XML or binary form) into the typed values that
// Foundation's NSDictionary reading yields: dictionaries, strings, numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrane::platform {

// A read-only view of one value inside a PropertyList; valid while the list
// lives. A default-constructed view is an absent value.
class PropertyValue {
public:
    PropertyValue() = default;

    bool exists() const { return node != nullptr; }
    bool isDictionary() const;
    bool isString() const;
    // Integers, reals and booleans, as NSNumber holds them all.
    bool isNumber() const;

    // The member of a dictionary; absent when this is no dictionary or has no
    // such key.
    PropertyValue member(const char* key) const;
    // The members of a dictionary in stored order (none for other values).
    // Keys are UTF-8, cut at their first NUL.
    std::vector<std::pair<std::string, PropertyValue>> members() const;

    // A string's UTF-8 bytes, NULs included; empty for other values.
    std::optional<std::string_view> utf8() const;
    // A string's code points, NULs included; empty for other values and for
    // text that is not well-formed UTF-8.
    std::optional<std::wstring> wideString() const;
    // A number as NSNumber's unsignedIntValue gives it: integers keep their
    // low 32 bits (so -1 reads 4294967295), reals are truncated toward zero
    // and wrapped the same way (NaN and reals beyond 64 bits read 0),
    // booleans read 0 or 1. Empty for other values.
    std::optional<std::uint32_t> unsignedNumber() const;

private:
    friend class PropertyList;
    explicit PropertyValue(void* n) : node(n) {}
    void* node = nullptr;
};

// What a property list may hold before it is parsed: a preference list of
// many voice banks needs a small part of each.
namespace propertyListLimits {
inline constexpr std::size_t maxDepth = 32;                  // nested elements / containers
inline constexpr std::uint64_t maxExpandedObjects = 1u << 18; // objects of the expanded tree
inline constexpr std::uint64_t maxExpandedBytes = 16u << 20;  // string and data bytes of it
} // namespace propertyListLimits

// An owned, parsed property list.
class PropertyList {
public:
    // Files larger than this are not read.
    static constexpr std::size_t maxFileBytes = 1u << 20;

    // The list in XML or binary form; empty for any other bytes, for a
    // binary list with a NUL inside a UTF-16 dictionary key (which would
    // abort libplist), and for a list beyond propertyListLimits: XML nested
    // deeper than maxDepth; a binary list whose containers are shared or
    // cyclic, nested deeper than maxDepth, or that would expand beyond the
    // object or byte limits.
    static std::optional<PropertyList> parse(const void* bytes, std::size_t size);
    // The list stored in the file; empty when the file is missing,
    // unreadable, larger than maxFileBytes or malformed.
    static std::optional<PropertyList> readFile(const std::filesystem::path& file);

    PropertyList(PropertyList&& other) noexcept : rootNode(std::exchange(other.rootNode, nullptr)) {}
    PropertyList& operator=(PropertyList&& other) noexcept;
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;
    ~PropertyList();

    PropertyValue root() const { return PropertyValue(rootNode); }

private:
    explicit PropertyList(void* root) : rootNode(root) {}
    void* rootNode = nullptr;
};

} // namespace kestrane::platform
