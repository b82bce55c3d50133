/*
 * Holds the portable polyphase kernel, the runtime choice of an AVX2 version, and a zeroed,
 * 32-byte-aligned float buffer. Each kernel call forms all 8 phase outputs as dot products of the
 * k-major coefficient columns with the newest-first history.
 */
#include "resampler/polyphase_kernel.h"

#include <cstring>
#include <new>

namespace Ferro {

void polyphaseKernelPortable(const float* coefficients, const float* history, uint32_t length, float* out) noexcept
{
    // Even and odd terms go to separate accumulators, so length must be even; phaseLength is
    // always kept even.
    float even[polyphaseCount] = {};
    float odd[polyphaseCount] = {};
    for (uint32_t k = 0; k < length; k += 2) {
        const float* c0 = coefficients + k * polyphaseCount;
        const float* c1 = c0 + polyphaseCount;
        const float h0 = history[k];
        const float h1 = history[k + 1];
        for (uint32_t p = 0; p < polyphaseCount; ++p) {
            even[p] += c0[p] * h0;
            odd[p] += c1[p] * h1;
        }
    }
    for (uint32_t p = 0; p < polyphaseCount; ++p)
        out[p] = even[p] + odd[p];
}

bool cpuHasAvx2Fma() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

PolyphaseKernel choosePolyphaseKernel(KernelChoice choice) noexcept
{
    if (choice == KernelChoice::fastest && cpuHasAvx2Fma())
        return &polyphaseKernelAvx2;
    return &polyphaseKernelPortable;
}

AlignedFloats::AlignedFloats(uint32_t count)
{
    // aligned_alloc needs a size that is a multiple of the alignment, so the byte count rounds up
    // to 32. A zero count still takes 32 bytes.
    const std::size_t bytes = ((std::size_t(count) * sizeof(float)) + 31) & ~std::size_t(31);
    void* block = std::aligned_alloc(32, bytes == 0 ? 32 : bytes);
    if (block == nullptr)
        throw std::bad_alloc();
    // Zeroing makes padded coefficient terms contribute nothing.
    std::memset(block, 0, bytes == 0 ? 32 : bytes);
    data_.reset(static_cast<float*>(block));
    size_ = count;
}

} // namespace Ferro
