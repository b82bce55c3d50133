/*
 * Builds a TimingModel from a model document. It reads the phoneme duration table and the three
 * dimensions, then loads the nine layers in slot order, shaping each one from the dimensions
 * through timingLayerShape. Each layer's weights are reordered from the file's output, input, tap
 * order into one column-major DenseTensor per tap with zeroed padding, plus a one-column bias
 * tensor, all taken from the model's arena. The dimensions must be read before any layer, because
 * every shape and allocation size comes from them.
 */
#include "synth/timing_model.h"

#include "core/json_access.h"
#include "core/model_container.h"
#include "core/model_format.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace kestrane {

const char* const timingLayerNames[timingLayerCount] = {"pre1", "pre2", "conv1", "cond1", "conv2", "cond2", "conv3", "cond3", "linear"};

TimingLayerShape timingLayerShape(TimingLayerSlot slot, i32 inputWidth, i32 channels, i32 conditionCount)
{
    switch (slot) {
    case pre1: return {inputWidth, channels, 1};
    case pre2: return {channels, channels, 1};
    case conv1:
    case conv2:
    case conv3: return {channels, 2 * channels, 3};
    case cond1:
    case cond2:
    case cond3: return {conditionCount, 2 * channels, 1};
    // The remaining slot is linear: channels in, three outputs and one tap, one output per
    // predicted timing value.
    default: return {channels, 3, 1};
    }
}

namespace {

// Rounds up to a multiple of 8, so 5 becomes 8, 16 stays 16 and 0 stays 0.
u32 paddedStride(i32 rows) { return (u32(rows) + 7u) & ~7u; }

DenseTensor* allocateTensors(ModelArena& arena, u32 count, i32 rows, i32 cols)
{
    DenseTensor* headers = arena.allocateArray<DenseTensor>(count);
    for (u32 t = 0; t < count; ++t) {
        headers[t] = DenseTensor{};
        headers[t].rows = u32(rows);
        headers[t].cols = u32(cols);
        headers[t].stride = paddedStride(rows);
    }
    for (u32 t = 0; t < count; ++t) {
        const u64 floats = u64(cols) * headers[t].stride;
        headers[t].data = arena.allocateArray<float>(floats);
        std::memset(headers[t].data, 0, floats * sizeof(float)); // the stride padding stays zero
    }
    return headers;
}

// The values of a weight or bias member: at least `needed` finite numbers.
std::vector<float> layerValues(const picojson::object& layers, const std::string& paramName, u64 needed)
{
    std::vector<float> values = floatTensorElements(requireMember(layers, computedKeyText(paramName)));
    if (values.size() < needed)
        throw std::runtime_error("Too few values in " + paramName + ".");
    // Only the first `needed` values are checked and later used. Any extra values are accepted and
    // ignored.
    requireFiniteParameters(values.data(), needed);
    return values;
}

void loadTimingLayer(const picojson::object& layers, TimingLayerSlot slot, TimingModel& model)
{
    const std::string name = timingLayerNames[slot];
    const TimingLayerShape shape = timingLayerShape(slot, model.inputWidth, model.channels, model.conditionCount);
    const u64 in = u64(shape.inputWidth), out = u64(shape.outputWidth), taps = shape.taps;

    DenseTensor* tapTensors = allocateTensors(model.arena, shape.taps, shape.outputWidth, shape.inputWidth);
    const std::vector<float> weights = layerValues(layers, name + ".weight", out * in * taps);
    // In the file the tap index runs fastest, so weight (o, i, t) sits at (o·in + i)·taps + t. For
    // example, with in 4 and taps 3, (o 1, i 2, t 0) reads index 18 and is stored in tap 0 at
    // data[2·stride + 1].
    for (u64 o = 0; o < out; ++o)
        for (u64 i = 0; i < in; ++i)
            for (u64 t = 0; t < taps; ++t)
                tapTensors[t].data[i * tapTensors[t].stride + o] = weights[(o * in + i) * taps + t];

    DenseTensor* bias = allocateTensors(model.arena, 1, shape.outputWidth, 1);
    const std::vector<float> biasValues = layerValues(layers, name + ".bias", out);
    for (u64 o = 0; o < out; ++o)
        bias->data[o] = biasValues[o];

    model.layers[slot] = TimingLayer{tapTensors, bias, shape.taps};
}

i32 readDimension(const picojson::object& dims, const KeyDigest& key)
{
    // toInt32 rejects values outside i32. Zero passes, but negative values are refused here.
    const i32 value = toInt32(asNumber(requireMember(dims, key)));
    if (value < 0)
        throw std::runtime_error("Negative timing model dimension.");
    return value;
}

} // namespace

std::unique_ptr<TimingModel> createTimingModel(const u8* bytes, i32 size)
{
    // A null pointer with size 0 is allowed through to the parser.
    if (size < 0 || (bytes == nullptr && size != 0))
        throw std::invalid_argument("Model bytes missing.");
    auto model = std::make_unique<TimingModel>();
    fillKernelTable(model->kernels);

    const picojson::value document = readModelDocument(bytes, u64(size));
    const picojson::object& root = asObject(document);

    for (const auto& [symbol, value] : asObject(requireMember(root, format::keyDurationTable)))
        model->durationTable[symbol] = toFloat32(asNumber(value));

    const picojson::object& dims = asObject(requireMember(root, format::keyNetworkDims));
    model->inputWidth = readDimension(dims, format::keyInputSize);
    model->channels = readDimension(dims, format::keyChannels);
    model->conditionCount = readDimension(dims, format::keyCondWidth);
    // The conv and cond layers have 2·channels outputs, so a larger channels value would overflow
    // i32. That case is reported as an allocation failure.
    if (model->channels > INT32_MAX / 2)
        throw std::runtime_error("Failed to alloc memory.");

    const picojson::object& layers = asObject(requireMember(root, format::keyLayers));
    // If a layer throws partway through, the half-built model and its arena are released by the
    // unique_ptr.
    for (u32 slot = 0; slot < timingLayerCount; ++slot)
        loadTimingLayer(layers, TimingLayerSlot(slot), *model);
    return model;
}

} // namespace kestrane
