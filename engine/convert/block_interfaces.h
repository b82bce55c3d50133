// The converter's block and buffer interfaces (Func_e8258087, Func_bb2a2a42
// in kestrane_engine.h): loops of convertSample over caller records.
#pragma once

#include "core/types.h"
#include "kestrane_engine.h"

namespace kestrane {

inline constexpr u32 converterBlockSamples = KESTRANE_CONVERTER_BLOCK_SAMPLES;

// The block a new converter holds before the first block call: silence at 0
// cents, singer 0, relative pitch, threshold 0.5, pitch source -1, gain 1.
ConverterBlock initialConverterBlock() noexcept;

// The block output's report of a tracked f0 (Hz): {inputPitchCents, voiced}.
struct TrackedPitch {
    f32 cents;
    f32 voiced;
};
KESTRANE_REALTIME TrackedPitch trackedPitchOf(f32 f0) noexcept;

} // namespace kestrane
