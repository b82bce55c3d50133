/*
 * Runs the integer f0 tracker one input sample at a time. Each sample is quantised and fed through
 * a four-stage CIC; every 2^shift-th sample is high-passed, split into four band filters, and
 * passed to per-band detectors whose period events go into per-band rings. Once per stepSamples
 * inputs, a decision step reads events that are lookBack decimated samples old into band
 * summaries. It then updates costs over four band states and one unvoiced state, and traces back
 * lag steps for the f0 it returns. Creation computes every constant and places the tracker and its
 * event records in one heap block.
 */
#include "convert/pitch_event_tracker.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace kestrane {
namespace {

// Also sets each detector's minimum event gap and divides lookBack into each ring's capacity.
constexpr u32 bandSpacing[pitchBandCount] = {1, 2, 5, 10};     // decimated samples between events
// Added to cicDelay, this is subtracted from each event's time; the largest value, 124, is also
// added into lookBack.
constexpr u32 bandFilterDelay[pitchBandCount] = {40, 52, 76, 124};
constexpr u32 bandStageCount = 6;
constexpr u32 bandFinalShift = 12;

i32 roundHalfAway(f64 v) { return i32(std::round(v)); }

// Strictly above, so a ring always has more slots than its capacity: 4 and 5 both give 8, and 0
// gives 1.
u32 smallestPowerOfTwoAbove(u32 n)
{
    u32 p = 1;
    while (p <= n)
        p <<= 1;
    return p;
}

// Sign-extends a 28-bit time difference.
i32 signed28(u32 v)
{
    v &= pitchTimeMask;
    // Bit 27 is the sign: 0x0FFFFFFF gives -1.
    return (v & (1u << 27)) ? i32(v) - i32(1u << 28) : i32(v);
}

// The low 16 bits read as signed, so a wrapped event-time difference of 0xFFFF gives -1.
i32 signed16(u32 v) { return i32(i16(u16(v))); }

// v / 2^shift truncating toward zero (a shift with a bias for negative v).
inline i32 truncatingShift(i32 v, u32 shift)
{
    // bias is 2^shift - 1 only for negative v: -5 with shift 2 gives (-5 + 3) >> 2 = -1, where -5
    // >> 2 alone gives -2.
    const i32 bias = (v >> 31) & ((i32(1) << shift) - 1);
    return (v + bias) >> shift;
}

void recordDetectorEvent(PitchDetector& d, u32 kind, u32 time)
{
    time &= pitchTimeMask;
    // The interval is one full cycle of this kind, modulo 2^28; it means something only once count
    // has reached 2.
    d.interval[kind] = (time - d.lastTime[kind]) & pitchTimeMask;
    d.lastTime[kind] = time;
    if (d.count[kind] < 2)
        ++d.count[kind];
    // Kinds are awaited in enum order, wrapping after the negative peak.
    d.next = (d.next + 1) & 3;
}

// Time of a zero crossing between x[t-1] = prev and x[t] = v, linearly
// interpolated (in 64 bits: prev x 4096 passes 32 bits near full scale).
u32 crossingTime(const PitchDetector& d, i32 prev, i32 v)
{
    // Callers guarantee v != prev. For prev = -1 and v = 3, offset = -4096 / 4 = -1024, so the
    // crossing lies a quarter sample after x[t-1].
    const i64 offset = (i64(prev) * 4096) / (i64(v) - prev);
    return (u32(d.t) - 1u) * 4096u - u32(i32(offset));
}

// Time of a peak at x[t-1] = a between b = x[t-2] and v = x[t], parabolically interpolated.
u32 peakTime(const PitchDetector& d, i32 a, i32 b, i32 v)
{
    // Vertex of the parabola through b, a and v, in 1/4096 sample. For b = 0, a = 4, v = 2:
    // curvature is -3, evenSlope 2 and offset 682, about a sixth of a sample past x[t-1]. A flat
    // top leaves offset at 0.
    const i64 curvature = (i64(b) + v) / 2 - a;
    i64 offset = 0;
    if (curvature != 0) {
        const i64 evenSlope = ((i64(v) - b) / 2) * 2;
        offset = -((evenSlope * 2048) / curvature) / 2;
    }
    return (u32(d.t) - 1u) * 4096u + u32(i32(offset));
}

bool callDetector(PitchDetector& d, i32 v)
{
    // Only the kind the detector awaits can fire at a given sample.
    switch (d.next) {
    case risingZeroCrossing: return onRisingZeroCrossing(d, v);
    case positivePeak: return onPositivePeak(d, v);
    case fallingZeroCrossing: return onFallingZeroCrossing(d, v);
    default: return onNegativePeak(d, v);
    }
}

// Appends the event that the detector's four latest intervals describe.
void appendPitchEvent(PitchEventRing& ring, const PitchDetector& d, u32 bandDelay)
{
    const u32* interval = d.interval;
    const u32 sum = interval[0] + interval[1] + interval[2] + interval[3];
    // period is the mean of the four intervals; jitter is their mean absolute deviation relative
    // to period, x 4096. Intervals 160, 160, 160 and 200 give period 170, deviation 60, jitter 361
    // and confidence 3735. A zero period gives confidence 0.
    const u32 period = sum >> 2;
    u64 deviation = 0;
    for (u32 k = 0; k < 4; ++k)
        deviation += u64(std::llabs(i64(interval[k]) - i64(period)));
    const u64 jitter = period != 0 ? ((deviation * 4096) / period) >> 2 : ~u64(0);
    const i32 confidence = jitter > 4096 ? 0 : i32(4096 - jitter);

    // reference is the middle of the last rising-to-rising cycle. The cycle middles of the other
    // three kinds are compared with it, and their signed offsets, plus the reference's own zero,
    // are averaged into centre.
    const u32 reference = (d.lastTime[risingZeroCrossing] - (interval[risingZeroCrossing] >> 1)) & pitchTimeMask;
    i32 offsetSum = 0;
    for (u32 k = positivePeak; k <= negativePeak; ++k)
        offsetSum += signed28(d.lastTime[k] - (reference + (interval[k] >> 1)));
    const u32 centre = (reference + u32(offsetSum / 4)) & pitchTimeMask;

    PitchEvent& e = ring.records[ring.write & ring.mask];
    // Converts to whole decimated samples, moves back by the band's filter delay and keeps 16 bits
    // to match the event clock.
    e.time = ((centre >> 12) - bandDelay) & 0xFFFFu;
    e.period = period;
    e.confidence = confidence;
    e.positivePeak = d.lastPositivePeak;
    e.negativePeak = d.lastNegativePeak;
    ++ring.write;
    // Drops the oldest unread record once more than capacity are unread. Because slots exceed
    // capacity, a write only overwrites a record older than read.
    if (ring.write - ring.read > ring.capacity)
        ++ring.read;
}

// One decimated sample through the high-pass, the bands and their detectors.
void pushDecimatedSample(PitchEventTracker& tracker, i32 y)
{
    PitchFrontEnd& fe = tracker.frontEnd;
    // Two cascaded 32-sample moving sums form a triangular smoother centred 31 samples back, which
    // is why centre is taken from there. 1024 x centre minus the double sum removes the slowly
    // varying part.
    const u32 k = fe.highPassCounter & 31;
    fe.highPassSum[0] += y - fe.highPassRing[0][k];
    fe.highPassRing[0][k] = y;
    fe.highPassSum[1] += fe.highPassSum[0] - fe.highPassRing[1][k];
    fe.highPassRing[1][k] = fe.highPassSum[0];
    const i32 centre = fe.highPassRing[0][(k + 1) & 31]; // y 31 samples back
    ++fe.highPassCounter;
    const i32 highPassed = 1024 * centre - fe.highPassSum[1];
    const i32 u = highPassed / 64;

    for (u32 b = 0; b < pitchBandCount; ++b) {
        PitchBandFilter& band = fe.bands[b];
        i32* old = band.ring[band.position];
        i32 value = u;
        // Each stage integrates into a wrapping u32 accumulator and subtracts its value from
        // length samples earlier, giving a moving sum over length samples. The wrap cancels in the
        // difference while the sum fits i32.
        for (u32 j = 0; j < bandStageCount; ++j) {
            band.accumulator[j] += u32(value);
            const i32 movingSum = i32(band.accumulator[j] - u32(old[j]));
            old[j] = i32(band.accumulator[j]);
            value = truncatingShift(movingSum, band.shift);
        }
        // length is 4, 8, 16 or 32, a power of two no larger than the 32 ring rows, so masking
        // wraps the position.
        band.position = (band.position + 1) & (band.length - 1);
        const i32 v = truncatingShift(value, bandFinalShift);

        PitchDetector& d = fe.detectors[b];
        // Time since the last recorded event, whose kind is the one before next. Because t is u16,
        // t x 4096 wraps at 2^28, together with the mask.
        const u32 since = (u32(d.t) * 4096u - d.lastTime[(d.next + 3) & 3]) & pitchTimeMask;
        // A gap beyond maxGap clears the cycle, so stale intervals never form an event.
        if (since > d.maxGap) {
            for (u32 kind = 0; kind < 4; ++kind) {
                d.count[kind] = 0;
                d.interval[kind] = 0;
            }
        }
        // Short-circuit: within minGap of the last event the detector is neither called nor
        // advanced.
        const bool event = since >= d.minGap && callDetector(d, v);
        // Updated after the detector, so the detector sees x[t-1] and x[t-2] as the samples before
        // v.
        d.previous = d.newest;
        d.newest = v;
        d.t = u16(d.t + 1);
        // Fires only when all four kinds have occurred twice since the last clear, so every
        // interval is a real cycle.
        if (event && d.count[0] == 2 && d.count[1] == 2 && d.count[2] == 2 && d.count[3] == 2)
            appendPitchEvent(fe.events[b], d, tracker.setup.bandDelay[b]);
    }
}

// Quantised sample through the CIC decimator; every 2^s-th sample goes on.
void pushInputSample(PitchEventTracker& tracker, i32 q)
{
    PitchFrontEnd& fe = tracker.frontEnd;
    // The integrators run at the input rate in u32; their wrap cancels in the comb differences.
    fe.integrator[0] += u32(q);
    fe.integrator[1] += fe.integrator[0];
    fe.integrator[2] += fe.integrator[1];
    fe.integrator[3] += fe.integrator[2];
    const u32 shift = tracker.setup.shift;
    const u32 n = fe.inputSamples++;
    // Only inputs whose count is a multiple of 2^shift reach the comb: with shift 2 these are
    // samples 0, 4, 8 and so on; with shift 0, every sample.
    if ((n & ((1u << shift) - 1)) != 0)
        return;
    u32 c = fe.integrator[3];
    for (u32 stage = 0; stage < 4; ++stage) {
        const u32 out = c - fe.combDelay[stage];
        fe.combDelay[stage] = c;
        c = out;
    }
    // A four-stage CIC decimating by 2^shift has gain 2^(4 x shift), which is removed here: 256
    // for shift 2.
    pushDecimatedSample(tracker, truncatingShift(i32(c), 4 * shift));
}

// log2(r) x 32768 for r > 0.
u32 log2Fixed(const u16* table, u32 r)
{
    // r must be above 0, since clz of 0 is undefined. e is the integer part of log2 r. For e > 8
    // the top 8 mantissa bits index the table and the remaining bits interpolate, with entry 256
    // serving index 255. r = 2048 gives 11 x 32768.
    const u32 e = 31 - u32(__builtin_clz(r));
    const u32 mantissa = r - (1u << e);
    u32 value;
    if (e > 8) {
        const u32 extra = e - 8;
        const u32 i = mantissa >> extra;
        const u32 rest = mantissa & ((1u << extra) - 1);
        value = table[i] + (((u32(table[i + 1]) - table[i]) * rest) >> extra);
    } else {
        value = table[mantissa << (8 - e)];
    }
    return e * 32768 + (value >> 1);
}

u64 candidateCost(u32 transition, u32 local, u32 accumulated)
{
    // An impossible term keeps the result impossible; otherwise the 64-bit sum saturates at
    // pitchLargestCost, so a reachable path never reads as impossible.
    if (transition == pitchImpossibleCost || local == pitchImpossibleCost || accumulated == pitchImpossibleCost)
        return pitchImpossibleCost;
    const u64 sum = u64(transition) + local + accumulated;
    return sum > pitchLargestCost ? pitchLargestCost : sum;
}

// One decision step; returns the f0 of the path found lag steps back.
f64 runDecisionStep(PitchEventTracker& tracker)
{
    readPitchEvents(tracker);
    const PitchTrackerSetup& k = tracker.setup;
    PitchDecision& dec = tracker.decision;
    const PitchBandSummary* now = tracker.frontEnd.summaries;
    const PitchBandSummary* before = dec.previous;

    u32 local[pitchStateCount];
    u32 level[pitchBandCount];
    u32 previousLevel[pitchBandCount];
    u32 bestConfidence = 0;
    for (u32 b = 0; b < pitchBandCount; ++b) {
        const PitchBandSummary& s = now[b];
        level[b] = u32(s.positivePeak) - u32(s.negativePeak);
        previousLevel[b] = u32(before[b].positivePeak) - u32(before[b].negativePeak);
        const i32 amplitude = i32(level[b]) >> 1;
        const bool inRange = s.period >= k.minPeriod && s.period <= k.maxPeriod && amplitude >= k.minAmplitude;
        // bestConfidence counts in-range bands even when they are below minConfidence.
        if (inRange && s.confidence > bestConfidence)
            bestConfidence = s.confidence;
        const bool possible = s.period != 0 && inRange && s.confidence >= k.minConfidence;
        // A band is a candidate only with a nonzero, in-range period and enough confidence;
        // confidence 3800 costs (4096 - 3800) x 256 = 75776.
        local[b] = possible ? (4096u - s.confidence) * 256u : pitchImpossibleCost;
    }
    // When band 0 is quiet, unvoiced costs only unvoicedBase, unscaled. Otherwise its cost grows
    // with the best confidence above minConfidence, capped at 1024 before the base is added and
    // the sum is scaled by 256.
    if ((i32(level[0]) >> 1) < k.quietAmplitude) {
        local[pitchUnvoicedState] = k.unvoicedBase;
    } else {
        const u32 excess = bestConfidence - k.minConfidence;
        local[pitchUnvoicedState] = ((excess < 1024 ? excess : 1024) + k.unvoicedBase) * 256;
    }

    u32 cost[pitchStateCount];
    u32 back[pitchStateCount];
    // Each state takes its cheapest predecessor j. Band to band pays the period jump; band to
    // unvoiced and unvoiced to band pay a level change with their own weights; unvoiced to
    // unvoiced pays nothing. Ties keep the lowest j, and with no possible predecessor, from stays
    // 0.
    for (u32 b = 0; b < pitchStateCount; ++b) {
        u64 best = pitchImpossibleCost;
        u32 from = 0;
        for (u32 j = 0; j < pitchStateCount; ++j) {
            u32 transition = 0;
            if (j < pitchBandCount && b < pitchBandCount)
                transition = periodJumpCost(tracker, before[j].period, now[b].period);
            else if (j < pitchBandCount)
                transition = levelChangeCost(level[j], previousLevel[j], k.voicedToUnvoicedWeight);
            else if (b < pitchBandCount)
                transition = levelChangeCost(previousLevel[b], level[b], k.unvoicedToVoicedWeight);
            const u64 candidate = candidateCost(transition, local[b], dec.cost[j]);
            if (candidate < best) {
                best = candidate;
                from = j;
            }
        }
        cost[b] = u32(best);
        back[b] = from;
    }
    // Saved only after the transitions above have read the old summaries.
    for (u32 b = 0; b < pitchBandCount; ++b)
        dec.previous[b] = now[b];

    u32 lowest = pitchImpossibleCost;
    u32 bestState = 0;
    for (u32 b = 0; b < pitchStateCount; ++b) {
        if (cost[b] < lowest) {
            lowest = cost[b];
            bestState = b;
        }
    }
    // Shifting by lowest keeps the best state at 0 and the costs small, while impossible stays
    // impossible. If every state is impossible, lowest stays impossible and bestState stays 0.
    for (u32 b = 0; b < pitchStateCount; ++b)
        dec.cost[b] = cost[b] == pitchImpossibleCost ? pitchImpossibleCost : cost[b] - lowest;

    // Starting from the best state, follows the back pointers stored at steps step-1 down to
    // step-lag+1, then reads the f0 stored at step-lag. History not yet written holds unvoiced
    // pointers and f0 0.
    const u32 step = dec.stepCounter;
    u32 state = bestState;
    for (u32 age = 1; age < k.lag; ++age)
        state = dec.history[(step - age) & dec.historyMask][state].backPointer;
    const f64 f0 = state == pitchUnvoicedState ? 0.0 : dec.history[(step - k.lag) & dec.historyMask][state].f0;

    // Written only after the read above, because with lag 4 and four slots, step and step-lag
    // share a slot.
    PitchHistoryEntry* entry = dec.history[step & dec.historyMask];
    for (u32 b = 0; b < pitchBandCount; ++b) {
        entry[b].backPointer = back[b];
        // Hz = dr / period in samples: dr 12000 and period 100 x 4096 give 120 Hz.
        entry[b].f0 = now[b].period != 0 ? f64(k.decimatedRate) / (f64(now[b].period) / 4096.0) : 0.0;
    }
    entry[pitchUnvoicedState] = {back[pitchUnvoicedState], 0.0};
    ++dec.stepCounter;
    return f0;
}

} // namespace

i32 quantisePitchSample(f32 input, f32 gain) noexcept
{
    // For example, 0.5 at gain 1 gives 16384.
    const f64 v = std::round(f64(input) * (f64(gain) * 32767.0));
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    // NaN fails both bounds and v == v, so it gives 0.
    return v == v ? i32(v) : 0;
}

bool onRisingZeroCrossing(PitchDetector& d, i32 v) noexcept
{
    const i32 prev = d.newest;
    // v != prev keeps crossingTime's divisor nonzero.
    if (!(v >= 0 && prev <= 0 && v != prev))
        return false;
    recordDetectorEvent(d, risingZeroCrossing, crossingTime(d, prev, v));
    return true;
}

bool onFallingZeroCrossing(PitchDetector& d, i32 v) noexcept
{
    const i32 prev = d.newest;
    if (!(v <= 0 && prev >= 0 && v < prev))
        return false;
    recordDetectorEvent(d, fallingZeroCrossing, crossingTime(d, prev, v));
    return true;
}

bool onPositivePeak(PitchDetector& d, i32 v) noexcept
{
    const i32 a = d.newest;
    const i32 b = d.previous;
    // Requires a positive local maximum at x[t-1] that exceeds an eighth of the last negative
    // peak's magnitude; 64 bits keep 8 x a from overflowing.
    if (!(v <= a && a > 0 && b <= a && 8 * i64(a) > -i64(d.lastNegativePeak)))
        return false;
    d.lastPositivePeak = a;
    recordDetectorEvent(d, positivePeak, peakTime(d, a, b, v));
    return true;
}

bool onNegativePeak(PitchDetector& d, i32 v) noexcept
{
    const i32 a = d.newest;
    const i32 b = d.previous;
    if (!(v >= a && a < 0 && b >= a && i64(u32(d.lastPositivePeak)) < -8 * i64(a)))
        return false;
    d.lastNegativePeak = a;
    recordDetectorEvent(d, negativePeak, peakTime(d, a, b, v));
    return true;
}

void readPitchEvents(PitchEventTracker& tracker) noexcept
{
    const PitchTrackerSetup& k = tracker.setup;
    PitchFrontEnd& fe = tracker.frontEnd;
    // Summaries describe the signal lookBack decimated samples ago, so events whose times were
    // moved back by the band delays have already arrived.
    const u32 now = ((fe.inputSamples >> k.shift) - k.lookBack) & 0xFFFFu;
    for (u32 b = 0; b < pitchBandCount; ++b) {
        PitchEventRing& ring = fe.events[b];
        PitchEvent& held = fe.held[b];
        while (ring.read != ring.write) {
            const PitchEvent& e = ring.records[ring.read & ring.mask];
            // Stops at the first event at or after now (a difference in 0 to 32767, modulo 2^16),
            // leaving held as the latest earlier event.
            if (((e.time - now) & 0x8000u) == 0)
                break;
            held = e;
            ++ring.read;
        }
        PitchBandSummary& s = fe.summaries[b];
        if (held.period == 0) {
            s.period = 0;
            s.confidence = u32(held.confidence);
        } else if (signed16(now - held.time) > i32(k.maxGap)) {
            held = PitchEvent{};
            s.period = 0;
            s.confidence = 0;
        } else if (ring.read != ring.write) {
            const PitchEvent& next = ring.records[ring.read & ring.mask];
            const u32 span = (next.time - held.time) & 0xFFFFu;
            if (span == 0) {
                s.period = held.period;
                s.confidence = u32(held.confidence);
            } else {
                const i64 elapsed = signed16(now - held.time);
                // Blends held and the next event linearly, with w in 1/256: elapsed 3 of span 4
                // gives w = 192, so 0.75 of next and 0.25 of held. Shifting each value by 4 before
                // multiplying keeps the products within u32, and the final >> 4 completes the
                // division by 256.
                const u32 w = u32(i32((elapsed * 65536) / i64(span)) >> 8);
                s.period = ((next.period >> 4) * w + (held.period >> 4) * (256u - w)) >> 4;
                s.confidence = ((u32(next.confidence) >> 4) * w + (u32(held.confidence) >> 4) * (256u - w)) >> 4;
            }
        } else {
            s.period = held.period;
            s.confidence = u32(held.confidence);
        }
        s.positivePeak = held.positivePeak;
        s.negativePeak = held.negativePeak;
    }
}

u32 levelChangeCost(u32 numeratorLevel, u32 denominatorLevel, u32 weight) noexcept
{
    // 64 bits hold the shifted level. Equal levels of 1000 give 2048000 / 501 = 4087 per unit of
    // weight.
    const u64 ratio = (u64(numeratorLevel & ~1u) << 11) / (u64(denominatorLevel >> 1) + 1);
    const u64 cost = ratio * weight;
    return cost > pitchLargestCost ? pitchLargestCost : u32(cost);
}

u32 periodJumpCost(const PitchEventTracker& tracker, u32 previousPeriod, u32 period) noexcept
{
    if (previousPeriod == 0 || period == 0)
        return pitchImpossibleCost;
    // ratio is previousPeriod / period x 2048; a zero quotient would be an invalid input to
    // log2Fixed.
    const u32 ratio = (previousPeriod << 11) / period;
    if (ratio == 0)
        return pitchImpossibleCost;
    const PitchTrackerSetup& k = tracker.setup;
    // x = |log2(previousPeriod / period)| x 32768: equal periods give 0, and an octave jump gives
    // 32768.
    const i64 x = std::llabs(i64(log2Fixed(tracker.decision.logTable, ratio)) - 11 * 32768);
    // Below the knee at costA x 16 the cost rises with slope costB; above it, with slope costC
    // plus the offset costD. Negative results are clamped to 0.
    i64 cost = x < i64(k.costA) * 16 ? (x * k.costB) >> 10 : ((x * k.costC) >> 10) + k.costD;
    if (cost < 0)
        cost = 0;
    return u32(cost * 16);
}

PitchTrackerOutput stepPitchEventTracker(PitchEventTracker& tracker, f32 input, f32 gain) noexcept
{
    pushInputSample(tracker, quantisePitchSample(input, gain));
    bool newEstimate = false;
    // countdown counts input samples to the next decision; the first decision comes once lookBack
    // decimated samples of input have arrived.
    if (tracker.countdown == 0) {
        const f64 f0 = runDecisionStep(tracker);
        tracker.countdown = tracker.setup.stepSamples - 1;
        // publishDelay holds back publishing until delay samples have passed. After the first
        // publish it is reset to stepSamples - 1, as countdown is, so every later decision
        // publishes.
        if (tracker.publishDelay == 0) {
            tracker.f0 = f0;
            tracker.publishDelay = tracker.setup.stepSamples - 1;
            newEstimate = true;
        } else {
            --tracker.publishDelay;
        }
    } else {
        --tracker.countdown;
        // Counts down between decisions too, keeping it in step with countdown.
        if (tracker.publishDelay != 0)
            --tracker.publishDelay;
    }
    return {tracker.f0, newEstimate};
}

PitchEventTracker* createPitchEventTracker(f32 sampleRate, f32 pitchFloor, f32 pitchCeiling, i32 encoderDelayFrames)
{
    PitchTrackerSetup k;
    const DecimationShift* row = nullptr;
    // The range check precedes the u32 conversion, whose out-of-range result would be undefined,
    // and NaN fails it. The rate is truncated, so 44100.7 matches 44100.
    if (sampleRate >= 0.0f && sampleRate < 4294967296.0f) {
        const u32 fs = u32(sampleRate);
        for (const DecimationShift& r : decimationShiftTable)
            if (r.sampleRate == fs)
                row = &r;
    }
    if (row == nullptr)
        throw std::runtime_error("Unsupported sample rate.");

    const f64 floor = pitchFloor;
    const f64 ceiling = pitchCeiling;
    k.sampleRate = row->sampleRate;
    k.shift = row->shift;
    k.decimatedRate = row->sampleRate >> row->shift;
    k.cicDelay = k.shift > 0 ? 1 : 0;
    // One millisecond of input: 48 samples at 48 kHz, 44 at 44.1 kHz.
    k.stepSamples = u32(0.001 * f64(k.sampleRate));
    const f64 dr = k.decimatedRate;
    // Periods must fit the 16-bit signed event clock with room for the filters' delay.
    if (!(floor > 0.0 && floor <= ceiling && std::isfinite(ceiling) && dr / floor + 0.5 < 32000.0))
        throw std::runtime_error("Unsupported pitch range.");
    // At 48 kHz (dr 12000) with a 50 Hz floor: 1 + 240 + 124 = 365.
    k.lookBack = k.cicDelay + u32(dr / floor + 0.5) + 124;
    // Same case: ceil(12000 x 1.2 / 200) = 72 decimated samples.
    k.maxGap = u32(std::ceil(dr * 1.2 / (4.0 * floor)));
    for (u32 b = 0; b < pitchBandCount; ++b)
        k.bandDelay[b] = k.cicDelay + bandFilterDelay[b];
    k.lag = encoderDelayFrames < 10 ? 4 : 30;
    const f64 stepSeconds = f64(k.stepSamples) / f64(k.sampleRate);
    // With a step of exactly 1 ms (48 kHz) these give costA 85, costB 819, costC 3686, costD -3823
    // and voicedToUnvoicedWeight 1536; std::round rounds halves away from zero.
    k.costA = roundHalfAway(4.1666667e-05 / stepSeconds * 2048.0);
    k.costB = roundHalfAway(0.0004 / stepSeconds * 2048.0);
    k.costC = roundHalfAway(0.0018 / stepSeconds * 2048.0);
    k.costD = roundHalfAway((0.0004 / stepSeconds - 0.0018 / stepSeconds) * (4.1666667e-05 / stepSeconds) * 65536.0);
    k.voicedToUnvoicedWeight = u32(roundHalfAway(0.006 / stepSeconds * 256.0));
    k.unvoicedToVoicedWeight = u32(roundHalfAway(1e-06 / stepSeconds * 256.0));
    // Period bounds in decimated samples x 4096: a 400 Hz ceiling at dr 12000 gives 30 x 4096 =
    // 122880.
    k.minPeriod = u32(dr / ceiling * 4096.0);
    k.maxPeriod = u32(dr / floor * 4096.0);
    // In the 48 kHz case with lag 4: 365 x 4 + 4 x 48 = 1652 input samples.
    k.delay = (k.lookBack << k.shift) + k.lag * k.stepSamples;

    u32 slots[pitchBandCount];
    u32 capacity[pitchBandCount];
    std::size_t recordCount = 0;
    for (u32 b = 0; b < pitchBandCount; ++b) {
        // A lookBack of 365 gives capacities 365, 183, 73 and 37, and slots 512, 256, 128 and 64.
        capacity[b] = (k.lookBack + bandSpacing[b] - 1) / bandSpacing[b];
        slots[b] = smallestPowerOfTwoAbove(capacity[b]);
        recordCount += slots[b];
    }
    // The tracker's size is rounded up to PitchEvent alignment, so the records that follow it in
    // the same block are aligned.
    constexpr std::size_t head = (sizeof(PitchEventTracker) + alignof(PitchEvent) - 1) / alignof(PitchEvent) * alignof(PitchEvent);
    void* block = ::operator new(head + recordCount * sizeof(PitchEvent));
    auto* tracker = new (block) PitchEventTracker{};
    auto* records = reinterpret_cast<PitchEvent*>(static_cast<u8*>(block) + head);
    for (std::size_t i = 0; i < recordCount; ++i)
        new (records + i) PitchEvent{};

    tracker->setup = k;
    tracker->countdown = k.lookBack << k.shift;
    tracker->publishDelay = k.delay;
    tracker->f0 = 0.0;
    PitchFrontEnd& fe = tracker->frontEnd;
    for (u32 b = 0; b < pitchBandCount; ++b) {
        fe.bands[b].length = 4u << b;
        fe.bands[b].shift = b;
        // Gaps are converted to 1/4096-sample units to match detector times.
        fe.detectors[b].minGap = bandSpacing[b] * 4096;
        fe.detectors[b].maxGap = k.maxGap * 4096;
        // Each band's ring takes the next slots records of the shared block.
        fe.events[b].records = records;
        fe.events[b].capacity = capacity[b];
        fe.events[b].mask = slots[b] - 1;
        records += slots[b];
    }
    PitchDecision& dec = tracker->decision;
    // lag 4 uses four history slots and lag 30 uses all 32, so step - lag always stays within the
    // ring.
    dec.historyMask = k.lag == 4 ? 3 : pitchHistorySlots - 1;
    for (u32 i = 0; i < 256; ++i) {
        // log2(1 + i/256) x 65536; entry 256 stands for log2 2, which does not fit u16, and acts
        // as the interpolation guard.
        const f64 v = std::round(std::log2(1.0 + i / 256.0) * 65536.0);
        dec.logTable[i] = u16(v > 65535.0 ? 65535.0 : v);
    }
    dec.logTable[256] = 65535;
    tracker->initialised = true;
    return tracker;
}

void destroyPitchEventTracker(PitchEventTracker* tracker) noexcept
{
    if (tracker == nullptr)
        return;
    // Mirrors createPitchEventTracker, which used raw operator new and then placement
    // construction.
    tracker->~PitchEventTracker();
    ::operator delete(static_cast<void*>(tracker));
}

} // namespace kestrane
