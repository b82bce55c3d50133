/*
 * Checks designKaiserLowpass, the lowpass prototype sampled at 8 times the input rate. For the
 * processor's rates it checks tap count, exact symmetry, centre tap and frequency response.
 * Further tests check kaiserBeta over its attenuation ranges, the window on the outermost tap, the
 * refusal of unusable rates and specs, and besselI0 against the standard library. response
 * evaluates the filter's DTFT at 8 x rate, so each design can be held to the cutoff, transition
 * and attenuation that processorSpec builds from a base frequency.
 */
#include "resampler_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

namespace {

using Ferro::designKaiserLowpass;
using Ferro::KaiserSpec;
using kestrane::test::processorSpec;

// |H(f)| of a prototype designed for input rate `rate` (so sampled at 8 x rate).
double response(const std::vector<float>& h, double rate, double f)
{
    // Direct DTFT sum; frequencies up to 4 x rate cover the whole band below the 8-fold Nyquist.
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += double(h[n]) * std::polar(1.0, -2.0 * M_PI * f * double(n) / (8.0 * rate));
    return std::abs(sum);
}

struct DesignCase {
    uint32_t rate;
    float base;
    uint32_t taps;
};

class KaiserDesignTable : public ::testing::TestWithParam<DesignCase> {};

TEST_P(KaiserDesignTable, TapCountSymmetryAndResponse)
{
    const DesignCase c = GetParam();
    const KaiserSpec spec = processorSpec(c.base);
    const std::vector<float> h = designKaiserLowpass(c.rate, spec);
    ASSERT_EQ(h.size(), c.taps);

    const std::size_t centre = h.size() / 2;
    // The centre tap of a windowed sinc is 2 * cutoff / fs, since the window is 1 there; for 48000
    // that is 2 * 16000 / 384000.
    EXPECT_FLOAT_EQ(h[centre], 2.0f * spec.cutoff / float(8u * c.rate));
    for (std::size_t n = 0; n < centre; ++n)
        ASSERT_EQ(h[n], h[h.size() - 1 - n]) << "tap " << n;

    // Unity gain at DC, half gain at the cutoff, and the requested 40 dB
    // (ripple 0.01) from half a transition width above the cutoff on.
    EXPECT_NEAR(response(h, c.rate, 0.0), 1.0, 0.012);
    EXPECT_NEAR(response(h, c.rate, spec.cutoff), 0.5, 0.012);
    EXPECT_NEAR(response(h, c.rate, spec.cutoff - spec.transition / 2), 1.0, 0.012);
    for (double f = spec.cutoff + spec.transition / 2; f < 4.0 * c.rate; f += 97.0)
        ASSERT_LT(response(h, c.rate, f), 0.012) << f << " Hz";
}

// 48000 needs 389 taps at base 22050 against 267 at base 32000: the transition is 0.1 x base, and
// the length grows as it narrows.
INSTANTIATE_TEST_SUITE_P(ProcessorRates, KaiserDesignTable,
                         ::testing::Values(DesignCase{32000, 32000.0f, 179}, DesignCase{44100, 32000.0f, 245},
                                           DesignCase{48000, 32000.0f, 267}, DesignCase{88200, 32000.0f, 491},
                                           DesignCase{96000, 32000.0f, 535}, DesignCase{176400, 32000.0f, 983},
                                           DesignCase{192000, 32000.0f, 1069}, DesignCase{48000, 22050.0f, 389},
                                           DesignCase{22050, 22050.0f, 179}));

TEST(KaiserDesign, BetaFollowsTheAttenuationRanges)
{
    // 40 dB lies in the middle range; a negative value gives the same beta, so the sign is
    // ignored.
    EXPECT_NEAR(Ferro::kaiserBeta(40.0f), 3.3953f, 1e-4f);
    EXPECT_NEAR(Ferro::kaiserBeta(-40.0f), 3.3953f, 1e-4f);
    // 21 dB and below give beta 0; 50 still falls in the middle range, and 60 in the upper one.
    EXPECT_NEAR(Ferro::kaiserBeta(21.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(Ferro::kaiserBeta(50.0f), 4.5335f, 1e-3f);
    EXPECT_NEAR(Ferro::kaiserBeta(60.0f), 5.65326f, 1e-4f);
    EXPECT_EQ(Ferro::kaiserBeta(20.0f), 0.0f);
}

TEST(KaiserDesign, WindowMatchesBeta)
{
    // The outermost tap is the ideal sinc tap times I0(beta * sqrt(1 - r^2)) / I0(beta).
    const KaiserSpec spec = processorSpec();
    const std::vector<float> h = designKaiserLowpass(48000, spec);
    const double taps = double(h.size());
    const double c = (taps - 1) / 2;
    const double fs = 8.0 * 48000;
    const double x = -c * 2 * M_PI * spec.cutoff / fs;
    const double ideal = 2 * spec.cutoff / fs * std::sin(x) / x;
    // The normalised distance of tap 0 from the centre, -(taps - 1) / taps, so r^2 < 1 and the
    // window stays above zero at the edge.
    const double r = (-c * 2 * M_PI / taps) / M_PI;
    // The beta that kaiserBeta gives for 40 dB.
    const double beta = 3.3953;
    const double window = std::cyl_bessel_i(0.0, beta * std::sqrt(1 - r * r)) / std::cyl_bessel_i(0.0, beta);
    EXPECT_NEAR(h[0], ideal * window, 1e-7);
}

TEST(KaiserDesign, RefusesUnusableRequests)
{
    const KaiserSpec good = processorSpec();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(designKaiserLowpass(0, good), std::invalid_argument);
    // 2^29, whose 8-fold rate no longer fits in 32 bits.
    EXPECT_THROW(designKaiserLowpass(536870912u, good), std::invalid_argument);
    // Each spec is {cutoff, attenuation, transition}. The bad ones are too little, no or NaN
    // attenuation, a zero, negative or infinite transition, a zero or NaN cutoff, and a 1e-6 Hz
    // transition.
    for (const KaiserSpec& bad : {KaiserSpec{16000, 8, 3200}, KaiserSpec{16000, 0, 3200}, KaiserSpec{16000, nan, 3200},
                                  KaiserSpec{16000, 40, 0}, KaiserSpec{16000, 40, -3200}, KaiserSpec{16000, 40, inf},
                                  KaiserSpec{0, 40, 3200}, KaiserSpec{nan, 40, 3200}, KaiserSpec{16000, 40, 1e-6f}})
        EXPECT_THROW(designKaiserLowpass(48000, bad), std::invalid_argument)
            << bad.cutoff << " " << bad.attenuation << " " << bad.transition;
}

TEST(BesselI0, MatchesTheStandardLibraryWithin4e7)
{
    // I0 is even, so the reference takes |x|. Near 91, I0 approaches the top of the float range,
    // and at 200 it overflows to infinity.
    for (float x = -91.0f; x <= 91.0f; x += 0.0137f) {
        const double expected = std::cyl_bessel_i(0.0, std::fabs(double(x)));
        const double got = Ferro::besselI0(x);
        ASSERT_LE(std::fabs(got - expected), 4e-7 * expected) << "x = " << x;
    }
    EXPECT_EQ(Ferro::besselI0(0.0f), 1.0f);
    EXPECT_TRUE(std::isinf(Ferro::besselI0(200.0f)));
    EXPECT_TRUE(std::isnan(Ferro::besselI0(std::numeric_limits<float>::quiet_NaN())));
}

} // namespace
