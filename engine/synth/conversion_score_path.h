// The conversion model's score path: a list of timed phonemes becomes the
// feature rows a synthesis stream on the same model reads, one per frame.
#pragma once

#include "kestrane_engine.h"

#include "convert/conversion_voice_model.h"
#include "core/types.h"

namespace kestrane {

// The scratch arena of one render (the sequence networks' states).
inline constexpr i32 scoreFeatureArenaBytes = 512 << 10;

// Frames of the list: the last record's end / the model's frame period, in
// double precision, truncated; 0 when the count is below 1 (also with null
// items). Placeholder "-" records count: the end is that of the whole list.
u32 scoreFrameCount(const ConversionVoiceModel& model, const TimedPhonemeList& list) noexcept;

// Renders the list, its "-" records dropped, into out: min(out->rows, frames)
// rows of featureDim values at out->stride apart (floats beyond featureDim
// untouched), out->rows set to that count. Returns 0; -1 with out unchanged
// for null pointers, when rows are to be written and data is null or the
// stride is below featureDim, for a model whose sequence widths cannot run,
// a record whose start or end is not finite (pitches are not read), a
// phoneme whose id is negative, a tag beyond the model's tag count, and when
// memory runs out. A list with no frame, or a capacity of 0 or less,
// writes no row and returns 0.
i32 renderScoreFeatures(const ConversionVoiceModel& model, const TimedPhonemeList* list, FeatureMatrix* out);

} // namespace kestrane
