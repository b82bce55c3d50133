// The timing model: a small convolutional network that predicts three timing
// values per note of a score, and a table of relative phoneme durations that
// spreads consonant clusters. Created once from model bytes, read-only after.
//
// The model document's root holds the duration table (phoneme symbol ->
// number), the dimensions object (input width, channels, condition count)
// and the layers object (for each of the nine layers, its weights under the
// computed key of "<layer>.weight" and its bias under "<layer>.bias").
#pragma once

#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "core/typed_tensor.h"
#include "core/types.h"
#include "synth/score_labels.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kestrane {

inline constexpr i32 timingModelArenaBytes = 262144;
// Width of the feature rows the score front-end makes; a model whose input
// width differs loads, but cannot time a score.
inline constexpr i32 timingFeatureWidth = labelFeatureWidth;

enum TimingLayerSlot : u32 { pre1, pre2, conv1, cond1, conv2, cond2, conv3, cond3, linear, timingLayerCount };

// Layer names in slot order (the stem of their computed member names).
extern const char* const timingLayerNames[timingLayerCount];

// One layer: taps (each rows = output width, cols = input width, stride =
// output width rounded up to 8, element (o, i) at data[i * stride + o]) and a
// bias (rows = output width, cols = 1). All in the model's arena.
struct TimingLayer {
    const DenseTensor* taps = nullptr;
    const DenseTensor* bias = nullptr;
    u32 tapCount = 0;
};

struct TimingModel {
    ModelArena arena{timingModelArenaBytes};
    i32 inputWidth = 0;     // A
    i32 channels = 0;       // C
    i32 conditionCount = 0; // B: condition rows a score may select
    TimingLayer layers[timingLayerCount];
    KernelTable kernels{};
    std::map<std::string, float, std::less<>> durationTable;
};

// Input width, output width and taps of each layer for a model's dimensions.
struct TimingLayerShape {
    i32 inputWidth;
    i32 outputWidth;
    u32 taps;
};
TimingLayerShape timingLayerShape(TimingLayerSlot slot, i32 inputWidth, i32 channels, i32 conditionCount);

// A complete model from the bytes of a model file, or an exception: a parse
// error, a missing or mistyped member, a negative dimension or one beyond
// i32, a weight or bias with fewer values than its layer needs or with a
// value that is not finite, a full arena ("Failed to alloc memory."),
// std::invalid_argument for null bytes with a non-zero size or a negative size.
std::unique_ptr<TimingModel> createTimingModel(const u8* bytes, i32 size);

// Whether the score front-end's rows fit the model's input.
inline bool timingModelRuns(const TimingModel& model) { return model.inputWidth == timingFeatureWidth; }

} // namespace kestrane
