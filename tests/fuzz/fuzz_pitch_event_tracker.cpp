// Arbitrary sample streams through the pitch event tracker at any supported
// rate and pitch range: integer arithmetic must stay defined (no trap, no
// overflow UB), estimates must be finite and non-negative, and they must be
// published on the tracker's fixed cadence.
//
// Input: rate index, floor, ceiling, encoder delay, sample format, then the
// samples (16-bit integers scaled to full scale, or raw 32-bit floats), looped
// so that every input reaches a number of decision steps.

#include "convert/pitch_event_tracker.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kestrane;
    constexpr size_t header = 5;
    if (size < header + 2)
        return 0;
    const DecimationShift& row = decimationShiftTable[data[0] % 13];
    const f32 floor = 30.0f + f32(data[1]);
    const f32 ceiling = floor + 20.0f + 8.0f * f32(data[2]);
    const i32 encoderDelay = data[3] & 15;
    const bool rawFloats = (data[4] & 1) != 0;
    const f32 gain = (data[4] & 2) ? 4.0f : 1.0f;
    const uint8_t* samples = data + header;
    const size_t width = rawFloats ? 4 : 2;
    const size_t count = (size - header) / width;
    if (count == 0)
        return 0;

    PitchEventTracker* tracker = createPitchEventTracker(f32(row.sampleRate), floor, ceiling, encoderDelay);
    const u32 delay = pitchEventTrackerDelay(*tracker);
    const u32 ms = tracker->setup.stepSamples;
    const size_t total = delay + 64 * size_t(ms);
    for (size_t n = 0; n < total; ++n) {
        const uint8_t* p = samples + (n % count) * width;
        f32 x;
        if (rawFloats) {
            std::memcpy(&x, p, 4);
        } else {
            x = f32(i16(u16(p[0] | (p[1] << 8)))) / 32768.0f;
        }
        const PitchTrackerOutput out = stepPitchEventTracker(*tracker, x, gain);
        if (!std::isfinite(out.f0) || out.f0 < 0.0)
            std::abort();
        const bool due = n >= delay && (n - delay) % ms == 0;
        if (out.newEstimate != due)
            std::abort();
    }
    destroyPitchEventTracker(tracker);
    return 0;
}
