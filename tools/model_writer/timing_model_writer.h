// Timing models for tests, benchmarks and the make-timing command: the
// dimensions, the duration table and the nine layers' weights, the model
// document they make, seeded random weights, and the fixture form whose
// output projection is zero so that its bias fixes the three timing values of
// every note.
#pragma once

#include "core/json.h"
#include "core/types.h"
#include "model_writer/tensor_writer.h"

#include <map>
#include <string>
#include <vector>

namespace kestrane::writer {

struct TimingModelParts {
    i32 inputWidth = 82;
    i32 channels = 16;
    i32 conditionCount = 4;
    std::map<std::string, double> durations; // phoneme symbol -> relative duration
    // Per layer in the order pre1, pre2, conv1, cond1, conv2, cond2, conv3,
    // cond3, linear: weights in file order (value (o * inputs + i) * taps + t
    // is tap t's entry for output o and input i) and one bias per output.
    std::vector<float> weights[9];
    std::vector<float> biases[9];
    TensorEncoding encoding = TensorEncoding::f32;
};

// The duration table the presets carry: a few consonants and vowels.
std::map<std::string, double> presetDurations();

// Weights and biases uniform in [-scale, scale] from a generator seeded with
// seed, rounded to multiples of 2^-10; the preset duration table.
TimingModelParts randomTimingModel(i32 inputWidth, i32 channels, i32 conditionCount, u32 seed, float scale = 0.5f);

// Zeroes the output projection's weights and sets its bias to (y0, y1, y2):
// the network then gives these values for every note.
void setConstantTimingOutputs(TimingModelParts& parts, float y0, float y1, float y2);

// The hashed model document. Weights and biases are written as they stand,
// also when their counts do not fit the shapes (broken files for tests).
picojson::object timingModelDocument(const TimingModelParts& parts);

} // namespace kestrane::writer
