/*
 * Tests the scalar gaussianNoise draw, the 32-lane kernels (portable always, AVX2 when the
 * processor has it), the dispatcher with its test hook, and the statistical shape of every path.
 * Helpers build one fixed lane state, list the runnable kernels and reduce a sample to moments,
 * and each test drives the same seeded state through the paths and compares exact bits, lane
 * states or moments. The ScalarNoiseForced guard must be scoped so the forced scalar path ends
 * before the later dispatch checks.
 */
#include "core/cpu_features.h"
#include "core/noise.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace kestrane;

namespace {

// Returns the exact binary32 bit pattern, so outputs are compared bit for bit rather than by float
// ==, which would equate -0 and 0.
u32 bitsOf(float v)
{
    u32 b;
    // memcpy is the defined way to read a float's bytes as an integer; the 4 assumes u32 and float
    // are both four bytes.
    std::memcpy(&b, &v, 4);
    return b;
}

// Distinct non-zero lanes; lanes 0 and 31 hold Marsaglia's xorshift32 seed.
SimdNoiseState seededLanes()
{
    SimdNoiseState s;
    // The multiplier is odd, so the 32 products (j + 1 from 1 to 32) are distinct and non-zero mod
    // 2^32.
    for (u32 j = 0; j < 32; ++j)
        s.lanes[j] = 0x9e3779b9u * (j + 1);
    // Lanes 0 and 31 get the same seed, so a kernel that mixes up lane order shows up as unequal
    // outputs at the two ends.
    s.lanes[0] = 2463534242u;
    s.lanes[31] = 2463534242u;
    return s;
}

bool sameLanes(const SimdNoiseState& a, const SimdNoiseState& b) { return std::memcmp(a.lanes, b.lanes, sizeof a.lanes) == 0; }

// One entry per kernel; name only labels failure messages, and run must match both kernels'
// noexcept signature.
struct Kernel {
    const char* name;
    void (*run)(SimdNoiseState*, float*, i32) noexcept;
};

// The kernels this processor can run.
std::vector<Kernel> kernels()
{
    // The portable kernel is always listed, so every loop over kernels() runs at least once.
    std::vector<Kernel> k{{"portable", &simdGaussianNoisePortable}};
    if (cpuSupportsAvx2())
        k.push_back({"avx2", &simdGaussianNoiseAvx2});
    return k;
}

// The beyond fields are fractions with |x| above 1, 2 and 3; lag1 and lag32 are autocorrelation
// coefficients; variance divides by n, not n - 1.
struct Moments {
    double mean, variance, beyond1, beyond2, beyond3, lag1, lag32, lowest, highest;
};

// Two passes: the first finds the mean and range, the second sums deviations, tail counts and
// lagged products. v must be non-empty because v[0] seeds the range.
Moments momentsOf(const std::vector<float>& v)
{
    Moments m{};
    const double n = double(v.size());
    m.lowest = v[0];
    m.highest = v[0];
    for (float x : v) {
        m.mean += x;
        m.lowest = std::min<double>(m.lowest, x);
        m.highest = std::max<double>(m.highest, x);
    }
    m.mean /= n;
    for (size_t i = 0; i < v.size(); ++i) {
        const double d = v[i] - m.mean;
        m.variance += d * d;
        // Tail counts use |x| around zero, not around the sample mean, so they match the
        // Irwin-Hall table directly.
        const double a = std::fabs(double(v[i]));
        m.beyond1 += a > 1;
        m.beyond2 += a > 2;
        m.beyond3 += a > 3;
        if (i >= 1)
            m.lag1 += d * (v[i - 1] - m.mean);
        // With 32 lanes, value i and value i - 32 are consecutive draws of one lane (out[0] and
        // out[32] are lane 0's first two values), so lag32 checks each lane against itself.
        if (i >= 32)
            m.lag32 += d * (v[i - 32] - m.mean);
    }
    // The lags are divided by the raw sum of squares before it becomes the variance; moving the /n
    // above would scale both lags by n. Constant input makes this 0/0.
    m.lag1 /= m.variance;
    m.lag32 /= m.variance;
    m.variance /= n;
    m.beyond1 /= n;
    m.beyond2 /= n;
    m.beyond3 /= n;
    return m;
}

// Restores the processor's choice after a test that forces the scalar path.
struct ScalarNoiseForced {
    ScalarNoiseForced() { forceScalarNoise(true); }
    ~ScalarNoiseForced() { forceScalarNoise(false); }
};

} // namespace

TEST(GaussianNoise, MarsagliaSequenceAndScaling)
{
    // Marsaglia's xor128 from its published seed: outputs 1-12 and 13-24 are
    // 3701687786 .. 1728310821 and 3538670320 .. 2728332712.
    NoiseState s{123456789u, 362436069u, 521288629u, 88675123u};
    // Exact equality on doubles: each draw sums twelve xor128 outputs, so these two draws use
    // outputs 1-12 and 13-24.
    EXPECT_EQ(gaussianNoise(&s), -1.3276404748502282);
    EXPECT_EQ(gaussianNoise(&s), -0.6228552881215828);
    // After 24 outputs the four state words hold the last four outputs; w is output 24.
    EXPECT_EQ(s.x, 723553448u);
    EXPECT_EQ(s.y, 3932869644u);
    EXPECT_EQ(s.z, 449460396u);
    EXPECT_EQ(s.w, 2728332712u);

    NoiseState small{1, 2, 3, 4};
    EXPECT_EQ(gaussianNoise(&small), -5.97713569225211);
    EXPECT_EQ(gaussianNoise(&small), -3.8948638359771257);
    EXPECT_EQ(small.w, 412184582u);

    NoiseState zero{0, 0, 0, 0};
    EXPECT_EQ(gaussianNoise(&zero), -6.0);
    // These three checks pin the ends and the midpoint: sums 0, 6 and 12 times 2^32 - 1 map to -6,
    // 0 and +6.
    EXPECT_EQ(gaussianFromSum(0), -6.0);
    EXPECT_EQ(gaussianFromSum(12ull * 4294967295ull), 6.0);
    EXPECT_EQ(gaussianFromSum(6ull * 4294967295ull), 0.0);
}

TEST(SimdGaussianNoise, MarsagliaLaneValues)
{
    // Marsaglia's xorshift32 (13, 17, 5) from 2463534242 starts 723471715,
    // 2497366906, ...; the binary32 sums of its first two groups of twelve,
    // scaled by 2^-32, are 0x3f60937d and 0x3d6b4368; the 24th state is 101148280.
    for (const Kernel& k : kernels()) {
        SimdNoiseState s = seededLanes();
        float out[64];
        // 64 values are two full rounds: out[j] is lane j's first value and out[32 + j] its
        // second.
        k.run(&s, out, 64);
        EXPECT_EQ(bitsOf(out[0]), 0x3f60937du) << k.name;
        EXPECT_EQ(bitsOf(out[31]), 0x3f60937du) << k.name;
        EXPECT_EQ(bitsOf(out[32]), 0x3d6b4368u) << k.name;
        EXPECT_EQ(bitsOf(out[63]), 0x3d6b4368u) << k.name;
        // Two rounds advance each lane 24 xorshift steps, twelve per value.
        EXPECT_EQ(s.lanes[0], 101148280u) << k.name;
        EXPECT_EQ(s.lanes[31], 101148280u) << k.name;
    }
}

TEST(SimdGaussianNoise, PartialRoundsAdvanceEveryLane)
{
    for (const Kernel& k : kernels()) {
        const SimdNoiseState start = seededLanes();
        SimdNoiseState twoRounds = start;
        float reference[64];
        k.run(&twoRounds, reference, 64);
        SimdNoiseState oneRound = start;
        float full[32];
        k.run(&oneRound, full, 32);

        struct Case {
            i32 n;
            const SimdNoiseState* lanesAfter;
        };
        // A partial round still advances all 32 lanes a whole round: n = 1 or 31 ends in the
        // one-round state, n = 33 or 63 in the two-round state.
        for (const Case c : {Case{1, &oneRound}, Case{31, &oneRound}, Case{33, &twoRounds}, Case{63, &twoRounds}}) {
            SimdNoiseState s = start;
            float out[70];
            std::fill(std::begin(out), std::end(out), 99.0f);
            k.run(&s, out, c.n);
            EXPECT_TRUE(sameLanes(s, *c.lanesAfter)) << k.name << " n=" << c.n;
            // The first n values equal the two-round reference, and out[n] still holds 99, so
            // nothing is written past n.
            EXPECT_EQ(std::memcmp(out, reference, sizeof(float) * size_t(c.n)), 0) << k.name << " n=" << c.n;
            EXPECT_EQ(out[c.n], 99.0f) << k.name << " n=" << c.n;
        }
        // Zero or negative counts leave both the lanes and the output untouched.
        for (i32 n : {0, -1, -40}) {
            SimdNoiseState s = start;
            float out[2] = {99.0f, 99.0f};
            k.run(&s, out, n);
            EXPECT_TRUE(sameLanes(s, start)) << k.name << " n=" << n;
            EXPECT_EQ(out[0], 99.0f) << k.name;
        }
    }
}

TEST(SimdGaussianNoise, Avx2KernelEqualsPortableKernel)
{
    if (!cpuSupportsAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    // Sizes below, at and one past a round, plus lengths that are not multiples of 32.
    for (i32 n : {1, 7, 32, 33, 100, 1024, 1031}) {
        SimdNoiseState a = seededLanes(), b = seededLanes();
        std::vector<float> outA(size_t(n) + 1), outB(size_t(n) + 1);
        // Three calls per size, so the state carried between calls must also agree.
        for (int call = 0; call < 3; ++call) {
            // Offset by one float: the output needs no alignment.
            simdGaussianNoiseAvx2(&a, outA.data() + 1, n);
            simdGaussianNoisePortable(&b, outB.data() + 1, n);
            // Both buffers start at zero and slot 0 is never passed, so comparing the whole vector
            // also checks that neither kernel writes before its start.
            ASSERT_EQ(std::memcmp(outA.data(), outB.data(), outA.size() * sizeof(float)), 0) << "n=" << n << " call " << call;
            ASSERT_TRUE(sameLanes(a, b)) << "n=" << n;
        }
    }
}

TEST(SimdGaussianNoise, DispatchFollowsProcessorAndTestHook)
{
    // By default the dispatcher uses the lane kernels exactly when AVX2 is present.
    EXPECT_EQ(useSimdNoise(), cpuSupportsAvx2());
    SimdNoiseState viaDispatch = seededLanes(), viaPortable = seededLanes();
    float a[40], b[40];
    {
        ScalarNoiseForced forced;
        EXPECT_FALSE(useSimdNoise());
        simdGaussianNoise(&viaDispatch, a, 40);
    }
    simdGaussianNoisePortable(&viaPortable, b, 40);
    // With the hook set, simdGaussianNoise gives the portable kernel's output bit for bit.
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(useSimdNoise(), cpuSupportsAvx2());

    // The owner's scalar path: one gaussianNoise draw per value, rounded.
    NoiseState state{1, 2, 3, 4}, check{1, 2, 3, 4};
    SimdNoiseState unused = seededLanes();
    float filled[5];
    // false selects the scalar path, which must leave the lane state as seeded (checked below).
    fillGaussianNoise(false, &state, &unused, filled, 5);
    for (float v : filled)
        EXPECT_EQ(v, float(gaussianNoise(&check)));
    EXPECT_TRUE(sameLanes(unused, seededLanes()));

    test::AllocationCounter counter;
    // true selects the lane path; state continues from the five draws above.
    fillGaussianNoise(true, &state, &unused, a, 40);
    fillGaussianNoise(false, &state, &unused, a, 40);
    // Zero counted allocations across both paths.
    EXPECT_EQ(counter.count(), 0u);
}

// Irwin-Hall with twelve terms: P(|x| > 1, 2, 3) = 0.32145, 0.044551, 0.0020140
// (the normal distribution has 0.31731, 0.045500, 0.0026998).
TEST(GaussianNoiseStatistics, EveryPathIsCentredUnitIrwinHall)
{
    // 2^21 = 2,097,152 samples: the mean's standard error is about 1/1448 = 0.00069, so the 0.004
    // bounds sit near 5.8 standard errors.
    constexpr size_t count = size_t(1) << 21;
    struct Path {
        const char* name;
        std::function<void(std::vector<float>&)> fill;
    };
    std::vector<Path> paths{{"gaussianNoise", [](std::vector<float>& v) {
                                 NoiseState s{123456789u, 362436069u, 521288629u, 88675123u};
                                 for (float& x : v)
                                     x = float(gaussianNoise(&s));
                             }}};
    for (const Kernel& k : kernels())
        paths.push_back({k.name, [k](std::vector<float>& v) {
                             SimdNoiseState s = seededLanes();
                             // Uneven calls: rounds continue across calls.
                             for (size_t at = 0; at < v.size();) {
                                 // Chunks of 1000, not a multiple of 32, split rounds across
                                 // calls; the last chunk is 2,097,152 mod 1000 = 152.
                                 const i32 n = i32(std::min<size_t>(v.size() - at, 1000));
                                 k.run(&s, v.data() + at, n);
                                 at += size_t(n);
                             }
                         }});
    for (const Path& p : paths) {
        std::vector<float> v(count);
        p.fill(v);
        const Moments m = momentsOf(v);
        EXPECT_NEAR(m.mean, 0.0, 0.004) << p.name;
        EXPECT_NEAR(m.variance, 1.0, 0.006) << p.name;
        EXPECT_NEAR(m.beyond1, 0.32145, 0.002) << p.name;
        EXPECT_NEAR(m.beyond2, 0.044551, 0.0009) << p.name;
        EXPECT_NEAR(m.beyond3, 0.0020140, 0.0002) << p.name;
        EXPECT_NEAR(m.lag1, 0.0, 0.004) << p.name;
        EXPECT_NEAR(m.lag32, 0.0, 0.004) << p.name;
        // A sum of twelve bounded terms lies in [-6, 6]; this checks float rounding stays inside.
        EXPECT_GE(m.lowest, -6.0) << p.name;
        EXPECT_LE(m.highest, 6.0) << p.name;
    }
}
