// Complete pitch voice models for tests, benchmarks and `kestrane-model
// make-pitch`: the records and weights of a model, the document they make,
// and two preset sizes with seeded random weights.
//
// Sizes (both at 32 kHz with a hop of 160 samples, phonemes "sil", "br",
// "a", "i", "u", "e", "o", "k", "s", "t", "n" with ids 0 .. 10; one left and
// one right context phoneme, the marked pair, packed layout):
//  - tiny: 8-channel networks of 2 layers; frame rows of 12 values (centred
//    frame network, look-ahead 3), a pitch part of 16 hidden and 8 output
//    values with 16 pitch bins and the note-on input, 6 features (centred
//    pitch network, look-ahead 1), a causal stream network (receptive field
//    4) predicting 24 pitches per step, conditioned on the features, the
//    note pitch, a zero and the mark value.
//  - reference: sized like a production model: 64-channel frame and pitch
//    networks of 8 centred layers (kernel 3), 32 features, 64 pitch bins, a
//    64-channel stream network of 10 causal layers.
#pragma once

#include "core/json.h"
#include "core/model_config.h"
#include "core/types.h"
#include "model_writer/network_writer.h"
#include "model_writer/tensor_writer.h"
#include "model_writer/voice_model_writer.h"
#include "synth/pitch_voice_model.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrane::writer {

struct PitchModelParts {
    PitchModelConfig config;
    bool writePredictionCount = true; // false leaves the optional member out
    ModelConfig general;              // the sequence member's configuration
    NameTable phonemes;
    std::optional<NameTable> singers;
    std::optional<NetworkWeights> preNetwork;
    std::optional<GruWeights> recurrent;
    NetworkWeights frameNetwork;
    i32 pitchInputWidth = 0;
    i32 extraWidth = 0;
    Matrix hiddenWeights; // Hd x I
    std::vector<float> hiddenBias;
    Matrix outputWeights; // O x Hd
    std::vector<float> outputBias;
    NetworkWeights pitchNetwork;
    NetworkWeights streamNetwork;
    TensorEncoding encoding = TensorEncoding::f32;
};

// A valid model of the given size with random weights from `seed`, without
// singers, pre-network or recurrent stack.
PitchModelParts pitchModelPreset(ModelSize size, u32 seed);

// The recurrent stack (GRU over the encoded rows) or the pre-network, with
// the frame network's input widened to match. Adding one replaces the other.
void addPitchRecurrentStack(PitchModelParts& parts, u32 seed);
void addPitchPreNetwork(PitchModelParts& parts, u32 seed);

// Singers names[i] with id i; more than one gives the stream network a
// singer embedding (random from seed).
void setPitchSingers(PitchModelParts& parts, const std::vector<std::string>& names, u32 seed);

// K predictions per step; residual doubles the stream network's output into
// (pitch, residual) pairs. The stream network is redrawn from seed.
void setPredictions(PitchModelParts& parts, i32 count, bool residual, u32 seed);

// The stream network outputs `row` on every step (all weights zero, the
// final bias the row); row holds the network's output width.
void setConstantStreamRow(PitchModelParts& parts, const std::vector<float>& row);

// The hashed model document.
picojson::object pitchModelDocument(const PitchModelParts& parts);

} // namespace kestrane::writer
