/*
 * Designs the Kaiser-windowed sinc prototype. designKaiserLowpass checks the request, then derives
 * an odd tap count from the attenuation and the transition width at 8 x the rate. It takes the
 * window shape from kaiserBeta, and computes each tap as the ideal low-pass sinc times a Kaiser
 * window value from besselI0, normalised by besselI0(beta).
 */
#include "resampler/kaiser_design.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Ferro {
namespace {

constexpr float pi = 3.14159265358979f;
constexpr float twoPi = 6.28318530717959f;

bool positiveFinite(float v) { return std::isfinite(v) && v > 0.0f; }

} // namespace

float besselI0(float x) noexcept
{
    // The power series sum of ((x/2)^2)^k / (k!)^2 has only positive terms, so
    // summing it in double and rounding once gives the float result to
    // within half a unit in the last place. Past |x| = 100 the value is far
    // beyond the float range.
    const double a = std::fabs(double(x));
    if (std::isnan(a))
        return std::numeric_limits<float>::quiet_NaN();
    if (a > 100.0)
        return std::numeric_limits<float>::infinity();
    const double q = 0.25 * a * a;
    double term = 1.0;
    double sum = 1.0;
    // Stops once a term adds under 1e-17 of the sum, below double precision.
    for (int k = 1; term > sum * 1e-17; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
    }
    return float(sum);
}

float kaiserBeta(float attenuation) noexcept
{
    const float a = std::fabs(attenuation);
    // Kaiser's empirical fit; below 21 dB beta is 0, a rectangular window.
    if (a > 50.0f)
        return 0.1102f * (a - 8.7f);
    if (a >= 21.0f)
        return 0.5842f * std::pow(a - 21.0f, 0.4f) + 0.07886f * (a - 21.0f);
    return 0.0f;
}

std::vector<float> designKaiserLowpass(uint32_t rate, const KaiserSpec& spec)
{
    if (rate == 0 || rate > std::numeric_limits<uint32_t>::max() / 8)
        throw std::invalid_argument("Resampler rate must be between 1 and 536870911 Hz.");
    if (!positiveFinite(spec.cutoff))
        throw std::invalid_argument("Low-pass cutoff must be positive.");
    if (!positiveFinite(spec.transition))
        throw std::invalid_argument("Low-pass transition width must be positive.");
    const float attenuation = std::fabs(spec.attenuation);
    if (!std::isfinite(attenuation) || !(attenuation > 8.0f))
        throw std::invalid_argument("Low-pass attenuation must exceed 8 dB.");

    const float fs = float(8u * rate);
    const float deltaOmega = twoPi * spec.transition / fs;
    // For example, rate 48000 (fs 384000), transition 4000 Hz and 100 dB give deltaOmega 0.06545
    // and order 92 / 0.14955, about 615.2. That becomes 615 taps.
    const float order = (attenuation - 8.0f) / (2.285f * deltaOmega);
    // Written negated so a NaN order is refused too.
    if (!(order < float(maxKaiserTaps)))
        throw std::invalid_argument("Low-pass design needs too many taps.");
    // Forcing the count odd gives a single centre tap.
    const uint32_t taps = uint32_t(order) | 1u;
    const int centre = int(taps - 1) / 2;

    const float beta = kaiserBeta(attenuation);
    const float windowNorm = besselI0(beta);
    // The ideal low-pass's centre tap, 2 x cutoff / fs.
    const float gain = 2.0f * spec.cutoff / fs;

    std::vector<float> h(taps);
    for (uint32_t n = 0; n < taps; ++n) {
        const float offset = float(int(n) - centre);
        float tap = gain;
        if (int(n) != centre) {
            const float x = offset * twoPi * spec.cutoff / fs;
            // For tiny x, a Taylor series replaces sin(x) / x.
            if (std::fabs(x) > 0.0025f) {
                tap = gain * std::sin(x) / x;
            } else {
                const float x2 = x * x;
                tap = gain * (1.0f + x2 * (-0.16666667f + x2 * (0.008333334f + x2 * -0.0001984127f)));
            }
        }
        const float u = offset * twoPi / float(taps);
        // r = 2 x offset / taps, so even the end taps have |r| = (taps - 1) / taps < 1. The window
        // value is 1 at the centre.
        const float r = u / pi;
        const float inside = 1.0f - r * r;
        h[n] = inside > 0.0f ? tap * besselI0(beta * std::sqrt(inside)) / windowNorm : 0.0f;
    }
    return h;
}

} // namespace Ferro
