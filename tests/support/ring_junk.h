// Junk for the slots of a ring that its owner has not written yet: a reader
// that stays at or behind the write head gives the same output whatever
// those slots hold.
#pragma once

#include "core/histories.h"
#include "core/ring_buffer.h"
#include "core/types.h"

#include <vector>

namespace kestrane::test {

// A value no cosine or phase takes, different from slot to slot.
inline f32 junkValue(u32 slot, u32 k) { return 3.0f + 0.25f * f32((slot * 7u + k) % 13u); }

// The next `count` rows of a ring.
inline void junkRowsAhead(RingBuffer& rows, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        const u32 slot = (rows.counter + i) & rows.mask;
        f32* row = rows.data + std::size_t(slot) * rows.stride;
        for (u32 k = 0; k < rows.width; ++k)
            row[k] = junkValue(slot, k);
    }
}

// The rows and phases of the next `count` samples of a harmonic history.
inline void junkRowsAhead(FrameHistory& h, u32 count)
{
    junkRowsAhead(h.rows, count);
    for (u32 i = 0; i < count; ++i)
        h.slotPhase[(h.rows.counter + i) & h.rows.mask] = junkValue(i, 0);
}

// Slots head .. head + count - 1 of a power-of-two ring of records, each
// set by junk(slot).
template <typename T, typename Junk>
void junkSlotsAhead(std::vector<T>& ring, u32 head, u32 count, Junk junk)
{
    const u32 mask = u32(ring.size()) - 1u;
    for (u32 i = 0; i < count; ++i) {
        const u32 slot = (head + i) & mask;
        ring[slot] = junk(slot);
    }
}

} // namespace kestrane::test
