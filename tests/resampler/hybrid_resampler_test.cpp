/*
 * Tests the push-driven HybridResampler against referenceConversion, a direct double-precision
 * model of the same algorithm. The rate pairs run from 1/6 to 8 times, and both kernel choices are
 * used. Other tests pin the structure and first outputs for fixed ratios, the refusal of unusable
 * rates and filters, agreement of the two kernels, bit-identical output when the free-running
 * counters wrap, the reported delay against a measured tone phase, and no heap allocation while
 * pushing. Each converter is built by init with a prototype from designKaiserLowpass, then fed one
 * sample per pushSample, whose returned count is drained with takeOutput.
 */
#include "resampler_test_support.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Ferro::HybridResampler;
using Ferro::KernelChoice;
using kestrane::test::noise;
using kestrane::test::processorSpec;
using kestrane::test::pushAll;

// The converter written out directly: the input zero-stuffed to 8 x its rate
// and convolved with 8 x the prototype, then output k read by cubic Lagrange
// interpolation at 8-fold-rate position k * upRate / outRate - 3, in double.
std::vector<double> referenceConversion(const std::vector<float>& h, uint32_t inRate, uint32_t outRate,
                                        const std::vector<float>& input)
{
    // The 8-fold rate; with outRate it fixes where each output falls, e.g. 48000 -> 32000 gives up
    // = 384000, so an output is due every 12 up-rate steps.
    const uint64_t up = 8ull * inRate;
    // Sample m of the zero-stuffed, filtered signal. Only taps j with m - j a multiple of 8 meet a
    // nonzero input, so j starts at m % 8 and steps by 8, and the factor 8 restores the gain lost
    // to the stuffed zeros. A negative m gives 0, the silent history.
    auto u = [&](int64_t m) {
        double sum = 0.0;
        for (int64_t j = m < 0 ? 0 : m % 8; j < int64_t(h.size()) && j <= m; j += 8)
            sum += 8.0 * double(h[j]) * double(input[(m - j) / 8]);
        return sum;
    };
    std::vector<double> out;
    const int64_t steps = int64_t(input.size()) * 8;
    int64_t previous = 0;
    for (uint64_t k = 0;; ++k) {
        // The first 8-fold-rate step (1-based) at which output k is due; at
        // most one output per step, so at 8 x the input rate each comes one
        // step late, with t = 0 (the same sample).
        const uint64_t num = k * up;
        // Ceiling of k * up / outRate, forced past the previous step. For equal rates, k = 0 gives
        // 0, forced up to 1, and k = 1 gives 8, so the first input's 8 steps yield two outputs.
        const int64_t step = std::max(int64_t((num + outRate - 1) / outRate), previous + 1);
        previous = step;
        // Stops at the first output due after the last input's 8 steps, so the result holds
        // exactly the outputs due within the input.
        if (step > steps)
            break;
        // The read point is step - 4 + t, which works out to num / outRate - 3. For equal rates
        // and k = 1: step 8, num / outRate = 8, so t = 1.
        const double t = 1.0 - (double(step) * outRate - double(num)) / outRate;
        const double y0 = u(step - 5), y1 = u(step - 4), y2 = u(step - 3), y3 = u(step - 2);
        // Cubic Lagrange coefficients through y0..y3 at -1, 0, 1, 2, so the polynomial gives y1 at
        // t = 0 and y2 at t = 1.
        const double c1 = y2 - y0 / 3 - y1 / 2 - y3 / 6;
        const double c2 = (y0 + y2) / 2 - y1;
        const double c3 = (y3 - y0) / 6 + (y1 - y2) / 2;
        out.push_back(((c3 * t + c2) * t + c1) * t + y1);
    }
    return out;
}

struct RatePair {
    uint32_t inRate;
    uint32_t outRate;
};

class HybridResamplerRates : public ::testing::TestWithParam<RatePair> {};

TEST_P(HybridResamplerRates, MatchesTheDirectFormWithEitherKernel)
{
    const auto [inRate, outRate] = GetParam();
    // The base is the lower of the two rates, so processorSpec puts the cutoff at half of it; the
    // seed inRate ^ outRate gives each pair its own noise.
    const std::vector<float> h = Ferro::designKaiserLowpass(inRate, processorSpec(float(std::min(inRate, outRate))));
    const std::vector<float> input = noise(700, inRate ^ outRate);
    const std::vector<double> expected = referenceConversion(h, inRate, outRate, input);
    for (KernelChoice choice : {KernelChoice::portable, KernelChoice::fastest}) {
        HybridResampler<float> r;
        ASSERT_TRUE(r.init(inRate, outRate, h.data(), uint32_t(h.size()), choice));
        const std::vector<float> got = pushAll(r, input);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            ASSERT_NEAR(got[k], expected[k], 2e-5) << "output " << k;
    }
}

// Ratios from 1/6 (192000 -> 32000) up to exactly 8 (32000 -> 256000), plus equal rates, whole
// ratios 2 and 4, and the odd rates 44101 and 47999, whose reduced step fractions have large
// denominators (4000 and 47999).
INSTANTIATE_TEST_SUITE_P(HostAndEngine, HybridResamplerRates,
                         ::testing::Values(RatePair{48000, 32000}, RatePair{32000, 48000}, RatePair{44100, 32000},
                                           RatePair{32000, 44100}, RatePair{192000, 32000}, RatePair{32000, 192000},
                                           RatePair{32000, 32000}, RatePair{16000, 32000}, RatePair{8000, 32000},
                                           RatePair{32000, 256000}, RatePair{44101, 32000}, RatePair{32000, 47999}));

TEST(HybridResampler, StructureFor48kTo32k)
{
    const std::vector<float> h = Ferro::designKaiserLowpass(48000, processorSpec());
    HybridResampler<float> r;
    ASSERT_TRUE(r.init(48000, 32000, h.data(), uint32_t(h.size())));
    EXPECT_EQ(r.tapCount(), 267u);
    // 8 * 48000 / 32000 reduces to 12 / 1 up-rate steps per output; with 8 steps per input, a push
    // yields at most one output, hence outputCapacity 1.
    EXPECT_EQ(r.stepNum(), 12u);
    EXPECT_EQ(r.stepDen(), 1u);
    EXPECT_EQ(r.phaseLength(), 34u);
    EXPECT_EQ(r.phaseStride(), 40u);
    EXPECT_EQ(r.outputCapacity(), 1u);
    // Equals the prototype's centre (267 - 1) / 2 = 133 plus the 3 steps the interpolation reads
    // behind, as in referenceConversion.
    EXPECT_EQ(r.delayAtUpRate(), 136u);
    // 2 outputs per 3 inputs (and the first, at t = 0), 0 or 1 per push.
    uint32_t total = 0;
    for (int i = 0; i < 3000; ++i) {
        const uint32_t n = r.pushSample(0.25f);
        ASSERT_LE(n, 1u);
        float y;
        r.takeOutput(&y, n);
        total += n;
    }
    // 3000 inputs at a 2/3 ratio give 2000 outputs, plus the one at t = 0 on the first push.
    EXPECT_EQ(total, 2001u);
}

TEST(HybridResampler, FirstOutputComesFromZeroHistory)
{
    const std::vector<float> h = Ferro::designKaiserLowpass(32000, processorSpec());
    HybridResampler<float> r;
    // 8 * 32000 / 48000 reduces to 16 / 3, so the 8 up-rate steps of one input can hold two
    // outputs, hence outputCapacity 2.
    ASSERT_TRUE(r.init(32000, 48000, h.data(), uint32_t(h.size())));
    EXPECT_EQ(r.stepNum(), 16u);
    EXPECT_EQ(r.stepDen(), 3u);
    EXPECT_EQ(r.phaseLength(), 24u);
    EXPECT_EQ(r.phaseStride(), 24u);
    EXPECT_EQ(r.outputCapacity(), 2u);
    const uint32_t n = r.pushSample(1.0f);
    ASSERT_GE(n, 1u);
    float y[8];
    // Only the n outputs that exist are handed back, though room for 8 was offered.
    ASSERT_EQ(r.takeOutput(y, 8), n);
    // The first output sits at t = 0 on y1 = u(-3), which is silent history, so it is exactly zero
    // whatever the input.
    EXPECT_EQ(y[0], 0.0f);
}

TEST(HybridResampler, WholeRatiosKeepEveryOutputOfTheFirstPush)
{
    // Equal rates: the first push makes two outputs (the zero one and the
    // first filtered one), later pushes one each.
    const std::vector<float> h = Ferro::designKaiserLowpass(32000, processorSpec());
    HybridResampler<float> r;
    ASSERT_TRUE(r.init(32000, 32000, h.data(), uint32_t(h.size())));
    ASSERT_EQ(r.pushSample(1.0f), 2u);
    float y[2];
    ASSERT_EQ(r.takeOutput(y, 2), 2u);
    EXPECT_EQ(y[0], 0.0f);
    // The second output is due at step 8 with t = 1, landing on u(5) = 8 * h[5] * 1.
    EXPECT_FLOAT_EQ(y[1], 8.0f * h[5]);
    EXPECT_EQ(r.pushSample(0.0f), 1u);
}

TEST(HybridResampler, RefusesOutputRatesAboveEightTimesTheInput)
{
    const std::vector<float> h = Ferro::designKaiserLowpass(32000, processorSpec());
    HybridResampler<float> r;
    // 256000 is exactly 8 x 32000, the highest ratio accepted.
    EXPECT_TRUE(r.init(32000, 256000, h.data(), uint32_t(h.size())));
    for (uint32_t outRate : {256001u, 352800u, 384000u}) {
        EXPECT_FALSE(HybridResampler<float>::supportsRates(32000, outRate));
        EXPECT_FALSE(r.init(32000, outRate, h.data(), uint32_t(h.size()))) << outRate;
        // A failed init leaves the converter unready even though the earlier init succeeded, and
        // pushing then yields nothing.
        EXPECT_FALSE(r.isReady());
        EXPECT_EQ(r.pushSample(1.0f), 0u);
    }
    EXPECT_FALSE(r.init(0, 32000, h.data(), uint32_t(h.size())));
    EXPECT_FALSE(r.init(32000, 0, h.data(), uint32_t(h.size())));
    // 2^29, whose 8-fold rate no longer fits in 32 bits.
    EXPECT_FALSE(r.init(536870912u, 32000, h.data(), uint32_t(h.size())));
    EXPECT_FALSE(r.init(48000, 32000, nullptr, 5));
    EXPECT_FALSE(r.init(48000, 32000, h.data(), 0));
    HybridResampler<float> empty;
    EXPECT_EQ(empty.pushSample(1.0f), 0u);
}

TEST(HybridResampler, KernelsAgreeWithinRounding)
{
    if (!Ferro::cpuHasAvx2Fma())
        GTEST_SKIP() << "no AVX2/FMA on this processor";
    for (uint32_t length : {2u, 4u, 6u, 8u, 10u, 14u, 24u, 34u, 134u}) {
        const std::vector<float> c = noise(length * 8 + 8, length);
        const std::vector<float> x = noise(length, length + 1);
        // Coefficients interleaved by phase, tap k of phase p at k * 8 + p; the 8 extra noise
        // values are not copied.
        Ferro::AlignedFloats coefficients(length * 8);
        std::copy(c.begin(), c.begin() + length * 8, coefficients.data());
        float a[8], b[8];
        Ferro::polyphaseKernelPortable(coefficients.data(), x.data(), length, a);
        Ferro::polyphaseKernelAvx2(coefficients.data(), x.data(), length, b);
        for (int p = 0; p < 8; ++p) {
            double exact = 0.0;
            for (uint32_t k = 0; k < length; ++k)
                exact += double(coefficients[k * 8 + p]) * x[k];
            // The allowed error grows with the length, since float rounding accumulates over the
            // sum.
            EXPECT_NEAR(a[p], exact, 1e-6 * length) << length << " phase " << p;
            EXPECT_NEAR(b[p], exact, 1e-6 * length) << length << " phase " << p;
        }
    }
}

TEST(HybridResampler, CountersWrapWithoutChangingTheOutput)
{
    // The free-running counters pass 2^31 (where a signed counter would
    // overflow) and 2^32 within the run; only masked values and differences
    // matter, so the output is bit-identical.
    const std::vector<float> h = Ferro::designKaiserLowpass(192000, processorSpec());
    const std::vector<float> input = noise(4000, 7);
    // Start just 0x4000 below 2^31 and below 2^32; both offsets are multiples of 0x4000.
    for (uint32_t start : {0x80000000u - 0x4000u, 0u - 0x4000u}) {
        HybridResampler<float> plain, wrapped;
        ASSERT_TRUE(plain.init(192000, 32000, h.data(), uint32_t(h.size())));
        ASSERT_TRUE(wrapped.init(192000, 32000, h.data(), uint32_t(h.size())));
        Ferro::HybridResamplerTestAccess::advanceCounters(wrapped, start);
        EXPECT_EQ(pushAll(plain, input), pushAll(wrapped, input));
        // An unsigned difference stays right across the wrap, so a value above 0x4000 means
        // readPos went past 2^31 or 2^32.
        EXPECT_GT(Ferro::HybridResamplerTestAccess::readPos(wrapped) - start, 0x4000u); // it did cross
    }
}

TEST(HybridResampler, ReportedDelayIsTheTrueDelay)
{
    // A low tone comes out delayed by delayAtUpRate() samples at the 8-fold
    // rate: this is what the processor reports to the host.
    for (const auto& [inRate, outRate] : {std::pair{48000u, 32000u}, {32000u, 48000u}, {44100u, 32000u},
                                          {32000u, 44100u}, {192000u, 32000u}, {32000u, 32000u}}) {
        const std::vector<float> h = Ferro::designKaiserLowpass(inRate, processorSpec(float(std::min(inRate, outRate))));
        HybridResampler<float> r;
        ASSERT_TRUE(r.init(inRate, outRate, h.data(), uint32_t(h.size())));
        const double f = 300.0;
        // Half a second of a 300 Hz sine.
        std::vector<float> input(inRate / 2);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = float(std::sin(2 * M_PI * f * double(i) / inRate));
        const std::vector<float> out = pushAll(r, input);
        // Least-squares phase of the settled part.
        double s = 0.0, c = 0.0;
        // Skips the first 50 ms, then sums over 0.3 s, which is 90 whole periods, so the sin and
        // cos sums do not leak into each other.
        const std::size_t from = outRate / 20, to = from + 3 * outRate / 10; // whole periods of 300 Hz
        for (std::size_t k = from; k < to; ++k) {
            s += out[k] * std::sin(2 * M_PI * f * double(k) / outRate);
            c += out[k] * std::cos(2 * M_PI * f * double(k) / outRate);
        }
        // If out[k] is about sin(w (k / outRate - D)), then s is about cos(wD) and c about
        // -sin(wD), both times half the count, so atan2(c, s) = -wD.
        const double delaySeconds = -std::atan2(c, s) / (2 * M_PI * f);
        const double expected = double(r.delayAtUpRate()) / r.upRate();
        // Compared in output samples within 0.01; for 48000 -> 32000, 136 / 384000 s is 11.33
        // samples at 32000.
        EXPECT_NEAR(delaySeconds * outRate, expected * outRate, 0.01) << inRate << " -> " << outRate;
    }
}

TEST(HybridResampler, PushingAllocatesNothing)
{
    const std::vector<float> h = Ferro::designKaiserLowpass(44100, processorSpec());
    HybridResampler<float> r;
    ASSERT_TRUE(r.init(44100, 32000, h.data(), uint32_t(h.size())));
    const std::vector<float> input = noise(10000, 3);
    float y[8];
    // The counter starts after init, so only the pushes and takes are counted.
    kestrane::test::AllocationCounter counter;
    for (float x : input)
        r.takeOutput(y, r.pushSample(x));
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
