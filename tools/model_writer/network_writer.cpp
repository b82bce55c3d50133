/*
 * Describes a convolutional network and a two-direction GRU as model-document sections, and makes
 * their weights. shapedWeights and shapedGruWeights size every tensor from a shape and fill it
 * through a callback; the random, fan-in and constant-row makers supply that callback.
 * networkSection and gruSections check each tensor against the shape before encoding it, so a
 * weights record that disagrees with its shape throws std::invalid_argument. networkDimensions
 * writes the shape alone. addGruParamNames registers the GRU parameter names, so readable
 * documents show their computed keys by name.
 */
#include "model_writer/network_writer.h"

#include "core/hashed_keys.h"
#include "core/model_format.h"
#include "core/recurrent_layers.h"
#include "model_writer/document_writer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace kestrane::writer {
namespace {

using namespace format;

// Each i32 becomes a JSON number, which holds it exactly as a double.
picojson::value intArray(const std::vector<i32>& values)
{
    picojson::array array;
    for (i32 v : values)
        array.emplace_back(double(v));
    return picojson::value(std::move(array));
}

// Every enumerator returns in the switch; the throw is reached only by a value outside the
// enumeration.
KeyDigest activationName(ActivationKind kind)
{
    switch (kind) {
    case ActivationKind::none: return actNameNone;
    case ActivationKind::tanh: return actNameTanh;
    case ActivationKind::leakyClip: return actNameLeaky;
    }
    throw std::invalid_argument("Unknown activation kind.");
}

// Also checks that the value buffer holds rows × cols floats, so a 2 × 3 matrix with anything but
// 6 values fails even when its dimensions match.
void expectShape(const Matrix& m, i64 rows, i64 cols, const char* what)
{
    if (i64(m.rows) != rows || i64(m.cols) != cols || m.values.size() != std::size_t(m.rows) * m.cols)
        throw std::invalid_argument(std::string(what) + " does not match the network shape.");
}

void expectTaps(const std::vector<Matrix>& taps, i64 count, i64 rows, i64 cols, const char* what)
{
    if (i64(taps.size()) != count)
        throw std::invalid_argument(std::string(what) + " has the wrong tap count.");
    for (const Matrix& tap : taps)
        expectShape(tap, rows, cols, what);
}

// The size is multiplied in i64 before conversion.
Matrix zeroMatrix(i64 rows, i64 cols) { return Matrix{u32(rows), u32(cols), std::vector<float>(std::size_t(rows * cols), 0.0f)}; }

// Fills every matrix and bias of a network of the given shape through
// `fill(values, fanIn)` (zero matrices and biases sized by the shape), where
// fanIn counts the inputs the layer holding them sums: the taps times the
// width for the input layer and the dilated convolutions, the columns for
// the other matrices, 1 for the embedding table.
template <typename Fill>
NetworkWeights shapedWeights(const NetworkShape& s, Fill fill)
{
    // The fill calls run in a fixed order: embedding, input taps, input bias, conditioning
    // projection, layers, then heads. A seeded fill therefore gives the same weights for the same
    // shape, and reordering these steps changes every weight drawn after the change.
    const i64 C = s.channels, S = s.skipWidth, H = s.headWidth, M = s.conditioningWidth();
    NetworkWeights w;
    w.shape = s;
    auto matrix = [&](i64 rows, i64 cols, i64 fanIn) {
        Matrix m = zeroMatrix(rows, cols);
        fill(m.values, fanIn);
        return m;
    };
    auto vector = [&](i64 n, i64 fanIn) {
        std::vector<float> v(std::size_t(n), 0.0f);
        fill(v, fanIn);
        return v;
    };
    if (s.embeddingWidth > 0)
        w.embedding = matrix(s.embeddingWidth, s.embeddingCount, 1);
    // For example, 2 input taps over input widths {3, 5} give a total width of 8 and an input
    // fan-in of 16; the input bias shares that fan-in.
    const i64 inputFanIn = i64(s.inputTaps) * s.inputWidthTotal();
    for (i32 t = 0; t < s.inputTaps; ++t)
        w.inputLayer.push_back(matrix(C, s.inputWidthTotal(), inputFanIn));
    w.inputBias = vector(C, inputFanIn);
    if (s.hasCondProjection)
        w.condProjection = matrix(S, M, M);
    const i64 convFanIn = i64(s.kernelSize) * C;
    // Each dilation gets kernelSize convolution taps of 2C × C, with a 2C bias. It gets a 2C × M
    // conditioning matrix only when M > 0, and an S × C output matrix.
    for (std::size_t l = 0; l < s.dilations.size(); ++l) {
        NetworkLayerWeights layer;
        for (i32 k = 0; k < s.kernelSize; ++k)
            layer.conv.push_back(matrix(2 * C, C, convFanIn));
        layer.convBias = vector(2 * C, convFanIn);
        if (M > 0)
            layer.cond = matrix(2 * C, M, M);
        layer.out = matrix(S, C, C);
        w.layers.push_back(std::move(layer));
    }
    // There is one head per output width. The first head layer reads the S skip values and later
    // layers read H. The final projection maps H to that head's output width.
    for (std::size_t i = 0; i < s.outputWidths.size(); ++i) {
        std::vector<HeadLayerWeights> head;
        for (i32 j = 0; j < s.headDepth; ++j) {
            const i64 fanIn = j == 0 ? S : H;
            head.push_back(HeadLayerWeights{matrix(H, fanIn, fanIn), vector(H, fanIn)});
        }
        w.heads.push_back(std::move(head));
        w.finalProjections.push_back(matrix(s.outputWidths[i], H, H));
        w.finalBiases.push_back(vector(s.outputWidths[i], H));
    }
    return w;
}

// The bound of a fan-in draw: gain / sqrt(fanIn).
float fanInBound(float gain, i64 fanIn) { return gain / std::sqrt(float(std::max<i64>(fanIn, 1))); }

} // namespace

// The sum of the stream widths: for example, {3, 5} gives 8.
i32 NetworkShape::inputWidthTotal() const
{
    i32 total = 0;
    for (i32 w : inputWidths)
        total += w;
    return total;
}

picojson::object networkDimensions(const NetworkShape& s, bool dilationsAsArray)
{
    // The input and output widths are paired, one per stream, so unequal lists throw.
    if (s.inputWidths.size() != s.outputWidths.size())
        throw std::invalid_argument("A network has one output width per input stream.");
    picojson::object dims;
    setMember(dims, keyNetKind, keyValue(s.centred ? kindNameCentred : kindNameCausal));
    setMember(dims, keyInputCount, number(double(s.inputWidths.size())));
    setMember(dims, keyInputSize, intArray(s.inputWidths));
    setMember(dims, keyInputTaps, number(s.inputTaps));
    setMember(dims, keyKernelSize, number(s.kernelSize));
    setMember(dims, keyCondWidth, number(s.condWidth));
    setMember(dims, keyCondProjectionFlag, picojson::value(s.hasCondProjection));
    setMember(dims, keySkipActivation, keyValue(activationName(s.skipActivation)));
    setMember(dims, keyHeadActivation, keyValue(activationName(s.headActivation)));
    setMember(dims, keyOutputActivation, keyValue(activationName(s.outputActivation)));
    setMember(dims, keyEmbeddingWidth, number(s.embeddingWidth));
    setMember(dims, keyEmbeddingCount, number(s.embeddingCount));
    setMember(dims, keyChannels, number(s.channels));
    // dilationsAsArray chooses between a plain JSON array and a tensor of s32 values.
    setMember(dims, keyDilations, dilationsAsArray ? intArray(s.dilations) : tensorS32(s.dilations));
    setMember(dims, keySkipWidth, number(s.skipWidth));
    setMember(dims, keyHeadWidth, number(s.headWidth));
    setMember(dims, keyHeadDepth, number(s.headDepth));
    // headDepth copies of headWidth: a depth of 2 and width of 32 give [32, 32]. A negative depth
    // is clamped to an empty list.
    setMember(dims, keyHeadLayout, intArray(std::vector<i32>(std::size_t(std::max(s.headDepth, 0)), s.headWidth)));
    setMember(dims, keyOutputSize, intArray(s.outputWidths));
    return dims;
}

// The dimensions go first. Then come the embedding (only when embeddingWidth > 0), the input layer
// with its bias, the conditioning projection (only when flagged), one element per dilation, and
// the heads with their final layers.
picojson::object networkSection(const NetworkWeights& w, TensorEncoding encoding)
{
    const NetworkShape& s = w.shape;
    const i64 C = s.channels, S = s.skipWidth, H = s.headWidth, M = s.conditioningWidth();
    picojson::object section;
    setMember(section, keyNetworkDims, picojson::value(networkDimensions(s)));
    if (s.embeddingWidth > 0) {
        expectShape(w.embedding, s.embeddingWidth, s.embeddingCount, "embedding table");
        setMember(section, keyEmbeddingTable, denseTensor(w.embedding, encoding));
    }
    expectTaps(w.inputLayer, s.inputTaps, C, s.inputWidthTotal(), "input layer");
    setMember(section, keyInputLayer, picojson::value(weightObject(w.inputLayer, encoding, w.inputBias)));
    if (s.hasCondProjection) {
        expectShape(w.condProjection, S, M, "conditioning projection");
        setMember(section, keyCondProjection, picojson::value(weightObject({w.condProjection}, encoding)));
    }
    // Checked before any layer is written, since the dimensions already state one layer per
    // dilation.
    if (w.layers.size() != s.dilations.size())
        throw std::invalid_argument("A network has one layer per dilation.");
    picojson::array layers;
    for (const NetworkLayerWeights& layer : w.layers) {
        expectTaps(layer.conv, s.kernelSize, 2 * C, C, "layer convolution");
        expectShape(layer.out, S, C, "layer output");
        picojson::object element;
        setMember(element, keyLayerConv, picojson::value(weightObject(layer.conv, encoding, layer.convBias)));
        // The conditioning matrix is written inside its own object, holding weights and no bias.
        if (M > 0) {
            expectShape(layer.cond, 2 * C, M, "layer conditioning");
            picojson::object cond;
            setMember(cond, keyLayerWeights, encodeTensor(layer.cond.values, encoding));
            setMember(element, keyLayerCond, picojson::value(cond));
        }
        setMember(element, keyLayerOut, picojson::value(weightObject({layer.out}, encoding)));
        layers.emplace_back(std::move(element));
    }
    setMember(section, keyLayers, picojson::value(layers));

    const std::size_t N = s.outputWidths.size();
    // All three lists must match the output-width count, which is the number of streams.
    if (w.heads.size() != N || w.finalProjections.size() != N || w.finalBiases.size() != N)
        throw std::invalid_argument("A network has one head per input stream.");
    picojson::array heads, finals;
    for (std::size_t i = 0; i < N; ++i) {
        if (i64(w.heads[i].size()) != s.headDepth)
            throw std::invalid_argument("Every head has headDepth layers.");
        picojson::array head;
        for (std::size_t j = 0; j < w.heads[i].size(); ++j) {
            // The expected width follows the same rule as in shapedWeights: S columns for the
            // first head layer and H after it.
            expectShape(w.heads[i][j].weights, H, j == 0 ? S : H, "head layer");
            picojson::object element;
            setMember(element, keyHeadLayer, picojson::value(weightObject({w.heads[i][j].weights}, encoding, w.heads[i][j].bias)));
            head.emplace_back(std::move(element));
        }
        heads.emplace_back(std::move(head));
        expectShape(w.finalProjections[i], s.outputWidths[i], H, "final projection");
        finals.emplace_back(weightObject({w.finalProjections[i]}, encoding, w.finalBiases[i]));
    }
    setMember(section, keyHeads, picojson::value(heads));
    setMember(section, keyFinalLayers, picojson::value(finals));
    return section;
}

NetworkWeights randomNetworkWeights(const NetworkShape& shape, u32 seed, float scale)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    return shapedWeights(shape, [&](std::vector<float>& values, i64) {
        for (float& v : values)
            v = std::nearbyint(uniform(rng) * 1024.0f) / 1024.0f;
    });
}

// The bound is gain / sqrt(fanIn), with any fan-in below 1 taken as 1. For example, a gain of 1
// and a fan-in of 16 give draws within ±0.25, then the same 1/1024 rounding.
NetworkWeights fanInNetworkWeights(const NetworkShape& shape, u32 seed, float gain)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    return shapedWeights(shape, [&](std::vector<float>& values, i64 fanIn) {
        const float bound = fanInBound(gain, fanIn);
        for (float& v : values)
            v = std::nearbyint(uniform(rng) * bound * 1024.0f) / 1024.0f;
    });
}

// Every weight and bias starts at zero, and only the final biases are then set from the row. The
// row is split across the heads in order: output widths {24, 1} need 25 values, the first 24 going
// to head 0 and the last to head 1. A row too short or too long throws.
NetworkWeights constantRowNetwork(const NetworkShape& shape, const std::vector<float>& row)
{
    NetworkWeights w = shapedWeights(shape, [](std::vector<float>&, i64) {});
    std::size_t offset = 0;
    for (std::size_t i = 0; i < shape.outputWidths.size(); ++i) {
        const std::size_t width = std::size_t(shape.outputWidths[i]);
        if (offset + width > row.size())
            throw std::invalid_argument("The row must hold every head's output width.");
        w.finalBiases[i].assign(row.begin() + std::ptrdiff_t(offset), row.begin() + std::ptrdiff_t(offset + width));
        offset += width;
    }
    if (offset != row.size())
        throw std::invalid_argument("The row must hold every head's output width.");
    return w;
}

// Direction 0 is written under the forward parameter keys and direction 1 under the reverse ones,
// both for layer 0. The output layer reads both directions' hidden states, hence its 2H columns.
GruSections gruSections(const GruWeights& w, TensorEncoding encoding)
{
    const i64 I = w.inputSize, H = w.hiddenSize, O = w.outputSize;
    GruSections sections;
    setMember(sections.sizes, keyInputSize, number(double(I)));
    setMember(sections.sizes, keyHiddenSize, number(double(H)));
    setMember(sections.sizes, keyOutputSize, number(double(O)));
    for (int d = 0; d < 2; ++d) {
        expectShape(w.weightIh[d], 3 * H, I, "GRU input weights");
        expectShape(w.weightHh[d], 3 * H, H, "GRU hidden weights");
        // Each bias covers three gate blocks of H values, so 3H in all.
        if (i64(w.biasIh[d].size()) != 3 * H || i64(w.biasHh[d].size()) != 3 * H)
            throw std::invalid_argument("GRU biases hold 3H values.");
        const bool reverse = d == 1;
        sections.params[gruParamKey(".weight_ih_l", 0, reverse)] = encodeTensor(w.weightIh[d].values, encoding);
        sections.params[gruParamKey(".weight_hh_l", 0, reverse)] = encodeTensor(w.weightHh[d].values, encoding);
        sections.params[gruParamKey(".bias_ih_l", 0, reverse)] = encodeTensor(w.biasIh[d], encoding);
        sections.params[gruParamKey(".bias_hh_l", 0, reverse)] = encodeTensor(w.biasHh[d], encoding);
    }
    expectShape(w.outWeight, O, 2 * H, "GRU output weights");
    if (i64(w.outBias.size()) != O)
        throw std::invalid_argument("GRU output bias holds O values.");
    setMember(sections.params, keyOutputWeight, encodeTensor(w.outWeight.values, encoding));
    setMember(sections.params, keyOutputBias, encodeTensor(w.outBias, encoding));
    return sections;
}

namespace {

// GRU weights of the given sizes, each tensor filled by `fill(values, fanIn)`
// (the hidden size for the gates, twice it for the output layer).
template <typename Fill>
GruWeights shapedGruWeights(i32 inputSize, i32 hiddenSize, i32 outputSize, Fill fill)
{
    auto matrix = [&](i64 rows, i64 cols, i64 fanIn) {
        Matrix m = zeroMatrix(rows, cols);
        fill(m.values, fanIn);
        return m;
    };
    GruWeights w;
    w.inputSize = inputSize;
    w.hiddenSize = hiddenSize;
    w.outputSize = outputSize;
    const i64 H = hiddenSize;
    // Biases are made as 3H × 1 matrices so the fill sees them with fan-in H. Per direction the
    // fill order is input weights, hidden weights, input bias, then hidden bias; the output layer
    // comes last.
    for (int d = 0; d < 2; ++d) {
        w.weightIh[d] = matrix(3 * H, inputSize, H);
        w.weightHh[d] = matrix(3 * H, H, H);
        w.biasIh[d] = matrix(3 * H, 1, H).values;
        w.biasHh[d] = matrix(3 * H, 1, H).values;
    }
    w.outWeight = matrix(outputSize, 2 * H, 2 * H);
    w.outBias = matrix(outputSize, 1, 2 * H).values;
    return w;
}

} // namespace

// Unlike randomNetworkWeights, these draws are not rounded.
GruWeights randomGruWeights(i32 inputSize, i32 hiddenSize, i32 outputSize, u32 seed, float scale)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    return shapedGruWeights(inputSize, hiddenSize, outputSize, [&](std::vector<float>& values, i64) {
        for (float& v : values)
            v = uniform(rng);
    });
}

GruWeights fanInGruWeights(i32 inputSize, i32 hiddenSize, i32 outputSize, u32 seed, float gain)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    return shapedGruWeights(inputSize, hiddenSize, outputSize, [&](std::vector<float>& values, i64 fanIn) {
        const float bound = fanInBound(gain, fanIn);
        for (float& v : values)
            v = uniform(rng) * bound;
    });
}

// Four suffixes times two directions per layer: for example, 2 layers register 16 names.
void addGruParamNames(u32 layers)
{
    for (u32 l = 0; l < layers; ++l)
        for (const char* suffix : {".weight_ih_l", ".weight_hh_l", ".bias_ih_l", ".bias_hh_l"})
            for (int reverse = 0; reverse < 2; ++reverse)
                addKnownParamName(makeLayerParamName("rnn", suffix, l, reverse));
}

} // namespace kestrane::writer
