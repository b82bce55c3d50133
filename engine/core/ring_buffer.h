// A history of equal-width float frames: a power-of-two number of slots
// written in turn and addressed from a free-running 32-bit push counter.
// Network states and the signal-processing histories keep their past frames
// in rings whose memory comes from an arena.
#pragma once

#include "core/model_arena.h"
#include "core/types.h"

#include <cstring>

namespace kestrane {

struct RingBuffer {
    u32 width = 0;   // floats in one frame
    u32 stride = 0;  // floats from one slot to the next: width rounded up to 8
    u32 counter = 0; // frames pushed so far, modulo 2^32
    u32 slots = 0;   // a power of two
    u32 mask = 0;    // slots - 1
    float* data = nullptr;

    // Copies width floats into the next slot.
    KESTRANE_REALTIME void push(const float* frame) noexcept
    {
        std::memcpy(data + std::size_t(counter & mask) * stride, frame, std::size_t(width) * sizeof(float));
        counter = counter + 1u;
    }

    // The frame pushed `age` pushes ago (0: the last one); ages below slots
    // are valid. Before enough pushes, old ages read the initial zeros.
    KESTRANE_REALTIME const float* frame(u32 age) const noexcept { return data + std::size_t((counter - 1u - age) & mask) * stride; }
};

// The least power of two greater than x (1 for 0); x must be below 2^31.
constexpr u32 powerOfTwoAbove(u32 x) noexcept
{
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1u;
}

// Sizes a ring that keeps ages 0 .. maxAge (powerOfTwoAbove(maxAge) slots;
// maxAge below 2^31) of `width` floats, counter 0, and takes its zeroed
// memory from the arena. Throws "Failed to alloc memory." when it does not fit.
void initRingBuffer(RingBuffer& ring, u32 width, u32 maxAge, ModelArena& arena);

} // namespace kestrane
