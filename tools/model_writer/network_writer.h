// Writing network sections and recurrent sections from shapes and weights,
// and making weights for a given architecture: seeded random weights, and
// "constant-row" networks whose every weight is zero and whose final bias is
// a chosen row, so that a known row can be pushed through the whole engine.
#pragma once

#include "core/activations.h"
#include "core/json.h"
#include "core/types.h"
#include "model_writer/tensor_writer.h"

#include <vector>

namespace kestrane::writer {

// The architecture of a network section (the dimensions object).
struct NetworkShape {
    bool centred = false;
    std::vector<i32> inputWidths{4};
    i32 inputTaps = 1;
    i32 channels = 8;
    i32 kernelSize = 2;
    std::vector<i32> dilations{1, 2};
    i32 condWidth = 0;
    i32 embeddingWidth = 0;
    i32 embeddingCount = 0;
    bool hasCondProjection = false;
    i32 skipWidth = 8;
    i32 headWidth = 8;
    i32 headDepth = 1;
    std::vector<i32> outputWidths{3}; // one per input stream (head)
    ActivationKind skipActivation = ActivationKind::tanh;
    ActivationKind headActivation = ActivationKind::tanh;
    ActivationKind outputActivation = ActivationKind::none;

    i32 inputWidthTotal() const;
    i32 conditioningWidth() const { return condWidth + embeddingWidth; }
};

struct NetworkLayerWeights {
    std::vector<Matrix> conv;    // kernelSize taps of 2C x C; tap k reads the input k * dilation frames old
    std::vector<float> convBias; // 2C values, or empty
    Matrix cond;                 // 2C x (condWidth + embeddingWidth); unused when that width is 0
    Matrix out;                  // skipWidth x C
};

struct HeadLayerWeights {
    Matrix weights; // headWidth x (skipWidth for the first layer, headWidth after)
    std::vector<float> bias;
};

struct NetworkWeights {
    NetworkShape shape;
    Matrix embedding;             // embeddingWidth x embeddingCount; column j is singer j
    std::vector<Matrix> inputLayer; // inputTaps taps of C x inputWidthTotal; tap t reads the frame t frames old
    std::vector<float> inputBias;   // C values, or empty
    Matrix condProjection;          // skipWidth x (condWidth + embeddingWidth), when hasCondProjection
    std::vector<NetworkLayerWeights> layers;
    std::vector<std::vector<HeadLayerWeights>> heads; // [head][layer]
    std::vector<Matrix> finalProjections;             // [head]: outputWidths[head] x headWidth
    std::vector<std::vector<float>> finalBiases;      // [head]: outputWidths[head] values, or empty
};

// The dimensions object of a shape; dilations as "*S32" unless asArray.
picojson::object networkDimensions(const NetworkShape& shape, bool dilationsAsArray = false);

// A whole network section. Tensors are written with the given encoding (the
// conditioning weights row-major, as the loader reads them). Throws
// std::invalid_argument when the weights do not match the shape.
picojson::object networkSection(const NetworkWeights& weights, TensorEncoding encoding = TensorEncoding::f32);

// Weights of every matrix and bias drawn uniformly from [-scale, scale] by a
// generator seeded with `seed`, rounded to multiples of 2^-10 so they are
// exact in binary16 (kept exact under every kernel set). Biases are present.
NetworkWeights randomNetworkWeights(const NetworkShape& shape, u32 seed, float scale = 0.25f);

// The same, but each layer's weights and biases drawn from [-b, b] with
// b = gain / sqrt(n) for a layer that sums n inputs (n is the taps times the
// width for the input layer and the dilated convolutions, the columns for
// the other matrices; the embedding table draws from [-gain, gain]). This
// is how a trained network starts out: a wide layer's outputs stay in the
// range a narrow layer's have, where a fixed bound lets them grow with the
// square root of the width.
NetworkWeights fanInNetworkWeights(const NetworkShape& shape, u32 seed, float gain = 1.0f);

// Every weight and bias zero, except each head's final bias: head i gets
// row[outputOffset(i) .. outputOffset(i) + outputWidths[i] - 1], so with an
// identity output activation every step outputs `row` exactly. row must hold
// the sum of outputWidths values (std::invalid_argument otherwise).
NetworkWeights constantRowNetwork(const NetworkShape& shape, const std::vector<float>& row);

// A bidirectional one-layer GRU stack with its output layer.
struct GruWeights {
    i32 inputSize = 0;
    i32 hiddenSize = 0;
    i32 outputSize = 0;
    // [direction 0 forward, 1 backward]: 3H x I, 3H x H, 3H, 3H; gate blocks reset, update, new.
    Matrix weightIh[2];
    Matrix weightHh[2];
    std::vector<float> biasIh[2];
    std::vector<float> biasHh[2];
    Matrix outWeight; // O x 2H
    std::vector<float> outBias;
};

struct GruSections {
    picojson::object sizes;
    picojson::object params;
};

// The size object and the parameter object (computed keys for the GRU
// parameters). Throws std::invalid_argument when the weights do not match the
// sizes.
GruSections gruSections(const GruWeights& weights, TensorEncoding encoding = TensorEncoding::f32);

// Seeded random GRU weights, uniform in [-scale, scale].
GruWeights randomGruWeights(i32 inputSize, i32 hiddenSize, i32 outputSize, u32 seed, float scale = 0.5f);
// The same with bounds by fan-in: gain / sqrt(H) for the gates, gain /
// sqrt(2H) for the output layer.
GruWeights fanInGruWeights(i32 inputSize, i32 hiddenSize, i32 outputSize, u32 seed, float gain = 1.0f);

// Registers the GRU parameter names of the first `layers` layers (both
// directions) so readable documents name their computed keys.
void addGruParamNames(u32 layers = 4);

} // namespace kestrane::writer
