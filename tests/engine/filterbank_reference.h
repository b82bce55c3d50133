// Triangular filterbank energies in double precision, written from the
// definitions, for checking the filterbank and the features measured on it.
#pragma once

#include "convert/feature_config.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrane::test {

// The scales in double precision, written from their definitions.
inline double scaleOf(const FeatureConfig& c, double f)
{
    // Scale 1 is 2595 log10(1 + f/700), so 1000 Hz gives about 1000.
    if (c.scaleKind == 1)
        return 2595.0 * std::log10(1.0 + f / 700.0);
    // Scale 2 maps f to the phase of an all-pass warp at angle w, divided by pi. 0 Hz gives 0 and
    // half the sample rate gives 1, and with a = 0 the scale is f / (fs/2).
    if (c.scaleKind == 2) {
        const double a = c.warpCoefficient, w = 2.0 * M_PI * f / c.sampleRate;
        return (w + 2.0 * std::atan2(a * std::sin(w), 1.0 - a * std::cos(w))) / M_PI;
    }
    // The default scale rises 3/200 per Hz below 1 kHz (1000 Hz gives 15), then 27 units per
    // factor of 6.4 above, meeting at 1 kHz.
    return f < 1000.0 ? f * 3.0 / 200.0 : 15.0 + std::log(f / 1000.0) * 27.0 / std::log(6.4);
}

inline double hzOf(const FeatureConfig& c, double s)
{
    if (c.scaleKind == 1)
        return 700.0 * (std::pow(10.0, s / 2595.0) - 1.0);
    if (c.scaleKind == 2) {
        // The inverse negates the coefficient, since the opposite all-pass undoes the warp; s
        // times pi is the warped angle.
        const double a = -c.warpCoefficient, w = s * M_PI;
        return (w + 2.0 * std::atan2(a * std::sin(w), 1.0 - a * std::cos(w))) * c.sampleRate / (2.0 * M_PI);
    }
    return s < 15.0 ? s * 200.0 / 3.0 : 1000.0 * std::exp((s - 15.0) * std::log(6.4) / 27.0);
}

// Triangles of peak 1 and area-normalised height, summed over the bins.
inline std::vector<double> referenceEnergies(const FeatureConfig& c, const std::vector<float>& spectrum, bool addFloor)
{
    // bandCount + 2 edges spaced evenly on the scale from lowHz to highHz. Band b spans edges b to
    // b+2 and peaks at b+1.
    const int count = c.bandCount + 2;
    std::vector<double> edges(count);
    const double smin = scaleOf(c, c.lowHz), smax = scaleOf(c, c.highHz);
    for (int i = 0; i < count; ++i)
        edges[i] = hzOf(c, smin + i * (smax - smin) / (count - 1));
    // Magnitude spectra use 20 log10 and power spectra 10 log10, so -140 dB gives a floor of 1e-7
    // or 1e-14.
    const double L = c.powerSpectrum ? 10.0 : 20.0;
    const double floor = std::pow(10.0, c.floorDb / L);
    const double binHz = c.sampleRate / c.fftLength;
    std::vector<double> out(c.bandCount);
    for (int b = 0; b < c.bandCount; ++b) {
        double sum = 0.0;
        for (int k = 0; k <= c.fftLength / 2; ++k) {
            const double f = k * binHz;
            double w = 0.0;
            // The rising side includes its upper edge and the falling side excludes both ends, so
            // a bin on the peak weighs 1 and bins on the outer edges weigh 0.
            if (f > edges[b] && f <= edges[b + 1])
                w = (f - edges[b]) / (edges[b + 1] - edges[b]);
            else if (f > edges[b + 1] && f < edges[b + 2])
                w = (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1]);
            // Dividing by the band's width in Hz over 2 gives each triangle unit area.
            sum += w * 2.0 / (edges[b + 2] - edges[b]) * spectrum[k];
        }
        // With addFloor the floor is added to the sum; otherwise it only bounds the sum from
        // below.
        out[b] = L * std::log10(addFloor ? sum + floor : std::max(sum, floor));
    }
    return out;
}

} // namespace kestrane::test
