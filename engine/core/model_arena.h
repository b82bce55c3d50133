// Fixed-capacity bump allocator with 32-byte alignment. Each engine object
// fills its arenas once while it is created; nothing is freed singly and
// nothing is taken on the audio path. The capacity is reserved as fresh pages
// of the system, which read as zero and cost resident memory only once they
// are written: an idle reservation costs none.
#pragma once

#include "core/types.h"

#include <cstddef>
#include <cstdint>

namespace kestrane {

inline constexpr i32 arenaAlignment = 32;

struct ModelArena {
    i32 capacity = 0;
    u32 used = 0;
    u8* base = nullptr; // the start of the reservation, or null

    ModelArena() = default;
    // Reserves capacity bytes (not cleared). Throws "Failed to alloc memory."
    // when the capacity is negative or the system refuses the block.
    explicit ModelArena(i32 capacity);
    ~ModelArena();
    ModelArena(const ModelArena&) = delete;
    ModelArena& operator=(const ModelArena&) = delete;
    ModelArena(ModelArena&& other) noexcept;
    ModelArena& operator=(ModelArena&& other) noexcept;

    // A block of at least n bytes, 32-byte aligned, not cleared. Throws
    // "Failed to alloc memory." when n is negative or the block would pass the
    // capacity; a failed request leaves the arena unchanged.
    u8* allocate(i32 n);

    // allocate() for a count of elements, computed in 64 bits.
    template <typename T>
    T* allocateArray(u64 count)
    {
        return reinterpret_cast<T*>(allocateBytes(count > u64(INT32_MAX) ? ~u64(0) : count * sizeof(T)));
    }

    // allocate() for a 64-bit size; also throws when the size is beyond i32.
    u8* allocateBytes(u64 n);
};

// count floats from the arena, cleared; throws as allocate().
float* zeroedFloats(ModelArena& arena, u64 count);

// zeroedFloats for count rounded up to whole blocks of 32 floats, so a
// kernel may write a full block past the last value.
float* zeroedFloatBlocks(ModelArena& arena, u64 count);

} // namespace kestrane
