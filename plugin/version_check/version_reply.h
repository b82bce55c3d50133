// The version service's reply body.
#pragma once

#include "plugin/version_check/version_triple.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace update {

// Replies longer than this are not read.
inline constexpr std::size_t maxReplyBytes = 64 * 1024;

// The version of a body that is strict JSON (UTF-8, nested at most 64 deep)
// whose root object has the member "version", an object with "major",
// "minor" and "revision", each an integer from 0 to 2147483647 written
// without fraction or exponent. Other members are ignored; of repeated
// members the last counts. Empty for anything else.
std::optional<VersionTriple> parseVersionReply(std::string_view body);

} // namespace update
