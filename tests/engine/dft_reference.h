// Double-precision DFTs by the definition, for checking the FFTs.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace kestrane::test {

// sum_j z_j e^{sign 2 pi i jk/n} for every k.
inline std::vector<std::complex<double>> referenceDft(const std::vector<std::complex<double>>& z, int sign)
{
    const std::size_t n = z.size();
    std::vector<std::complex<double>> turn(n);
    for (std::size_t m = 0; m < n; ++m) {
        const double angle = sign * 2.0 * M_PI * double(m) / double(n);
        turn[m] = {std::cos(angle), std::sin(angle)};
    }
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t j = 0; j < n; ++j)
            sum += z[j] * turn[(j * k) % n];
        out[k] = sum;
    }
    return out;
}

// X_k = sum_j x_j e^{-2 pi i jk/n} for k = 0 .. n/2.
inline std::vector<std::complex<double>> referenceRealDft(const std::vector<float>& x)
{
    std::vector<std::complex<double>> z(x.begin(), x.end());
    std::vector<std::complex<double>> full = referenceDft(z, -1);
    full.resize(x.size() / 2 + 1);
    return full;
}

inline std::vector<float> randomSignal(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(rng);
    return x;
}

// Single-precision FFT error bound relative to the reference's norm.
inline double fftTolerance(std::size_t n) { return 2e-7 * (std::log2(double(n)) + 1.0) * 4.0; }

} // namespace kestrane::test
