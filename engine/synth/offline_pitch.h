// Offline pitch rendering: the pitch-model feature matrix of a whole list of
// timed phonemes in one call. The phoneme-sequence renderer turns the
// phonemes into frame rows; the pitch part then runs frame by frame over those
// rows with a Gaussian encoding of the frame's note pitch. Each output row is
// (note pitch, note-on flag, F features): the input of the pitch stream.
#pragma once

#include "kestrane_engine.h"

#include "core/network_stream.h"
#include "core/types.h"
#include "synth/pitch_voice_model.h"

namespace kestrane {

inline constexpr i32 offlinePitchArenaBytes = 16 << 20;

// Frames of the list (the last record's end / frame period, truncated); 0
// when the count is below 1.
i32 pitchFrameCount(const PitchVoiceModel& model, const TimedPhonemeList& list) noexcept;

// The K pitch bins of a note pitch: a Gaussian of 100 cents around it over
// the model's pitch range, 1 at its peak.
void pitchBins(const PitchModelConfig& config, f32 notePitch, float* bins) noexcept;

// The buffers and state of the pitch part for one render.
struct PitchPassBuffers {
    float* hidden = nullptr; // Hd
    float* input = nullptr;  // the pitch network's input width (tail beyond O + K (+1) zero)
    float* skip = nullptr;   // its skip width
    NetworkState state;
};

// One frame of the pitch part on a frame row (its first I values), the bins
// and the note-on value v; writes the F features to out unless it is null.
KESTRANE_REALTIME void pitchNetworkPass(f32 v, const PitchNetworkBlock& block, PitchPassBuffers& buffers, const float* frameRow,
                                        const float* bins, float* out) noexcept;

// Renders the list into out: min(out->rows, frames) rows of F + 2 values,
// out->rows set to that count. Returns 0; -1 (out unchanged) when the model's
// widths cannot run (checkRenderWidths; a pitch input wider than the frame
// rows; a pitch network narrower than O + K (+1) or expecting conditioning;
// a negative bin count), for a negative phoneme id, for a record whose
// start, end or pitch is not finite, when rows are to be written and the
// stride is below F + 2 or data is null, for null pointers, and when memory
// runs out. Lists with no frame write no row and return 0.
i32 renderPitchFeatures(const PitchVoiceModel& model, const TimedPhonemeList* list, FeatureMatrix* out);

} // namespace kestrane
