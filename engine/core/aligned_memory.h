// Zeroed heap blocks aligned to 32 bytes, for FFT tables and work buffers that
// vector code reads with aligned loads.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>

namespace kestrane {

// A zeroed block of at least bytes bytes (a null-free block for 0). Throws
// std::runtime_error "malloc failed." when the system refuses it.
void* allocZeroedAligned(std::size_t bytes);

template <typename T>
T* allocZeroedArray(std::size_t count)
{
    if (count > ~std::size_t(0) / sizeof(T))
        throw std::runtime_error("malloc failed.");
    return static_cast<T*>(allocZeroedAligned(count * sizeof(T)));
}

// Frees a block from allocZeroedAligned; null is ignored.
void freeAligned(void* block) noexcept;

struct AlignedFree {
    void operator()(void* block) const noexcept { freeAligned(block); }
};

// An owned array from allocZeroedArray<float>.
using AlignedFloats = std::unique_ptr<float[], AlignedFree>;

} // namespace kestrane
