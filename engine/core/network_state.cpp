/*
 * Sizes a NetworkState for a loaded Network, taking all memory from the arena: a ring of past
 * input frames, one ring per dilated layer of that layer's past inputs and, for centred networks
 * only, one ring per layer of its skip outputs, plus four scratch buffers sized for every product
 * stepNetwork and stepNetworkOutput write.
 */
#include "core/network_stream.h"

#include <algorithm>
#include <new>

namespace kestrane {
namespace {

// Rounds up to the next multiple, so a width of 10 with multiple 8 gives 16.
u64 roundUp(u64 value, u64 multiple) { return (value + multiple - 1) / multiple * multiple; }

RingBuffer* ringArray(ModelArena& arena, u32 count)
{
    // The arena hands back raw storage, so each RingBuffer is constructed in place; initRingBuffer
    // then assigns to an object that already exists.
    RingBuffer* rings = arena.allocateArray<RingBuffer>(count);
    for (u32 i = 0; i < count; ++i)
        new (rings + i) RingBuffer();
    return rings;
}

} // namespace

void initRingBuffer(RingBuffer& ring, u32 width, u32 maxAge, ModelArena& arena)
{
    ring = RingBuffer();
    // The mask below, slots - 1, only selects a slot correctly when slots is a power of two.
    const u32 slots = powerOfTwoAbove(maxAge);
    // Each slot starts a whole number of 8-float groups in, so a width of 10 takes 16 floats per
    // slot.
    const u64 stride = roundUp(width, 8);
    ring.data = zeroedFloats(arena, stride * slots);
    ring.width = width;
    ring.stride = u32(stride);
    ring.slots = slots;
    ring.mask = slots - 1u;
}

void initNetworkState(const Network* net, NetworkState* state, ModelArena* arena)
{
    const u32 L = net->layerCount;
    initRingBuffer(state->inputRing, net->inputWidthTotal, net->inputTaps - 1u, *arena);
    state->layerCount = L;
    state->layerRings = ringArray(*arena, L);
    for (u32 l = 0; l < L; ++l)
        initRingBuffer(state->layerRings[l], net->channels, (net->kernelSize - 1u) * u32(net->dilations[l]), *arena);
    state->skipRings = nullptr;
    // Only centred networks read delayed skip outputs, so causal ones keep skipRings null.
    if (net->kind == NetworkKind::centred) {
        state->skipRings = ringArray(*arena, L);
        for (u32 l = 0; l < L; ++l)
            initRingBuffer(state->skipRings[l], net->skipWidth, u32(net->spanToEnd[l + 1]), *arena);
    }
    u32 widestOutput = 0;
    for (i32 i = 0; i < net->inputCount; ++i)
        widestOutput = std::max(widestOutput, u32(net->outputWidths[i]));
    const u64 C = net->channels, H = net->headWidth, S = net->skipWidth;
    state->skipSum = zeroedFloats(*arena, roundUp(S, 32));
    // Work holds the input layer's C values, the conditioning projection's S and head layers' H.
    state->workBuffer = zeroedFloats(*arena, roundUp(std::max({C, H, S}), 32));
    state->gateBuffer = zeroedFloats(*arena, roundUp(std::max(2 * C, H), 32));
    // The conditioning buffer also receives the final output head's result, so it must fit the
    // widest output.
    state->condBuffer = zeroedFloats(*arena, roundUp(std::max(u64(net->condWidth) + net->embeddingWidth, u64(widestOutput)), 32));
}

} // namespace kestrane
