/*
 * Checks the state the engine keeps between hops. FrameHistory and PairHistory are rings of
 * harmonic cosine rows whose slot count is a power of two; FilterState overlap-adds frames two
 * hops long; SpectralAnalyzer turns the newest window of pushed samples into band energies with
 * FFT setups it borrows. The rings come from a ModelArena and are addressed by a running counter
 * masked with slots - 1. Destroying an analyser clears its pointers, may be repeated, and leaves
 * the lender's setups usable.
 */
#include "core/histories.h"

#include "filterbank_reference.h"
#include "dft_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace kestrane;

namespace {

TEST(FrameHistory, RingsRoundHistoryUpToAPowerOfTwo)
{
    ModelArena arena(1 << 20);
    struct Case {
        u32 width, history, slots, stride;
    } cases[] = {{192, 1, 1, 192}, {192, 5, 8, 192}, {192, 8, 8, 192}, {200, 9, 16, 200}, {197, 3, 4, 200}};
    for (const Case& c : cases) {
        FrameHistory h;
        initFrameHistory(&h, c.width, c.history, &arena, 32000.0f);
        EXPECT_EQ(h.rows.slots, c.slots) << c.history;
        EXPECT_EQ(h.rows.mask, c.slots - 1) << c.history;
        EXPECT_EQ(h.rows.stride, c.stride) << c.width;
        EXPECT_EQ(h.rows.width, c.width);
        EXPECT_EQ(h.maxHarmonics, 192u);
        // Every slot phase and every row entry, padding included, starts at zero.
        EXPECT_EQ(h.slotPhase, std::vector<f32>(c.slots, 0.0f));
        for (u32 i = 0; i < c.stride * c.slots; ++i)
            ASSERT_EQ(h.rows.data[i], 0.0f);
    }
    // Rows narrower than the 192 cosines a row receives, and no slots at all.
    FrameHistory h;
    // 190 is narrower than the 192 cosines a row receives, and a history of 0 leaves no slots.
    EXPECT_THROW(initFrameHistory(&h, 190, 8, &arena, 32000.0f), std::runtime_error);
    EXPECT_THROW(initFrameHistory(&h, 192, 0, &arena, 32000.0f), std::runtime_error);
    ModelArena small(1024);
    // 64 slots of 192 floats need 49152 bytes, far beyond a 1024-byte arena.
    EXPECT_THROW(initFrameHistory(&h, 192, 64, &small, 32000.0f), std::runtime_error);
}

TEST(FrameHistory, RowsHoldHarmonicCosinesOfTheRunningPhase)
{
    ModelArena arena(1 << 20);
    FrameHistory h;
    initFrameHistory(&h, 192, 16, &arena, 32000.0f);
    const double f0 = 1234.5;
    double phase = 0.0;
    for (u32 s = 0; s < 40; ++s) {
        // Each advance writes the row from the current phase first, then steps the phase by f0
        // over the sample rate, wrapping above 1.
        advanceFrameHistory(&h, f0);
        // trunc(16000 / 1234.5 / 8 + 1) = 2 groups: 16 cosines.
        const f32* row = frameHistoryRow(&h, s);
        for (int k = 1; k <= 16; ++k)
            ASSERT_NEAR(row[k - 1], std::cos(2.0 * M_PI * k * phase), 2e-5) << s << " " << k;
        phase += f0 / 32000.0;
        if (phase > 1.0)
            phase -= 1.0;
        ASSERT_NEAR(h.phase, phase, 1e-12);
        // slotPhase keeps, for the slot just written, the stepped phase in radians as a float.
        ASSERT_EQ(h.slotPhase[s & h.rows.mask], f32(phase * 2.0 * M_PI));
    }
    // The counter counts every advance, not just the 16 slots in the ring.
    EXPECT_EQ(h.rows.counter, 40u);
    // A fundamental of 0 writes all 24 groups at the kept phase; a negative
    // or non-finite one writes nothing; none moves the phase.
    const double kept = h.phase;
    advanceFrameHistory(&h, 0.0);
    // The newest row is at counter - 1; frameHistoryRow maps that to its slot.
    const f32* zeroRow = frameHistoryRow(&h, h.rows.counter - 1);
    for (int k = 1; k <= 192; ++k)
        ASSERT_NEAR(zeroRow[k - 1], std::cos(2.0 * M_PI * k * kept), 1e-4) << k;
    for (double f0 : {-5.0, double(INFINITY), double(NAN)})
        advanceFrameHistory(&h, f0);
    // The zero advance kept the phase too, since it uses the phase without stepping it.
    EXPECT_EQ(h.phase, kept);
    // Very low fundamentals give 24 groups: all 192 entries.
    advanceFrameHistory(&h, 20.0);
    const f32* row = frameHistoryRow(&h, h.rows.counter - 1);
    // The phase is still the kept one, because the row is computed before stepping.
    EXPECT_NEAR(row[191], std::cos(2.0 * M_PI * 192 * kept), 1e-4);
}

TEST(PairHistory, TwoPhasesOfHalfAndThirdTheFundamental)
{
    ModelArena arena(1 << 16);
    PairHistory h;
    // History 5 rounds up to 8 slots; rows two wide still use a stride of 8.
    initPairHistory(&h, 5, &arena, 16000.0f);
    EXPECT_EQ(h.phases, std::vector<f64>(2, 0.0));
    EXPECT_EQ(h.rows.stride, 8u);
    EXPECT_EQ(h.rows.slots, 8u);
    EXPECT_EQ(h.rows.width, 2u);
    // At 600 Hz the two phases step by 300 and 200 Hz over 16000, so the row written at counter 9
    // holds cosines after nine steps.
    for (int s = 0; s < 10; ++s)
        advancePairHistory(&h, 600.0);
    // Counter 9 maps to slot 9 & 7 = 1.
    const f32* row = h.rows.data + std::size_t(9 & h.rows.mask) * 8;
    EXPECT_NEAR(row[0], std::cos(2.0 * M_PI * 9 * 300.0 / 16000.0), 1e-6);
    EXPECT_NEAR(row[1], std::cos(2.0 * M_PI * 9 * 200.0 / 16000.0), 1e-6);
}

// Frames of 2 hop every hop: each output sample is the tail of one frame
// plus the head of the next; a spent record is switched off.
TEST(FilterState, OverlapAddsConsecutiveFrames)
{
    FilterState s;
    // A length of 320 gives a 640-float buffer and two records, one per overlapping frame.
    initFilterState(&s, 320);
    EXPECT_EQ(s.buffer, std::vector<f32>(640, 0.0f));
    EXPECT_EQ(s.position, 0u);
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].active, 0);
    EXPECT_EQ(s.records[1].active, 0);

    const u32 hop = 160;
    for (u32 t = 0; t < 4; ++t) {
        // Each frame starts at hop t and spans 2 * hop samples; the values 1000 * (t + 1) + i make
        // every sum traceable.
        f32* slot = startOverlapFrame(&s, t, hop);
        for (u32 i = 0; i < 2 * hop; ++i)
            slot[i] = f32(1000 * (t + 1) + i);
        for (u32 j = 0; j < hop; ++j) {
            const u32 p = t * hop + j;
            const f32 head = f32(1000 * (t + 1) + j);
            // The first hop has no earlier frame; after that, sample j adds the previous frame's
            // entry hop + j, e.g. t = 1, j = 0 gives 2000 + 1160 = 3160.
            const f32 tail = t == 0 ? 0.0f : f32(1000 * t + hop + j);
            ASSERT_EQ(nextOverlapSample(&s), head + tail) << p;
        }
    }
    // Without a new frame only the last frame's tail remains, then nothing.
    for (u32 j = 0; j < hop; ++j)
        ASSERT_EQ(nextOverlapSample(&s), f32(4000 + hop + j));
    // Both records are spent after the last tail, so the output is 0 and both are switched off.
    EXPECT_EQ(nextOverlapSample(&s), 0.0f);
    EXPECT_EQ(s.records[0].active + s.records[1].active, 0);
}

TEST(SpectralAnalyzer, BandFramesOfTheNewestWindowAndABorrowedTransform)
{
    FftContext lender;
    // The lender owns the FFT setups; the analyser below only borrows them.
    initFftContext(&lender, 256, 2048);
    ModelArena arena(1 << 20);
    FeatureConfig c;
    c.fftLength = 512;
    c.windowLength = 512;
    c.bandCount = 40;
    std::vector<f32> window(512);
    // A periodic Hann window over 512 samples.
    for (int n = 0; n < 512; ++n)
        window[n] = f32(0.5 - 0.5 * std::cos(2.0 * M_PI * n / 512.0));
    {
        SpectralAnalyzer a;
        initSpectralAnalyzer(&a, c, window, 2, 3, lender.setups, &arena);
        EXPECT_EQ(a.inputSlots, 1024u); // 160 + 512 rounded up
        EXPECT_EQ(a.frames.slots, 8u);  // keeps 2 + 3 + 1 frames
        EXPECT_EQ(a.magnitudes.size(), 257u);
        std::vector<f32> x(800);
        for (int i = 0; i < 800; ++i) {
            // 800 samples of a 1500 Hz tone at 32000 Hz fill more than one window.
            x[i] = f32(0.3 * std::sin(2.0 * M_PI * 1500.0 * i / 32000.0));
            pushAnalyzerSample(&a, x[i]);
        }
        // One hop analyses the newest 512 samples, so the reference windows x[288] to x[799].
        analyseHop(&a);
        std::vector<f32> frame(512);
        for (int j = 0; j < 512; ++j)
            frame[j] = window[j] * x[800 - 512 + j];
        const auto X = test::referenceRealDft(frame);
        std::vector<f32> magnitude(257);
        for (int k = 0; k <= 256; ++k)
            magnitude[k] = f32(std::abs(X[k]));
        const std::vector<double> expected = test::referenceEnergies(c, magnitude, false);
        for (int b = 0; b < 40; ++b) {
            // Bands at or below -60 are near silence, where the tolerance would not hold, so they
            // are skipped.
            if (expected[b] > -60.0) {
                EXPECT_NEAR(a.frames.frame(0)[b], expected[b], 0.02) << b;
            }
        }
        EXPECT_EQ(a.frames.counter, 1u);
        destroySpectralAnalyzer(&a);
        // Destroying drops the borrowed setups and the frame ring; the second call on the cleared
        // analyser must do no harm.
        EXPECT_EQ(a.fft.setups, nullptr);
        EXPECT_EQ(a.frames.data, nullptr);
        destroySpectralAnalyzer(&a);
    }
    // The lender's setups still transform.
    std::fill(lender.scratch.scratch, lender.scratch.scratch + 514, 1.0f);
    ASSERT_TRUE(realFft(lender.setups, &lender.scratch, 512, 0));
    // An all-ones input gives a DC bin of 512, so the setups survived the analyser.
    EXPECT_EQ(lender.scratch.scratch[0], 512.0f);

    SpectralAnalyzer bad;
    // A window of 256 values against a window length of 512 is refused, and destroying the failed
    // analyser must still work.
    EXPECT_THROW(initSpectralAnalyzer(&bad, c, std::vector<f32>(256, 1.0f), 0, 1, lender.setups, &arena), std::runtime_error);
    destroySpectralAnalyzer(&bad);
}

} // namespace
