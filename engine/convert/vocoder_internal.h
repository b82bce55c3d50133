// Small numeric helpers shared by the stages of the frame vocoder.
#pragma once

#include "convert/frame_vocoder.h"

#include <cmath>
#include <cstring>

namespace kestrane::vocoder {

inline constexpr f32 pi = 3.14159265f;
inline constexpr f32 twoPi = 6.28318531f;
inline constexpr f32 smallestNormal = 1.17549435e-38f;

// Frequency of f under the first-order all-pass map with coefficient -a
// (synthesis side): (w + 2 atan(-a sin w / (1 + a cos w))) fs / (2 pi).
inline f32 warpHz(f32 hz, f32 a, f32 fs) noexcept
{
    const f32 w = (twoPi * hz) / fs;
    if (a == 0.0f) // the same value: the arc tangent term is a signed zero
        return w * fs / twoPi;
    return (w + 2.0f * std::atan((-a * std::sin(w)) / (1.0f + a * std::cos(w)))) * fs / twoPi;
}

// Band position of frequency hz in a vector of `count` bands between the
// section's effective edges, clamped to [0, count - 1] (NaN reads as 0).
inline f32 bandPosition(const VocoderSection* v, f32 hz, i32 count) noexcept
{
    f32 s = filterbankScale(v->scaleConfig, hz);
    s = std::fmin(std::fmax(s, v->scaleLow), v->scaleHigh);
    f32 x = ((s - v->scaleLow) * f32(count - 1)) / (v->scaleHigh - v->scaleLow);
    if (!(x >= 0.0f))
        x = 0.0f;
    return std::fmin(x, f32(count - 1));
}

inline f32 lookup(const f32* values, f32 x, bool cubic, f32 cap) noexcept
{
    return cubic ? lookupCubic(values, x, cap) : lookupLinear(values, x);
}

// 10 log10(p), or the value a power below the smallest normal float gives.
inline f32 powerDb(f32 p) noexcept { return p < smallestNormal ? -379.29779f : 10.0f * std::log10(p); }

// d'[j] = d[(j + n/2) mod n], through temp (n floats).
inline void rotateHalf(f32* d, u32 n, f32* temp) noexcept
{
    const u32 half = n / 2;
    std::memcpy(temp, d, n * sizeof(f32));
    std::memcpy(d, temp + half, half * sizeof(f32));
    std::memcpy(d + half, temp, half * sizeof(f32));
}

} // namespace kestrane::vocoder
