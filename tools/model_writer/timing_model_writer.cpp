/*
 * Builds timing-model fixtures. randomTimingModel fills each of the nine slots with weights and
 * biases sized by timingLayerShape, drawing them from one seeded generator.
 * setConstantTimingOutputs overrides the linear slot. timingModelDocument then writes the duration
 * table, the dimensions and every layer into a document. It registers each "<layer>.weight" and
 * "<layer>.bias" name through addKnownParamName before computedKey builds the layer keys from
 * those same names.
 */
#include "model_writer/timing_model_writer.h"

#include "core/model_format.h"
#include "model_writer/document_writer.h"
#include "synth/timing_model.h"

#include <cmath>
#include <random>
#include <stdexcept>

namespace kestrane::writer {
namespace {

// The widths are widened to u64 before they are multiplied; 82 inputs, 16 outputs and 3 taps would
// give 3936.
u64 weightCount(const TimingLayerShape& shape) { return u64(shape.inputWidth) * u64(shape.outputWidth) * shape.taps; }

void registerParamNames()
{
    for (const char* name : timingLayerNames) {
        addKnownParamName(std::string(name) + ".weight");
        addKnownParamName(std::string(name) + ".bias");
    }
}

} // namespace

std::map<std::string, double> presetDurations()
{
    return {{"s", 1.0}, {"sh", 1.0}, {"t", 0.5}, {"k", 0.6}, {"p", 0.5}, {"n", 0.8}, {"m", 0.8},
            {"r", 0.4}, {"l", 0.6},  {"a", 2.0}, {"i", 1.6}, {"u", 1.6}, {"e", 1.8}, {"o", 1.8}};
}

TimingModelParts randomTimingModel(i32 inputWidth, i32 channels, i32 conditionCount, u32 seed, float scale)
{
    TimingModelParts parts;
    parts.inputWidth = inputWidth;
    parts.channels = channels;
    parts.conditionCount = conditionCount;
    parts.durations = presetDurations();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    // All slots share one generator, drawing weights then bias for each slot in turn, so equal
    // seeds give equal values only for equal shapes. At the default scale of 0.5, each value is
    // k/1024 with |k| <= 512, and binary16 holds these exactly.
    const auto draw = [&](std::vector<float>& values, u64 count) {
        values.resize(count);
        for (float& v : values)
            v = std::nearbyint(uniform(rng) * 1024.0f) / 1024.0f;
    };
    for (u32 slot = 0; slot < timingLayerCount; ++slot) {
        const TimingLayerShape shape = timingLayerShape(TimingLayerSlot(slot), parts.inputWidth, channels, conditionCount);
        draw(parts.weights[slot], weightCount(shape));
        draw(parts.biases[slot], u64(shape.outputWidth));
    }
    return parts;
}

void setConstantTimingOutputs(TimingModelParts& parts, float y0, float y1, float y2)
{
    std::fill(parts.weights[linear].begin(), parts.weights[linear].end(), 0.0f);
    // The bias is set to exactly three values, whatever the linear slot's output width is; no
    // other slot is touched.
    parts.biases[linear] = {y0, y1, y2};
}

picojson::object timingModelDocument(const TimingModelParts& parts)
{
    registerParamNames();
    picojson::object durations;
    for (const auto& [symbol, value] : parts.durations)
        durations[symbol] = number(value);
    picojson::object dims;
    setMember(dims, format::keyInputSize, number(parts.inputWidth));
    setMember(dims, format::keyChannels, number(parts.channels));
    setMember(dims, format::keyCondWidth, number(parts.conditionCount));
    picojson::object layers;
    for (u32 slot = 0; slot < timingLayerCount; ++slot) {
        const std::string name = timingLayerNames[slot];
        setMember(layers, computedKey(name + ".weight"), encodeTensor(parts.weights[slot], parts.encoding));
        setMember(layers, computedKey(name + ".bias"), encodeTensor(parts.biases[slot], parts.encoding));
    }
    picojson::object document;
    setMember(document, format::keyDurationTable, picojson::value(durations));
    setMember(document, format::keyNetworkDims, picojson::value(dims));
    setMember(document, format::keyLayers, picojson::value(layers));
    return document;
}

} // namespace kestrane::writer
