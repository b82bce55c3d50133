// A voice stepping through a scale with vibrato, eight harmonics: the input
// of the converter's recorded-output test and of its benchmarks. The test's
// recorded hashes depend on every sample, so the arithmetic stays as it is.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace kestrane::signals {

// count samples at rate Hz: notes of 16000 samples climbing a semitone at a
// time from G3 (0 .. 6 semitones, then again), 5.5 Hz vibrato of 1.2 %,
// harmonic h at 1 / h^2.
inline std::vector<float> sungVoice(std::size_t count, double rate)
{
    std::vector<float> x(count);
    double phase = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        const double t = double(n) / rate;
        const double note = 196.0 * std::exp2(double((n / 16000) % 7) / 12.0);
        const double f0 = note * (1.0 + 0.012 * std::sin(2.0 * M_PI * 5.5 * t));
        phase += f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2.0 * M_PI * h * phase) / (h * h);
        x[n] = float(0.4 * v);
    }
    return x;
}

} // namespace kestrane::signals
