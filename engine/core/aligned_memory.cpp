/*
 * Hands out zeroed blocks from std::aligned_alloc at a 32-byte boundary, with the size rounded up
 * to a multiple of 32, and releases them with std::free.
 */
#include "core/aligned_memory.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kestrane {

void* allocZeroedAligned(std::size_t bytes)
{
    constexpr std::size_t alignment = 32;
    // Rejects sizes where adding the alignment for rounding would wrap around.
    if (bytes > ~std::size_t(0) - alignment)
        throw std::runtime_error("malloc failed.");
    // aligned_alloc needs a size that is a multiple of the alignment, so 100 bytes become 128. A
    // request for 0 bytes takes one 32-byte block and clears none of it.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (block == nullptr)
        throw std::runtime_error("malloc failed.");
    std::memset(block, 0, rounded);
    return block;
}

void freeAligned(void* block) noexcept { std::free(block); }

} // namespace kestrane
