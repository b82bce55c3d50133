/*
 * Checks the fast approximations of 2^x, sigmoid, tanh and the leaky clip against fixed values,
 * their saturation at large arguments, and the in-place array routines against the scalar
 * functions bit for bit. The gate routines work on a buffer of 2n floats: the first n are tanh
 * inputs and the next n sigmoid inputs. Each result tanh(a) * sigmoid(b) replaces the first half,
 * while the second half must stay as it was. The AVX2 gate runs only where cpuSupportsAvx2 reports
 * support.
 */
#include "core/activations.h"
#include "core/cpu_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kestrane {
namespace {

TEST(Activations, ValuesOfTheApproximations)
{
    EXPECT_EQ(fastExp2(0.0f), 1.0f);
    EXPECT_EQ(fastExp2(1.0f), 2.0f);
    // The approximation is not exact: 2^-1 comes out as 0.500011444 and 2^10 as 1023.9921875,
    // while 2^0 and 2^1 are exact.
    EXPECT_FLOAT_EQ(fastExp2(-1.0f), 0.500011444f);
    EXPECT_EQ(fastExp2(10.0f), 1023.9921875f);
    EXPECT_FLOAT_EQ(fastExp2(-126.0f), 1.17551775e-38f);
    // Arguments below -126 clamp to the -126 result.
    EXPECT_EQ(fastExp2(-200.0f), fastExp2(-126.0f));
    EXPECT_EQ(fastSigmoid(0.0f), 0.5f);
    EXPECT_EQ(fastTanh(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(fastSigmoid(1.0f), 0.731058359f);
    EXPECT_FLOAT_EQ(fastTanh(1.0f), 0.761605024f);
    // -3 gives -0.03, 2.5 passes unchanged and 7 gives 4.
    EXPECT_FLOAT_EQ(leakyClip(-3.0f), -0.03f);
    EXPECT_EQ(leakyClip(2.5f), 2.5f);
    EXPECT_EQ(leakyClip(7.0f), 4.0f);
}

// Large negative arguments reach the limits of the functions approximated,
// never NaN, and 2^p never decreases as p grows past the exponent range.
TEST(Activations, LargeArgumentsReachTheLimits)
{
    EXPECT_EQ(fastTanh(-45.0f), -1.0f);
    EXPECT_EQ(fastTanh(-1e30f), -1.0f);
    EXPECT_EQ(fastTanh(45.0f), 1.0f);
    EXPECT_EQ(fastSigmoid(-89.0f), 0.0f);
    EXPECT_EQ(fastSigmoid(-1e30f), 0.0f);
    EXPECT_EQ(fastSigmoid(100.0f), 1.0f);
    float previous = 0.0f;
    // Steps of 0.125 from 100 to 300 cross 128, where float exponents overflow; every result must
    // be non-NaN and no smaller than the one before.
    for (float p = 100.0f; p < 300.0f; p += 0.125f) {
        const float v = fastExp2(p);
        EXPECT_FALSE(std::isnan(v)) << p;
        EXPECT_GE(v, previous) << p;
        previous = v;
    }
    EXPECT_EQ(fastExp2(std::nextafter(128.0f, 0.0f)), INFINITY);
    // 2^127 comes out slightly below its exact value, while the argument just under 128 already
    // gives infinity.
    EXPECT_EQ(fastExp2(127.0f), 0x1.ffffp126f);
}

// The four-lane path gives every value bit for bit as the scalar one.
TEST(Activations, LanesAgreeWithScalars)
{
    std::vector<float> values;
    for (float x = -200.0f; x <= 200.0f; x += 0.37f)
        values.push_back(x);
    // Signed zeros, tiny values, points on each side of the saturation arguments, huge values,
    // infinities and NaN.
    for (float x : {0.0f, -0.0f, 1e-30f, -1e-30f, 44.36f, -44.37f, -88.72f, -88.73f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN})
        values.push_back(x);
    for (ActivationKind kind : {ActivationKind::tanh, ActivationKind::leakyClip}) {
        std::vector<float> lanes = values;
        applyActivation(kind, lanes.data(), u32(lanes.size()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float scalar = kind == ActivationKind::tanh ? fastTanh(values[i]) : leakyClip(values[i]);
            // memcmp compares bits, so the sign of zero and NaN results must agree too, which a
            // float equality test would not check.
            EXPECT_EQ(std::memcmp(&lanes[i], &scalar, 4), 0) << values[i];
        }
    }
    // The gate four lanes at a time, and eight where AVX2 runs; the count is
    // not a multiple of either.
    ASSERT_NE(values.size() % 8, 0u);
    std::vector<void (*)(float*, u32)> gates = {gateActivation};
    if (cpuSupportsAvx2())
        gates.push_back(gateActivationAvx2);
    for (auto gateFunction : gates) {
        std::vector<float> gate(2 * values.size());
        std::copy(values.begin(), values.end(), gate.begin());
        // The second half holds the values reversed, so each tanh input is paired with a different
        // sigmoid input.
        std::copy(values.rbegin(), values.rend(), gate.begin() + std::ptrdiff_t(values.size()));
        const std::vector<float> before = gate;
        gateFunction(gate.data(), u32(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float scalar = fastTanh(before[i]) * fastSigmoid(before[values.size() + i]);
            EXPECT_EQ(std::memcmp(&gate[i], &scalar, 4), 0) << i;
        }
        // The sigmoid half must come back unchanged.
        EXPECT_EQ(std::memcmp(gate.data() + values.size(), before.data() + values.size(), values.size() * 4), 0);
    }
    std::vector<float> identity = values;
    // The none kind must leave every bit as it was.
    applyActivation(ActivationKind::none, identity.data(), u32(identity.size()));
    EXPECT_EQ(std::memcmp(identity.data(), values.data(), values.size() * 4), 0);
}

} // namespace
} // namespace kestrane
