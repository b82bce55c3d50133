/*
 * Renders a pitch model's features for a whole phoneme list in one call. The list becomes two
 * sequences: spans for the shared phoneme-sequence renderer (breaths folded into silences, "-"
 * dropped) and records carrying pitch and note-on, breath-folded the same way. The renderer's
 * frame rows then drive a two-layer tanh head and the pitch network frame by frame, with the note
 * pitch encoded as Gaussian bins. Each output row holds the frame's note pitch and note-on value
 * followed by the network's F features. Network states and all pitch buffers come from one arena
 * per render.
 */
#include "synth/offline_pitch.h"

#include "core/dense_layer.h"
#include "core/finite_values.h"
#include "synth/phoneme_sequence_renderer.h"
#include "synth/phoneme_timing.h"
#include "synth/score_records.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrane {
namespace {

// A "br" becomes "sil"; one that follows a placed "sil" (not first) only
// extends that "sil" to its own end.
template <typename Record>
std::vector<Record> breathPass(const std::vector<Record>& in)
{
    std::vector<Record> out;
    out.reserve(in.size());
    for (const Record& record : in) {
        if (record.name != "br") {
            out.push_back(record);
            continue;
        }
        // Only an immediately preceding "sil" absorbs a breath, including one made from an earlier
        // breath. So sil 0–1, br 1–1.5, br 1.5–2 becomes one sil 0–2.
        if (!out.empty() && out.back().name == "sil") {
            out.back().end = record.end;
            continue;
        }
        // A breath with no silence before it keeps its times and only changes name.
        out.push_back(record);
        out.back().name = "sil";
    }
    return out;
}

// Example: 32 output values, 100 bins and a note-on input give 133 inputs the pitch network must
// accept.
i64 pitchPartInputs(const PitchNetworkBlock& block)
{
    return i64(block.pitchOutputWidth) + block.config.pitchBinCount + (block.config.noteOnInput ? 1 : 0);
}

void checkPitchPartWidths(const PitchVoiceModel& model)
{
    const PitchNetworkBlock& block = model.pitch;
    if (block.config.pitchBinCount < 0)
        throw std::runtime_error("Model cannot render: negative pitch bin count.");
    // The dense head reads pitchInputWidth values of a frame row, so that width must fit in the
    // renderer's row width.
    if (block.pitchInputWidth > renderedRowWidth(model.sequence))
        throw std::runtime_error("Model cannot render: the pitch part reads more values than a frame row holds.");
    if (i64(block.pitchNetwork.inputWidthTotal) < pitchPartInputs(block))
        throw std::runtime_error("Model cannot render: the pitch network's input is narrower than its inputs.");
    // pitchNetworkPass steps the network with no conditioning pointer, so a network that expects
    // conditioning is rejected.
    if (block.pitchNetwork.condWidth > 0)
        throw std::runtime_error("Model cannot render: the pitch network expects conditioning values.");
}

} // namespace

i32 pitchFrameCount(const PitchVoiceModel& model, const TimedPhonemeList& list) noexcept
{
    if (list.count < 1)
        return 0;
    // Truncates as frameCountOf does: a last end shorter than one frame period gives 0.
    return frameCountOf(list.items[list.count - 1].end, model.sequence.framePeriod);
}

void pitchBins(const PitchModelConfig& config, f32 notePitch, float* bins) noexcept
{
    const i32 K = config.pitchBinCount;
    for (i32 k = 0; k < K; ++k) {
        // The bin centres step evenly from pitchLow up to, but not including, pitchHigh. Example:
        // low 0, high 1000 and K 10 give centres 0, 100, …, 900.
        const f32 centre = f32(k) * (config.pitchHigh - config.pitchLow) / f32(K) + config.pitchLow;
        const f32 d = centre - notePitch;
        // The two divisions cancel the Gaussian's normalisation, so the peak is 1. A centre 100
        // away from the note gets exp(−0.5) ≈ 0.61.
        bins[k] = (std::exp(d * d / -20000.0f) / 250.66283f) / 0.0039894227f;
    }
}

void pitchNetworkPass(f32 v, const PitchNetworkBlock& block, PitchPassBuffers& b, const float* frameRow, const float* bins,
                      float* out) noexcept
{
    const i32 O = block.pitchOutputWidth, K = block.config.pitchBinCount;
    // The frame row passes through two tanh layers into the first O input slots. The bins scaled
    // by v come next, and then v itself when noteOn is set, so a frame with v = 0 contributes no
    // bin values.
    denseTanhLayer(block.kernels, block.hiddenWeights, block.hiddenBias, frameRow, b.hidden);
    denseTanhLayer(block.kernels, block.outputWeights, block.outputBias, b.hidden, b.input);
    for (i32 k = 0; k < K; ++k)
        b.input[O + k] = bins[k] * v;
    if (block.config.noteOnInput)
        b.input[O + K] = v;
    // The network is stepped on every call to advance its state. The output head runs only when
    // out is given, so priming steps and look-ahead steps skip it.
    stepNetwork(block.pitchNetwork, b.state, b.input, nullptr, b.skip, 0);
    if (out != nullptr)
        stepNetworkOutput(block.pitchNetwork, b.state, b.skip, out);
}

i32 renderPitchFeatures(const PitchVoiceModel& model, const TimedPhonemeList* list, FeatureMatrix* out)
{
    if (list == nullptr || out == nullptr || (list->count > 0 && list->items == nullptr))
        return -1;
    // true: pitches are validated too, since they fill the note-pitch track.
    if (!timedPhonemesFinite(*list, true))
        return -1;
    checkRenderWidths(model.sequence);
    checkPitchPartWidths(model);
    const PhonemeSequenceModel& sequence = model.sequence;
    const PitchNetworkBlock& block = model.pitch;
    // A negative count is treated as an empty list.
    const i64 n = std::max(list->count, 0);

    // The renderer's spans: breath pass, then the continued syllables merged
    // into the span before them. Every span carries tag 0.
    std::vector<PhonemeSpan> spans;
    std::vector<PhonemeRecord> records;
    spans.reserve(std::size_t(n));
    records.reserve(std::size_t(n));
    for (i64 i = 0; i < n; ++i) {
        const TimedPhoneme& r = list->items[i];
        spans.push_back(PhonemeSpan{r.start, r.end, timedPhonemeName(r), 0});
        records.push_back(readTimedPhoneme(r));
    }
    // Spans get the breath pass before "-" is dropped, while records only get the breath pass. The
    // records therefore keep their "-" entries, with those entries' pitch and note-on.
    spans = dropPhonemesByName(breathPass(spans), "-");
    records = breathPass(records);

    ModelArena arena(offlinePitchArenaBytes);
    NetworkState states[2];
    if (sequence.hasSectionC)
        initNetworkState(&sequence.sectionCNetwork, &states[0], &arena);
    initNetworkState(&sequence.sectionDNetwork, &states[1], &arena);
    std::vector<f32> frameRows;
    i32 frames = 0;
    renderPhonemeFrames(frameRows, sequence, spans.data(), i32(spans.size()), &frames, states);
    const i64 M = frames;
    const i64 F = model.featureCount();
    const i64 rowsToWrite = std::min<i64>(std::max(out->rows, 0), M);
    // Each output row needs F + 2 floats: the two track values, then the F features.
    if (rowsToWrite > 0 && (out->data == nullptr || i64(out->stride) < F + 2))
        return -1;
    // This return also keeps records.back() below from being read on an empty list.
    if (rowsToWrite == 0) { // no frame, or no capacity: nothing to run
        out->rows = 0;
        return 0;
    }

    // Note-pitch and note-on tracks, ceil(last end / T) frames.
    const double period = double(sequence.framePeriod);
    // N is ceil(last end / T) capped at M + 1. Example: a last end of 1.002 s at 0.005 s gives M =
    // 200 by truncation and N = 201.
    const i64 N = frameAtOrAbove(records.back().end, period, M + 1);
    // Both tracks are sized max(N, M), so frames 0 .. M−1 are always readable. Frames no record
    // reaches keep pitch 0 and note-on 0.
    std::vector<f32> notePitch(std::size_t(std::max(N, M)), 0.0f), noteOn(std::size_t(std::max(N, M)), 0.0f);
    i64 s = 0;
    for (const PhonemeRecord& r : records) {
        // Each record fills frames s .. e−1, where e = ceil(end / T) capped at N. A record whose e
        // does not pass s fills nothing.
        const i64 e = frameAtOrAbove(r.end, period, N);
        for (i64 f = s; f < e; ++f) {
            notePitch[std::size_t(f)] = f32(r.pitch);
            // Only records with noteOn == 1 that are not silences are on, so a breath turned into
            // "sil" is always off.
            noteOn[std::size_t(f)] = r.noteOn == 1 && r.name != "sil" ? 1.0f : 0.0f;
        }
        s = e; // as the renderer's walk: the records after one that ends early refill from its end
    }

    // The pitch part, aligned for its network's look-ahead.
    const Network& net = block.pitchNetwork;
    const i64 D = renderedRowWidth(sequence);
    PitchPassBuffers buffers;
    // The buffers are zeroed, so input slots past O + K (+1) stay 0 when the network is wider than
    // the pitch part's inputs.
    buffers.hidden = zeroedFloatBlocks(arena, u64(block.pitchHiddenWidth));
    buffers.input = zeroedFloatBlocks(arena, u64(std::max<i64>(net.inputWidthTotal, pitchPartInputs(block))));
    buffers.skip = zeroedFloatBlocks(arena, net.skipWidth);
    float* bins = zeroedFloatBlocks(arena, u64(block.config.pitchBinCount));
    initNetworkState(&net, &buffers.state, &arena);
    std::vector<f32> features(std::size_t(M * F), 0.0f);

    pitchBins(block.config, notePitch[0], bins);
    // Priming runs networkSpan(net) steps on frame 0's row, bins and note-on and discards their
    // output.
    for (u64 i = 0, p = networkSpan(net); i < p; ++i)
        pitchNetworkPass(noteOn[0], block, buffers, frameRows.data(), bins, nullptr);
    const i64 lookahead = net.delay();
    // The loop runs lookahead extra steps that repeat the last frame, and step t writes the
    // features of frame t − lookahead. Example: delay 2 and M = 3 feed frames 0, 1, 2, 2, 2 and
    // write rows 0, 1, 2 at steps 2, 3, 4.
    for (i64 t = 0; t < M + lookahead; ++t) {
        const i64 c = std::min(t, M - 1);
        pitchBins(block.config, notePitch[std::size_t(c)], bins);
        float* target = t >= lookahead ? features.data() + (t - lookahead) * F : nullptr;
        pitchNetworkPass(noteOn[std::size_t(c)], block, buffers, frameRows.data() + c * D, bins, target);
    }
    // Non-finite network outputs become 0 before they are copied.
    clearNonFinite(features.data(), features.size(), 0.0f);

    // All M frames are computed, but only the first rowsToWrite are copied.
    for (i64 i = 0; i < rowsToWrite; ++i) {
        float* row = out->data + std::size_t(i) * std::size_t(out->stride);
        row[0] = notePitch[std::size_t(i)];
        row[1] = noteOn[std::size_t(i)];
        std::copy(features.begin() + i * F, features.begin() + (i + 1) * F, row + 2);
    }
    out->rows = i32(rowsToWrite);
    return 0;
}

} // namespace kestrane
