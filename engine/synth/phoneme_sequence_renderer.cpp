/*
 * Renders phoneme spans into frame rows. Each span is encoded as one row, which the GRU stack
 * (section B) or the streaming pre-network (section C) may transform. Frames are then assigned to
 * spans by walking the span ends on the frame grid, and the frame network (section D) runs over
 * each frame's phoneme row plus four position values. Both streaming networks are primed with
 * their first input, then run for their rows plus their delay, repeating the last input so that
 * output row t comes from step t + delay. requireMatrix bounds every large matrix before it is
 * allocated.
 */
#include "synth/phoneme_sequence_renderer.h"

#include "core/dense_layer.h"
#include "core/finite_values.h"
#include "synth/phoneme_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kestrane {
namespace {

[[noreturn]] void cannotRender(const std::string& what) { throw std::runtime_error("Model cannot render: " + what); }

void requireMatrix(i64 rows, i64 width)
{
    // Rows are compared against maxMatrixFloats / width rather than multiplied by width, so the
    // test itself cannot overflow.
    if (rows > renderLimits::maxFrames || (width > 0 && rows > renderLimits::maxMatrixFloats / width))
        throw std::runtime_error("Failed to alloc memory.");
}

// Single-precision log-duration value, clamped to -1 .. 1.
f32 durationValue(const PhonemeSequenceModel& model, const PhonemeSpan& span)
{
    const f32 low = model.scoreDurationLow, high = model.scoreDurationHigh;
    const f32 d = f32(span.end - span.start);
    // Log duration maps linearly from [log low, log high] onto [−1, 1], and durations below low
    // are lifted to low, giving exactly −1. Example: low 0.01, high 1 and d 0.1 give 2·0.5 − 1 =
    // 0.
    const f32 v = 2.0f * (std::log(std::max(low, d)) - std::log(low)) / (std::log(high) - std::log(low)) - 1.0f;
    if (v < -1.0f)
        return -1.0f;
    if (v >= 1.0f)
        return 1.0f;
    return v;
}

// Per-span values are computed once, so the context blocks and slots reuse the neighbours'
// encodings.
struct EncodedSpan {
    i32 id;
    bool marked;
    f32 duration;
    u32 tagEntry; // 0 for no tag, t + 1 for tag t
};

// Span index of context offset o of span i (repeating the first or last span).
i64 contextSpan(i64 i, i64 o, i64 n) { return std::min(std::max(i + o, i64(0)), n - 1); }

// A streaming network emits each output delay() steps late, so rows outputs need that many extra
// steps.
u64 networkSteps(const Network& net, u64 rows) { return rows + net.delay(); }

i64 phonemeRowWidth(const PhonemeSequenceModel& model)
{
    // The order matches renderPhonemeFrames: the GRU stack takes precedence over the pre-network,
    // and with neither the encoded rows are used directly.
    if (model.hasSectionB)
        return model.recurrentLayers.outputSize;
    if (model.hasSectionC)
        return model.sectionCNetwork.outputWidths[0];
    return encodedPhonemeWidth(model);
}

// The phoneme rows through the recurrent stack: tanh of its projection of
// the forward and backward states.
void recurrentPhonemeRows(std::vector<f32>& rows, const PhonemeSequenceModel& model, const std::vector<f32>& encoded, i64 n)
{
    const GruStack& stack = model.recurrentLayers;
    const i64 states = 2 * i64(stack.gru.hiddenSize), V = stack.outputSize;
    // The GRU output matrix is bounded before it is allocated.
    requireMatrix(n, states);
    std::vector<f32> gru(std::size_t(n * states));
    runGru(&stack.gru, encoded.data(), gru.data(), nullptr, u32(n), 0);
    rows.assign(std::size_t(n * V), 0.0f);
    for (i64 i = 0; i < n; ++i)
        denseTanhLayer(stack.kernels, stack.outWeight, stack.outBias, gru.data() + i * states, rows.data() + i * V);
}

// The phoneme rows through the pre-network, aligned for its look-ahead.
void preNetworkPhonemeRows(std::vector<f32>& rows, const PhonemeSequenceModel& model, const std::vector<f32>& encoded, i64 n, i64 E,
                           NetworkState& state)
{
    const Network& net = model.sectionCNetwork;
    const i64 V = net.outputWidths[0];
    requireMatrix(n, V);
    rows.assign(std::size_t(n * V), 0.0f);
    // The skip buffer is rounded up to a multiple of 32 floats; for example, a skipWidth of 40
    // gives 64.
    std::vector<f32> skip((std::size_t(net.skipWidth) + 31) & ~std::size_t(31));
    // Priming feeds the first encoded row without reading any output.
    for (u64 i = 0, p = networkSpan(net); i < p; ++i)
        stepNetwork(net, state, encoded.data(), nullptr, skip.data(), 0);
    const u64 lookahead = net.delay();
    for (u64 t = 0; t < networkSteps(net, u64(n)); ++t) {
        // Steps past the last row repeat row n − 1 so the final delayed outputs can come out.
        stepNetwork(net, state, encoded.data() + std::min<i64>(i64(t), n - 1) * E, nullptr, skip.data(), 0);
        if (t >= lookahead)
            stepNetworkOutput(net, state, skip.data(), rows.data() + (t - lookahead) * u64(V));
    }
}

// The four position values of a frame at p seconds into a phoneme of q seconds.
void positionValues(float* out, f32 p, f32 q)
{
    // Example: p = 0.05 in q = 0.2 gives 0.25, 0.75, 1 − tanh(0.5) ≈ 0.54 and 1 + tanh(−1.5) ≈
    // 0.09. The last two are near 1 close to the start and near 0 away from the end.
    out[0] = p / q;
    out[1] = 1.0f - p / q;
    out[2] = 1.0f - std::tanh(10.0f * p);
    out[3] = 1.0f + std::tanh(10.0f * (p - q));
}

} // namespace

std::vector<PhonemeSpan> dropPhonemesByName(const std::vector<PhonemeSpan>& in, const std::string& name)
{
    std::vector<PhonemeSpan> kept;
    for (const PhonemeSpan& span : in)
        if (span.name != name)
            kept.push_back(span);
    // Example: a 0–1, "-" 1–2, b 2–3 becomes a 0–2, b 2–3.
    for (std::size_t i = 0; i + 1 < kept.size(); ++i)
        kept[i].end = kept[i + 1].start;
    // in.back() is read only when kept is non-empty, which means in is non-empty too.
    if (!kept.empty())
        kept.back().end = in.back().end;
    return kept;
}

void encodePhonemeInputs(std::vector<f32>& out, const PhonemeSequenceModel& model, const PhonemeSpan* spans, i32 count)
{
    // In the packed layout E holds the duration, two marked flags when m is 1, and then 1 + L + R
    // one-hot blocks of N phoneme ids.
    const i64 n = std::max(count, 0), E = encodedPhonemeWidth(model);
    const i64 L = model.scoreContextBefore, R = model.scoreContextAfter, N = model.phonemeCount;
    const i64 m = model.scoreItemFlagInputs ? 1 : 0, K2 = model.scoreExtraInputs;
    requireMatrix(n, E);

    std::vector<EncodedSpan> encoded(static_cast<std::size_t>(n));
    for (i64 j = 0; j < n; ++j) {
        const PhonemeSpan& span = spans[j];
        EncodedSpan& e = encoded[std::size_t(j)];
        e.id = phonemeSymbolIndex(span.name, model.phonemeIndex, &e.marked);
        if (e.id < 0)
            throw std::runtime_error("Phoneme \"" + span.name + "\" has a negative id.");
        e.duration = durationValue(model, span);
        e.tagEntry = span.tag + 1u; // noPhonemeTag wraps to entry 0
        // Tags are range-checked only in the slot layout with a tag block, the only case that
        // writes tag entries.
        if (model.scoreAlternateLayout && K2 > 0 && span.tag != noPhonemeTag && i64(span.tag) >= K2)
            throw std::runtime_error("Phoneme tag " + std::to_string(span.tag) + " is beyond the model's tag count.");
    }

    out.assign(std::size_t(n * E), 0.0f);
    for (i64 i = 0; i < n; ++i) {
        float* row = out.data() + i * E;
        if (!model.scoreAlternateLayout) {
            const EncodedSpan& self = encoded[std::size_t(i)];
            row[0] = self.duration;
            if (m == 1) {
                row[1] = self.marked ? 1.0f : 0.0f;
                row[2] = self.marked ? 0.0f : 1.0f;
            }
            const i64 base = 1 + 2 * m;
            // Block 0 is the span's own id. Blocks 1 .. L hold the L spans before it, oldest
            // first, and the blocks after them hold the R spans after it; out-of-range neighbours
            // repeat the first or last span.
            row[base + self.id] = 1.0f;
            for (i64 b = 0; b < L; ++b)
                row[base + N * (1 + b) + encoded[std::size_t(contextSpan(i, b - L, n))].id] = 1.0f;
            for (i64 o = 1; o <= R; ++o)
                row[base + N * (L + o) + encoded[std::size_t(std::min(i + o, n - 1))].id] = 1.0f;
            continue;
        }
        // In the slot layout the row splits into 1 + L + R equal slots, each a full encoding of
        // one span: duration, flags, a tag one-hot of K2 + 1 entries, then the id one-hot.
        // Example: E 300 with L = R = 1 gives S = 100.
        const i64 S = E / (1 + L + R);
        const i64 idBase = 1 + 2 * m + (K2 > 0 ? K2 + 1 : 0);
        for (i64 slot = 0; slot <= L + R; ++slot) {
            // Slot 0 is the span itself. Slots 1 .. L are the earlier spans, oldest first; for
            // example, with L = 2, slot 1 is i − 2 and slot 2 is i − 1. Later slots are the
            // following spans.
            const i64 j = slot == 0 ? i : slot <= L ? contextSpan(i, slot - 1 - L, n) : std::min(i + slot - L, n - 1);
            const EncodedSpan& e = encoded[std::size_t(j)];
            float* s = row + slot * S;
            s[0] = e.duration;
            if (m == 1) {
                s[1] = e.marked ? 1.0f : 0.0f;
                s[2] = e.marked ? 0.0f : 1.0f;
            }
            if (K2 > 0)
                s[1 + 2 * m + e.tagEntry] = 1.0f;
            s[idBase + e.id] = 1.0f;
        }
    }
}

void checkRenderWidths(const PhonemeSequenceModel& model)
{
    const i64 E = encodedPhonemeWidth(model);
    if (model.hasSectionB && i64(model.recurrentLayers.gru.inputSize) > E)
        cannotRender("the recurrent stack reads rows wider than the encoder's.");
    // The pre-network is checked only when it is the branch actually run, which is when there is
    // no recurrent stack.
    if (!model.hasSectionB && model.hasSectionC) {
        if (i64(model.sectionCNetwork.inputWidthTotal) > E)
            cannotRender("the pre-network reads rows wider than the encoder's.");
        if (model.sectionCNetwork.condWidth > 0)
            cannotRender("the pre-network expects conditioning values.");
    }
    // The + 4 covers the position values appended after each phoneme row.
    if (i64(model.sectionDNetwork.inputWidthTotal) > phonemeRowWidth(model) + 4)
        cannotRender("the frame network reads rows wider than a phoneme row and its four position values.");
    if (model.sectionDNetwork.condWidth > 0)
        cannotRender("the frame network expects conditioning values.");
    // The conversion model loads its sequence settings unchecked, since a
    // voice that only converts never renders a score.
    if (!durationScaleUsable(model))
        cannotRender("the duration scale needs 0 < shortest != longest, both finite, and 0 < longest.");
}

i32 frameCountOf(double lastEnd, f32 framePeriod) noexcept
{
    const double frames = lastEnd / double(framePeriod);
    // Written as a negated test, so NaN also gives 0. Example: 0.004 s with a 5 ms period is 0.8,
    // which gives 0.
    if (!(frames >= 1.0))
        return 0;
    // The cap comes before the cast, so huge values never reach the i32 conversion.
    if (frames >= 2147483647.0)
        return std::numeric_limits<i32>::max();
    return i32(frames);
}

i64 frameAtOrAbove(double seconds, double period, i64 limit) noexcept
{
    // Example: 1.001 s at 0.005 s is 200.2, which gives 201.
    const double frames = std::ceil(seconds / period);
    if (!(frames > 0))
        return 0;
    return frames >= double(limit) ? limit : i64(frames);
}

std::vector<FramePosition> framePositions(const PhonemeSpan* spans, i32 count, i64 frames, f32 period)
{
    std::vector<FramePosition> positions(std::size_t(std::max<i64>(frames, 0)));
    const double periodWide = double(period);
    i64 s = 0;
    for (i32 i = 0; i < count; ++i) {
        const PhonemeSpan& span = spans[i];
        const i64 e = frameAtOrAbove(span.end, periodWide, frames);
        // The offset says how far frame s lies into the span; it is negative when the span starts
        // after frame s's time. Example: start 0.102, s = 21 and T = 0.005 give 0.003, so frame 22
        // lies at 0.008.
        const double offset = double(s) * periodWide - span.start;
        for (i64 f = s; f < e; ++f)
            positions[std::size_t(f)] = FramePosition{i, f32(double(f32(f - s) * period) + offset), f32(span.end - span.start)};
        s = e; // a span that ends early hands the frames after its end to the spans after it
    }
    return positions;
}

void renderPhonemeFrames(std::vector<f32>& out, const PhonemeSequenceModel& model, const PhonemeSpan* spans, i32 count, i32* frameCount,
                         NetworkState states[2])
{
    // Both outputs are reset first, so the early returns leave no rows and a frame count of 0.
    out.clear();
    *frameCount = 0;
    if (count < 1)
        return;
    const i64 n = count;
    const f32 period = model.framePeriod;
    // The count truncates the last end, so a trailing part-frame is not rendered.
    const i64 F = frameCountOf(spans[n - 1].end, period);
    if (F < 1)
        return;
    const Network& frameNet = model.sectionDNetwork;
    const i64 D = frameNet.outputWidths[0];
    // The output matrix is bounded before any encoding work.
    requireMatrix(F, D);

    // 1. Phoneme rows.
    const i64 E = encodedPhonemeWidth(model);
    std::vector<f32> encoded, phonemeRows;
    encodePhonemeInputs(encoded, model, spans, count);
    if (model.hasSectionB)
        recurrentPhonemeRows(phonemeRows, model, encoded, n);
    else if (model.hasSectionC)
        preNetworkPhonemeRows(phonemeRows, model, encoded, n, E, states[0]);
    else
        phonemeRows = std::move(encoded);
    const i64 V = phonemeRowWidth(model);

    // 2. Which span covers each frame, and where in it the frame lies.
    const std::vector<FramePosition> frames = framePositions(spans, count, F, period);

    // 3 to 5. The frame network over the frame inputs, aligned for its look-ahead.
    std::vector<f32> input(std::size_t(V) + 4), skip((std::size_t(frameNet.skipWidth) + 31) & ~std::size_t(31));
    auto frameInput = [&](i64 f) {
        const FramePosition& frame = frames[std::size_t(f)];
        const float* row = phonemeRows.data() + i64(frame.span) * V;
        std::copy(row, row + V, input.begin());
        positionValues(input.data() + V, frame.position, frame.duration);
        return input.data();
    };
    NetworkState& state = states[1];
    // Priming: the first span's row, whether or not that span got a frame,
    // with the position values of frame 0.
    std::copy(phonemeRows.data(), phonemeRows.data() + V, input.begin());
    positionValues(input.data() + V, frames[0].position, frames[0].duration);
    for (u64 i = 0, p = networkSpan(frameNet); i < p; ++i)
        stepNetwork(frameNet, state, input.data(), nullptr, skip.data(), 0);
    out.assign(std::size_t(F * D), 0.0f);
    const u64 lookahead = frameNet.delay();
    // t runs for F + delay steps. Inputs past F − 1 repeat the last frame, and step t writes
    // output row t − delay.
    for (u64 t = 0; t < networkSteps(frameNet, u64(F)); ++t) {
        stepNetwork(frameNet, state, frameInput(std::min<i64>(i64(t), F - 1)), nullptr, skip.data(), 0);
        if (t >= lookahead)
            stepNetworkOutput(frameNet, state, skip.data(), out.data() + (t - lookahead) * u64(D));
    }
    clearNonFinite(out.data(), out.size(), 0.0f);
    *frameCount = i32(F);
}

} // namespace kestrane
