// How the frame vocoder reads a synthesis network's output row and turns it
// into sound. Every conversion voice model holds one; synthesis cores copy it.
#pragma once

#include "core/json.h"
#include "core/types.h"

namespace kestrane {

// Field values as the model file gives them. The reader checks types and that
// numbers fit their fields, nothing else. The synthesis core and the frame
// vocoder cannot take the following, and whoever creates a core from this
// record must refuse them there (not on the audio path):
//  - envelopeBands < 1, noiseBands < 1, auxBands < 0, extraEnvelopeSets < 0;
//  - a row layout wider than the network's output row: E + A + K floats with
//    A > 0 or aperiodicityMode, else (extraEnvelopeSets + 1) E + K, plus 8
//    phase controls when phaseMode >= 1 (E, A, K the three band counts);
//  - noiseFftSize not a power of two from 256 to 2048 (the borrowed FFT
//    setups);
//  - noiseLength > noiseFftSize (the noise would not fit the transform);
//  - noiseIterations above 64 (each pass draws a noise frame's worth of
//    values on the audio thread; any value other than 0 leaves the noise
//    frame silent);
//  - frequencyScale 2 with |warpAlpha| >= 1 (not an all-pass warp);
//  - effective band edges that coincide (envelopeLowHz, or 0 when negative,
//    against envelopeHighHz, or half the sample rate when negative), or a
//    sample rate so low that no noise bin lies between 4 and 10 kHz while the
//    FFT noise is on (noiseFftDisabled <= 0).
// noiseFftSize need not equal the frame length (it does not with the
// defaults): the minimum-phase stage reads the periodic spectrum, which lies on
// the noise FFT's bins, at its own frequencies. The reserved fields and
// secondFrequencyScale / secondWarpAlpha are kept and never used.
struct SynthesisConfig {
    i32 envelopeBands = 40;
    i32 auxBands = 0;
    i32 noiseBands = 20;
    i32 phaseMode = 0;
    i32 noiseLength = -1;
    f32 envelopeLowHz = -1.0f;
    f32 envelopeHighHz = -1.0f;
    f32 noiseLowCut = 0.0f;
    bool pitchScaledAmplitude = false;
    bool harmonicDensityOffset = false;
    bool aperiodicityMode = false;
    i32 extraEnvelopeSets = 0;
    bool bandNoiseLevels = true;
    bool sigmoidFeatures = false;
    i32 frequencyScale = 1;
    f32 warpAlpha = 0.0f;
    i32 secondFrequencyScale = 1;
    f32 secondWarpAlpha = 0.0f;
    i32 periodicSource = 0;
    i32 reservedCount = 16;
    f32 reservedLowFrequency = 50.0f;
    f32 reservedHighFrequency = 4000.0f;
    f32 reservedRatio = 0.6f;
    i32 reservedLevel = 127;
    i32 reservedSize = 256;
    bool reservedFlag = false;
    i32 reservedIndex = -1;
    i32 noiseFftDisabled = -1;
    i32 noiseIterations = 0;
    i32 reservedWidth = 0;
    i32 noiseFftSize = 1024;
    bool unscaledNoise = false;
    i32 cubicEnvelope = 1;
    i32 cubicNoiseBands = 1;
    i32 reservedChoice = 0;
    i32 reservedNumber = 0;
};

// Fills `config` from the model document: the defaults above, then the
// members of the keyModelConfig object and of the top-level keyExtraSection
// object. Throws std::runtime_error: "Missing member <key>." for an absent
// section, the type-mismatch text for a section or member of the wrong JSON
// type, "Number out of range." for a number that does not fit its field. On
// failure `config` holds a partial read and is to be discarded.
void readSynthesisConfig(SynthesisConfig& config, const picojson::object& document);

} // namespace kestrane
