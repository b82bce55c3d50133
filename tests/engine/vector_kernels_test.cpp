/*
 * Checks each vector kernel set, bit for bit, against a scalar reference that repeats its
 * arithmetic, and against the exact mathematical value where one applies. Sets the processor
 * cannot run are skipped. The AVX2 set uses fused multiply-add, so its references call std::fma,
 * while the other sets round each product to float before the add. The binary16 conversions are
 * checked against the model writer's rounding rule.
 */
#include "core/kernel_sets.h"
#include "core/kernel_table.h"
#include "model_writer/tensor_writer.h"

#include "kernel_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kestrane {
namespace {

using test::AlignedBuffer;
using test::bitsOf;
using test::floatFromBits;

// The harmonic cosine of one set, written out per harmonic.
std::vector<float> referenceCosines(KernelMode mode, i32 groups, float phase)
{
    const bool fused = mode == KernelMode::avx2;
    // The phase becomes a 24-bit fixed-point turn, with 2^24 steps per turn.
    const float v = phase * 16777216.0f;
    // The portable set truncates, while the others round to nearest; at phase 3.75 × 2^-24 these
    // give 3 and 4.
    const u32 P = mode == KernelMode::portable ? u32(u64(i64(v))) : u32(i32(std::nearbyint(v)));
    const float c3 = floatFromBits(cosineC3Bits), c2 = floatFromBits(cosineC2Bits);
    const float c1 = floatFromBits(cosineC1Bits), c0 = floatFromBits(cosineC0Bits);
    auto madd = [fused](float a, float b, float c) {
        if (fused)
            return std::fma(a, b, c);
        // The product is held as a float before the add, as in the non-fused sets.
        const float product = a * b;
        return product + c;
    };
    std::vector<float> out;
    for (u32 h = 1; h <= u32(8 * groups); ++h) {
        // Harmonic h is h times the base phase, wrapping modulo 2^32; only the low 24 bits, one
        // turn, are used.
        const u32 p = h * P;
        // The low 23 bits map the position within a half turn to x in [-1, 1).
        const float x = float(p & 0x7FFFFFu) * 0x1p-22f - 1.0f;
        const float s = x * x;
        // An odd polynomial, x times a cubic in x² in Horner form, with its coefficients stored as
        // bit patterns.
        const float q = madd(madd(madd(c3, s, c2), s, c1), s, c0);
        // Bit 23 marks the second half of the turn; shifted to bit 31 it flips the sign.
        out.push_back(floatFromBits(bitsOf(x * q) ^ ((p & 0x800000u) << 8)));
    }
    return out;
}

TEST(VectorKernels, HarmonicCosinesMatchTheirReferenceAndTheCosine)
{
    std::mt19937 rng(7);
    // Edge phases include one fixed-point step and 3.75 steps, where truncation gives 3 and
    // rounding gives 4.
    std::vector<float> phases = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1234567f, 0x1p-24f, 0.5f + 0x1p-25f, 3.75f * 0x1p-24f};
    for (int i = 0; i < 200; ++i)
        phases.push_back(std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
    for (KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        const KernelTable table = test::tableFor(mode);
        for (float phase : phases) {
            SCOPED_TRACE(std::string(test::modeName(mode)) + " phase " + std::to_string(phase));
            // 24 groups give 192 outputs plus 8 spare; out[192] is a sentinel that must stay -5,
            // so exactly 8 values are written per group.
            AlignedBuffer<float> out(24 * 8 + 8);
            out[192] = -5.0f;
            table.harmonicCosines(out.data(), 24, phase);
            const std::vector<float> expected = referenceCosines(mode, 24, phase);
            for (int h = 0; h < 192; ++h) {
                ASSERT_EQ(bitsOf(out[h]), bitsOf(expected[h])) << "harmonic " << h + 1;
                // The fixed-point phase of this set, then the true cosine.
                const double v = double(phase) * 16777216.0;
                const double fixed = mode == KernelMode::portable ? std::trunc(v) : std::nearbyint(v);
                // Only the phase modulo one turn matters, so the harmonic's fixed-point phase is
                // reduced modulo 2^24 in double before std::cos.
                const double turns = std::fmod(double(h + 1) * fixed, 16777216.0) / 16777216.0;
                ASSERT_NEAR(out[h], std::cos(2.0 * M_PI * turns), 1.5e-6) << "harmonic " << h + 1;
            }
            EXPECT_EQ(out[192], -5.0f);
        }
    }
}

TEST(VectorKernels, HarmonicCosinesEdgeValues)
{
    // The sets give this value, ten ULPs below 1.0, where the cosine is ±1.
    const float nearOne = floatFromBits(bitsOf(1.0f) - 10);
    for (KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        SCOPED_TRACE(test::modeName(mode));
        const KernelTable table = test::tableFor(mode);
        AlignedBuffer<float> out(16);
        table.harmonicCosines(out.data(), 1, 0.0f);
        for (int h = 0; h < 8; ++h)
            EXPECT_EQ(out[h], nearOne);
        // At half a turn the sign alternates, so odd harmonics, at even indices h, land on
        // -nearOne.
        table.harmonicCosines(out.data(), 1, 0.5f);
        for (int h = 0; h < 8; ++h)
            EXPECT_EQ(out[h], h % 2 == 0 ? -nearOne : nearOne) << h;
        table.harmonicCosines(out.data(), 1, 0.25f);
        // At a quarter turn the first harmonic is negative zero and the second is -nearOne.
        EXPECT_EQ(bitsOf(out[0]), bitsOf(-0.0f));
        EXPECT_EQ(out[1], -nearOne);
        out[0] = 3.0f;
        // A group count of zero or less writes nothing.
        table.harmonicCosines(out.data(), 0, 0.3f);
        table.harmonicCosines(out.data(), -4, 0.3f);
        EXPECT_EQ(out[0], 3.0f);
    }
}

TEST(VectorKernels, DotLanes8MatchesItsReference)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    for (KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        const KernelTable table = test::tableFor(mode);
        // For counts of zero or less the reference sum is +0, so all eight lanes must still be
        // written with +0.
        for (int groups : {-1, 0, 1, 2, 5, 24}) {
            SCOPED_TRACE(std::string(test::modeName(mode)) + " groups " + std::to_string(groups));
            const int count = 8 * std::max(groups, 0);
            AlignedBuffer<float> a(count + 8), b(count + 8), out(8, 0xFF);
            for (int i = 0; i < count; ++i) {
                a[i] = value(rng);
                b[i] = value(rng);
            }
            table.dotLanes8(a.data(), b.data(), out.data(), groups);
            // Lane j sums elements j, j+8, j+16 and so on in group order; the order and rounding
            // must match exactly.
            for (int j = 0; j < 8; ++j) {
                float acc = 0.0f;
                for (int g = 0; g < groups; ++g) {
                    if (mode == KernelMode::avx2) {
                        acc = std::fma(a[8 * g + j], b[8 * g + j], acc);
                    } else {
                        const float product = a[8 * g + j] * b[8 * g + j];
                        acc = acc + product;
                    }
                }
                ASSERT_EQ(bitsOf(out[j]), bitsOf(acc)) << "lane " << j;
            }
        }
    }
}

TEST(VectorKernels, HalfToFloatFollowsOneRuleInEverySet)
{
    const struct {
        u32 pattern;
        float value;
    } cases[] = {
        {0x3C00, 1.0f}, {0xC000, -2.0f}, {0x0001, 0x1p-24f}, {0x8000, -0.0f}, {0x03FF, 1023 * 0x1p-24f},
        {0x7BFF, 65504.0f}, {0x7C00, 65536.0f}, {0x7FFF, 131008.0f}, {0x13C00, 1.0f}, // bits above 15 ignored
    };
    for (KernelMode mode : test::allKernelModes()) {
        const KernelTable table = test::tableFor(mode);
        for (const auto& c : cases)
            EXPECT_EQ(bitsOf(table.halfToFloat(c.pattern)), bitsOf(c.value)) << std::hex << c.pattern;
    }
}

TEST(VectorKernels, HardwareFloatToHalfEqualsTheWritersConversion)
{
    KESTRANE_REQUIRE_MODE(KernelMode::avx2);
    const KernelTable table = test::tableFor(KernelMode::avx2);
    // The hardware conversion does not throw: 65520 becomes the infinity pattern 0x7C00.
    EXPECT_EQ(table.floatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(table.floatToHalf(65520.0f), 0x7C00);
    // 1 + 2^-11 lies halfway to the next half, so it rounds to the even 0x3C00; 1 + 3·2^-11 ties
    // between 0x3C01 and 0x3C02 and goes to 0x3C02.
    EXPECT_EQ(table.floatToHalf(1.0f + 0x1p-11f), 0x3C00);
    EXPECT_EQ(table.floatToHalf(1.0f + 3 * 0x1p-11f), 0x3C02);
    // Every finite half, the float midway to its neighbour and the floats
    // next to that midpoint, both signs: ties, subnormals and the top of the range.
    for (u32 h = 0; h < 0x7BFF; ++h) {
        // h + 1 reaches 0x7BFF, so the last pair ends at the largest finite half.
        const float low = halfToFloat(h), high = halfToFloat(h + 1);
        const float middle = low + (high - low) * 0.5f;
        for (float v : {low, middle, std::nextafter(middle, 0.0f), std::nextafter(middle, 1e9f)})
            for (float s : {v, -v})
                ASSERT_EQ(writer::halfFromFloat(s), table.floatToHalf(s)) << s;
    }
    // 65519 lies below the top midpoint, and both conversions keep it finite.
    ASSERT_EQ(writer::halfFromFloat(65519.0f), table.floatToHalf(65519.0f));
}

} // namespace
} // namespace kestrane
