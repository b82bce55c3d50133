/*
 * Reads CPUID leaves 0, 1 and 7 and, when the processor reports both OSXSAVE and AVX, reads XCR0
 * through XGETBV. From these bits it decides whether AVX2 alone, or AVX2 with FMA and F16C, can be
 * used. The cpuSupports functions read the processor again on every call.
 */
#include "core/cpu_features.h"

#include <cpuid.h>

namespace kestrane {
namespace {

// XCR0, the register-state mask the operating system enabled. Only valid when
// CPUID reports OSXSAVE.
u64 readXcr0() noexcept
{
    u32 low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (u64(high) << 32) | low;
}

// XCR0 bits 1 and 2, the SSE and AVX register state; both must be enabled for 256-bit registers to
// survive context switches.
constexpr u64 xcr0SseAndYmm = 0x6;

} // namespace

ProcessorFeatures readProcessorFeatures() noexcept
{
    ProcessorFeatures features;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    features.highestLeaf = i32(a);
    // Leaf 1 is read only when leaf 0 reports it; otherwise its masks stay 0 and every check below
    // fails.
    if (features.highestLeaf >= 1) {
        __cpuid_count(1, 0, a, b, c, d);
        features.leaf1Ecx = c;
        features.leaf1Edx = d;
    }
    // Leaf 7 holds the AVX2 bit and is queried only when it exists.
    if (features.highestLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        features.leaf7Ebx = b;
    }
    // XGETBV exists only when the OS has enabled XSAVE.
    if ((features.leaf1Ecx & cpuid::leaf1EcxOsxsave) && (features.leaf1Ecx & cpuid::leaf1EcxAvx))
        features.osSavesYmm = (readXcr0() & xcr0SseAndYmm) == xcr0SseAndYmm;
    return features;
}

bool hasAvx2(const ProcessorFeatures& features) noexcept
{
    // All of these must hold; without OSXSAVE, osSavesYmm was never set and stays false.
    return features.highestLeaf >= 7 && (features.leaf7Ebx & cpuid::leaf7EbxAvx2) && (features.leaf1Ecx & cpuid::leaf1EcxOsxsave)
        && features.osSavesYmm;
}

bool hasAvx2FmaF16c(const ProcessorFeatures& features) noexcept
{
    const u32 fmaAndF16c = cpuid::leaf1EcxFma | cpuid::leaf1EcxF16c;
    return hasAvx2(features) && (features.leaf1Ecx & fmaAndF16c) == fmaAndF16c;
}

bool cpuSupportsAvx2() noexcept { return hasAvx2(readProcessorFeatures()); }
bool cpuSupportsAvx2Fma() noexcept { return hasAvx2FmaF16c(readProcessorFeatures()); }

} // namespace kestrane
