// One frame of a synthesis core: the frame network's input from the previous
// frame's measured (or decoded) features with a little noise, the
// conditioning from the frame's content features and controls, the context
// and frame networks, and the frame vocoder on the delayed pitch.
#pragma once

#include "convert/synthesis_core.h"
#include "core/histories.h"
#include "core/types.h"

namespace kestrane {

// Advances core by one frame. feedback: the measured features of the
// previous frame (each feature configuration's bandCount values in turn; read
// with external feedback). features: contentWidth values. condOut receives
// this frame's measured features (the first configuration's block when the
// vocoder renders; -140 in every block when render is false). extraOut (may
// be null) receives -140 for the extra configuration's bands when render is
// false. singer: embedding row (a row beyond the table reads the last).
// harmonicLimit <= 0 skips the vocoder. samplePosition: the sample of the
// harmonic history this frame belongs to. periodicOut, noiseOut: frameLength
// samples each (null periodicOut skips the vocoder's output stage).
// pitchInputs writes the pitch, expression, reference and phase inputs.
// referenceA, referenceB: referenceCountA and referenceCountB pitches in
// cents. recordFlag and shapeValue have no effect. The pitch is clamped to
// [minCents, maxCents] before it is normalised. The core must have been
// initialised (for render, with vocoder kind 2). Allocates nothing.
KESTRANE_REALTIME void synthesisFrameStep(SynthesisCore* core, const f32* feedback, const f32* features, f32* condOut, f32* extraOut,
                                          u32 singer, i32 harmonicLimit, i32 samplePosition, const FrameHistory* cosineRows,
                                          f32* periodicOut, f32* noiseOut, bool pitchInputs, bool render, const f32* referenceA,
                                          const f32* referenceB, f32* periodicLevel, bool recordFlag, f32 pitchCents,
                                          f32 expression, f32 shapeValue, f32 formantWarp, f32 minCents, f32 maxCents) noexcept;

} // namespace kestrane
