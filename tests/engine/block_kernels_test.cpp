// Every block product slot of every kernel set against a scalar reference of
// its own rounding (fused in the AVX2 set, separate elsewhere), bit for bit.

#include "core/kernel_sets.h"
#include "core/kernel_table.h"

#include "kernel_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kestrane {
namespace {

using test::AlignedBuffer;
using test::bitsOf;

// Slot names one KernelTable member under test: its row count, whether the kernel adds into y or
// overwrites it, and a member pointer used with `table.*` to call it. unalignedY makes the test
// pass y one float past an aligned start.
struct Slot {
    const char* name;
    int rows;
    bool accumulate;
    BlockKernelF32 KernelTable::*f32; // one of the two is set
    BlockKernelF16 KernelTable::*f16;
    bool unalignedY;
};

// The macros stringify the member name, so the name shown in failure traces is always the member
// the slot points to.
#define F32_SLOT(name, rows, accumulate) {#name, rows, accumulate, &KernelTable::name, nullptr, false}
#define F16_SLOT(name, rows, accumulate) {#name, rows, accumulate, nullptr, &KernelTable::name, false}
// The test loop counts `s < 13` by hand, so this table's size and that bound must change together.
const Slot slots[] = {
    F32_SLOT(accumulateF32Rows32, 32, true),   F32_SLOT(accumulateF32Rows64, 64, true),  F32_SLOT(accumulateF32Rows96, 96, true),
    F16_SLOT(accumulateF16Rows32, 32, true),   F16_SLOT(accumulateF16Rows64, 64, true),  F16_SLOT(accumulateF16Rows96, 96, true),
    F32_SLOT(multiplyF32Rows32, 32, false),    F32_SLOT(multiplyF32Rows64, 64, false),   F32_SLOT(multiplyF32Rows96, 96, false),
    F16_SLOT(multiplyF16Rows32, 32, false),    F16_SLOT(multiplyF16Rows64, 64, false),   F16_SLOT(multiplyF16Rows96, 96, false),
    {"multiplyF32Unaligned", 64, false, &KernelTable::multiplyF32Unaligned, nullptr, true},
};
#undef F32_SLOT
#undef F16_SLOT

// This is the reference for one column. With fused set, std::fma rounds w*x+acc once. Otherwise
// the product is rounded to float before the add, which rounds again. The two can differ in the
// last bit, which is why each mode is checked against its own rounding.
float step(bool fused, float acc, float w, float x)
{
    if (fused)
        return std::fma(w, x, acc);
    const float product = w * x;
    return acc + product;
}

// A finite binary16 pattern (exponent below 31) with random sign and fraction.
u16 randomHalf(std::mt19937& rng)
{
    // Exponent fields 0 to 17 include zero and subnormals (field 0) and keep magnitudes below 8
    // (field 17 is 2^2 times a significand below 2).
    const u16 exponent = u16(std::uniform_int_distribution<int>(0, 17)(rng));
    // The sign goes in bit 15, the exponent in bits 10 to 14 and a random fraction in the low 10
    // bits.
    return u16((rng() & 0x8000u) | (exponent << 10) | (rng() & 0x3FFu));
}

TEST(BlockKernels, EverySlotMatchesItsReferenceBitForBit)
{
    // n = -1 is checked against the same reference as 0. The kernel must then leave accumulate
    // rows unchanged and write 0 into every multiply row, which starts as NaN.
    const int columnCounts[] = {-1, 0, 1, 2, 3, 7, 33};
    const int extraStrides[] = {0, 4, 36}; // stride = rows + extra, a multiple of 4
    for (KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        const KernelTable table = test::tableFor(mode);
        // Only the AVX2 set is compared against the fused reference. Every other set is compared
        // against the separately rounded one.
        const bool fused = mode == KernelMode::avx2;
        for (int s = 0; s < 13; ++s) {
            const Slot& slot = slots[s];
            const bool half = slot.f16 != nullptr;
            // Half-weight slots are exercised only in the AVX2 set; other sets skip them.
            if (half && mode != KernelMode::avx2)
                continue;
            for (int n : columnCounts)
                for (int extra : extraStrides) {
                    SCOPED_TRACE(std::string(test::modeName(mode)) + " " + slot.name + " n=" + std::to_string(n) + " stride+" + std::to_string(extra));
                    // columns clamps a negative n to 0 for buffer sizes and the reference, while
                    // the raw n still goes to the kernel.
                    const int R = slot.rows, stride = R + extra, columns = n > 0 ? n : 0;
                    // The seed depends on the slot, the clamped column count and the stride extra.
                    // For example, s = 2, 7 columns and extra 36 give seed 2106. n = -1 and n = 0
                    // share a seed.
                    std::mt19937 rng(u32(1000 * s + 10 * columns + extra));
                    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
                    // Every buffer holds one column more than is used, so none is empty when
                    // columns is 0.
                    AlignedBuffer<float> w32(std::size_t(stride) * (columns + 1));
                    AlignedBuffer<u16> w16(std::size_t(stride) * (columns + 1));
                    AlignedBuffer<float> x(columns + 1);
                    // w16 is drawn in the same loop as w32, so the random stream, and the w32
                    // values, are the same for float and half slots.
                    for (std::size_t i = 0; i < w32.size(); ++i) {
                        w32[i] = value(rng);
                        w16[i] = randomHalf(rng);
                    }
                    for (int k = 0; k < columns; ++k)
                        x[k] = value(rng);
                    // y holds R rows at offset, a sentinel right after them and spare floats
                    // beyond. For the unaligned slot, y[0] before the rows is a sentinel too.
                    const int offset = slot.unalignedY ? 1 : 0;
                    AlignedBuffer<float> y(R + 16 + offset);
                    const float sentinel = -7.25f;
                    for (std::size_t i = 0; i < y.size(); ++i)
                        y[i] = slot.accumulate ? value(rng) : std::nanf("");
                    y[offset + R] = sentinel;
                    if (offset)
                        y[0] = sentinel;

                    // The reference adds columns 0 to n-1 in order for each row. Bit-for-bit
                    // equality holds only if the kernel adds in that same order.
                    std::vector<float> expected(R);
                    for (int i = 0; i < R; ++i) {
                        float acc = slot.accumulate ? y[offset + i] : 0.0f;
                        for (int k = 0; k < columns; ++k) {
                            // Weights are stored column by column, stride floats apart. With
                            // stride 68, column 2, row 5 is element 141.
                            const std::size_t at = std::size_t(k) * stride + i;
                            acc = step(fused, acc, half ? halfToFloat(w16[at]) : w32[at], x[k]);
                        }
                        expected[i] = acc;
                    }
                    if (half)
                        (table.*slot.f16)(w16.data(), x.data(), y.data() + offset, n, stride);
                    else
                        (table.*slot.f32)(w32.data(), x.data(), y.data() + offset, n, stride);
                    // ASSERT stops this case at the first row whose bits differ, so one bad row
                    // does not flood the log.
                    for (int i = 0; i < R; ++i)
                        ASSERT_EQ(bitsOf(y[offset + i]), bitsOf(expected[i])) << "row " << i;
                    // The sentinels catch any write past row R-1 or, for the unaligned slot, just
                    // before y.
                    EXPECT_EQ(y[offset + R], sentinel);
                    if (offset) {
                        EXPECT_EQ(y[0], sentinel);
                    }
                }
        }
    }
}

TEST(BlockKernels, SmallIntegerProductsAgreeAcrossSets)
{
    // Exact products: every set gives the same values, y[i] = 2 i for one column.
    AlignedBuffer<float> w(96 * 3);
    // Only the first 96 weights, one column of stride 96, are set. The products i*2 are exact in
    // float, so every set must agree exactly.
    for (int i = 0; i < 96; ++i)
        w[i] = float(i);
    const float x[1] = {2.0f};
    for (KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        SCOPED_TRACE(test::modeName(mode));
        const KernelTable table = test::tableFor(mode);
        AlignedBuffer<float> y(96);
        table.multiplyF32Rows96(w.data(), x, y.data(), 1, 96);
        for (int i = 0; i < 96; ++i)
            ASSERT_EQ(y[i], 2.0f * i);
        // Accumulating the same column again doubles the result, to 4i.
        table.accumulateF32Rows96(w.data(), x, y.data(), 1, 96);
        for (int i = 0; i < 96; ++i)
            ASSERT_EQ(y[i], 4.0f * i);
    }
}

TEST(BlockKernels, HalfWeightsConvertExactly)
{
    KESTRANE_REQUIRE_MODE(KernelMode::avx2);
    const KernelTable table = test::tableFor(KernelMode::avx2);
    AlignedBuffer<u16> w(32);
    w[0] = 0x3C00; // 1.0
    w[1] = 0xC000; // -2.0
    w[2] = 0x0001; // 2^-24
    const float x[1] = {3.0f};
    AlignedBuffer<float> y(32);
    table.multiplyF16Rows32(w.data(), x, y.data(), 1, 32);
    EXPECT_EQ(y[0], 3.0f);
    EXPECT_EQ(y[1], -6.0f);
    EXPECT_EQ(y[2], 3.0f * 0x1p-24f);
}

// All buffers are created before the counter starts, so only allocations made inside the kernel
// calls are counted.
TEST(BlockKernels, AllocateNothing)
{
    AlignedBuffer<float> w(96 * 4), y(96), x(4);
    for (KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        const KernelTable table = test::tableFor(mode);
        test::AllocationCounter counter;
        table.multiplyF32Rows96(w.data(), x.data(), y.data(), 4, 96);
        // The 64-row kernel is given stride 96, so it reads only the first 64 rows of each
        // 96-float column.
        table.accumulateF32Rows64(w.data(), x.data(), y.data(), 4, 96);
        table.multiplyF32Unaligned(w.data(), x.data(), y.data() + 1, 4, 96);
        EXPECT_EQ(counter.count(), 0u);
    }
}

} // namespace
} // namespace kestrane
