// The one rule for values that leave a network or enter a state: a value that
// is not finite is replaced by a neutral one the consumer already accepts,
// finite values pass bit for bit. Finite model parameters can still add up to
// an infinity (a bias of 3e38 plus a product) or to infinity minus infinity;
// these guards keep such a value out of every exported result and out of
// every state a later step reads.
#pragma once

#include "core/types.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kestrane {

// x, or fill when x is NaN or infinite.
KESTRANE_REALTIME inline f32 finiteOr(f32 x, f32 fill) noexcept { return std::isfinite(x) ? x : fill; }

// x clamped to [-limit, limit]; 0 when x is not finite.
KESTRANE_REALTIME inline f32 finiteWithin(f32 x, f32 limit) noexcept { return std::isfinite(x) ? std::clamp(x, -limit, limit) : 0.0f; }

// Replaces every non-finite value of values[0 .. count) by fill. One pass
// that finds nothing to replace when every value is finite.
KESTRANE_REALTIME inline void clearNonFinite(f32* values, std::size_t count, f32 fill) noexcept
{
    f32 sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        sum += values[i] * 0.0f;
    if (sum == 0.0f)
        return;
    for (std::size_t i = 0; i < count; ++i)
        values[i] = finiteOr(values[i], fill);
}

} // namespace kestrane
