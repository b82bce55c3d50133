/*
 * Tests how the kernel table is chosen and filled. chooseKernelMode maps a ProcessorFeatures
 * record to a KernelMode. fillKernelTableForMode fills a KernelTable's function slots for one
 * mode. fillKernelTable picks the mode from the detected features unless a ForcedKernelMode guard
 * is alive. The tests check mode choice case by case, which slots each mode must set or leave
 * null, how long a forced mode lasts, and that the reserved mode fills the avx2 set.
 */
#include "core/activations.h"
#include "core/kernel_table.h"

#include "kernel_test_support.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

// Each constant is a single-bit mask, and each case below clears one of them from the field that
// holds it, so that feature alone decides the result.
constexpr u32 fma = 1u << 12, osxsave = 1u << 27, f16c = 1u << 29, sse2 = 1u << 26, avx2 = 1u << 5;

ProcessorFeatures everything()
{
    // The fields, in order, are: highest leaf 7, leaf-1 ECX with FMA, OSXSAVE and F16C, leaf-1 EDX
    // with SSE2, leaf-7 EBX with AVX2, and the OS saving ymm registers. This is the baseline every
    // case edits.
    return ProcessorFeatures{7, fma | osxsave | f16c, sse2, avx2, true};
}

TEST(KernelTable, ChoosesTheSetFromProcessorFeatures)
{
    struct Case {
        const char* name;
        ProcessorFeatures features;
        KernelMode expected;
    };
    // Copies the full record and applies one edit, so each case differs from everything() exactly
    // as its name says.
    auto with = [](auto change) {
        ProcessorFeatures f = everything();
        change(f);
        return f;
    };
    const Case cases[] = {
        {"all features", everything(), KernelMode::avx2},
        {"no F16C", with([](ProcessorFeatures& f) { f.leaf1Ecx &= ~f16c; }), KernelMode::sse2},
        {"no FMA", with([](ProcessorFeatures& f) { f.leaf1Ecx &= ~fma; }), KernelMode::sse2},
        {"no AVX2", with([](ProcessorFeatures& f) { f.leaf7Ebx = 0; }), KernelMode::sse2},
        {"highest leaf below 7", with([](ProcessorFeatures& f) { f.highestLeaf = 6; }), KernelMode::sse2},
        {"OS does not save ymm registers", with([](ProcessorFeatures& f) { f.osSavesYmm = false; }), KernelMode::sse2},
        {"OSXSAVE clear", with([](ProcessorFeatures& f) { f.leaf1Ecx &= ~osxsave; }), KernelMode::sse2},
        {"no SSE2", with([](ProcessorFeatures& f) { f.leaf1Edx = 0; f.leaf7Ebx = 0; }), KernelMode::portable},
        {"nothing", ProcessorFeatures{}, KernelMode::portable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseKernelMode(c.features), c.expected) << c.name;
}

TEST(KernelTable, FillsEverySlotOfTheSetAndNullsTheRest)
{
    for (KernelMode mode : test::allKernelModes()) {
        SCOPED_TRACE(test::modeName(mode));
        KernelTable table;
        std::memset(static_cast<void*>(&table), 0xA5, sizeof table); // garbage the set must not leave behind
        fillKernelTableForMode(table, mode);
        EXPECT_EQ(table.mode, mode);
        // The half-precision slots and floatToHalf are filled for avx2 only and must be null
        // otherwise, and the memset garbage would show if any were left untouched.
        const bool half = mode == KernelMode::avx2;
        for (auto slot : {table.accumulateF32Rows32, table.accumulateF32Rows64, table.accumulateF32Rows96, table.multiplyF32Rows32,
                          table.multiplyF32Rows64, table.multiplyF32Rows96, table.multiplyF32Unaligned})
            EXPECT_NE(slot, nullptr);
        for (auto slot : {table.accumulateF16Rows32, table.accumulateF16Rows64, table.accumulateF16Rows96, table.multiplyF16Rows32,
                          table.multiplyF16Rows64, table.multiplyF16Rows96})
            EXPECT_EQ(slot != nullptr, half);
        EXPECT_EQ(table.floatToHalf != nullptr, half);
        EXPECT_NE(table.dotLanes8, nullptr);
        EXPECT_NE(table.harmonicCosines, nullptr);
        EXPECT_EQ(table.gate == static_cast<GateKernel>(gateActivationAvx2), half);
        EXPECT_EQ(table.gate == static_cast<GateKernel>(gateActivation), !half);
        ASSERT_NE(table.halfToFloat, nullptr);
        // 0x3C00 is the IEEE binary16 encoding of 1.0, so every mode, portable included, must
        // convert it to exactly 1.0f.
        EXPECT_EQ(table.halfToFloat(0x3C00), 1.0f);
    }
}

TEST(KernelTable, ForcedModeSteersFillingAndEndsWithItsGuard)
{
    KernelTable detected;
    fillKernelTable(detected);
    EXPECT_EQ(detected.mode, chooseKernelMode(readProcessorFeatures()));
    {
        // The guard forces portable only inside this block, and once it ends, filling must return
        // to the detected mode.
        const ForcedKernelMode force(KernelMode::portable);
        KernelTable table;
        fillKernelTable(table);
        EXPECT_EQ(table.mode, KernelMode::portable);
        EXPECT_EQ(table.floatToHalf, nullptr);
    }
    KernelTable after;
    fillKernelTable(after);
    EXPECT_EQ(after.mode, detected.mode);
}

TEST(KernelTable, TheReservedModeFillsTheAvx2Set)
{
    KESTRANE_REQUIRE_MODE(KernelMode::avx2);
    const KernelTable table = test::tableFor(KernelMode::reserved);
    EXPECT_EQ(table.mode, KernelMode::avx2);
    EXPECT_NE(table.floatToHalf, nullptr);
}

} // namespace
} // namespace kestrane
