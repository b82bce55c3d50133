// Shape choices the fuzz targets that build whole models read from input
// bytes.
#pragma once

#include "core/types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrane::fuzz {

// One of count values, chosen by a byte.
inline i32 pick(const i32* values, std::size_t count, uint8_t byte) { return values[byte % count]; }

// 1 to 4 dilations, each 1, 2, 4 or 8, chosen by a byte.
inline std::vector<i32> dilations(uint8_t byte)
{
    std::vector<i32> d;
    for (i32 i = 0; i < 1 + (byte & 3); ++i)
        d.push_back(1 << ((byte >> (2 + i)) & 3));
    return d;
}

} // namespace kestrane::fuzz
