/*
 * Advances a Network by one frame. stepNetwork runs the input layer over the input ring into layer
 * 0's ring, builds the conditioning vector from cond and an embedding column, then runs every
 * gated, dilated layer, each feeding the next layer's ring and the skip sum; centred networks then
 * rebuild that sum from delayed skip outputs. stepNetworkOutput runs head 0 on the activated skip
 * sum, switching between the work and gate buffers, and copies the final projection into its slot
 * of out.
 */
#include "core/network_stream.h"

#include <cstring>

namespace kestrane {
namespace {

KESTRANE_REALTIME void addBias(float* values, const DenseTensor& bias) noexcept
{
    // A bias with 0 columns means none, and nothing is added.
    if (bias.cols == 0)
        return;
    for (u32 i = 0; i < bias.rows; ++i)
        values[i] += bias.data[i];
}

KESTRANE_REALTIME void clear(float* values, u32 count) noexcept { std::memset(values, 0, std::size_t(count) * sizeof(float)); }

} // namespace

void stepNetwork(const Network& net, NetworkState& state, const float* input, const float* cond, float* out, u32 embeddingRow) noexcept
{
    const KernelTable* kernels = &net.kernels;
    const u32 C = net.channels, S = net.skipWidth, Wc = net.condWidth, E = net.embeddingWidth, M = Wc + E;
    const u32 Win = net.inputWidthTotal, L = net.layerCount;
    float* work = state.workBuffer;
    float* gate = state.gateBuffer;
    float* skip = state.skipSum;
    float* condBuffer = state.condBuffer;

    clear(work, C);
    // The frame is pushed before the taps are read, so tap 0 is the current input.
    state.inputRing.push(input);
    for (u32 t = 0; t < net.inputTaps; ++t)
        net.inputLayer[t]->multiplyAccumulate(kernels, state.inputRing.frame(t), C, Win, work);
    addBias(work, net.inputBias);
    // This push is layer 0's current input; later layers receive theirs from the previous layer
    // inside the loop.
    state.layerRings[0].push(work);

    clear(skip, S);
    if (Wc > 0)
        std::memcpy(condBuffer, cond, std::size_t(Wc) * sizeof(float));
    if (E > 0) {
        // A row past the table reads the last one: with 5 singers, row 9 reads row 4.
        const u32 row = embeddingRow < net.embeddingCount ? embeddingRow : net.embeddingCount - 1u;
        std::memcpy(condBuffer + Wc, net.embedding.data + std::size_t(row) * net.embedding.stride, std::size_t(E) * sizeof(float));
    }
    // The projection overwrites work, which the push above has already copied into layer 0's ring.
    if (net.hasCondProjection)
        net.condProjection[0]->multiply(kernels, condBuffer, S, M, work);

    const bool centred = net.kind == NetworkKind::centred;
    for (u32 l = 0; l < L; ++l) {
        const NetworkLayer& layer = net.layers[l];
        const RingBuffer& ring = state.layerRings[l];
        const u32 d = u32(net.dilations[l]);
        clear(gate, 2 * C);
        for (u32 k = 0; k < net.kernelSize; ++k)
            layer.conv[k]->multiplyAccumulate(kernels, ring.frame(k * d), 2 * C, C, gate);
        addBias(gate, layer.convBias);
        if (layer.cond != nullptr)
            layer.cond->multiplyAccumulate(kernels, condBuffer, 2 * C, M, gate);
        // After gating, gate is read as C values by the next ring and the skip projection.
        kernels->gate(gate, C);
        // The last layer feeds only the skip sum.
        if (l + 1 < L)
            state.layerRings[l + 1].push(gate);
        if (centred) {
            // A centred layer's skip output is written alone into skip, used as scratch, and kept
            // in its ring; the sum is rebuilt below.
            layer.out[0]->multiply(kernels, gate, S, C, skip);
            state.skipRings[l].push(skip);
        } else {
            layer.out[0]->multiplyAccumulate(kernels, gate, S, C, skip);
        }
    }

    if (centred) {
        clear(skip, S);
        const u32 delay = u32(net.lookahead[L]);
        for (u32 l = 0; l < L; ++l) {
            // Each layer's output is read delay - lookahead[l + 1] frames old: with a delay of 6
            // and lookahead 2 it is 4 frames old, so all layers line up on the same input frame.
            const float* delayed = state.skipRings[l].frame(delay - u32(net.lookahead[l + 1]));
            for (u32 i = 0; i < S; ++i)
                skip[i] += delayed[i];
        }
    }
    // The conditioning projection is added after the delayed sum, so it belongs to the current
    // frame.
    if (net.hasCondProjection)
        for (u32 i = 0; i < S; ++i)
            skip[i] += work[i];
    std::memcpy(out, skip, std::size_t(S) * sizeof(float));
    applyActivation(net.skipActivation, out, S);
}

void stepNetworkOutput(const Network& net, NetworkState& state, const float* in, float* out) noexcept
{
    const KernelTable* kernels = &net.kernels;
    const u32 S = net.skipWidth, H = net.headWidth;
    const HeadLayer* head = net.heads[0];
    float* buffers[2] = {state.workBuffer, state.gateBuffer};

    const float* last = in;
    u32 inCount = S;
    for (i32 j = 0; j < net.headDepth; ++j) {
        // Layers alternate buffers, work for even j and gate for odd j, so each reads the previous
        // result while writing the other.
        float* target = buffers[j & 1];
        head[j].taps[0]->multiply(kernels, last, H, inCount, target);
        addBias(target, head[j].bias);
        applyActivation(net.headActivation, target, H);
        last = target;
        inCount = H;
    }

    const u32 width = u32(net.outputWidths[0]);
    // The conditioning buffer is sized to hold the widest output, so it takes the result here.
    float* result = state.condBuffer;
    net.finalProjections[0][0]->multiply(kernels, last, width, H, result);
    // finalBias is head 0's final bias.
    addBias(result, net.finalBias);
    applyActivation(net.outputActivation, result, width);
    std::memcpy(out + net.outputOffsets[0], result, std::size_t(width) * sizeof(float));
}

} // namespace kestrane
