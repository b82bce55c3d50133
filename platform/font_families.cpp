#include "platform/font_families.h"

#include <algorithm>
#include <initializer_list>

namespace kestrane::platform {
namespace {

bool sameName(std::string_view a, std::string_view b)
{
    // Only ASCII A to Z are folded, so "ARIAL" matches "Arial" but any other byte must match
    // exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

struct StandIns {
    std::string_view family;
    std::initializer_list<std::string_view> faces;
};

// Metric-compatible Latin faces first; the Japanese faces also carry Latin.
// The proportional Japanese face comes before the fixed-width one: both
// families the looks name are proportional.
const StandIns standIns[] = {
    {"Arial", {"Liberation Sans", "Arimo", "IPAPGothic", "IPAGothic", "DejaVu Sans"}},
    {"Arial Unicode MS", {"IPAPGothic", "IPAGothic", "IPAexGothic", "Droid Sans Fallback"}},
};

const std::initializer_list<std::string_view> generalFaces = {"Liberation Sans", "DejaVu Sans", "IPAPGothic",
                                                              "IPAGothic"};

// Returns a pointer into installed, so the caller gets the installed spelling rather than the
// requested one; null when nothing matches.
const std::string* findInstalled(std::string_view name, const std::vector<std::string>& installed)
{
    for (const auto& family : installed)
        if (sameName(family, name))
            return &family;
    return nullptr;
}

} // namespace

std::string installedFamilyFor(std::string_view requested, const std::vector<std::string>& installed)
{
    if (const auto* family = findInstalled(requested, installed))
        return *family;
    for (const auto& entry : standIns)
        if (sameName(entry.family, requested))
            for (auto face : entry.faces)
                if (const auto* family = findInstalled(face, installed))
                    return *family;
    for (auto face : generalFaces)
        if (const auto* family = findInstalled(face, installed))
            return *family;
    return {};
}

} // namespace kestrane::platform
