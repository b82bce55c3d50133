// Convolutional networks of the voice models: gated, dilated convolution
// layers fed through an input layer, optional singer embedding and
// conditioning, a skip sum over all layers and output heads of small fully
// connected layers. loadNetwork fills a Network from one network section and
// takes all of its storage from the owner's arena; the streaming state and
// the per-frame step are in network_stream.h.
#pragma once

#include "core/activations.h"
#include "core/block_matrix.h"
#include "core/json.h"
#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "core/typed_tensor.h"
#include "core/types.h"

namespace kestrane {

// 0: causal. 1: centred: every convolution is read as centred on the middle
// of its span and the layers' skip outputs are delayed to line up.
enum class NetworkKind : u32 {
    causal = 0,
    centred = 1,
};

struct NetworkLayer {
    Lumo::BlockMatrix** conv = nullptr; // kernelSize taps of 2C x C; tap k reads the input k * dilation frames old
    DenseTensor convBias;               // 2C x 1, or 0 columns
    Lumo::BlockMatrix* cond = nullptr;  // 2C x (condWidth + embeddingWidth); null when both are 0
    Lumo::BlockMatrix** out = nullptr;  // one tap of skipWidth x C
};

struct HeadLayer {
    Lumo::BlockMatrix** taps = nullptr; // one tap: headWidth x skipWidth (first layer) or headWidth x headWidth
    DenseTensor bias;                   // headWidth x 1, or 0 columns
};

struct Network {
    NetworkKind kind = NetworkKind::causal;
    i32 inputCount = 0; // input streams, and output heads
    u32 layerCount = 0;
    u32 inputWidthTotal = 0;
    u32 inputTaps = 0;
    u32 channels = 0;
    u32 kernelSize = 0;
    u32 condWidth = 0;
    u32 skipWidth = 0;
    u32 headWidth = 0;
    i32 headDepth = 0;
    u8 hasCondProjection = 0;
    u32 embeddingWidth = 0;
    u32 embeddingCount = 0;
    DenseTensor embedding; // embeddingWidth x embeddingCount; column j is singer j
    i32* inputWidths = nullptr;   // [inputCount]
    i32* outputWidths = nullptr;  // [inputCount]
    i32* outputOffsets = nullptr; // [inputCount]: 0, then running sums of outputWidths
    Lumo::BlockMatrix** inputLayer = nullptr; // inputTaps taps of C x inputWidthTotal; tap t reads the frame t frames old
    DenseTensor inputBias;
    NetworkLayer* layers = nullptr; // [layerCount]
    i32* dilations = nullptr;       // [layerCount]
    i32* stageLookahead = nullptr;  // [layerCount + 1]
    i32* lookahead = nullptr;       // [layerCount + 1]; lookahead[layerCount] is the delay in frames
    i32* stageSpan = nullptr;       // [layerCount + 1]
    i32* spanToEnd = nullptr;       // [layerCount + 1]
    Lumo::BlockMatrix** condProjection = nullptr; // one tap of S x (condWidth + embeddingWidth), when hasCondProjection
    HeadLayer** heads = nullptr;                  // [inputCount][headDepth]
    Lumo::BlockMatrix*** finalProjections = nullptr; // [inputCount] one tap of outputWidths[i] x headWidth
    DenseTensor* finalBiases = nullptr;              // [inputCount]: each head's final bias, or 0 columns
    DenseTensor finalBias;                           // head 0's final bias (finalBiases[0])
    ActivationKind skipActivation = ActivationKind::tanh;   // tanh or leakyClip
    ActivationKind headActivation = ActivationKind::tanh;   // tanh or leakyClip
    ActivationKind outputActivation = ActivationKind::none; // none or tanh
    KernelTable kernels{};

    // Frames between an input and the output that belongs to it.
    u32 delay() const noexcept { return u32(lookahead[layerCount]); }
};

// Frames a network reads at once, and the steps that prime it: its input taps
// plus (kernel size - 1) x dilation over its layers.
inline u32 networkSpan(const Network& net) noexcept { return u32(net.spanToEnd[0]); }

// Bounds a network section must keep; larger values are rejected at load.
namespace networkLimits {
inline constexpr i64 maxWidth = 1 << 16;      // every width and channel count
inline constexpr i64 maxTaps = 1 << 10;       // input taps, kernel size
inline constexpr i64 maxLayers = 1 << 12;     // dilated layers
inline constexpr i64 maxHeads = 1 << 10;      // input streams / heads, head depth
inline constexpr i64 maxEmbeddings = 1 << 20; // embedding vectors
inline constexpr i64 maxSpan = 1 << 24;       // frames a network looks back over
} // namespace networkLimits

// Fills the network from one network section, with every array, tensor and
// block matrix taken from the arena (the record itself is the caller's).
// Everything the step relies on is checked here: kind and activation names;
// counts and widths positive (an input stream's width and the conditioning
// width may be 0) and within networkLimits; dilations not negative; at least
// one layer and one head layer; tensor element counts; a conditioning width
// whenever there is an embedding; no bias on a layer's skip projection (the
// step has none to apply). Throws std::runtime_error with a message naming
// the fault (or the type-mismatch, tensor and arena errors); the record is
// then partly filled and unusable.
void loadNetwork(Network* net, const picojson::object& section, ModelArena* arena);

} // namespace kestrane
