// A bidirectional GRU stack with a dense output layer, stored under the usual
// GRU parameter names (gates reset, update, new). Loaded once with its owner
// and run offline over whole sequences; never on the audio path.
#pragma once

#include "core/json.h"
#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "core/typed_tensor.h"
#include "core/types.h"

#include <vector>

namespace kestrane {

// One layer's parameters, row-major: row q * H + g of a 3H-row matrix is row
// g of gate block q (reset, update, new). In = I for layer 0, 2H after it.
struct GruLayer {
    std::vector<float> weightIh;  // 3H x In
    std::vector<float> weightHh;  // 3H x H
    std::vector<float> biasIh;    // 3H
    std::vector<float> biasHh;    // 3H
    std::vector<float> weightIhReverse;
    std::vector<float> weightHhReverse;
    std::vector<float> biasIhReverse;
    std::vector<float> biasHhReverse;
};

struct GruParams {
    u32 inputSize = 0;  // I
    i32 hiddenSize = 0; // H
    i32 layerCount = 0; // 1 as loaded
    u8 hasBias = 0;     // 1 as loaded
    u8 bidirectional = 0; // 1 as loaded
    std::vector<GruLayer> layers;
};

struct GruStack {
    ModelArena arena; // the stack's own; its owner creates it before loading
    GruParams gru;
    DenseTensor outWeight; // O x 2H, column-major, stride O rounded up to 8, in `arena`
    DenseTensor outBias;   // O x 1
    i32 inputSizeRead = 0;
    u32 hiddenSizeRead = 0;
    u32 outputSize = 0;
    KernelTable kernels{};
};

// Bounds of a recurrent section; larger sizes are rejected at load.
namespace gruLimits {
inline constexpr i64 maxSize = 1 << 14; // input, hidden and output sizes
} // namespace gruLimits

// The computed key of a parameter: rnn<suffix><layer>[_reverse].
std::string gruParamKey(const char* suffix, u32 layer, bool reverse);

// Reads the sizes (input, hidden, output: positive numbers within gruLimits)
// and the parameters (one bidirectional layer with biases and the output
// layer) into the stack; the output layer's data comes from stack->arena.
// Every tensor may be an array of numbers, "*F32" or "*F16" and must hold at
// least the values its vector needs (extra values are ignored), all finite
// (requireFiniteParameters). Throws std::runtime_error naming the fault, the
// type-mismatch and tensor errors, "Weight is not finite.", "Failed to alloc
// memory." and std::bad_alloc.
void loadGruStack(GruStack* stack, const picojson::object& sizes, const picojson::object& params);

// Runs `layer` over frames frames in both directions from zero states. in
// holds frames x In floats (In = I for layer 0, 2H after it); out receives
// frames x 2H floats: frame t's forward state, then its backward state. When
// finalState is given it receives the forward state after the last frame and
// the backward state after frame 0 (2H zeros for 0 frames). Allocates its
// scratch vectors (std::bad_alloc).
void runGru(const GruParams* params, const float* in, float* out, float* finalState, u32 frames, u32 layer);

// One time step of one direction (0 forward, 1 backward): advances the H
// floats of h from the input frame x.
void runGruDirection(const GruParams* params, const float* x, float* h, u32 layer, u32 direction);

} // namespace kestrane
