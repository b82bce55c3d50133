/*
 * Tests the split-radix FFT: the layout of its tables for 512 and 1024, complex and real
 * transforms against a double-precision reference DFT at each power of two from 256 to 8192, exact
 * results for simple signals and round-trip scaling. It also covers conversion to and from the
 * realFft layout, transforms that allocate nothing, and rejection of unusable lengths at set-up.
 * The fixture sets up one shared context per suite for 256 to 8192, and its tests only read its
 * tables. The final test builds its own context restricted to 512.
 */
#include "core/real_fft.h"
#include "core/split_radix_fft.h"

#include "dft_reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace kestrane;
using kestrane::test::fftTolerance;
using kestrane::test::randomSignal;
using kestrane::test::referenceDft;

namespace {

// Serves as both the context's maximum length and the upper bound of every length loop.
constexpr u32 largest = 8192;

class SplitRadixTest : public ::testing::Test {
protected:
    // The shared context is built once for the whole suite and released after its last test.
    static void SetUpTestSuite() { initSplitRadixFft(&fft, 256, largest); }
    static void TearDownTestSuite() { releaseSplitRadixFft(&fft); }
    // Dereferences without a null check, so it is only called with powers of two from 256 to
    // largest.
    static const SplitRadixTables& tablesOf(u32 n) { return *splitRadixTablesFor(&fft, n); }
    static SplitRadixFft fft;
};
SplitRadixFft SplitRadixTest::fft;

// Returns the L2 norm of the difference divided by the L2 norm of the reference; for example, want
// {3, 4} and got {3, 5} give sqrt(1 / 25) = 0.2. got must hold at least want.size() values.
double relativeError(const std::vector<float>& got, const std::vector<double>& want)
{
    double error = 0, norm = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        error += (got[i] - want[i]) * (got[i] - want[i]);
        norm += want[i] * want[i];
    }
    return std::sqrt(error / norm);
}

// Returns the set-up exception message, or an empty string if set-up succeeded.
std::string errorOf(SplitRadixFft& fft, u32 minLength, u32 maxLength)
{
    try {
        initSplitRadixFft(&fft, minLength, maxLength);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST_F(SplitRadixTest, TablesOf512And1024)
{
    const SplitRadixTables& t512 = tablesOf(512);
    // The expected work areas are compared index by index, including the trailing zeros.
    const i32 work512[] = {128, 128, 0, 16, 0, 64, 32, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(t512.workArea[i], work512[i]) << i;
    const SplitRadixTables& t1024 = tablesOf(1024);
    const i32 work1024[] = {256, 256, 0, 16, 0, 64, 32, 96, 0, 256, 128, 384, 64, 320, 192, 448, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(t1024.workArea[i], work1024[i]) << i;

    // Sub-tables of 512 at 0, 64, 96, 112, 120 and 124 each start 1, cos(pi/4).
    const float* w = t512.table;
    const float c4 = float(std::cos(M_PI / 4));
    for (int offset : {0, 64, 96, 112, 120, 124}) {
        EXPECT_EQ(w[offset], 1.0f) << offset;
        EXPECT_FLOAT_EQ(w[offset + 1], c4) << offset;
    }
    EXPECT_FLOAT_EQ(w[122], float(std::cos(M_PI / 8)));
    EXPECT_FLOAT_EQ(w[123], float(std::sin(M_PI / 8)));
    EXPECT_EQ(w[126], 0.0f);
    EXPECT_EQ(w[127], 0.0f);
    // The sub-table for blocks of 64 floats: entries of theta = pi/16, pi/8.
    EXPECT_FLOAT_EQ(w[96 + 4], float(std::cos(M_PI / 16)));
    EXPECT_FLOAT_EQ(w[96 + 7], float(-std::sin(3 * M_PI / 16)));
    EXPECT_FLOAT_EQ(w[96 + 9], float(std::sin(M_PI / 8)));
    // Cosine part.
    EXPECT_FLOAT_EQ(w[128], c4);
    EXPECT_FLOAT_EQ(w[128 + 64], 0.5f * c4);
    // Entry 128 + k holds 0.5 cos(2πk/512) and entry 256 − k holds 0.5 sin(2πk/512); k = 10 checks
    // one of each.
    EXPECT_FLOAT_EQ(w[128 + 10], float(0.5 * std::cos(2 * M_PI * 10 / 512)));
    EXPECT_FLOAT_EQ(w[128 + 128 - 10], float(0.5 * std::sin(2 * M_PI * 10 / 512)));
}

TEST_F(SplitRadixTest, ComplexTransformsMatchTheDftAtEveryLength)
{
    for (u32 n = 256; n <= largest; n *= 2) {
        const std::vector<float> x = randomSignal(n, n + 1);
        // The complex transform reads the n floats as n/2 interleaved real and imaginary pairs, so
        // the reference works on n/2 complex points.
        std::vector<std::complex<double>> z(n / 2);
        for (u32 p = 0; p < n / 2; ++p)
            z[p] = {x[2 * p], x[2 * p + 1]};
        // Sign +1 selects the forward transform and −1 the inverse, matching the sign argument of
        // referenceDft.
        for (int sign : {+1, -1}) {
            std::vector<float> a = x;
            if (sign > 0)
                splitRadixForward(tablesOf(n), a.data());
            else
                splitRadixInverse(tablesOf(n), a.data());
            const auto Z = referenceDft(z, sign);
            std::vector<double> want(n);
            for (u32 p = 0; p < n / 2; ++p) {
                want[2 * p] = Z[p].real();
                want[2 * p + 1] = Z[p].imag();
            }
            EXPECT_LE(relativeError(a, want), fftTolerance(n)) << n << " sign " << sign;
        }
    }
}

TEST_F(SplitRadixTest, RealTransformsMatchTheirDefinitionsAtEveryLength)
{
    for (u32 n = 256; n <= largest; n *= 2) {
        const std::vector<float> x = randomSignal(n, 3 * n);
        std::vector<float> a = x;
        splitRadixRealForward(tablesOf(n), a.data());
        const auto X = test::referenceRealDft(x);
        std::vector<double> want(n);
        // The real forward layout packs the real DC term in a[0], the real Nyquist term in a[1],
        // and then for each bin k from 1 to n/2 − 1 the real part and the negated imaginary part.
        want[0] = X[0].real();
        want[1] = X[n / 2].real();
        for (u32 k = 1; k < n / 2; ++k) {
            want[2 * k] = X[k].real();
            want[2 * k + 1] = -X[k].imag(); // the sine sign
        }
        EXPECT_LE(relativeError(a, want), fftTolerance(n)) << n;

        // The inverse of a random spectrum in the same layout.
        const std::vector<float> spectrum = randomSignal(n, 5 * n);
        a = spectrum;
        splitRadixRealInverse(tablesOf(n), a.data());
        std::vector<double> y(n);
        for (u32 j = 0; j < n; ++j) {
            // The unnormalised inverse for this layout: half of DC plus or minus Nyquist by the
            // parity of j, plus cosine and sine terms for each bin.
            double v = 0.5 * (spectrum[0] + (j % 2 == 0 ? 1.0 : -1.0) * spectrum[1]);
            for (u32 k = 1; k < n / 2; ++k) {
                // Reducing j·k modulo n keeps the angle within one turn, so cos and sin stay
                // accurate at large n.
                const double angle = 2.0 * M_PI * double((u64(j) * k) % n) / n;
                v += spectrum[2 * k] * std::cos(angle) + spectrum[2 * k + 1] * std::sin(angle);
            }
            y[j] = v;
        }
        EXPECT_LE(relativeError(a, y), fftTolerance(n)) << n;
    }
}

TEST_F(SplitRadixTest, SpecialSignalsAndRoundTrips)
{
    const u32 n = 1024;
    std::vector<float> a(n);
    for (u32 j = 0; j < n; ++j)
        a[j] = float(std::cos(2 * M_PI * j / n));
    splitRadixRealForward(tablesOf(n), a.data());
    // A cosine of one cycle puts n/2 = 512 into a[2], the real part of bin 1, and leaves every
    // other value near zero.
    EXPECT_NEAR(a[2], n / 2.0f, 1e-3f);
    a[2] = 0;
    for (float v : a)
        EXPECT_NEAR(v, 0.0f, 1e-3f);

    for (u32 j = 0; j < n; ++j)
        a[j] = float(std::sin(2 * M_PI * j / n));
    splitRadixRealForward(tablesOf(n), a.data());
    // The DFT of a one-cycle sine has imaginary part −n/2 at bin 1, and the layout stores its
    // negation, so a[3] holds +512.
    EXPECT_NEAR(a[3], n / 2.0f, 1e-3f);

    for (u32 j = 0; j < n; ++j)
        a[j] = j % 2 == 0 ? 1.0f : -1.0f;
    splitRadixRealForward(tablesOf(n), a.data());
    EXPECT_FLOAT_EQ(a[1], float(n));
    EXPECT_EQ(a[0], 0.0f);

    const std::vector<float> x = randomSignal(n, 9);
    a = x;
    splitRadixRealForward(tablesOf(n), a.data());
    splitRadixRealInverse(tablesOf(n), a.data());
    for (u32 j = 0; j < n; ++j)
        EXPECT_NEAR(a[j], x[j] * (n / 2), 2e-3f) << j;
    a = x;
    splitRadixForward(tablesOf(n), a.data());
    splitRadixInverse(tablesOf(n), a.data());
    for (u32 j = 0; j < n; ++j)
        EXPECT_NEAR(a[j], x[j] * (n / 2), 2e-3f) << j;
}

TEST_F(SplitRadixTest, LayoutConversionMatchesTheRealFftLayer)
{
    FftContext context;
    initFftContext(&context, 256, largest);
    for (u32 n = 256; n <= largest; n *= 2) {
        const std::vector<float> x = randomSignal(n, 13 * n);
        // The buffer has two extra slots prefilled with 9, so the layout conversion must write all
        // n/2 + 1 bins, including zero imaginary parts at DC and Nyquist.
        std::vector<float> a(n + 2, 9.0f);
        std::copy(x.begin(), x.end(), a.begin());
        splitRadixRealForward(tablesOf(n), a.data());
        splitRadixToRealFftLayout(a.data(), n);
        float* d = context.scratch.scratch;
        std::copy(x.begin(), x.end(), d);
        // realFft transforms the scratch buffer in place, so d holds the reference spectrum
        // afterward.
        ASSERT_TRUE(realFft(context.setups, &context.scratch, n, 0));
        EXPECT_EQ(a[1], 0.0f);
        EXPECT_EQ(a[n + 1], 0.0f);
        EXPECT_LE(relativeError(a, std::vector<double>(d, d + n + 2)), fftTolerance(n)) << n;

        // Back: realFft's inverse is twice the split-radix inverse.
        realFftLayoutToSplitRadix(a.data(), n);
        splitRadixRealInverse(tablesOf(n), a.data());
        ASSERT_TRUE(realFft(context.setups, &context.scratch, n, 1));
        std::vector<double> half(d, d + n);
        for (double& v : half)
            v *= 0.5;
        // Dropping the two extra slots leaves the n time-domain values to compare.
        a.resize(n);
        EXPECT_LE(relativeError(a, half), fftTolerance(n)) << n;
    }
}

TEST_F(SplitRadixTest, TransformsAllocateNothing)
{
    std::vector<float> a = randomSignal(512, 1);
    // Counts allocations made while the counter is alive; the transforms use only prebuilt tables
    // and the shared scratch buffer, here as a 4096-point input.
    test::AllocationCounter counter;
    splitRadixRealForward(tablesOf(512), a.data());
    splitRadixRealInverse(tablesOf(512), a.data());
    splitRadixForward(tablesOf(4096), fft.scratch);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(SplitRadixSetUp, UnusableLengthsThrowAndLeaveTheContextWorking)
{
    struct Case {
        u32 minLength, maxLength;
        const char* message;
    };
    // The messages must match exactly, not merely contain the expected text.
    const Case cases[] = {
        {384, 512, "DFT length must be power of two."},
        {0, 512, "DFT length must be power of two."},
        {512, 0, "DFT length must be power of two."},
        {128, 512, "DFT length must be at least 256."},
        {64, 64, "DFT length must be at least 256."},
        {512, maxSplitRadixLength * 2, "DFT length exceeds the largest supported length."},
        {1024, 512, "Minimum DFT length exceeds the maximum."},
    };
    // A context limited to 512 gives a known table set to compare against after each failed
    // set-up.
    SplitRadixFft fft;
    initSplitRadixFft(&fft, 512, 512);
    EXPECT_EQ(fft.scratchLength, 512u);
    const SplitRadixTableSet* before = fft.tables;
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(fft, c.minLength, c.maxLength), c.message) << c.minLength << " " << c.maxLength;
        // A failed set-up leaves the existing tables in place, so the context keeps working.
        EXPECT_EQ(fft.tables, before);
    }
    ASSERT_NE(splitRadixTablesFor(&fft, 512), nullptr);
    EXPECT_EQ(splitRadixTablesFor(&fft, 256), nullptr);
    EXPECT_EQ(splitRadixTablesFor(&fft, 1024), nullptr);
    EXPECT_NO_THROW(requireSplitRadixLength(fft, 512));
    // Any length other than the one set up throws, including zero and negative lengths.
    for (i64 n : {i64(0), i64(256), i64(1024), i64(-512)})
        EXPECT_THROW(requireSplitRadixLength(fft, n), std::runtime_error) << n;

    // An entry without tables is left alone by the composites.
    std::vector<float> a(256, 1.0f);
    splitRadixRealForward(fft.tables->tables[8], a.data());
    EXPECT_EQ(a, std::vector<float>(256, 1.0f));

    releaseSplitRadixFft(&fft);
    // Releasing twice is accepted, and the context ends with both pointers null.
    releaseSplitRadixFft(&fft);
    EXPECT_EQ(fft.tables, nullptr);
    EXPECT_EQ(fft.scratch, nullptr);
}
