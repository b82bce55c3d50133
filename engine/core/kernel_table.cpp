#include "core/kernel_table.h"

#include "core/kernel_sets.h"

#include <atomic>
#include <cpuid.h>
#include <cstring>

namespace kestrane {
namespace {

constexpr u32 leaf1EcxFma = 1u << 12;
constexpr u32 leaf1EcxOsxsave = 1u << 27;
constexpr u32 leaf1EcxF16c = 1u << 29;
constexpr u32 leaf1EdxSse2 = 1u << 26;
constexpr u32 leaf7EbxAvx2 = 1u << 5;
constexpr u64 xcr0SseAndYmm = 0x6;

std::atomic<i32> forcedMode{-1};

u64 readXcr0() noexcept
{
    u32 low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (u64(high) << 32) | low;
}

} // namespace

ProcessorFeatures readProcessorFeatures() noexcept
{
    ProcessorFeatures features;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    features.highestLeaf = i32(a);
    if (features.highestLeaf >= 1) {
        __cpuid_count(1, 0, a, b, c, d);
        features.leaf1Ecx = c;
        features.leaf1Edx = d;
    }
    if (features.highestLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        features.leaf7Ebx = b;
    }
    // XGETBV exists only when the OS has enabled XSAVE.
    if (features.leaf1Ecx & leaf1EcxOsxsave)
        features.osSavesYmm = (readXcr0() & xcr0SseAndYmm) == xcr0SseAndYmm;
    return features;
}

KernelMode chooseKernelMode(const ProcessorFeatures& features) noexcept
{
    const u32 fmaAndF16c = leaf1EcxFma | leaf1EcxF16c;
    if (features.highestLeaf >= 7 && (features.leaf7Ebx & leaf7EbxAvx2) && (features.leaf1Ecx & fmaAndF16c) == fmaAndF16c
        && (features.leaf1Ecx & leaf1EcxOsxsave) && features.osSavesYmm)
        return KernelMode::avx2;
    if (features.leaf1Edx & leaf1EdxSse2)
        return KernelMode::sse2;
    return KernelMode::portable;
}

void fillKernelTableForMode(KernelTable& table, KernelMode mode) noexcept
{
    std::memset(static_cast<void*>(&table), 0, sizeof table);
    switch (mode) {
    case KernelMode::avx2:
    case KernelMode::reserved:
        installAvx2Kernels(table);
        break;
    case KernelMode::sse2:
        installSse2Kernels(table);
        break;
    case KernelMode::portable:
        installPortableKernels(table);
        break;
    }
    table.mode = mode == KernelMode::reserved ? KernelMode::avx2 : mode;
}

bool processorRuns(KernelMode mode) noexcept
{
    const KernelMode best = chooseKernelMode(readProcessorFeatures());
    switch (mode) {
    case KernelMode::avx2:
    case KernelMode::reserved:
        return best == KernelMode::avx2;
    case KernelMode::sse2:
        return best != KernelMode::portable;
    case KernelMode::portable:
        return true;
    }
    return false;
}

void fillKernelTable(KernelTable& table) noexcept
{
    const i32 forced = forcedMode.load(std::memory_order_relaxed);
    if (forced >= 0 && processorRuns(KernelMode(forced))) {
        fillKernelTableForMode(table, KernelMode(forced));
        return;
    }
    fillKernelTableForMode(table, chooseKernelMode(readProcessorFeatures()));
}

ForcedKernelMode::ForcedKernelMode(KernelMode mode) noexcept
    : previous_(forcedMode.exchange(i32(mode)))
{
}

ForcedKernelMode::~ForcedKernelMode() { forcedMode.store(previous_); }

} // namespace kestrane
