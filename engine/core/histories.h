// Small state records of the per-sample signal path, set up once and then
// advanced sample by sample or hop by hop by their owner:
// - FrameHistory: per sample, a row of harmonic cosines cos(2 pi k phase) of
//   the target fundamental and the phase after the sample;
// - PairHistory: the same for the phases of f0 / 2 and f0 / 3;
// - FilterState: a two-slot overlap-add accumulator of hop-spaced frames;
// - SpectralAnalyzer: windowed-FFT band analysis of a sample stream with a
//   ring of the resulting band frames.
// Rings take their memory from the owner's arena; vectors are owned here.
#pragma once

#include "core/filterbank.h"
#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "core/real_fft.h"
#include "core/ring_buffer.h"
#include "core/types.h"

#include <vector>

namespace kestrane {

struct FrameHistory {
    u32 maxHarmonics = 192; // cosines one row receives at most (24 groups of 8)
    f32 sampleRate = 0.0f;
    f64 phase = 0.0;        // cycles, in [0, 1]
    std::vector<f32> slotPhase; // per slot: 2 pi times the phase after that sample
    RingBuffer rows;        // width: harmonic width (>= 192); one row per sample
    KernelTable kernels{};
};

struct PairHistory {
    u32 firstDivisor = 2;
    u32 lastDivisor = 3;
    f32 sampleRate = 0.0f;
    std::vector<f64> phases; // cycles of f0 / 2 and f0 / 3
    RingBuffer rows;         // width 2: cos(2 pi phase) of each divisor
};

struct OverlapRecord {
    u8 active = 0;
    i32 start = 0;  // output index of the frame's first sample
    i32 length = 0; // samples counted from start
};

struct FilterState {
    u32 position = 0; // output sample index
    u32 recordCount = 2;
    u32 frameLength = 0; // n
    std::vector<OverlapRecord> records;
    std::vector<f32> buffer; // 2n: record r's frame at r n
};

struct SpectralAnalyzer {
    FftContext fft;
    Filterbank bank;
    std::vector<f32> window; // N = windowLength
    std::vector<f32> inputRing;
    u32 inputSlots = 0;
    u32 inputMask = 0;
    u32 inputCount = 0;
    std::vector<f32> magnitudes; // N / 2 + 1
    i32 leadFrames = 0;
    i32 contextFrames = 0;
    RingBuffer frames; // one band frame per hop
};

// Sets the history up for rows of `width` cosines and `history` samples
// (slots: the power of two not below it), with the ring from the arena and
// its own kernel table. Throws std::runtime_error when width < 192 (a row
// receives up to 192 cosines) or history is 0 or above 2^31, the arena's
// "Failed to alloc memory." when it is exhausted.
void initFrameHistory(FrameHistory* h, u32 width, u32 history, ModelArena* arena, f32 sampleRate);

// The same for the pair history (rows of 2, stride 8).
void initPairHistory(PairHistory* h, u32 history, ModelArena* arena, f32 sampleRate);

// Sizes and clears an accumulator for frames of n samples; may be called again.
void initFilterState(FilterState* s, u32 n);

// Sets the analyzer up on borrowed FFT setups (which must outlive it and hold
// the window length): the filterbank of `config`, the window (its length N is
// config.windowLength), an input ring of the power of two not below hop + N
// floats and a ring of band frames keeping leadFrames + contextFrames + 1 of
// them (the power of two above that count) from the arena. Throws on a
// configuration the filterbank or the transform cannot take, a window of the
// wrong length, allocation failure.
void initSpectralAnalyzer(SpectralAnalyzer* a, const FeatureConfig& config, const std::vector<f32>& window, i32 leadFrames,
                          i32 contextFrames, FftSetups* setups, ModelArena* arena);

// Releases what the analyzer owns (the frame ring's memory stays with the
// arena, borrowed setups with their owner). Never fails.
void destroySpectralAnalyzer(SpectralAnalyzer* a) noexcept;

// Writes the row of the next sample: the cosines of harmonics 1 .. 8 groups
// of the current phase (groups = min(24, trunc(sampleRate / 2 / f0 / 8 + 1)),
// so 24 for f0 = 0; none when f0 is negative or not finite), then advances the phase by
// f0 / sampleRate (kept within [0, 1]), stores the slot's phase and advances
// the counter.
KESTRANE_REALTIME void advanceFrameHistory(FrameHistory* h, f64 f0) noexcept;

// Row of sample s (any sample within the ring's reach).
KESTRANE_REALTIME inline const f32* frameHistoryRow(const FrameHistory* h, u32 s) noexcept
{
    return h->rows.data + std::size_t(s & h->rows.mask) * h->rows.stride;
}

KESTRANE_REALTIME void advancePairHistory(PairHistory* h, f64 f0) noexcept;

// Starts frame t (record t & 1, starting at t hop, 2 hop long) and returns its
// slot of n floats for the caller to fill.
KESTRANE_REALTIME f32* startOverlapFrame(FilterState* s, u32 t, u32 hop) noexcept;

// The sum of the active records at the current position; advances it.
KESTRANE_REALTIME f32 nextOverlapSample(FilterState* s) noexcept;

// Appends one input sample.
KESTRANE_REALTIME void pushAnalyzerSample(SpectralAnalyzer* a, f32 sample) noexcept;

// Analyses the newest N samples into the next row of `frames` and advances
// its counter: filterbankLogEnergies (no added floor) of the magnitudes, or
// per bin 20 log10(magnitude + 10^(floorDb / 20)) when bandCount is N/2 + 1.
KESTRANE_REALTIME void analyseHop(SpectralAnalyzer* a) noexcept;

} // namespace kestrane
