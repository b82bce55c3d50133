// The pitch voice model: from timed phonemes and note pitches to a singer's
// pitch curve. It holds a phoneme-sequence part (phonemes to per-frame rows),
// a pitch part (rows and a Gaussian note-pitch encoding to pitch features,
// run offline) and the streaming pitch network of the pitch stream, with the
// singer table. Built once from a model file's bytes and read-only
// afterwards, so renders and streams on one model may run on several threads.
#pragma once

#include "convert/phoneme_sequence_model.h"
#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "core/model_config.h"
#include "core/network.h"
#include "core/typed_tensor.h"
#include "core/types.h"

#include <memory>

namespace kestrane {

inline constexpr i32 pitchModelArenaBytes = 8 << 20;
inline constexpr i32 pitchRecurrentArenaBytes = 64 << 20;

// The pitch-configuration member, as the file gives it.
struct PitchModelConfig {
    i32 pitchBinCount = 0; // K of the pitch part's note-pitch input
    f32 pitchLow = 0;      // pitch range, cents relative to 440 Hz
    f32 pitchHigh = 0;
    f32 slopeSpan = 0;     // seconds covered by the stream's slope filter
    f32 extraValues[3] = {0, 0, 0}; // read and kept
    bool markConditioning = false;      // the stream appends the frame's mark value
    bool extraFlag = false;             // read and kept
    bool notePitchConditioning = false; // the stream appends the normalised note pitch
    bool zeroConditioning = false;      // the stream appends a constant 0
    bool noteOnInput = false;           // the pitch part appends the note-on flag to its input
    i32 predictionCount = 1;            // the stream's predictions per network step
    bool hasExtraNumber = false;
    f32 extraNumber = 0;                // read when present
    bool extraOption = false;           // read when present
};

// The pitch part: two dense tanh layers over the sequence part's frame rows,
// then the pitch network over (their O outputs, K pitch bins, note-on flag).
struct PitchNetworkBlock {
    i32 pitchInputWidth = 0;  // I: values of a frame row the hidden layer reads
    i32 extraWidth = 0;       // read and kept
    i32 pitchHiddenWidth = 0; // Hd
    i32 pitchOutputWidth = 0; // O
    DenseTensor hiddenWeights; // Hd x I, column-major (stride Hd rounded up to 8)
    DenseTensor hiddenBias;    // Hd x 1
    DenseTensor outputWeights; // O x Hd
    DenseTensor outputBias;    // O x 1
    Network pitchNetwork;      // its first output width is F, the model's feature count
    PitchModelConfig config;   // a copy of the model's
    KernelTable kernels{};     // for the dense layers
};

struct PitchVoiceModel {
    ModelArena arena; // every weight of the networks and dense layers
    PitchModelConfig config;
    ModelConfig general; // the sequence member's configuration
    NameTable singers;
    i32 singerCount = 0; // largest id + 1, 0 for an empty table
    PhonemeSequenceModel sequence;
    PitchNetworkBlock pitch;
    Network streamNetwork;

    // F: the width of the pitch network's first output.
    i32 featureCount() const noexcept { return pitch.pitchNetwork.outputWidths[0]; }
};

// Reads a whole model file into a new model. What is checked here is what the
// file itself must get right: member types, tensor sizes (a weight tensor
// must hold rows x columns values), every network parameter finite
// (requireFiniteParameters), widths not negative, a pitch range that
// pitchRangeUsable accepts, a positive hop and sample rate, a duration scale
// with 0 < shortest, 0 < longest, shortest != longest, the phoneme encoding
// checkPhonemeEncoding accepts (context counts 0 .. 64, encoded rows no
// wider than a network reads), and singer and phoneme counts that fit.
// How the parts' widths fit together is checked by the render and the stream
// that rely on it, so a model one of them cannot run still loads. Throws
// std::invalid_argument for a negative size; std::runtime_error for the
// faults above, the container, parse, network and type-mismatch errors and
// "Failed to alloc memory."; std::bad_alloc. Nothing leaks.
std::unique_ptr<PitchVoiceModel> createPitchVoiceModel(const u8* data, i64 size);

} // namespace kestrane
