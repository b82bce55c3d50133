/*
 * Renders a conversion model's timed phoneme list into per-frame feature rows on the model's
 * sequence part. scoreFrameCount derives the frame count from the raw list's last end, so "-"
 * placeholders still count toward it. renderScoreFeatures turns the records into spans, drops the
 * placeholders and runs the shared phoneme-sequence renderer with network states held in an arena
 * local to the call. It then copies at most out->rows rendered rows into the caller's strided
 * matrix.
 */
#include "synth/conversion_score_path.h"

#include "core/model_arena.h"
#include "core/network_stream.h"
#include "synth/phoneme_sequence_renderer.h"
#include "synth/score_records.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kestrane {

u32 scoreFrameCount(const ConversionVoiceModel& model, const TimedPhonemeList& list) noexcept
{
    if (list.count < 1 || list.items == nullptr)
        return 0;
    // Example: a last end of 1.0 s with a 0.005 s period gives 200 frames.
    return u32(frameCountOf(list.items[list.count - 1].end, model.sequenceModel.framePeriod));
}

i32 renderScoreFeatures(const ConversionVoiceModel& model, const TimedPhonemeList* list, FeatureMatrix* out)
{
    // A positive count needs items; a count of 0 or below passes with null items and renders
    // nothing.
    if (list == nullptr || out == nullptr || (list->count > 0 && list->items == nullptr))
        return -1;
    if (!timedPhonemesFinite(*list, false)) // the pitches are not read
        return -1;
    const PhonemeSequenceModel& sequence = model.sequenceModel;
    // Throws when the model cannot render, after the list checks and before any allocation of this
    // call.
    checkRenderWidths(sequence);

    const i32 n = std::max(list->count, 0);
    std::vector<PhonemeSpan> spans;
    spans.reserve(std::size_t(n));
    for (i32 i = 0; i < n; ++i) {
        const TimedPhoneme& r = list->items[i];
        spans.push_back(PhonemeSpan{r.start, r.end, timedPhonemeName(r), r.tag});
    }
    // Dropping re-times the kept spans so each ends where the next starts, leaving no gap for the
    // frame walk.
    spans = dropPhonemesByName(spans, "-");

    // The arena backs the network states and is freed when the call returns.
    ModelArena arena(scoreFeatureArenaBytes);
    NetworkState states[2];
    // states[0] is only initialised when the model has section C; the renderer steps it only in
    // that branch.
    if (sequence.hasSectionC)
        initNetworkState(&sequence.sectionCNetwork, &states[0], &arena);
    initNetworkState(&sequence.sectionDNetwork, &states[1], &arena);
    std::vector<f32> rows;
    i32 frames = 0;
    renderPhonemeFrames(rows, sequence, spans.data(), i32(spans.size()), &frames, states);

    const i64 width = renderedRowWidth(sequence);
    // A negative capacity counts as 0. Example: out->rows 500 with 200 rendered frames copies 200
    // rows.
    const i64 count = std::min<i64>(std::max(out->rows, 0), frames);
    // The data and stride checks apply only when rows will be written, so a zero-capacity call
    // succeeds with null data.
    if (count > 0 && (out->data == nullptr || i64(out->stride) < width))
        return -1;
    for (i64 r = 0; r < count; ++r)
        std::copy(rows.begin() + r * width, rows.begin() + (r + 1) * width, out->data + std::size_t(r) * std::size_t(out->stride));
    // out->rows is written only after every check has passed, so each failure leaves out
    // unchanged.
    out->rows = i32(count);
    return 0;
}

} // namespace kestrane
