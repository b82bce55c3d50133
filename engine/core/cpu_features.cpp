#include "core/cpu_features.h"

#include <cpuid.h>

namespace kestrane {
namespace {

// XCR0, the register-state mask the operating system enabled. Only valid when
// CPUID reports OSXSAVE.
unsigned long long readXcr0() noexcept
{
    unsigned eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

} // namespace

CpuFeatures readCpuFeatures() noexcept
{
    CpuFeatures f;
    f.highestLeaf = static_cast<int>(__get_cpuid_max(0, nullptr));
    if (f.highestLeaf < 1)
        return f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    f.fma = (ecx & (1u << 12)) != 0;
    f.f16c = (ecx & (1u << 29)) != 0;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    f.osSavesYmm = osxsave && avx && (readXcr0() & 0x6) == 0x6;
    if (f.highestLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.avx2 = (ebx & (1u << 5)) != 0;
    }
    return f;
}

bool cpuSupportsAvx2() noexcept
{
    const CpuFeatures f = readCpuFeatures();
    return f.avx2 && f.osSavesYmm;
}

bool cpuSupportsAvx2Fma() noexcept
{
    const CpuFeatures f = readCpuFeatures();
    return f.avx2 && f.fma && f.f16c && f.osSavesYmm;
}

} // namespace kestrane
