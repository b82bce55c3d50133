/*
 * Checks the pitch event tracker: the constants it derives from sample rate and pitch range when
 * created, rejection of unsupported setups, estimates published at a fixed delay and then once per
 * step, accurate pitch on pure and clipped tones, 0 for silence, and the integer cost and
 * event-detection routines. Each stepPitchEventTracker call takes one sample and a gain and may
 * publish a new f0, where 0 means unvoiced. Trackers are freed by destroyPitchEventTracker through
 * TrackerPtr. Some tests write the front end's held events, rings and detector fields directly,
 * then call the reading or detection routine on that state.
 */
#include "convert/pitch_event_tracker.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace kestrane;

namespace {

struct TrackerDeleter {
    void operator()(PitchEventTracker* t) const { destroyPitchEventTracker(t); }
};
using TrackerPtr = std::unique_ptr<PitchEventTracker, TrackerDeleter>;

// Every tracker here uses a 60 to 800 Hz pitch range; only the rate and encoder delay vary.
TrackerPtr makeTracker(f32 rate, i32 encoderDelay = 0) { return TrackerPtr(createPitchEventTracker(rate, 60.0f, 800.0f, encoderDelay)); }

struct Estimate {
    u32 sample;
    f64 f0;
};

// Runs a sine of the given frequency and amplitude; returns every published estimate.
std::vector<Estimate> trackSine(PitchEventTracker& tracker, f64 frequency, f64 amplitude, u32 samples)
{
    std::vector<Estimate> estimates;
    estimates.reserve(samples / tracker.setup.stepSamples + 1);
    const f64 rate = tracker.setup.sampleRate;
    for (u32 n = 0; n < samples; ++n) {
        const f32 x = f32(amplitude * std::sin(2.0 * M_PI * frequency * n / rate));
        const PitchTrackerOutput out = stepPitchEventTracker(tracker, x, 1.0f);
        if (out.newEstimate)
            estimates.push_back({n, out.f0});
    }
    return estimates;
}

// Cents between two frequencies; 221 Hz against 220 Hz is about 7.9 cents, well outside the 3-cent
// tolerance used below.
f64 centsOff(f64 f0, f64 frequency) { return 1200.0 * std::log2(f0 / frequency); }

} // namespace

TEST(PitchEventTracker, SetUpConstants)
{
    struct Row {
        f32 rate;
        i32 encoderDelay;
        PitchTrackerSetup expected;
    };
    // Builds a row's expected constants; unvoicedToVoicedWeight is left out because every row
    // expects 0.
    auto row = [](f32 rate, i32 encoderDelay, u32 shift, u32 dr, u32 ms, u32 pmax, u32 maxGap, u32 lag, i32 a, i32 b, i32 c, i32 d,
                  u32 wu, u32 minPeriod, u32 maxPeriod, u32 delay) {
        PitchTrackerSetup k;
        k.shift = shift;
        k.decimatedRate = dr;
        k.stepSamples = ms;
        k.lookBack = pmax;
        k.maxGap = maxGap;
        k.lag = lag;
        k.costA = a;
        k.costB = b;
        k.costC = c;
        k.costD = d;
        k.voicedToUnvoicedWeight = wu;
        k.minPeriod = minPeriod;
        k.maxPeriod = maxPeriod;
        k.delay = delay;
        return Row{rate, encoderDelay, k};
    };
    // In these rows the decimated rate is the rate shifted right by shift (32000 >> 2 = 8000),
    // stepSamples is a thousandth of the rate truncated (44100 gives 44), and delay is (lookBack
    // << shift) + lag x stepSamples, e.g. (258 << 2) + 4 x 32 = 1160. A rate of 8000.9 is accepted
    // and gives 8000 with no decimation.
    const Row rows[] = {
        row(32000.0f, 0, 2, 8000, 32, 258, 40, 4, 85, 819, 3686, -3823, 1536, 40960, 546133, 1032 + 4 * 32),
        row(44100.0f, 9, 2, 11025, 44, 309, 56, 4, 86, 821, 3695, -3840, 1539, 56448, 752640, 1236 + 4 * 44),
        row(8000.9f, 10, 0, 8000, 8, 257, 40, 30, 85, 819, 3686, -3823, 1536, 40960, 546133, 257 + 30 * 8),
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        const TrackerPtr t = makeTracker(r.rate, r.encoderDelay);
        const PitchTrackerSetup& k = t->setup;
        const PitchTrackerSetup& e = r.expected;
        EXPECT_EQ(k.shift, e.shift);
        EXPECT_EQ(k.decimatedRate, e.decimatedRate);
        EXPECT_EQ(k.stepSamples, e.stepSamples);
        EXPECT_EQ(k.lookBack, e.lookBack);
        EXPECT_EQ(k.maxGap, e.maxGap);
        EXPECT_EQ(k.lag, e.lag);
        EXPECT_EQ(k.costA, e.costA);
        EXPECT_EQ(k.costB, e.costB);
        EXPECT_EQ(k.costC, e.costC);
        EXPECT_EQ(k.costD, e.costD);
        EXPECT_EQ(k.voicedToUnvoicedWeight, e.voicedToUnvoicedWeight);
        EXPECT_EQ(k.unvoicedToVoicedWeight, 0u);
        EXPECT_EQ(k.minPeriod, e.minPeriod);
        EXPECT_EQ(k.maxPeriod, e.maxPeriod);
        EXPECT_EQ(k.delay, e.delay);
        EXPECT_EQ(pitchEventTrackerDelay(*t), e.delay);
        const u32 c = e.shift > 0 ? 1 : 0;
        EXPECT_EQ(k.bandDelay[0], c + 40);
        EXPECT_EQ(k.bandDelay[3], c + 124);
        // The countdown starts at the look-back in input samples, 258 << 2 = 1032 at 32000 Hz.
        EXPECT_EQ(t->countdown, e.lookBack << e.shift);
        // The history mask is 3 with a lag of 4 and 31 with a lag of 30.
        EXPECT_EQ(t->decision.historyMask, e.lag == 4 ? 3u : 31u);
        EXPECT_EQ(t->frontEnd.events[0].capacity, e.lookBack);
        // Ring 3 holds a tenth of the look-back, rounded up: (258 + 9) / 10 = 26, while ring 0's
        // mask stays 511 for look-backs of both 258 and 309.
        EXPECT_EQ(t->frontEnd.events[3].capacity, (e.lookBack + 9) / 10);
        EXPECT_EQ(t->frontEnd.events[0].mask, 511u);
        EXPECT_EQ(t->frontEnd.detectors[2].minGap, 5u * 4096);
        EXPECT_EQ(t->frontEnd.detectors[2].maxGap, e.maxGap * 4096);
        EXPECT_TRUE(t->initialised);
    }
    const TrackerPtr t = makeTracker(32000.0f);
    // Entry i holds log2(1 + i / 256) in 1/65536 units: entry 255 is 0.99718 x 65536 = 65351, and
    // entry 256, which would be 65536, is held at 65535.
    EXPECT_EQ(t->decision.logTable[0], 0);
    EXPECT_EQ(t->decision.logTable[128], 38336); // log2(1.5) x 65536
    EXPECT_EQ(t->decision.logTable[255], 65351);
    EXPECT_EQ(t->decision.logTable[256], 65535);
}

TEST(PitchEventTracker, UnsupportedSetUpFails)
{
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // Each of these rates must throw with exactly this message, including 44000 and 7999, which
    // sit near supported rates, and non-finite values.
    for (f32 rate : {44000.0f, 7999.0f, 0.0f, -32000.0f, 384000.0f, 1e10f, inf, nan}) {
        try {
            destroyPitchEventTracker(createPitchEventTracker(rate, 60.0f, 800.0f, 0));
            ADD_FAILURE() << rate;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported sample rate.") << rate;
        }
    }
    // A zero, negative or NaN bound, an infinite maximum, a minimum above the maximum and a 0.1 Hz
    // minimum must each throw.
    const f32 ranges[][2] = {{0.0f, 800.0f}, {-60.0f, 800.0f}, {nan, 800.0f}, {60.0f, nan}, {60.0f, inf}, {800.0f, 60.0f}, {0.1f, 800.0f}};
    for (const auto& r : ranges)
        EXPECT_THROW(createPitchEventTracker(32000.0f, r[0], r[1], 0), std::runtime_error) << r[0] << " " << r[1];
    for (const DecimationShift& row : decimationShiftTable)
        destroyPitchEventTracker(createPitchEventTracker(f32(row.sampleRate), 60.0f, 800.0f, 0));
    destroyPitchEventTracker(nullptr);
}

TEST(PitchEventTracker, FirstEstimateArrivesExactlyAtTheDelay)
{
    for (const auto& [rate, encoderDelay] : {std::pair{32000.0f, 0}, std::pair{44100.0f, 0}, std::pair{16000.0f, 12}}) {
        SCOPED_TRACE(rate);
        const TrackerPtr t = makeTracker(rate, encoderDelay);
        const u32 delay = pitchEventTrackerDelay(*t);
        const u32 ms = t->setup.stepSamples;
        // delay + 10 x ms + 1 samples reach indices 0 to delay + 10 x ms, so exactly 11 estimates
        // fit, the first at the delay and then one per step.
        const std::vector<Estimate> estimates = trackSine(*t, 220.0, 0.5, delay + 10 * ms + 1);
        ASSERT_EQ(estimates.size(), 11u);
        for (u32 i = 0; i < estimates.size(); ++i)
            EXPECT_EQ(estimates[i].sample, delay + i * ms);
    }
}

TEST(PitchEventTracker, PureTonesGiveTheirFrequency)
{
    for (f64 frequency : {110.0, 220.0, 440.0}) {
        for (f64 amplitude : {0.5, 0.01}) {
            SCOPED_TRACE(testing::Message() << frequency << " Hz at " << amplitude);
            const TrackerPtr t = makeTracker(32000.0f);
            std::vector<Estimate> estimates;
            // Reserved up front so the pushes below allocate nothing and the counter sees only the
            // tracker.
            estimates.reserve(1024);
            {
                test::AllocationCounter allocations;
                for (u32 n = 0; n < 32000; ++n) {
                    const f32 x = f32(amplitude * std::sin(2.0 * M_PI * frequency * n / 32000.0));
                    const PitchTrackerOutput out = stepPitchEventTracker(*t, x, 1.0f);
                    if (out.newEstimate)
                        estimates.push_back({n, out.f0});
                }
                EXPECT_EQ(allocations.count(), 0u);
            }
            // Settled after the delay and a few decision lags.
            u32 checked = 0;
            for (const Estimate& e : estimates) {
                if (e.sample < 2 * pitchEventTrackerDelay(*t))
                    continue;
                ASSERT_GT(e.f0, 0.0) << "at sample " << e.sample;
                EXPECT_LT(std::fabs(centsOff(e.f0, frequency)), 3.0) << "at sample " << e.sample << ": " << e.f0;
                ++checked;
            }
            // At 32000 Hz the delay is 1160, so estimates fall at 1160 + 32i up to sample 31999,
            // 964 in all; skipping those before 2320 leaves 927.
            EXPECT_GT(checked, 900u);
        }
    }
}

TEST(PitchEventTracker, SilenceIsUnvoiced)
{
    const TrackerPtr t = makeTracker(48000.0f);
    // Zero amplitude feeds all-zero samples; every estimate must report 0, meaning unvoiced.
    const std::vector<Estimate> estimates = trackSine(*t, 220.0, 0.0, 48000);
    ASSERT_FALSE(estimates.empty());
    for (const Estimate& e : estimates)
        EXPECT_EQ(e.f0, 0.0) << e.sample;
}

TEST(PitchEventTracker, ToneStopsAndResumes)
{
    // One second of tone, one of silence, one of tone: the detectors time out
    // and the decision falls back to unvoiced, then finds the tone again.
    const TrackerPtr t = makeTracker(32000.0f);
    // Nothing is checked during the settle time after each change of input.
    const u32 settle = 2 * pitchEventTrackerDelay(*t);
    for (u32 n = 0; n < 96000; ++n) {
        const bool silent = n >= 32000 && n < 64000;
        const f32 x = silent ? 0.0f : f32(0.5 * std::sin(2.0 * M_PI * 220.0 * n / 32000.0));
        const PitchTrackerOutput out = stepPitchEventTracker(*t, x, 1.0f);
        if (!out.newEstimate)
            continue;
        if (n >= 32000 + settle && n < 64000) {
            EXPECT_EQ(out.f0, 0.0) << n;
        } else if ((n >= settle && n < 32000) || n >= 64000 + settle) {
            EXPECT_LT(std::fabs(centsOff(out.f0, 220.0)), 3.0) << n << ": " << out.f0;
        }
    }
}

TEST(PitchEventTracker, InputBeyondFullScaleClips)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    // Sample times gain is scaled by 32767, so 0.5 gives 16383.5, rounded to 16384; results clip
    // to 32767 and -32768, so -1.0 gives -32767 but -1.5 gives -32768, and a NaN product,
    // including 0 x inf, gives 0.
    const struct {
        f32 x, gain;
        i32 q;
    } cases[] = {
        {1.0f, 1.0f, 32767}, {-1.0f, 1.0f, -32767}, {0.5f, 1.0f, 16384}, {-0.5f, 1.0f, -16384}, {1.5f, 1.0f, 32767},
        {-1.5f, 1.0f, -32768}, {0.75f, 2.0f, 32767}, {inf, 1.0f, 32767}, {-inf, 1.0f, -32768}, {nan, 1.0f, 0},
        {1.0f, nan, 0}, {0.0f, inf, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quantisePitchSample(c.x, c.gain), c.q) << c.x << " x " << c.gain;

    // A sine driven past full scale clips to a near-square wave of the same period;
    // wrapped to 16 bits it would be folded into spurious crossings.
    const TrackerPtr t = makeTracker(32000.0f);
    const std::vector<Estimate> estimates = trackSine(*t, 220.0, 1.5, 32000);
    u32 checked = 0;
    for (const Estimate& e : estimates) {
        // The first half second is skipped; the estimates from 16000 to 31999, at 1160 + 32i,
        // number 500.
        if (e.sample < 16000)
            continue;
        EXPECT_LT(std::fabs(centsOff(e.f0, 220.0)), 3.0) << e.sample << ": " << e.f0;
        ++checked;
    }
    EXPECT_GT(checked, 400u);
}

TEST(PitchEventTracker, CoincidentEventTimesDoNotDivideByZero)
{
    // A held event from before a 16-bit wrap of the event clock and an unread
    // one at the same time: the interpolation span is 0.
    const TrackerPtr t = makeTracker(32000.0f);
    PitchFrontEnd& fe = t->frontEnd;
    fe.inputSamples = (1000 + t->setup.lookBack) << t->setup.shift; // look-back time 1000
    // The held event and the unread ring record share time 1100.
    const PitchEvent held{1100, 100000, 4000, 900, -900};
    fe.held[1] = held;
    PitchEventRing& ring = fe.events[1];
    ring.records[0] = PitchEvent{1100, 120000, 2000, 800, -800};
    ring.write = 1;
    readPitchEvents(*t);
    EXPECT_EQ(ring.read, 0u) << "an event after the look-back time stays unread";
    // With no span to interpolate over, the summary takes the held event's values as they are.
    EXPECT_EQ(fe.summaries[1].period, held.period);
    EXPECT_EQ(fe.summaries[1].confidence, u32(held.confidence));
    EXPECT_EQ(fe.summaries[1].positivePeak, held.positivePeak);

    // The ordinary case interpolates between the held and the next event.
    fe.held[1] = PitchEvent{990, 100000, 4096, 900, -900};
    ring.records[0] = PitchEvent{1010, 132000, 2048, 800, -800};
    readPitchEvents(*t);
    EXPECT_EQ(fe.summaries[1].period, ((132000u >> 4) * 128 + (100000u >> 4) * 128) >> 4);
    EXPECT_EQ(fe.summaries[1].confidence, 3072u);
}

TEST(PitchEventTracker, VoicedToUnvoicedCostGrowsWithTheRise)
{
    // Equal levels: (1000 << 11) / 501 = 4087, times the weight.
    EXPECT_EQ(levelChangeCost(1000, 1000, 1536), 4087u * 1536);
    EXPECT_EQ(levelChangeCost(1001, 1000, 1536), 4087u * 1536) << "the level is rounded down to even";
    EXPECT_EQ(levelChangeCost(5000, 1000, 0), 0u);
    // A sharp rise from near silence: 32-bit arithmetic would wrap to a small cost.
    u32 last = 0;
    // The previous level stays 2 while the new one doubles up to 2^23; the cost may level off but
    // never fall.
    for (u32 now = 2; now <= (1u << 23); now *= 2) {
        const u32 cost = levelChangeCost(now, 2, 1536);
        EXPECT_GE(cost, last) << now;
        last = cost;
    }
    EXPECT_EQ(levelChangeCost(1u << 21, 2, 1536), pitchLargestCost);
    // A previous level of 0 with the largest level and weight still gives the saturated cost.
    EXPECT_EQ(levelChangeCost(0xFFFFFFFFu, 0, 0xFFFFFFFFu), pitchLargestCost);
}

TEST(PitchEventTracker, PeriodJumpCost)
{
    const TrackerPtr t = makeTracker(32000.0f);
    EXPECT_EQ(periodJumpCost(*t, 100000, 100000), 0u);
    EXPECT_EQ(periodJumpCost(*t, 0, 100000), pitchImpossibleCost);
    EXPECT_EQ(periodJumpCost(*t, 100000, 0), pitchImpossibleCost);
    // An octave is 32768 log units: above the knee (85 x 16), ((32768 x 3686) >> 10) - 3823, x 16.
    EXPECT_EQ(periodJumpCost(*t, 200000, 100000), u32(((32768 * 3686) >> 10) - 3823) * 16);
    EXPECT_EQ(periodJumpCost(*t, 100000, 200000), periodJumpCost(*t, 200000, 100000));
    const u32 small = periodJumpCost(*t, 100100, 100000);
    EXPECT_GT(small, 0u);
    // A 0.1 % jump costs something, but less than a 10 % jump.
    EXPECT_LT(small, periodJumpCost(*t, 110000, 100000));
}

TEST(PitchEventTracker, DetectorEvents)
{
    PitchDetector d;
    // Times count 1/4096 of a sample; newest is the sample at t - 1 and the argument is the sample
    // at t.
    d.t = 10;
    d.newest = -100;
    EXPECT_TRUE(onRisingZeroCrossing(d, 300));
    EXPECT_EQ(d.lastTime[risingZeroCrossing], 9u * 4096 + 1024) << "a quarter of the way from -100 to 300";
    // Each event arms the next in the cycle rising crossing, positive peak, falling crossing,
    // negative peak.
    EXPECT_EQ(d.next, u32(positivePeak));
    EXPECT_EQ(d.count[risingZeroCrossing], 1u);

    // A symmetric peak lies on its sample; a lopsided one moves toward the larger neighbour.
    d.t = 20;
    d.previous = 900;
    d.newest = 1000;
    EXPECT_FALSE(onPositivePeak(d, 1001));
    EXPECT_TRUE(onPositivePeak(d, 900));
    EXPECT_EQ(d.lastTime[positivePeak], 19u * 4096);
    EXPECT_EQ(d.lastPositivePeak, 1000);

    d.t = 30;
    d.newest = 400;
    EXPECT_FALSE(onFallingZeroCrossing(d, 500));
    // Going from 400 to -400 crosses zero halfway, at 29 x 4096 + 2048.
    EXPECT_TRUE(onFallingZeroCrossing(d, -400));
    EXPECT_EQ(d.lastTime[fallingZeroCrossing], 29u * 4096 + 2048);

    // A negative peak needs -8 x peak above the last positive peak.
    d.t = 40;
    d.previous = -100;
    d.newest = -120;
    EXPECT_FALSE(onNegativePeak(d, -100)) << "1000 is not below 960";
    d.previous = -100;
    d.newest = -300;
    EXPECT_TRUE(onNegativePeak(d, -100));
    EXPECT_EQ(d.lastNegativePeak, -300);
    EXPECT_EQ(d.lastTime[negativePeak], 39u * 4096) << "symmetric neighbours";
    EXPECT_EQ(d.next, u32(risingZeroCrossing));

    PitchDetector p;
    p.t = 5;
    p.lastNegativePeak = -8000;
    p.previous = 500;
    p.newest = 999;
    EXPECT_FALSE(onPositivePeak(p, 0)) << "8 x 999 is not above 8000";
    p.newest = 1001;
    EXPECT_TRUE(onPositivePeak(p, 0));
    // d = (500 + 0) / 2 - 1001 = -751; offset = -((-500 x 2048) / -751) / 2 = -681.
    EXPECT_EQ(p.lastTime[positivePeak], 4u * 4096 - 681);
}
