// The converter's per-sample worker, which the plug-in calls directly on its
// audio thread (it is not one of the exported Func_ functions). The converter
// itself is created, measured and destroyed through kestrane_engine.h.
#pragma once

#include "kestrane_engine.h"

#include <cstdint>

namespace kestrane {

struct ConverterState;

// The state convertSample works on, owned by the converter.
ConverterState* converterStateOf(::VoiceConverter* converter) noexcept;

// Consumes one input sample at the model's rate and writes one sample of each
// output signal to out1 and out2 (null skips one); their sum is the converted
// voice, late by Func_87a2cfb3. relativePitch 1: target f0 = tracked f0 x
// 2^(pitchCents / 1200); 0: 440 Hz x 2^(pitchCents / 1200). pitchSourceMode
// (neural estimator): 0 all unvoiced, 1 all voiced, other values voiced when
// voicing exceeds voicingThreshold; (event tracker) a non-negative value
// multiplies the tracked f0. followInputLevel 1 adds the input level to the
// expression. estimatorGain scales the pitch estimator's input only. The
// synthesis pitch is clamped to [minCents, maxCents] re 440 Hz. When info is
// not null it receives what the synthesis used for the returned sample.
// Allocates nothing, takes no lock, never throws; a non-finite input or
// control value counts as 0. singerIndex beyond the model's singers reads
// the last singer.
void convertSample(ConverterState* state, int32_t singerIndex, uint8_t relativePitch, int32_t pitchSourceMode,
                   uint8_t followInputLevel, ConverterSampleInfo* info, float input, float pitchCents, float voicingThreshold,
                   float estimatorGain, float expression, float formantWarp, float minCents, float maxCents, float* out1,
                   float* out2) noexcept;

} // namespace kestrane
