// Versions of the plug-in and of voice banks, and what the information
// window is told about one product.
#pragma once

#include <cstdint>
#include <tuple>

// {major, minor, revision}, compared in that order as unsigned numbers.
struct VersionTriple {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t revision = 0;

    friend bool operator==(const VersionTriple& a, const VersionTriple& b)
    {
        return std::tie(a.major, a.minor, a.revision) == std::tie(b.major, b.minor, b.revision);
    }
    friend bool operator!=(const VersionTriple& a, const VersionTriple& b) { return !(a == b); }
    friend bool operator<(const VersionTriple& a, const VersionTriple& b)
    {
        return std::tie(a.major, a.minor, a.revision) < std::tie(b.major, b.minor, b.revision);
    }
    friend bool operator>(const VersionTriple& a, const VersionTriple& b) { return b < a; }
};

// The plug-in's own version.
inline constexpr VersionTriple pluginVersion{1, 2, 3};

struct UpdateStatus {
    bool newerAvailable = false;
    // The service's version when newerAvailable, else the local one.
    VersionTriple version;

    friend bool operator==(const UpdateStatus& a, const UpdateStatus& b)
    {
        return a.newerAvailable == b.newerAvailable && a.version == b.version;
    }
};
