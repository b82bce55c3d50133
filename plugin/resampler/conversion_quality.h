// Tone measurements of a sample-rate converter, for tests and benchmarks:
// its passband ripple and the level of everything it adds that is not the
// converted tone (aliases, images, interpolation error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Ferro {

struct ConversionQuality {
    // Largest minus smallest gain, in dB, over tones from 1 % to 80 % of the
    // lower of the two Nyquist frequencies.
    double passbandRippleDb = 0.0;
    // Gain at 90 % of the lower Nyquist frequency, in dB.
    double edgeGainDb = 0.0;
    // The strongest output component other than the converted tone, in dB
    // relative to the input tone, over the passband tones and (when
    // converting down) tones from 110 % of the output Nyquist frequency to
    // 95 % of the input's.
    double stopbandDb = 0.0;
};

// Converts a whole signal at the input rate from a fresh converter state.
using ConvertSignal = std::function<std::vector<float>(const std::vector<float>& input)>;

ConversionQuality measureConversionQuality(uint32_t inRate, uint32_t outRate, const ConvertSignal& convert);

// Level in dB (amplitude 1 = 0 dB) of the component at `frequency` in
// signal[0..count), through a Blackman-Harris window.
double toneLevelDb(const float* signal, std::size_t count, double rate, double frequency);

// Level in dB of the strongest spectral component of signal[0..count)
// outside the main lobe around `excludeFrequency` (negative: none).
double strongestComponentDb(const float* signal, std::size_t count, double rate, double excludeFrequency);

} // namespace Ferro
