/*
 * These tests check a real FFT built on FFTW. A context holds one plan set per power-of-two length
 * in its range and a zeroed scratch of 2 × max + 2 floats, and realFft transforms that scratch in
 * place. The forward result is bins 0 to n/2, packed as n + 2 floats with exact zeros in the DC
 * and Nyquist imaginary slots. The inverse is the unnormalised sum, so a round trip scales by n.
 * The tests also pin the refusals (lengths outside the context, misaligned buffers, bad set-up
 * ranges with their messages), borrowed plan sets, set-up from several threads, independence from
 * the process's FFTW wisdom, allocation-free transforms, and binMagnitudes matching std::hypot bit
 * for bit.
 */
#include "core/real_fft.h"

#include "core/aligned_memory.h"

#include "dft_reference.h"
#include "test_support.h"

#include <fftw3.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

using namespace kestrane;
using kestrane::test::fftTolerance;
using kestrane::test::randomSignal;
using kestrane::test::referenceRealDft;

namespace {

// This returns the message of the exception initFftContext throws, or an empty string when set-up
// succeeds.
std::string errorOf(FftContext& context, u32 minLength, u32 maxLength)
{
    try {
        initFftContext(&context, minLength, maxLength);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Forward transform of x in the context's scratch; returns the n + 2 floats.
std::vector<float> forward(FftContext& context, const std::vector<float>& x)
{
    const u32 n = u32(x.size());
    // The signal is copied into the context's scratch, which realFft transforms in place, so x
    // must fit in the scratch.
    std::copy(x.begin(), x.end(), context.scratch.scratch);
    EXPECT_TRUE(realFft(context.setups, &context.scratch, n, 0));
    // The n + 2 floats are the real and imaginary parts of bins 0 to n/2, interleaved.
    return std::vector<float>(context.scratch.scratch, context.scratch.scratch + n + 2);
}

class RealFftTest : public ::testing::Test {
protected:
    // One context spanning every length from 2 to 8192 is set up once for the suite and shared by
    // all its tests, each of which overwrites its scratch.
    static void SetUpTestSuite() { initFftContext(&context, 2, 8192); }
    static void TearDownTestSuite() { releaseFftContext(&context); }
    static FftContext context;
};
FftContext RealFftTest::context;

} // namespace

TEST_F(RealFftTest, ForwardIsThePlainDftInPackedLayoutAtEveryLength)
{
    for (u32 n = 2; n <= 8192; n *= 2) {
        const std::vector<float> x = randomSignal(n, n);
        const std::vector<float> d = forward(context, x);
        const auto X = referenceRealDft(x);
        // Bins 0 and n/2 of a real signal are real, and the transform must write exact zeros in
        // their imaginary slots.
        EXPECT_EQ(d[1], 0.0f) << n;
        EXPECT_EQ(d[n + 1], 0.0f) << n;
        double error = 0, norm = 0;
        for (u32 k = 0; k <= n / 2; ++k) {
            error += std::norm(std::complex<double>(d[2 * k], d[2 * k + 1]) - X[k]);
            norm += std::norm(X[k]);
        }
        // The error is the relative RMS over all bins, measured against the double-precision
        // reference.
        EXPECT_LE(std::sqrt(error / norm), fftTolerance(n)) << n;
    }
}

TEST_F(RealFftTest, SignScalingAndSpecialSignals)
{
    const u32 n = 512;
    std::vector<float> x(n);
    // A sine of one cycle: X_1 = -i n/2 (the minus sign of the forward DFT).
    for (u32 j = 0; j < n; ++j)
        x[j] = float(std::sin(2.0 * M_PI * j / n));
    // For n = 512 that gives d[3] = -256, with d[2] near 0.
    std::vector<float> d = forward(context, x);
    EXPECT_NEAR(d[2], 0.0f, 1e-3f);
    EXPECT_NEAR(d[3], -float(n) / 2, 1e-3f);

    std::fill(x.begin(), x.end(), 0.75f);
    d = forward(context, x);
    // A constant 0.75 puts everything in DC: 0.75 × 512 = 384, with every other float near zero.
    EXPECT_FLOAT_EQ(d[0], 0.75f * n);
    for (u32 i = 1; i < n + 2; ++i)
        EXPECT_NEAR(d[i], 0.0f, 1e-4f) << i;

    // The alternating signal is pure Nyquist: d[512] = 512, every bin below it is zero, and its
    // imaginary part is exactly zero.
    for (u32 j = 0; j < n; ++j)
        x[j] = j % 2 == 0 ? 1.0f : -1.0f;
    d = forward(context, x);
    EXPECT_FLOAT_EQ(d[n], float(n));
    for (u32 i = 0; i < n; ++i)
        EXPECT_NEAR(d[i], 0.0f, 1e-4f) << i;
    EXPECT_EQ(d[n + 1], 0.0f);
}

TEST_F(RealFftTest, InverseIsTheUnnormalisedSumAndIgnoresTheUnusedImaginaryParts)
{
    for (u32 n = 2; n <= 4096; n *= 2) {
        // A half spectrum in the forward layout, with garbage where the
        // imaginary parts of DC and Nyquist would be.
        std::vector<float> spectrum = randomSignal(n + 2, 7 * n);
        // The values placed in the DC and Nyquist imaginary slots must not affect the result.
        spectrum[1] = 123.0f;
        spectrum[n + 1] = -55.0f;
        float* d = context.scratch.scratch;
        std::copy(spectrum.begin(), spectrum.end(), d);
        ASSERT_TRUE(realFft(context.setups, &context.scratch, n, 1));

        double error = 0, norm = 0;
        for (u32 j = 0; j < n; ++j) {
            // The reference inverse is X0, plus (-1)^j times the Nyquist value, plus twice the
            // real part of each other bin times e^(+2πijk/n). There is no 1/n factor.
            double y = spectrum[0] + (j % 2 == 0 ? 1.0 : -1.0) * spectrum[n];
            for (u32 k = 1; k < n / 2; ++k) {
                // Reducing j·k modulo n in 64-bit integers keeps the angle below 2π, so the
                // double-precision sine and cosine stay accurate at large n.
                const double angle = 2.0 * M_PI * double((u64(j) * k) % n) / n;
                y += 2.0 * (spectrum[2 * k] * std::cos(angle) - spectrum[2 * k + 1] * std::sin(angle));
            }
            error += (d[j] - y) * (d[j] - y);
            norm += y * y;
        }
        EXPECT_LE(std::sqrt(error / norm), fftTolerance(n)) << n;
        // The inverse writes only the first n floats, so the last two keep their spectrum values.
        EXPECT_EQ(d[n], spectrum[n]) << n;
        EXPECT_EQ(d[n + 1], spectrum[n + 1]) << n;
    }
}

TEST_F(RealFftTest, RoundTripMultipliesByLengthOnCallerBuffers)
{
    const u32 n = 1024;
    // allocZeroedArray gives the buffer the alignment the plans accept, and its n + 2 floats hold
    // the packed spectrum.
    float* buffer = allocZeroedArray<float>(n + 2);
    const std::vector<float> x = randomSignal(n, 3);
    std::copy(x.begin(), x.end(), buffer);
    // Forward then inverse in the caller's buffer brings each sample back multiplied by n = 1024,
    // within 2e-3.
    ASSERT_TRUE(realFftInPlace(context.setups, &context.scratch, buffer, n, 0));
    ASSERT_TRUE(realFftInPlace(context.setups, &context.scratch, buffer, n, 1));
    for (u32 j = 0; j < n; ++j)
        EXPECT_NEAR(buffer[j], x[j] * n, 2e-3f) << j;
    // A buffer off the plans' alignment is refused, not transformed.
    const std::vector<float> before(buffer, buffer + n + 2);
    // buffer + 1 is one float off the allocation's alignment.
    EXPECT_FALSE(realFftInPlace(context.setups, &context.scratch, buffer + 1, 256, 0));
    EXPECT_EQ(std::vector<float>(buffer, buffer + n + 2), before);
    // So is an inverse without a scratch to read the spectrum from.
    EXPECT_FALSE(realFftInPlace(context.setups, nullptr, buffer, n, 1));
    EXPECT_EQ(std::vector<float>(buffer, buffer + n + 2), before);
    // The buffer is freed with freeAligned to match the aligned allocation.
    freeAligned(buffer);
}

// At every length, in both directions: FFTW's in-place inverse plans of most
// lengths allocate a buffer on each call, so the inverse must not run in place.
TEST_F(RealFftTest, TransformsAllocateNothing)
{
    // Both directions and the scaling run inside the counting window, so none of them may allocate
    // at any length.
    for (u32 n = 2; n <= 8192; n *= 2) {
        std::fill(context.scratch.scratch, context.scratch.scratch + n, 0.5f);
        test::AllocationCounter counter;
        realFft(context.setups, &context.scratch, n, 0);
        realFft(context.setups, &context.scratch, n, 1);
        // This halves the round-trip result, which also checks that scaleVector allocates nothing.
        scaleVector(context.scratch.scratch, 0.5f, context.scratch.scratch, n + 2);
        EXPECT_EQ(counter.count(), 0u) << n;
    }
}

TEST(RealFftSetUp, MakesOneSetupPerLengthInRange)
{
    FftContext context;
    initFftContext(&context, 256, 2048);
    ASSERT_NE(context.setups, nullptr);
    EXPECT_TRUE(context.ownsSetups);
    // The limits are stored as log2 values: 256 → 8 and 2048 → 11.
    EXPECT_EQ(context.setups->minLog2, 8u);
    EXPECT_EQ(context.setups->maxLog2, 11u);
    // The setups vector is indexed by log2 length from 0, so it has 12 slots and only slots 8 to
    // 11 are filled.
    ASSERT_EQ(context.setups->setups.size(), 12u);
    for (u32 k = 0; k < 12; ++k)
        EXPECT_EQ(context.setups->setups[k] != nullptr, k >= 8) << k;
    EXPECT_EQ(context.scratch.scratchLength, 2048u);
    // The scratch holds 2 * 2048 + 2 floats, zeroed.
    for (u32 i = 0; i < 4098; ++i)
        ASSERT_EQ(context.scratch.scratch[i], 0.0f);

    // Setting up again with a single length replaces the set, leaving exactly one plan set.
    initFftContext(&context, 1024, 1024);
    u32 made = 0;
    for (FftSetup* setup : context.setups->setups)
        made += setup != nullptr;
    EXPECT_EQ(made, 1u);
}

std::string wisdomText()
{
    // FFTW returns a malloc-allocated string that the caller frees; a null result is read as no
    // wisdom.
    char* text = fftwf_export_wisdom_to_string();
    const std::string copy = text != nullptr ? text : "";
    std::free(text);
    return copy;
}

// Plans the other user's transforms of length n with FFTW_MEASURE, or with
// wisdomOnly just looks them up; true when all were made.
bool planMeasured(u32 n, unsigned wisdomOnly)
{
    // FFTW's own allocator gives the buffers the alignment its planner plans for, and n + 2 floats
    // hold the n/2 + 1 complex bins in place.
    float* a = fftwf_alloc_real(n + 2);
    float* b = fftwf_alloc_real(n + 2);
    fftwf_complex* spectrum = reinterpret_cast<fftwf_complex*>(a);
    // With FFTW_WISDOM_ONLY the planner returns null instead of measuring, so a true result then
    // means every plan was already in the wisdom.
    const unsigned flags = FFTW_MEASURE | wisdomOnly;
    bool made = true;
    // There are four plans: forward and inverse in place on a, forward from b into a, and inverse
    // from b into a.
    for (fftwf_plan plan : {fftwf_plan_dft_r2c_1d(int(n), a, spectrum, flags), fftwf_plan_dft_c2r_1d(int(n), spectrum, a, flags),
                            fftwf_plan_dft_r2c_1d(int(n), b, spectrum, flags),
                            fftwf_plan_dft_c2r_1d(int(n), reinterpret_cast<fftwf_complex*>(b), a, flags)}) {
        // Every plan that was made is destroyed, even after one fails, and the result is the AND
        // of all four.
        made = made && plan != nullptr;
        if (plan != nullptr)
            fftwf_destroy_plan(plan);
    }
    fftwf_free(a);
    fftwf_free(b);
    return made;
}

TEST(RealFftSetUp, WisdomOfOtherUsersIsNotFollowedAndIsKept)
{
    constexpr u32 largest = 2048;
    // Our own plans leave nothing in the process's wisdom.
    fftwf_forget_wisdom();
    // The wisdom was just forgotten, so this is the empty export, which makes the comparison below
    // exact.
    const std::string none = wisdomText();
    FftContext plain;
    initFftContext(&plain, 2, largest);
    // Setting up a context must leave the exported wisdom text unchanged.
    EXPECT_EQ(wisdomText(), none);
    // Measuring these plans fills the process's wisdom the way another user of FFTW would.
    for (u32 n = 2; n <= largest; n *= 2)
        ASSERT_TRUE(planMeasured(n, 0));

    FftContext wise;
    initFftContext(&wise, 2, largest);
    for (u32 n = 2; n <= largest; n *= 2) {
        // The other user's wisdom must still be there after the second context's set-up.
        EXPECT_TRUE(planMeasured(n, FFTW_WISDOM_ONLY)) << n;
        for (int inverse = 0; inverse < 2; ++inverse) {
            const std::vector<float> x = randomSignal(n + 2, 5 * n + u32(inverse));
            std::copy(x.begin(), x.end(), plain.scratch.scratch);
            std::copy(x.begin(), x.end(), wise.scratch.scratch);
            ASSERT_TRUE(realFft(plain.setups, &plain.scratch, n, inverse));
            test::AllocationCounter counter;
            ASSERT_TRUE(realFft(wise.setups, &wise.scratch, n, inverse));
            // The context set up alongside that wisdom must transform without allocating and give
            // the same bits as the one set up before the wisdom existed.
            EXPECT_EQ(counter.count(), 0u) << n << " " << inverse;
            EXPECT_EQ(std::memcmp(plain.scratch.scratch, wise.scratch.scratch, (n + 2) * sizeof(float)), 0)
                << n << " " << inverse;
        }
    }
    // Forgetting the wisdom keeps it from carrying into later tests.
    fftwf_forget_wisdom();
}

TEST(RealFftSetUp, UnusableLengthsThrowAndLeaveTheContextWorking)
{
    struct Case {
        u32 minLength, maxLength;
        const char* message;
    };
    // Zero counts as not a power of two, while 1 gets its own too-short message.
    const Case cases[] = {
        {384, 2048, "DFT length must be power of two."},
        {256, 3000, "DFT length must be power of two."},
        {0, 256, "DFT length must be power of two."},
        {256, 0, "DFT length must be power of two."},
        {1, 256, "DFT length must be at least 2."},
        {256, maxRealFftLength * 2, "DFT length exceeds the largest supported length."},
        {2048, 256, "Minimum DFT length exceeds the maximum."},
    };
    FftContext context;
    initFftContext(&context, 256, 512);
    // The pointer is kept to show that each failed set-up leaves the existing plan set and scratch
    // in place.
    const FftSetups* before = context.setups;
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(context, c.minLength, c.maxLength), c.message) << c.minLength << " " << c.maxLength;
        EXPECT_EQ(context.setups, before);
        EXPECT_EQ(context.scratch.scratchLength, 512u);
    }
    std::fill(context.scratch.scratch, context.scratch.scratch + 512, 1.0f);
    ASSERT_TRUE(realFft(context.setups, &context.scratch, 512, 0));
    // The context still works after the failures: 512 ones transform to a DC bin of 512.
    EXPECT_FLOAT_EQ(context.scratch.scratch[0], 512.0f);
}

TEST(RealFftSetUp, LengthsOutsideTheContextAreRefused)
{
    FftContext context;
    initFftContext(&context, 256, 1024);
    // The whole scratch of 2 × 1024 + 2 floats is filled, so any write by a refused call would
    // show.
    std::fill(context.scratch.scratch, context.scratch.scratch + 2 * 1024 + 2, 2.0f);
    for (u32 n : {0u, 128u, 384u, 2048u, 4096u})
        EXPECT_FALSE(realFft(context.setups, &context.scratch, n, 0)) << n;
    for (u32 i = 0; i < 2 * 1024 + 2; ++i)
        ASSERT_EQ(context.scratch.scratch[i], 2.0f);

    EXPECT_NO_THROW(requireFftLength(context, 512));
    // Lengths are passed as i64, so negative values and 2^40 must be refused as well.
    for (i64 n : {i64(0), i64(-512), i64(384), i64(2048), i64(1) << 40})
        EXPECT_THROW(requireFftLength(context, n), std::runtime_error) << n;

    // A default-constructed context has no plans, so transforms fail and every length is refused.
    FftContext empty;
    EXPECT_FALSE(realFft(empty.setups, &empty.scratch, 256, 0));
    EXPECT_THROW(requireFftLength(empty, 256), std::runtime_error);
}

TEST(RealFftSetUp, BorrowedSetupsOutliveTheBorrower)
{
    FftContext lender;
    initFftContext(&lender, 256, 2048);
    {
        FftContext borrower;
        // The borrower first gets its own 512-only set and then takes the lender's set in its
        // place.
        initFftContext(&borrower, 512, 512);
        shareFftSetups(&borrower, lender.setups);
        EXPECT_FALSE(borrower.ownsSetups);
        // Borrowing grows the borrower's scratch to the lender's largest length, 2048, but keeps
        // it a separate buffer.
        EXPECT_EQ(borrower.scratch.scratchLength, 2048u);
        EXPECT_NE(borrower.scratch.scratch, lender.scratch.scratch);
        const std::vector<float> x = randomSignal(256, 11);
        std::copy(x.begin(), x.end(), borrower.scratch.scratch);
        ASSERT_TRUE(realFft(borrower.setups, &borrower.scratch, 256, 0));
        // Releasing twice is allowed, and afterwards both pointers are null.
        releaseFftContext(&borrower);
        releaseFftContext(&borrower);
        EXPECT_EQ(borrower.setups, nullptr);
        EXPECT_EQ(borrower.scratch.scratch, nullptr);
    }
    // After the borrower is gone, the lender's set still transforms at its largest length.
    std::fill(lender.scratch.scratch, lender.scratch.scratch + 2048, 1.0f);
    ASSERT_TRUE(realFft(lender.setups, &lender.scratch, 2048, 0));
    EXPECT_FLOAT_EQ(lender.scratch.scratch[0], 2048.0f);

    // Borrowing nothing, or a context's own set, is refused.
    EXPECT_THROW(shareFftSetups(&lender, nullptr), std::invalid_argument);
    EXPECT_THROW(shareFftSetups(&lender, lender.setups), std::invalid_argument);
    // The refused calls leave the lender owning its set and able to transform.
    EXPECT_TRUE(lender.ownsSetups);
    ASSERT_TRUE(realFft(lender.setups, &lender.scratch, 1024, 0));
}

TEST(RealFftSetUp, ContextsMayBeSetUpFromSeveralThreads)
{
    std::vector<std::thread> threads;
    std::vector<int> results(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &results] {
            for (int round = 0; round < 10; ++round) {
                FftContext context;
                // Threads alternate between maximum lengths 1024 and 2048, so different ranges are
                // set up at the same time.
                initFftContext(&context, 64, 1024 << (t % 2));
                std::fill(context.scratch.scratch, context.scratch.scratch + 64, 1.0f);
                // Each thread writes only its own slot of results, and a round counts when 64 ones
                // give a DC bin of 64.
                results[t] += realFft(context.setups, &context.scratch, 64, 0) && context.scratch.scratch[0] == 64.0f;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int r : results)
        EXPECT_EQ(r, 10);
}

// The analyses swapped std::hypot for binMagnitudes; recorded outputs depend
// on the two agreeing bit for bit, in both floating-point environments the
// engine runs in.
TEST(RealFftSetUp, BinMagnitudesMatchHypotBitForBit)
{
    // The hand-picked pairs cover signed zero, Pythagorean triples, denormals, values near the
    // float maximum whose magnitude overflows, and widely unequal scales. Random finite bit
    // patterns then fill the list to 1001 pairs.
    std::vector<float> pairs = {0.0f, 0.0f, -0.0f, 3.0f, 3.0f, 4.0f, -5.0f, 12.0f, 1e-45f, 1e-45f, 1e-39f, -2e-39f,
                                3e38f, 3e38f, -3.4028235e38f, 1.0f, 1e-20f, 1e20f, 0.1f, 0.2f, 1.0f, 1.1920929e-7f};
    std::mt19937 random(5);
    std::uniform_int_distribution<u32> bits(0, 0xFFFFFFFFu);
    while (pairs.size() < 2 * 1001) {
        const u32 b = bits(random);
        float value;
        std::memcpy(&value, &b, sizeof value);
        // Infinite and NaN patterns are skipped, so only finite inputs are compared.
        if (std::isfinite(value))
            pairs.push_back(value);
    }
    const u32 count = u32(pairs.size() / 2);
    for (const unsigned flags : {0u, 0x8040u}) { // default, then flush to zero with denormals as zero
        const unsigned csr = _mm_getcsr();
        // This clears both mode bits and then sets the ones this pass wants.
        _mm_setcsr((csr & ~0x8040u) | flags);
        std::vector<float> got(count), expected(count);
        binMagnitudes(pairs.data(), got.data(), count);
        for (u32 k = 0; k < count; ++k)
            expected[k] = std::hypot(pairs[2 * k], pairs[2 * k + 1]);
        // The expected values are computed under the same mode, and the saved control word is
        // restored before the checks, so a failing ASSERT cannot leave the mode changed.
        _mm_setcsr(csr);
        // memcmp compares bit patterns, so -0 and +0 count as different.
        for (u32 k = 0; k < count; ++k)
            ASSERT_EQ(std::memcmp(&got[k], &expected[k], sizeof(float)), 0)
                << "bin " << k << " of (" << pairs[2 * k] << ", " << pairs[2 * k + 1] << ") flags " << flags << ": " << got[k] << " vs " << expected[k];
    }
}

TEST(RealFftSetUp, ScaleVectorScalesInPlace)
{
    std::vector<float> v = {1.0f, -2.0f, 3.5f};
    // Output and input are the same array.
    scaleVector(v.data(), 0.5f, v.data(), 3);
    EXPECT_EQ(v, (std::vector<float>{0.5f, -1.0f, 1.75f}));
}
