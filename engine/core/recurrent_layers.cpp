/*
 * Loads a one-layer bidirectional GRU and its dense output layer from a model's size and parameter
 * objects, and runs it over whole sequences or single steps. loadGruStack checks the three sizes,
 * reads each direction's four tensors through readDirection and tensorValues, and lays the output
 * weights out column by column in the stack's arena. runGru and runGruDirection both advance a
 * hidden state through stepDirection, which needs 3H floats of scratch for the reset, update and
 * candidate gates.
 */
#include "core/recurrent_layers.h"

#include "core/activations.h"
#include "core/hashed_keys.h"
#include "core/json_access.h"
#include "core/model_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kestrane {
namespace {

// Every load error passes through here, so each message carries the section prefix.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error("Recurrent section: " + message); }

i32 sizeMember(const picojson::object& sizes, const KeyDigest& key, const char* what)
{
    const i32 value = toInt32(asNumber(requireMember(sizes, key)));
    // The bounds apply to the value toInt32 returns: 0, negatives and anything above
    // gruLimits::maxSize fail, and the message names the size and its value.
    if (value < 1 || value > gruLimits::maxSize)
        fail(std::string(what) + " is " + std::to_string(value) + ", outside 1 .. " + std::to_string(gruLimits::maxSize) + ".");
    return value;
}

// The first `count` values of a tensor member, which must hold at least that
// many, all finite.
std::vector<float> tensorValues(const picojson::object& params, const std::string& key, u64 count, const std::string& what)
{
    std::vector<float> values = floatTensorElements(requireMember(params, key));
    if (values.size() < count)
        fail(what + " holds " + std::to_string(values.size()) + " values, " + std::to_string(count) + " needed.");
    // Values beyond count are dropped here, so the finiteness check covers only the values kept.
    values.resize(count);
    requireFiniteParameters(values.data(), count);
    return values;
}

void readDirection(const picojson::object& params, u32 layer, bool reverse, u64 H, u64 In, std::vector<float>& weightIh,
                   std::vector<float>& weightHh, std::vector<float>& biasIh, std::vector<float>& biasHh)
{
    const std::string name = reverse ? "_reverse" : "";
    // Counts follow the three-gate layout: H = 4, In = 6 needs 72 input weights, 48 recurrent
    // weights and 12 values per bias.
    weightIh = tensorValues(params, gruParamKey(".weight_ih_l", layer, reverse), 3 * H * In, "weight_ih" + name);
    weightHh = tensorValues(params, gruParamKey(".weight_hh_l", layer, reverse), 3 * H * H, "weight_hh" + name);
    biasIh = tensorValues(params, gruParamKey(".bias_ih_l", layer, reverse), 3 * H, "bias_ih" + name);
    biasHh = tensorValues(params, gruParamKey(".bias_hh_l", layer, reverse), 3 * H, "bias_hh" + name);
}

// Plain left-to-right float sum; reordering it can change the rounding of every gate value.
float dot(const float* a, const float* b, u32 n)
{
    float sum = 0.0f;
    for (u32 i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// One step of one direction with a caller's 3H-float scratch.
void stepDirection(const GruParams& params, const float* x, float* h, u32 layerIndex, u32 direction, float* a)
{
    const GruLayer& layer = params.layers[layerIndex];
    const bool reverse = direction != 0;
    const float* wIh = (reverse ? layer.weightIhReverse : layer.weightIh).data();
    const float* wHh = (reverse ? layer.weightHhReverse : layer.weightHh).data();
    const float* bIh = (reverse ? layer.biasIhReverse : layer.biasIh).data();
    const float* bHh = (reverse ? layer.biasHhReverse : layer.biasHh).data();
    const u32 H = u32(params.hiddenSize);
    const u32 In = layerIndex == 0 ? params.inputSize : H << params.bidirectional;

    for (u32 q = 0; q < 2 * H; ++q) {
        // Reset gate into a[0..H), update gate into a[H..2H). Adding the input product to 0.0f
        // first turns a -0.0 into +0.0, and both biases are added after both products.
        float v = (0.0f + dot(wIh + std::size_t(q) * In, x, In)) + dot(wHh + std::size_t(q) * H, h, H);
        if (params.hasBias)
            v = (v + bIh[q]) + bHh[q];
        a[q] = fastSigmoid(v);
    }
    // Candidate gate: the recurrent product plus its bias is scaled by the reset gate before the
    // input bias and the input product are added.
    float* n = a + 2 * H;
    for (u32 i = 0; i < H; ++i) {
        const std::size_t row = 2 * std::size_t(H) + i;
        float m = 0.0f + dot(wHh + row * H, h, H);
        if (params.hasBias)
            m = m + bHh[row];
        m = m * a[i];
        if (params.hasBias)
            m = m + bIh[row];
        m = m + dot(wIh + row * In, x, In);
        n[i] = std::tanh(m);
    }
    const float* z = a + H;
    // h is overwritten only after every gate has read the old state. Example: z = 0.25, n = 0.8,
    // old h = 0.4 gives 0.75 * 0.8 + 0.25 * 0.4 = 0.7.
    for (u32 i = 0; i < H; ++i)
        h[i] = (1.0f - z[i]) * n[i] + z[i] * h[i];
}

} // namespace

std::string gruParamKey(const char* suffix, u32 layer, bool reverse) { return computedKeyText(makeLayerParamName("rnn", suffix, layer, reverse ? 1 : 0)); }

void loadGruStack(GruStack* stack, const picojson::object& sizes, const picojson::object& params)
{
    fillKernelTable(stack->kernels);
    stack->inputSizeRead = sizeMember(sizes, format::keyInputSize, "input size");
    stack->outputSize = u32(sizeMember(sizes, format::keyOutputSize, "output size"));
    stack->hiddenSizeRead = u32(sizeMember(sizes, format::keyHiddenSize, "hidden size"));

    GruParams& gru = stack->gru;
    gru.inputSize = u32(stack->inputSizeRead);
    gru.hiddenSize = i32(stack->hiddenSizeRead);
    gru.layerCount = 1;
    gru.hasBias = 1;
    gru.bidirectional = 1;
    gru.layers.resize(std::size_t(gru.layerCount));
    const u64 H = stack->hiddenSizeRead;
    for (u32 l = 0; l < u32(gru.layerCount); ++l) {
        GruLayer& layer = gru.layers[l];
        const u64 In = l == 0 ? gru.inputSize : 2 * H;
        readDirection(params, l, false, H, In, layer.weightIh, layer.weightHh, layer.biasIh, layer.biasHh);
        readDirection(params, l, true, H, In, layer.weightIhReverse, layer.weightHhReverse, layer.biasIhReverse, layer.biasHhReverse);
    }

    const u32 O = stack->outputSize, columns = u32(2 * H);
    const std::vector<float> w = tensorValues(params, keyText(format::keyOutputWeight), u64(O) * columns, "output weights");
    const std::vector<float> b = tensorValues(params, keyText(format::keyOutputBias), O, "output bias");
    // Output rows are padded to a multiple of 8 and stored column by column: O = 5, H = 3 gives
    // columns = 6, stride = 8 and 48 floats, w[r * 6 + c] lands at c * 8 + r, and rows 5 to 7 of
    // each column stay zero from the memset.
    const u32 stride = (O + 7u) & ~7u;
    float* weightData = stack->arena.allocateArray<float>(u64(stride) * columns);
    std::memset(weightData, 0, u64(stride) * columns * sizeof(float));
    for (u32 r = 0; r < O; ++r)
        for (u32 c = 0; c < columns; ++c)
            weightData[std::size_t(c) * stride + r] = w[std::size_t(r) * columns + c];
    stack->outWeight = DenseTensor{O, columns, stride, weightData};
    // The bias gets the same padded length, zero past O.
    float* biasData = stack->arena.allocateArray<float>(stride);
    std::memset(biasData, 0, stride * sizeof(float));
    std::memcpy(biasData, b.data(), O * sizeof(float));
    stack->outBias = DenseTensor{O, 1, stride, biasData};
}

void runGru(const GruParams* params, const float* in, float* out, float* finalState, u32 frames, u32 layer)
{
    const u32 H = u32(params->hiddenSize);
    const u32 inStride = layer == 0 ? params->inputSize : H << params->bidirectional;
    const std::size_t outStride = std::size_t(H) << params->bidirectional;
    std::vector<float> hidden(H, 0.0f), scratch(3 * std::size_t(H));
    // Forward states fill the first H floats of each output frame, frames 0 upward.
    for (u32 t = 0; t < frames; ++t) {
        stepDirection(*params, in + std::size_t(t) * inStride, hidden.data(), layer, 0, scratch.data());
        std::memcpy(out + t * outStride, hidden.data(), H * sizeof(float));
    }
    if (finalState != nullptr)
        std::memcpy(finalState, hidden.data(), H * sizeof(float));
    // Any other value of bidirectional leaves the backward half of out and of finalState
    // unwritten.
    if (params->bidirectional != 1)
        return;
    std::fill(hidden.begin(), hidden.end(), 0.0f);
    // The backward direction restarts from zeros and walks the frames downward; the t-- > 0 form
    // runs no step for 0 frames instead of wrapping.
    for (u32 t = frames; t-- > 0;) {
        stepDirection(*params, in + std::size_t(t) * inStride, hidden.data(), layer, 1, scratch.data());
        std::memcpy(out + t * outStride + H, hidden.data(), H * sizeof(float));
    }
    if (finalState != nullptr)
        std::memcpy(finalState + H, hidden.data(), H * sizeof(float));
}

void runGruDirection(const GruParams* params, const float* x, float* h, u32 layer, u32 direction)
{
    // The scratch is allocated on every call, so once per time step.
    std::vector<float> scratch(3 * std::size_t(params->hiddenSize));
    stepDirection(*params, x, h, layer, direction, scratch.data());
}

} // namespace kestrane
