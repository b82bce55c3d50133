// Kaiser-windowed sinc low-pass design for the sample-rate converters.
#pragma once

#include <cstdint>
#include <vector>

namespace Ferro {

// A low-pass request: cutoff (the -6 dB point) and transition width in Hz,
// stop-band attenuation in dB (its absolute value is used).
struct KaiserSpec {
    float cutoff = 0.0f;
    float attenuation = 0.0f;
    float transition = 0.0f;
};

// The modified Bessel function of the first kind of order 0, within a
// relative error of 4e-7 for every finite x (infinite once it passes the
// float range, near |x| = 91.9).
float besselI0(float x) noexcept;

// The Kaiser window's shape parameter for a stop-band attenuation in dB.
float kaiserBeta(float attenuation) noexcept;

// The prototype filter of a converter whose input rate is `rate`: designed
// at 8 x rate, an odd number of taps, symmetric about the middle tap, not
// normalised. Throws std::invalid_argument when the rate is 0 or 8 x rate
// passes 32 bits, the cutoff or transition width is not positive and
// finite, the attenuation is not above 8 dB, or the design would need more
// than maxKaiserTaps taps.
std::vector<float> designKaiserLowpass(uint32_t rate, const KaiserSpec& spec);

inline constexpr uint32_t maxKaiserTaps = 1u << 20;

} // namespace Ferro
