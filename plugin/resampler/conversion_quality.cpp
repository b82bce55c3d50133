/*
 * Measures a sample-rate converter by feeding it pure sine tones and analysing what comes out.
 * measureConversionQuality builds each tone at the input rate, runs it through the supplied
 * converter, skips a warm-up stretch of output and hands a fixed segment to two analysers.
 * toneLevelDb reads the gain at the tone's own frequency with a direct windowed Fourier sum.
 * strongestComponentDb finds the largest component outside the tone's main lobe with a zero-padded
 * FFT. Both use the same Blackman-Harris window and divide by its sum, so a sine of amplitude 1
 * reads 0 dB; the results are then taken relative to the input tone.
 */
#include "resampler/conversion_quality.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace Ferro {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr std::size_t segment = 8192; // output samples analysed per tone
constexpr std::size_t warmUp = 4096;  // output samples skipped per tone
// Measured levels are relative to this amplitude: the reference subtracted later is 20 log10(0.5),
// about -6.02 dB.
constexpr double inputAmplitude = 0.5;

// 7-term Blackman-Harris window: side lobes below -180 dB, main lobe 7 bins
// wide each side, so the measurement floor lies far below any converter's.
std::vector<double> blackmanHarris(std::size_t n)
{
    static constexpr double a[7] = {0.27105140069342, -0.43329793923448, 0.21812299954311, -0.06592544638803,
                                    0.01081174209837, -0.00077658482522, 0.00001388721735};
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2.0 * pi * double(i) / double(n);
        double sum = 0.0;
        for (int k = 0; k < 7; ++k)
            sum += a[k] * std::cos(k * x);
        w[i] = sum;
    }
    return w;
}

// In-place iterative radix-2 forward transform, unnormalised; n must be a power of two, which
// strongestComponentDb ensures.
void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    // Bit-reversal permutation: j is kept as the bit-reversed counterpart of i by adding one from
    // the top bit down, and swapping only when i < j swaps each pair once.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Butterflies of doubling length, each twiddle advanced by a factor of e^(-2 pi i / len).
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The 1e-12 floor turns silence into -240 dB instead of minus infinity.
double toDb(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-12)); }

} // namespace

// A single DFT bin at an arbitrary frequency, not tied to the FFT grid; the window is rebuilt on
// every call.
double toneLevelDb(const float* signal, std::size_t count, double rate, double frequency)
{
    const std::vector<double> w = blackmanHarris(count);
    std::complex<double> sum = 0.0;
    double weight = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += w[i] * double(signal[i]) * std::polar(1.0, -2.0 * pi * frequency * double(i) / rate);
        weight += w[i];
    }
    // A real sine's amplitude is split between positive and negative frequencies, hence the factor
    // 2. For example, an amplitude-0.5 tone on frequency gives |sum| near 0.25 x weight, so this
    // returns about -6.02 dB.
    return toDb(2.0 * std::abs(sum) / weight);
}

double strongestComponentDb(const float* signal, std::size_t count, double rate, double excludeFrequency)
{
    // Zero-padded to twice the next power of two, so a component between
    // bins loses at most about 0.2 dB.
    std::size_t n = 1;
    while (n < count)
        n <<= 1;
    // For example, count 8192 is already a power of two, so n becomes 16384 and bins lie rate /
    // 16384 apart.
    n *= 2;
    const std::vector<double> w = blackmanHarris(count);
    std::vector<std::complex<double>> a(n, 0.0);
    double weight = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        a[i] = w[i] * double(signal[i]);
        weight += w[i];
    }
    fft(a);
    const double binHz = rate / double(n);
    // Measured in bins of the unpadded length; at 48000 Hz with 8192 samples that excludes 46.875
    // Hz either side of the tone.
    const double lobeHz = 8.0 * rate / double(count); // the window's main lobe is 7 bins wide each side
    double strongest = 0.0;
    for (std::size_t k = 0; k <= n / 2; ++k) {
        if (excludeFrequency >= 0.0 && std::fabs(double(k) * binHz - excludeFrequency) < lobeHz)
            continue;
        // The DC bin has no mirror image, so it is not doubled. The loop runs to n / 2 inclusive
        // so the Nyquist bin is checked too.
        strongest = std::max(strongest, (k == 0 ? 1.0 : 2.0) * std::abs(a[k]) / weight);
    }
    return toDb(strongest);
}

ConversionQuality measureConversionQuality(uint32_t inRate, uint32_t outRate, const ConvertSignal& convert)
{
    const double lowerNyquist = 0.5 * double(std::min(inRate, outRate));
    // Enough input for warmUp + segment outputs, plus 8192 spare samples for the converter's
    // delay. For example, 44100 to 48000 Hz gives 12288 x 44100 / 48000 = 11289.6, truncated to
    // 11289, plus 8192 = 19481.
    const std::size_t inputLength = std::size_t(double(segment + warmUp) * inRate / outRate) + 8192;

    ConversionQuality quality;
    double maxGain = -1e9;
    double minGain = 1e9;
    double strongest = -1e9;
    // Converts one tone; returns its gain in dB when it lies below the output
    // Nyquist frequency, and records the strongest other component.
    auto run = [&](double frequency) {
        std::vector<float> input(inputLength);
        for (std::size_t i = 0; i < inputLength; ++i)
            input[i] = float(inputAmplitude * std::sin(2.0 * pi * frequency * double(i) / inRate));
        const std::vector<float> output = convert(input);
        // The converter must return at least 12288 samples per tone.
        if (output.size() < warmUp + segment)
            throw std::runtime_error("Converter made too few samples to measure.");
        const float* seg = output.data() + warmUp;
        const double reference = toDb(inputAmplitude);
        // A tone at or above the output Nyquist cannot appear in the output. It only feeds the
        // strongest-component search, and its gain comes back as -1e9.
        const bool inBand = frequency < 0.5 * outRate;
        strongest = std::max(strongest, strongestComponentDb(seg, segment, outRate, inBand ? frequency : -1.0) - reference);
        return inBand ? toneLevelDb(seg, segment, outRate, frequency) - reference : -1e9;
    };

    constexpr int passTones = 12;
    for (int i = 0; i < passTones; ++i) {
        // Evenly spaced from 0.01 (i = 0) to 0.8 (i = 11), in steps of 0.79 / 11.
        const double fraction = 0.01 + (0.8 - 0.01) * i / (passTones - 1);
        const double gain = run(fraction * lowerNyquist * 1.0001); // off the exact grid of either rate
        maxGain = std::max(maxGain, gain);
        minGain = std::min(minGain, gain);
    }
    // The edge tone also feeds the strongest-component search, but not the ripple.
    quality.edgeGainDb = run(0.9 * lowerNyquist);
    // Only downsampling has a stop band to probe. For example, 96000 to 48000 Hz probes eight
    // tones from 26400 to 45600 Hz, about 2743 Hz apart.
    if (inRate > outRate) {
        constexpr int stopTones = 8;
        const double low = 1.1 * 0.5 * outRate;
        const double high = 0.95 * 0.5 * inRate;
        for (int i = 0; i < stopTones; ++i)
            run(low + (high - low) * i / (stopTones - 1));
    }
    quality.passbandRippleDb = maxGain - minGain;
    quality.stopbandDb = strongest;
    return quality;
}

} // namespace Ferro
