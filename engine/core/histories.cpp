/*
 * Sets up and advances the per-sample state records: harmonic-cosine histories, a two-slot
 * overlap-add accumulator and a windowed-FFT band analyzer. Each init function checks sizes and
 * throws before any realtime function runs. Rings take their memory from the caller's arena and
 * are indexed by a free-running u32 counter masked to the ring size. The realtime functions only
 * index storage that their init function sized, so init must come first.
 */
#include "core/histories.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrane {
namespace {

constexpr f64 twoPi = 6.283185307179586;

// A ring that keeps `history` rows: the power of two not below it.
void initHistoryRing(RingBuffer& ring, u32 width, u32 history, ModelArena* arena)
{
    // Rejects 0, for which history - 1 would wrap to the largest u32, and counts above 2^31, the
    // largest power of two a u32 holds.
    if (history == 0 || history > (1u << 31))
        throw std::runtime_error("History length must be from 1 to 2^31 samples.");
    initRingBuffer(ring, width, history - 1u, *arena);
}

} // namespace

void initFrameHistory(FrameHistory* h, u32 width, u32 history, ModelArena* arena, f32 sampleRate)
{
    // advanceFrameHistory can write up to 24 groups of 8 cosines, i.e. 192, into a row, so a
    // narrower row would be overrun.
    if (width < 192)
        throw std::runtime_error("Harmonic history rows must hold at least 192 cosines.");
    fillKernelTable(h->kernels);
    h->maxHarmonics = 192;
    h->sampleRate = sampleRate;
    h->phase = 0.0;
    initHistoryRing(h->rows, width, history, arena);
    // One phase per ring slot, written by advanceFrameHistory next to that slot's row.
    h->slotPhase.assign(h->rows.slots, 0.0f);
}

void initPairHistory(PairHistory* h, u32 history, ModelArena* arena, f32 sampleRate)
{
    // Divisors 2 and 3 give the phases of f0 / 2 and f0 / 3; phases holds one entry per divisor
    // from first to last, matching the two-wide rows.
    h->firstDivisor = 2;
    h->lastDivisor = 3;
    h->sampleRate = sampleRate;
    h->phases.assign(2, 0.0);
    initHistoryRing(h->rows, 2, history, arena);
}

void initFilterState(FilterState* s, u32 n)
{
    s->position = 0;
    s->recordCount = 2;
    s->frameLength = n;
    // Two frames of n floats each, one per record; record r's frame starts at r n.
    s->buffer.assign(std::size_t(n) * 2, 0.0f);
    s->records.assign(2, OverlapRecord{});
}

void initSpectralAnalyzer(SpectralAnalyzer* a, const FeatureConfig& config, const std::vector<f32>& window, i32 leadFrames,
                          i32 contextFrames, FftSetups* setups, ModelArena* arena)
{
    const i32 N = config.windowLength;
    // analyseHop windows exactly N samples into an N-point transform, so the window, the window
    // length and the FFT length must all agree.
    if (N <= 0 || config.fftLength != N || window.size() != std::size_t(N))
        throw std::runtime_error("Analysis window and transform lengths must agree.");
    if (config.hopSize <= 0 || config.hopSize > (1 << 24) || leadFrames < 0 || contextFrames < 1 ||
        i64(leadFrames) + contextFrames > (1 << 24))
        throw std::runtime_error("Analysis hop or context counts out of range.");
    // Bands that are bins are read without a filterbank.
    if (readsPerBin(config)) {
        // A bank that holds only the config is enough here: analyseHop tests readsPerBin on
        // bank.config and then never reads the triangles.
        a->bank = Filterbank{};
        a->bank.config = config;
    } else {
        designFilterbankEdges(&a->bank, &config);
    }
    shareFftSetups(&a->fft, setups);
    requireFftLength(a->fft, N);
    a->window = window;
    // The input ring holds the newest N samples plus a hop of incoming ones. E.g. hop 256 and N
    // 1024 need 1279 slots, which rounds to 2048 with inputMask 2047.
    const u32 slots = powerOfTwoAbove(u32(config.hopSize) + u32(N) - 1u);
    a->inputRing.assign(slots, 0.0f);
    a->inputSlots = slots;
    a->inputMask = slots - 1u;
    a->inputCount = 0;
    a->magnitudes.assign(std::size_t(N / 2 + 1), 0.0f);
    a->leadFrames = leadFrames;
    a->contextFrames = contextFrames;
    // Keeps leadFrames + contextFrames + 1 frames: the larger of the two sizes
    // the converter's ages have been given (above, not merely not below).
    initRingBuffer(a->frames, u32(std::max(config.bandCount, 0)), u32(leadFrames + contextFrames + 1), *arena);
}

void destroySpectralAnalyzer(SpectralAnalyzer* a) noexcept
{
    // Each member is reset to empty; the frame ring is only detached, because its memory belongs
    // to the arena.
    a->frames = RingBuffer();
    a->magnitudes = {};
    a->inputRing = {};
    a->window = {};
    a->bank = Filterbank{};
    releaseFftContext(&a->fft);
}

void advanceFrameHistory(FrameHistory* h, f64 f0) noexcept
{
    // Slot of this sample: the counter wraps freely, and the mask keeps the index inside the ring.
    const u32 q = h->rows.counter & h->rows.mask;
    // A negative or non-finite f0 leaves the row and the phase as they were, but the slot's phase
    // is still stored and the counter still advances.
    if (f0 >= 0.0 && std::isfinite(f0)) {
        // f0 = 0 (a record never written) gives every group at the kept phase.
        const f64 groups = f0 > 0.0 ? std::min(24.0, std::trunc((f64(h->sampleRate) * 0.5 / f0) * 0.125 + 1.0)) : 24.0;
        h->kernels.harmonicCosines(h->rows.data + std::size_t(q) * h->rows.stride, i32(groups), f32(h->phase));
        h->phase += f0 / f64(h->sampleRate);
        if (h->phase > 1.0)
            h->phase -= 1.0;
        if (h->phase > 1.0) // a fundamental above the sample rate
            h->phase -= std::floor(h->phase);
    }
    // Stored in radians, the phase after this sample.
    h->slotPhase[q] = f32(h->phase * twoPi);
    h->rows.counter += 1u;
}

void advancePairHistory(PairHistory* h, f64 f0) noexcept
{
    const u32 q = h->rows.counter & h->rows.mask;
    f32* row = h->rows.data + std::size_t(q) * h->rows.stride;
    // The cosine is written before the phase advances, so the row holds the phase at the start of
    // the sample. E.g. f0 = 300 at 48000 Hz advances the f0 / 2 phase by 150 / 48000 = 0.003125
    // cycles.
    for (u32 j = 0; j <= h->lastDivisor - h->firstDivisor; ++j) {
        row[j] = f32(std::cos(twoPi * h->phases[j]));
        f64 phase = h->phases[j] + (f0 / f64(h->firstDivisor + j)) / f64(h->sampleRate);
        if (phase >= 1.0)
            phase -= 1.0;
        // A NaN or infinite phase restarts at 0; a negative phase from a negative f0 wraps into
        // [0, 1) through floor.
        if (!(phase >= 0.0 && phase < 1.0)) // a fundamental above the sample rate
            phase = std::isfinite(phase) ? phase - std::floor(phase) : 0.0;
        h->phases[j] = phase;
    }
    h->rows.counter += 1u;
}

f32* startOverlapFrame(FilterState* s, u32 t, u32 hop) noexcept
{
    // Frames alternate between the two records by the parity of t, so frame t overwrites frame t -
    // 2. Because each frame is 2 hop long, at most two frames overlap at any position.
    const u32 r = t & 1u;
    s->records[r] = OverlapRecord{1, i32(t * hop), i32(2 * hop)};
    return s->buffer.data() + std::size_t(r) * s->frameLength;
}

f32 nextOverlapSample(FilterState* s) noexcept
{
    f32 sum = 0.0f;
    for (u32 r = 0; r < s->recordCount; ++r) {
        OverlapRecord& record = s->records[r];
        if (record.active == 0)
            continue;
        // Differences of wrapping u32 values, taken as signed, keep both tests right across
        // counter wraparound. A frame that has ended is deactivated, and a negative offset means
        // the frame has not started yet, so it adds nothing.
        const i32 offset = i32(s->position - u32(record.start));
        if (i32(u32(record.start) + u32(record.length) - s->position) <= 0) {
            record.active = 0;
            continue;
        }
        if (offset >= 0)
            sum += s->buffer[std::size_t(r) * s->frameLength + u32(offset)];
    }
    s->position += 1u;
    return sum;
}

void overlapAddFrame(FilterState* a, FilterState* b, FilterState* w, u32 t, u32 hop, const f32* window, u32 frameLength,
                     const f32* frameA, const f32* frameB, f32* ring1, f32* ring2, u32 ringMask, u32 firstIndex) noexcept
{
    // Each frame contributes the 2 hop samples centred on frameLength / 2; e.g. frameLength 1024
    // and hop 256 read indices 256 to 767.
    const u32 c = frameLength / 2;
    f32* slotA = startOverlapFrame(a, t, hop);
    f32* slotB = startOverlapFrame(b, t, hop);
    f32* slotW = startOverlapFrame(w, t, hop);
    for (u32 i = 0; i < 2 * hop; ++i) {
        slotA[i] = window[i] * frameA[c - hop + i];
        slotB[i] = window[i] * frameB[c - hop + i];
        slotW[i] = window[i] * window[i];
    }
    // Emits hop samples from each of the three accumulators, advancing all their positions in step
    // so that the sums stay aligned.
    for (u32 j = 0; j < hop; ++j) {
        const f32 x = nextOverlapSample(a);
        const f32 y = nextOverlapSample(b);
        const f32 z = nextOverlapSample(w);
        const u32 k = (firstIndex + j) & ringMask;
        ring1[k] = x;
        // The sum of frameB is divided by the root of the summed squared windows, floored at 0.01
        // so that positions where the windows nearly vanish are not blown up. ring1 gets the plain
        // sum of frameA.
        ring2[k] = y / std::max(0.01f, std::sqrt(z));
    }
}

void pushAnalyzerSample(SpectralAnalyzer* a, f32 sample) noexcept
{
    // The wrapping count selects the slot through the mask, so the oldest sample is overwritten.
    a->inputRing[a->inputCount & a->inputMask] = sample;
    a->inputCount += 1u;
}

void analyseHop(SpectralAnalyzer* a) noexcept
{
    const u32 N = u32(a->window.size());
    f32* d = a->fft.scratch.scratch;
    // inputCount - N + j, in u32, addresses the newest N samples oldest first. Before N samples
    // have arrived, the index wraps and reads the zeros the ring was cleared with.
    for (u32 j = 0; j < N; ++j)
        d[j] = a->window[j] * a->inputRing[(a->inputCount - N + j) & a->inputMask];
    // d is the context scratch that realFft transforms; binMagnitudes then reads N / 2 + 1 bins
    // from it.
    realFft(a->fft.setups, &a->fft.scratch, N, 0);
    binMagnitudes(d, a->magnitudes.data(), N / 2 + 1);
    RingBuffer& ring = a->frames;
    f32* row = ring.data + std::size_t(ring.counter & ring.mask) * ring.stride;
    const FeatureConfig& c = a->bank.config;
    if (readsPerBin(c)) {
        // The per-bin path always uses the amplitude floor, whatever powerSpectrum says, and
        // writes N / 2 + 1 values into the row.
        const f32 floor = std::pow(10.0f, c.floorDb / 20.0f);
        for (u32 k = 0; k <= N / 2; ++k)
            row[k] = 20.0f * std::log10(a->magnitudes[k] + floor);
    } else {
        filterbankLogEnergies(&a->bank, a->magnitudes.data(), row, false);
    }
    ring.counter += 1u;
}

} // namespace kestrane
