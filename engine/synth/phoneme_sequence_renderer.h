// Phoneme-sequence rendering: both offline voice models turn a whole list of
// timed phonemes into one feature row per frame with the same machinery.
// Every phoneme is encoded as a vector (its log duration, its identity, its
// neighbours, optionally its marked flag and tag), the phoneme vectors pass
// through the model's recurrent stack or pre-network when it has one, and the
// frame network runs frame by frame over the vector of the phoneme covering
// the frame plus four values that say where in the phoneme the frame lies.
// The model is only read; the caller owns the network states of one call.
#pragma once

#include "convert/phoneme_sequence_model.h"
#include "core/kernel_table.h"
#include "core/network_stream.h"
#include "core/typed_tensor.h"
#include "core/types.h"
#include "kestrane_score.h"
#include "synth/score_labels.h"

#include <string>
#include <vector>

namespace kestrane {

// The tag of a phoneme that has none: a timed phoneme's empty tag.
inline constexpr u32 noPhonemeTag = emptyTag;

// Bounds of one render: longer lists or wider rows fail with "Failed to alloc
// memory." instead of exhausting memory. Callers read them in kestrane_score.h.
namespace renderLimits {
inline constexpr i64 maxFrames = KESTRANE_MAX_RENDER_FRAMES;              // about 5.8 hours of 5 ms frames
inline constexpr i64 maxMatrixFloats = KESTRANE_MAX_RENDER_MATRIX_FLOATS; // 1 GiB in any one working matrix
} // namespace renderLimits

struct PhonemeSpan {
    double start = 0; // seconds
    double end = 0;   // seconds
    std::string name; // phoneme symbol
    u32 tag = noPhonemeTag;
};

// The spans whose name differs from `name`, in order, with every end but the
// last moved to the next span's start and the last end set to the input's
// last end (so a dropped span at the end is absorbed by the one before it).
// Empty when every span is dropped.
std::vector<PhonemeSpan> dropPhonemesByName(const std::vector<PhonemeSpan>& in, const std::string& name);

// Fills out with count rows of E values (packed or slot layout). Throws
// std::runtime_error for a phoneme whose id is negative and, with a tag block,
// for a tag at or above the tag count other than noPhonemeTag; "Failed to
// alloc memory." beyond renderLimits; std::bad_alloc.
void encodePhonemeInputs(std::vector<f32>& out, const PhonemeSequenceModel& model, const PhonemeSpan* spans, i32 count);

// Width of a frame row of the renderer's output (the frame network's first
// output).
inline i32 renderedRowWidth(const PhonemeSequenceModel& model) noexcept { return model.sectionDNetwork.outputWidths[0]; }

// Throws std::runtime_error("Model cannot render: ...") when the model's
// widths would make the renderer read outside its rows: a recurrent stack or
// pre-network wider than E, a frame network wider than V + 4 (V the width of
// the phoneme rows that feed it), or a pre-network or frame network that
// expects conditioning values; and when its duration scale is not usable
// (durationScaleUsable), which would make every duration value NaN.
void checkRenderWidths(const PhonemeSequenceModel& model);

// Where a frame lies: the span covering it, its position p in seconds from
// the span's start and the span's duration q.
struct FramePosition {
    i32 span = 0;
    f32 position = 0;
    f32 duration = 0;
};

// The positions of frames 0 .. frames-1: spans are walked in order from frame
// s = 0; span i covers frames s .. e-1 with e = ceil(end / T) capped at
// `frames`, p = (f - s) T in single precision plus s T - start in double,
// rounded to float; then s = e. A span whose e does not pass s covers no
// frame, and the walk goes on from its e, so the spans after a span that ends
// early take over the frames from that end on. Every frame gets a span. An
// end at or before time 0 gives e = 0 (frameAtOrAbove), so the walk never
// goes back past frame 0.
std::vector<FramePosition> framePositions(const PhonemeSpan* spans, i32 count, i64 frames, f32 period);

// Renders count spans into out (frameCount rows of renderedRowWidth values)
// and writes frameCount: the last span's end / frame period, truncated. No
// rows and no network step for count < 1 or a list shorter than one frame.
// A value the frame network makes non-finite (finite but huge parameters
// can, with no head activation) is 0 in out.
// The caller has passed the model through checkRenderWidths before any work
// of its own. states[0] (pre-network, when the model has one) and states[1]
// (frame network) must be freshly initialised; they are left advanced. Throws
// as encodePhonemeInputs, "Failed to alloc memory." beyond renderLimits,
// std::bad_alloc.
void renderPhonemeFrames(std::vector<f32>& out, const PhonemeSequenceModel& model, const PhonemeSpan* spans, i32 count, i32* frameCount,
                         NetworkState states[2]);

// Frames of a list whose last record ends at lastEnd seconds: lastEnd / T in
// double precision truncated toward zero; 0 for a value that is not positive
// (or NaN), INT32_MAX beyond that.
i32 frameCountOf(double lastEnd, f32 framePeriod) noexcept;

// The first frame at or after a time: ceil(seconds / period) in double
// precision; 0 for values that are not positive (and NaN), `limit` at or
// beyond it.
i64 frameAtOrAbove(double seconds, double period, i64 limit) noexcept;

} // namespace kestrane
