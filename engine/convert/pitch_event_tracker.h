// Integer f0 tracker for a converter that has no neural pitch estimator.
//
// The input is quantised to 16 bits, decimated by a fourth-order CIC filter to
// a rate near 8 kHz, high-passed and split into four low-pass bands. Each band
// has a detector that times zero crossings and peaks with 12 fractional bits
// and turns each full cycle of events into a period event; once per
// millisecond a dynamic-programming decision over the four bands and an
// unvoiced state picks a path and publishes the f0 it found `lag` steps back.
//
// Everything is integer arithmetic on fixed widths: counters wrap, times wrap
// at 2^28 (1/4096 of a decimated sample) and event times at 2^16 decimated
// samples. The tracker is one heap block taken at set-up; stepping it
// allocates nothing.
#pragma once

#include "core/types.h"

namespace kestrane {

inline constexpr u32 pitchBandCount = 4;
inline constexpr u32 pitchStateCount = 5;      // the four bands, then unvoiced
inline constexpr u32 pitchUnvoicedState = 4;
inline constexpr u32 pitchImpossibleCost = 0xFFFFFFFFu;
inline constexpr u32 pitchLargestCost = 0xFFFFFFFEu; // costs saturate here
inline constexpr u32 pitchTimeMask = (1u << 28) - 1; // event-time arithmetic
inline constexpr u32 pitchHistorySlots = 32;

// Supported sample rates and their decimation shift (the CIC decimates by 2^shift).
struct DecimationShift {
    u32 sampleRate;
    u32 shift;
};
inline constexpr DecimationShift decimationShiftTable[13] = {
    {192000, 4}, {96000, 3}, {48000, 2}, {44100, 2}, {32000, 2}, {24000, 1}, {22050, 1},
    {20000, 1},  {16000, 1}, {12000, 0}, {11025, 0}, {10000, 0}, {8000, 0},
};

// Constants fixed at set-up. Periods are in decimated samples x 4096,
// amplitudes in band units, costs in the decision's fixed-point units.
struct PitchTrackerSetup {
    u32 sampleRate = 0;     // fs, one of decimationShiftTable
    u32 shift = 0;          // s
    u32 decimatedRate = 0;  // dr = fs >> s
    u32 cicDelay = 0;       // 1 when decimating, else 0
    u32 stepSamples = 0;    // ms: input samples per decision step (the converter's gap-fill length)
    u32 lookBack = 0;       // Pmax: longest period plus the filters' delay, decimated samples
    u32 maxGap = 0;         // detector timeout and oldest usable event, decimated samples
    u32 bandDelay[pitchBandCount] = {};
    u32 lag = 0;            // decision latency in steps (4 or 30)
    i32 costA = 0;          // period-jump knee
    i32 costB = 0;          // slope below the knee
    i32 costC = 0;          // slope above the knee
    i32 costD = 0;          // offset above the knee
    u32 voicedToUnvoicedWeight = 0;
    u32 unvoicedToVoicedWeight = 0;
    u32 minConfidence = 3072;
    u32 minPeriod = 0;
    u32 maxPeriod = 0;
    i32 minAmplitude = 52;
    i32 quietAmplitude = 786;
    u32 unvoicedBase = 409;
    u32 delay = 0;          // input samples from a sample to the estimate that covers it
};

// One period event of a band.
struct PitchEvent {
    u32 time = 0;        // decimated samples, 16 bits used
    u32 period = 0;      // decimated samples x 4096
    i32 confidence = 0;  // 0 .. 4096
    i32 positivePeak = 0;
    i32 negativePeak = 0;
};

// Ring of the events of one band; records point into the tracker's block.
struct PitchEventRing {
    PitchEvent* records = nullptr;
    u32 capacity = 0;    // most unread records kept
    u32 mask = 0;        // slots - 1, slots a power of two above capacity
    u32 write = 0;
    u32 read = 0;
};

// Event kinds in the order a detector expects them.
enum PitchEventKind : u32 { risingZeroCrossing = 0, positivePeak = 1, fallingZeroCrossing = 2, negativePeak = 3 };

// Zero-crossing and peak detector of one band. Times are in 1/4096 decimated
// sample, modulo 2^28.
struct PitchDetector {
    u32 minGap = 0;      // time units
    u32 maxGap = 0;      // time units
    i32 newest = 0;      // x[t-1]
    i32 previous = 0;    // x[t-2]
    u16 t = 0;           // sample counter
    u32 next = risingZeroCrossing;
    u32 lastTime[4] = {};
    u32 count[4] = {};   // saturates at 2
    u32 interval[4] = {};
    i32 lastPositivePeak = 0;
    i32 lastNegativePeak = 0;
};

// Six cascaded moving sums of length 4 << band, each followed by a shift of band.
struct PitchBandFilter {
    u32 accumulator[6] = {};
    i32 ring[32][6] = {};
    u32 length = 0;
    u32 position = 0;
    u32 shift = 0;
};

struct PitchBandSummary {
    u32 period = 0;
    u32 confidence = 0;
    i32 positivePeak = 0;
    i32 negativePeak = 0;
};

struct PitchFrontEnd {
    u32 inputSamples = 0;
    u32 integrator[4] = {};
    u32 combDelay[4] = {};
    i32 highPassRing[2][32] = {};
    i32 highPassSum[2] = {};
    u32 highPassCounter = 0;
    PitchBandFilter bands[pitchBandCount];
    PitchDetector detectors[pitchBandCount];
    PitchEventRing events[pitchBandCount];
    PitchBandSummary summaries[pitchBandCount];
    PitchEvent held[pitchBandCount];
};

struct PitchHistoryEntry {
    u32 backPointer = pitchUnvoicedState;
    f64 f0 = 0.0;
};

struct PitchDecision {
    PitchBandSummary previous[pitchBandCount];
    u32 cost[pitchStateCount] = {};
    PitchHistoryEntry history[pitchHistorySlots][pitchStateCount];
    u32 historyMask = 0;
    u32 stepCounter = 0;
    u16 logTable[257] = {};   // log2(1 + i/256) x 65536, then a guard entry
};

struct PitchEventTracker {
    PitchTrackerSetup setup;
    u32 countdown = 0;        // input samples to the next decision step
    u32 publishDelay = 0;     // input samples to the next published estimate
    f64 f0 = 0.0;             // last published estimate, Hz (0 = unvoiced)
    PitchFrontEnd frontEnd;
    PitchDecision decision;
    bool initialised = false;
};

struct PitchTrackerOutput {
    f64 f0;            // Hz, 0 when unvoiced
    bool newEstimate;  // a decision step published f0 at this sample
};

// Builds a tracker for sampleRate (truncated to an integer; must be a rate of
// decimationShiftTable), the f0 range [pitchFloor, pitchCeiling] in Hz and the
// encoder network's delay in frames (below 10 selects the short decision lag).
// Throws std::runtime_error "Unsupported sample rate." or "Unsupported pitch
// range." (the floor must be positive, at most the ceiling, and its period must
// fit the 16-bit event clock), std::bad_alloc when the block cannot be had.
PitchEventTracker* createPitchEventTracker(f32 sampleRate, f32 pitchFloor, f32 pitchCeiling, i32 encoderDelayFrames);

// Frees the tracker's block. Null is ignored.
void destroyPitchEventTracker(PitchEventTracker* tracker) noexcept;

// Consumes one input sample scaled by gain; returns the current estimate.
KESTRANE_REALTIME PitchTrackerOutput stepPitchEventTracker(PitchEventTracker& tracker, f32 input, f32 gain) noexcept;

// Samples from an input sample to the estimate published for it: the first
// estimate comes with input sample number delay (counting from 0), then one
// every setup.stepSamples samples.
inline u32 pitchEventTrackerDelay(const PitchEventTracker& tracker) { return tracker.setup.delay; }

// ---- pieces of the step, exposed for tests ----

// round(x * gain * 32767), saturated to [-32768, 32767]; NaN gives 0.
KESTRANE_REALTIME i32 quantisePitchSample(f32 input, f32 gain) noexcept;

// Event callbacks: whether the event of their kind occurred at the previous
// sample when the detector sees v; on success they record its time and advance
// the detector's cycle.
KESTRANE_REALTIME bool onRisingZeroCrossing(PitchDetector& detector, i32 v) noexcept;
KESTRANE_REALTIME bool onPositivePeak(PitchDetector& detector, i32 v) noexcept;
KESTRANE_REALTIME bool onFallingZeroCrossing(PitchDetector& detector, i32 v) noexcept;
KESTRANE_REALTIME bool onNegativePeak(PitchDetector& detector, i32 v) noexcept;

// Consumes the band events older than the look-back time and fills the band summaries.
KESTRANE_REALTIME void readPitchEvents(PitchEventTracker& tracker) noexcept;

// Cost of a level change between steps: ((numeratorLevel rounded down to even)
// << 11) / ((denominatorLevel >> 1) + 1) x weight, computed without overflow and
// saturated at pitchLargestCost.
KESTRANE_REALTIME u32 levelChangeCost(u32 numeratorLevel, u32 denominatorLevel, u32 weight) noexcept;

// Cost of moving from a band with period previousPeriod to one with period;
// pitchImpossibleCost when either period is 0.
KESTRANE_REALTIME u32 periodJumpCost(const PitchEventTracker& tracker, u32 previousPeriod, u32 period) noexcept;

} // namespace kestrane
