// Running a Network as a stream, one frame per call: the state that keeps
// every past frame a step needs, and the step itself. A state belongs to one
// stream; several states may run one Network, each on its own thread.
#pragma once

#include "core/model_arena.h"
#include "core/network.h"
#include "core/ring_buffer.h"
#include "core/types.h"

namespace kestrane {

struct NetworkState {
    RingBuffer inputRing;             // past input frames, inputWidthTotal wide
    RingBuffer* layerRings = nullptr; // [layerCount]: past inputs of each dilated layer, channels wide
    RingBuffer* skipRings = nullptr;  // [layerCount], centred networks only: delayed skip outputs, skipWidth wide
    u32 layerCount = 0;
    float* skipSum = nullptr;    // skipWidth rounded up to 32
    float* workBuffer = nullptr; // max(channels, headWidth, skipWidth) rounded up to 32
    float* gateBuffer = nullptr; // max(2 channels, headWidth) rounded up to 32
    float* condBuffer = nullptr; // max(condWidth + embeddingWidth, largest output width) rounded up to 32
};

// Sizes and clears a state for the loaded network, with all memory from the
// arena (32-byte aligned buffers with room for every padded product). Calling
// it again starts the stream anew in fresh memory. Throws "Failed to alloc
// memory." when the arena is too small.
void initNetworkState(const Network* net, NetworkState* state, ModelArena* arena);

// Consumes one input frame (inputWidthTotal floats: the streams one after
// another) and the conditioning vector (condWidth floats; not read when it is
// 0), advances the state by one frame and writes the activated skip sum to
// out[0 .. skipWidth-1]. embeddingRow picks the singer when the network has an
// embedding; a row beyond the table reads its last row. For a centred network
// the output belongs to the input `net.delay()` frames earlier.
KESTRANE_REALTIME void stepNetwork(const Network& net, NetworkState& state, const float* input, const float* cond, float* out,
                                   u32 embeddingRow) noexcept;

// Runs head 0 on `in` (the skipWidth floats stepNetwork just wrote) and writes
// out[outputOffsets[0] .. outputOffsets[0] + outputWidths[0] - 1]; nothing
// else of out is touched. Overwrites the state's work, gate and conditioning
// buffers, so a frame may skip it.
KESTRANE_REALTIME void stepNetworkOutput(const Network& net, NetworkState& state, const float* in, float* out) noexcept;

} // namespace kestrane
