/*
 * Picks a kernel mode from the processor's features, or from a forced mode set by a test, then
 * clears the table and installs that mode's set. The only shared state is the atomic forced mode,
 * which ForcedKernelMode swaps and restores.
 */
#include "core/kernel_table.h"

#include "core/kernel_sets.h"

#include <atomic>
#include <cstring>

namespace kestrane {
namespace {

// -1 means no mode is forced; any negative value leaves detection in charge.
std::atomic<i32> forcedMode{-1};

} // namespace

KernelMode chooseKernelMode(const ProcessorFeatures& features) noexcept
{
    if (hasAvx2FmaF16c(features))
        return KernelMode::avx2;
    if (features.leaf1Edx & cpuid::leaf1EdxSse2)
        return KernelMode::sse2;
    return KernelMode::portable;
}

void fillKernelTableForMode(KernelTable& table, KernelMode mode) noexcept
{
    // Clearing first is what leaves the slots a set does not fill, such as floatToHalf outside
    // AVX2, as null.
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
    // reserved installs the AVX2 set and is recorded as avx2.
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
    // A value outside the enumeration reports false, so a forced mode like that is ignored.
    return false;
}

void fillKernelTable(KernelTable& table) noexcept
{
    const i32 forced = forcedMode.load(std::memory_order_relaxed);
    // A forced mode this processor cannot run falls through to normal detection.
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
