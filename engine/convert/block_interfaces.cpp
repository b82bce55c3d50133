/*
 * Implements the converter's two C entry points on top of convertSample. The buffer call runs one
 * set of caller parameters over caller arrays, one sample at a time. The block call renders the
 * block stored by the previous call and ramps pitch toward the new block's pitch, then keeps the
 * new block for the next call, so its output lags its input by one call. initialConverterBlock
 * supplies the block that is stored before the first call, and trackedPitchOf turns the last
 * tracked f0 into the block output's pitch report.
 */
#include "convert/block_interfaces.h"

#include "convert/voice_converter.h"
#include "kestrane_converter.h"

#include <cmath>
#include <cstddef>

// The records' layouts are part of the interface.
static_assert(offsetof(ConverterParams, count) == 2 * sizeof(void*) && offsetof(ConverterParams, maxCents) == 2 * sizeof(void*) + 36);
static_assert(sizeof(ConverterOutputBuffers) == 2 * sizeof(void*));
static_assert(offsetof(ConverterBlock, pitchCents) == 1024 && offsetof(ConverterBlock, relativePitch) == 1036 &&
              offsetof(ConverterBlock, formantWarp) == 1040 && sizeof(ConverterBlock) == 1056);
static_assert(offsetof(ConverterBlockOutput, inputPitchCents) == 2048 && sizeof(ConverterBlockOutput) == 2060);

namespace kestrane {

ConverterBlock initialConverterBlock() noexcept
{
    // Value-initialisation zeroes every field, so the first block call renders silence.
    ConverterBlock b{};
    b.relativePitch = 1;
    b.voicingThreshold = 0.5f;
    b.pitchSourceMode = -1;
    b.estimatorGain = 1.0f;
    return b;
}

TrackedPitch trackedPitchOf(f32 f0) noexcept
{
    // NaN and negative f0 fail the comparison and f0 below 1e-6 counts as zero; all of these
    // report -40000 cents and unvoiced.
    if (!(f0 >= 0.0f) || std::fabs(f0) < 1e-6f)
        return {-40000.0f, 0.0f};
    // 1.442695 is 1/ln 2, so this is 1200·log2(f0/440), in cents relative to 440 Hz: 880 Hz gives
    // 1200 cents and 220 Hz gives -1200.
    return {std::log(f0 / 440.0f) * 1.442695f * 1200.0f, 1.0f};
}

} // namespace kestrane

extern "C" {

// convertSample throws nothing, so neither loop can fail once its pointers
// are checked.
int32_t Func_bb2a2a42(VoiceConverter* converter, const ConverterParams* params, const ConverterOutputBuffers* buffers)
{
    if (converter == nullptr || params == nullptr || buffers == nullptr)
        return -1;
    const ConverterParams& p = *params;
    // A non-positive count returns success before the arrays are checked, so null arrays are
    // accepted when there is nothing to convert.
    if (p.count <= 0)
        return 0;
    if (p.input == nullptr || p.pitchCents == nullptr || buffers->out1 == nullptr || buffers->out2 == nullptr)
        return -1;
    kestrane::ConverterState* state = kestrane::converterStateOf(converter);
    for (int32_t i = 0; i < p.count; ++i)
        kestrane::convertSample(state, p.singerIndex, p.relativePitch, p.pitchSourceMode, p.followInputLevel, nullptr, p.input[i],
                                p.pitchCents[i], p.voicingThreshold, p.estimatorGain, p.expression, p.formantWarp, p.minCents,
                                p.maxCents, &buffers->out1[i], &buffers->out2[i]);
    return 0;
}

int32_t Func_e8258087(VoiceConverter* converter, const ConverterBlock* in, ConverterBlockOutput* out)
{
    using namespace kestrane;
    if (converter == nullptr || in == nullptr || out == nullptr)
        return -1;
    auto& c = *reinterpret_cast<kestrane::VoiceConverter*>(converter);
    const u32 H = c.state.hop;
    // The hop must lie between 1 and converterBlockSamples, because it bounds the indices into the
    // stored samples and both output arrays.
    if (H == 0 || H > converterBlockSamples)
        return -1;

    const ConverterBlock& S = c.storedBlock;
    // Pitch is interpolated linearly from the stored block's cents and never reaches the new value
    // inside this call: with H = 4, stored 0 and new 400, the samples get 0, 100, 200 and 300.
    const f32 span = in->pitchCents - S.pitchCents;
    // info starts from the state's last report and each sample updates it, so the f0 and level
    // reported below come from the final sample.
    ConverterSampleInfo info = c.state.lastInfo;
    for (u32 i = 0; i < H; ++i) {
        const f32 cents = S.pitchCents + (f32(i) / f32(H)) * span;
        // Only formantWarp comes from the new block; every other parameter comes from the stored
        // block, and the cents limits are fixed at -4800 and 3600.
        convertSample(&c.state, S.singerIndex, S.relativePitch, S.pitchSourceMode, S.followInputLevel, &info, S.samples[i], cents,
                      S.voicingThreshold, S.estimatorGain, S.expression, in->formantWarp, -4800.0f, 3600.0f, &out->out1[i],
                      &out->out2[i]);
    }
    const TrackedPitch tracked = trackedPitchOf(info.inputF0);
    out->inputPitchCents = tracked.cents;
    out->voiced = tracked.voiced;
    out->level = info.level;
    // The block is stored only after rendering, so the next call renders this block.
    c.storedBlock = *in;
    return 0;
}

} // extern "C"
