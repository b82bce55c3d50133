/*
 * Checks the filterbank built by designFilterbankEdges and evaluated by filterbankLogEnergies
 * against the double-precision reference, across scales, spectrum kinds and limits. design builds
 * a bank from a config. run sizes its output from the bank's own bandCount, so a bank must be
 * designed before energies are taken. The tests cover the edge layout, the floor, banks with no
 * bands, redesign from the bank's own config, energies without allocation, and configurations that
 * design refuses while keeping the bank it already had.
 */
#include "core/filterbank.h"

#include "dft_reference.h"
#include "filterbank_reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrane;
using test::referenceEnergies;

namespace {

Filterbank design(const FeatureConfig& config)
{
    Filterbank bank;
    designFilterbankEdges(&bank, &config);
    return bank;
}

// The output length comes from the bank's stored config, not from the caller's, so it matches what
// design recorded.
std::vector<float> run(const Filterbank& bank, const std::vector<float>& spectrum, bool addFloor)
{
    std::vector<float> out(bank.config.bandCount);
    filterbankLogEnergies(&bank, spectrum.data(), out.data(), addFloor);
    return out;
}

} // namespace

TEST(Filterbank, DefaultSlaneyEdgesAndFloor)
{
    const Filterbank bank = design(FeatureConfig{});
    // 80 default bands need 82 edges.
    ASSERT_EQ(bank.edges.size(), 82u);
    EXPECT_NEAR(bank.edges.front(), 50.0f, 1e-3f);
    EXPECT_NEAR(bank.edges.back(), 15000.0f, 0.05f);
    // -140 dB as an amplitude is 10^(-140/20) = 1e-7.
    EXPECT_FLOAT_EQ(bank.floor, 1e-7f);
    // Evenly spaced in Hz below 1 kHz, in log frequency above.
    const float stepHz = bank.edges[1] - bank.edges[0];
    // Starts at the first step so that every step below 1 kHz is compared with the first one.
    for (std::size_t i = 1; bank.edges[i + 1] < 1000.0f; ++i)
        EXPECT_NEAR(bank.edges[i + 1] - bank.edges[i], stepHz, 1e-3f) << i;
    // Above 1100 Hz both edges of a step lie in the logarithmic part, where consecutive edges
    // share one ratio; the step that straddles 1 kHz is left out.
    const float ratio = bank.edges[81] / bank.edges[80];
    for (std::size_t i = 1; i + 1 < bank.edges.size(); ++i) {
        if (bank.edges[i] > 1100.0f) {
            EXPECT_NEAR(bank.edges[i + 1] / bank.edges[i], ratio, 1e-5f) << i;
        }
    }
}

TEST(Filterbank, MatchesAnIndependentReferenceOnEveryScale)
{
    struct Case {
        i32 scaleKind;
        f32 warp;
        bool power;
        i32 fftLength, bandCount;
        f32 lowHz, highHz;
    };
    const Case cases[] = {
        {0, 0.0f, false, 1024, 80, 50.0f, 15000.0f},
        {0, 0.0f, true, 512, 40, 0.0f, 16000.0f},
        {1, 0.0f, false, 1024, 64, 20.0f, 16000.0f},
        {1, 0.0f, true, 2048, 128, 100.0f, 8000.0f},
        {2, 0.0f, false, 1024, 30, 0.0f, 16000.0f},
        {2, 0.55f, false, 1024, 60, 40.0f, 16000.0f},
        {2, -0.3f, true, 256, 20, 100.0f, 12000.0f},
    };
    for (const Case& c : cases) {
        FeatureConfig config;
        config.scaleKind = c.scaleKind;
        config.warpCoefficient = c.warp;
        config.powerSpectrum = c.power;
        config.fftLength = c.fftLength;
        config.bandCount = c.bandCount;
        config.lowHz = c.lowHz;
        config.highHz = c.highHz;
        const Filterbank bank = design(config);
        // Exactly fftLength/2 + 1 bins: a read past them shows under ASan.
        std::vector<float> spectrum = test::randomSignal(c.fftLength / 2 + 1, c.fftLength + c.bandCount);
        for (float& v : spectrum)
            v = std::fabs(v) + 1e-3f;
        // Both floor modes are compared; they differ most in bands whose sum is near the floor.
        for (bool addFloor : {false, true}) {
            const std::vector<float> got = run(bank, spectrum, addFloor);
            const std::vector<double> want = referenceEnergies(config, spectrum, addFloor);
            for (i32 b = 0; b < c.bandCount; ++b)
                EXPECT_NEAR(got[b], want[b], 2e-3) << "scale " << c.scaleKind << " band " << b;
        }
    }
}

TEST(Filterbank, ScaleShapes)
{
    FeatureConfig config;
    config.scaleKind = 1;
    // The HTK-style scale maps 1000 Hz to about 1000.
    EXPECT_NEAR(filterbankScale(config, 1000.0f), 1000.0f, 0.05f);

    config.scaleKind = 2;
    config.lowHz = 0.0f;
    config.highHz = 16000.0f;
    // Scale 2 with warp 0 is linear from 0 to 16 kHz at the default 32 kHz rate: 15 bands give 17
    // edges, 16000 / 16 = 1000 Hz apart.
    config.bandCount = 15;
    const Filterbank even = design(config);
    for (std::size_t i = 0; i < even.edges.size(); ++i)
        EXPECT_NEAR(even.edges[i], 1000.0f * i, 0.02f) << i;
    config.warpCoefficient = 0.5f;
    const Filterbank warped = design(config);
    // A positive warp pulls every interior edge below its linear place, while the end edges stay
    // at the limits.
    for (std::size_t i = 1; i + 1 < warped.edges.size(); ++i)
        EXPECT_LT(warped.edges[i], even.edges[i]) << i;
}

TEST(Filterbank, ZeroSpectrumGivesTheFloorAndNoBandsWriteNothing)
{
    FeatureConfig config;
    for (bool power : {false, true}) {
        config.powerSpectrum = power;
        const Filterbank bank = design(config);
        // In power mode -140 dB is 10^(-140/10) = 1e-14. Either way a zero spectrum sums to 0, and
        // both floor modes return the floor, -140 dB.
        EXPECT_FLOAT_EQ(bank.floor, power ? 1e-14f : 1e-7f);
        const std::vector<float> zero(config.fftLength / 2 + 1, 0.0f);
        for (bool addFloor : {false, true})
            for (float v : run(bank, zero, addFloor))
                EXPECT_FLOAT_EQ(v, -140.0f);
    }

    // With no bands the design still keeps the two limit edges, and computing energies must not
    // touch the output.
    config.bandCount = 0;
    const Filterbank none = design(config);
    ASSERT_EQ(none.edges.size(), 2u);
    EXPECT_NEAR(none.edges[0], 50.0f, 1e-3f);
    EXPECT_NEAR(none.edges[1], 15000.0f, 0.05f);
    float untouched = 7.0f;
    const std::vector<float> zero(513, 0.0f);
    filterbankLogEnergies(&none, zero.data(), &untouched, false);
    EXPECT_EQ(untouched, 7.0f);
    // A bank never designed also writes nothing.
    const Filterbank undesigned;
    filterbankLogEnergies(&undesigned, zero.data(), &untouched, false);
    EXPECT_EQ(untouched, 7.0f);
}

TEST(Filterbank, RedesignInPlaceAndAllocationFreeEnergies)
{
    Filterbank bank = design(FeatureConfig{});
    bank.config.bandCount = 20;
    bank.config.taps = {1.0f, 2.0f};
    // The bank is redesigned from its own config. The taps survive unchanged, so the whole config
    // is kept while only the edges follow the new band count.
    designFilterbankEdges(&bank, &bank.config);
    EXPECT_EQ(bank.edges.size(), 22u);
    EXPECT_EQ(bank.config.taps, (std::vector<f32>{1.0f, 2.0f}));

    const std::vector<float> spectrum(513, 1.0f);
    std::vector<float> out(20);
    // Counts heap allocations while energies are computed on a designed bank; there must be none.
    test::AllocationCounter counter;
    filterbankLogEnergies(&bank, spectrum.data(), out.data(), true);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(Filterbank, UnusableConfigurationsFailDesignAndLeaveTheBank)
{
    const auto tweak = [](auto change) {
        FeatureConfig c;
        change(c);
        return c;
    };
    const char* coincide = "Filterbank band edges coincide: a band's weights are not finite.";
    const struct {
        FeatureConfig config;
        const char* message;
    } cases[] = {
        // Every edge at 4000 Hz, on bin 128: 0/0 at the bin.
        {tweak([](FeatureConfig& c) { c.lowHz = 4000; c.highHz = 4000; }), coincide},
        // Edges closer than a float step at 1000 Hz, on bin 32.
        {tweak([](FeatureConfig& c) { c.lowHz = 1000; c.highHz = 1000.01f; c.bandCount = 5000; }), coincide},
        {tweak([](FeatureConfig& c) { c.lowHz = INFINITY; }), "Filterbank band edges are not finite."},
        {tweak([](FeatureConfig& c) { c.highHz = NAN; }), "Filterbank band edges are not finite."},
        {tweak([](FeatureConfig& c) { c.lowHz = -1; }), "Filterbank band edges lie below 0 Hz."},
        // Just below 0 Hz every band would weigh bin 0 negatively.
        {tweak([](FeatureConfig& c) { c.lowHz = -1.98836f; c.highHz = -1.96324f; }), "Filterbank band edges lie below 0 Hz."},
        // A warp that is no all-pass folds the scale back below 0 Hz.
        {tweak([](FeatureConfig& c) { c.scaleKind = 2; c.warpCoefficient = 1.5f; }), "Filterbank band edges lie below 0 Hz."},
        {tweak([](FeatureConfig& c) { c.sampleRate = 0; }), "Filterbank sample rate must be positive."},
        {tweak([](FeatureConfig& c) { c.sampleRate = -32000; }), "Filterbank sample rate must be positive."},
        {tweak([](FeatureConfig& c) { c.fftLength = 0; }), "Filterbank transform length out of range."},
        {tweak([](FeatureConfig& c) { c.fftLength = -1024; }), "Filterbank transform length out of range."},
        {tweak([](FeatureConfig& c) { c.bandCount = -1; }), "Filterbank band count out of range."},
        {tweak([](FeatureConfig& c) { c.bandCount = 1 << 30; }), "Filterbank band count out of range."},
        {tweak([](FeatureConfig& c) { c.floorDb = -1000; }), "Filterbank floor out of range."},
        {tweak([](FeatureConfig& c) { c.floorDb = 1000; c.powerSpectrum = true; }), "Filterbank floor out of range."},
    };
    // Designed once with the defaults. Each failing redesign below must leave these edges and the
    // 80-band config in place, so every check runs before the bank is written.
    Filterbank bank = design(FeatureConfig{});
    const std::vector<f32> edges = bank.edges;
    for (const auto& c : cases) {
        try {
            designFilterbankEdges(&bank, &c.config);
            ADD_FAILURE() << "designed: " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(bank.edges, edges);
        EXPECT_EQ(bank.config.bandCount, 80);
    }
}

// Limits in any order or beyond half the sample rate, and bands too
// narrow to hold a bin: the triangles are evaluated at the bins of the
// spectrum they cover, and a band that covers none yields the floor.
TEST(Filterbank, LimitsInAnyOrderAndBeyondHalfTheRateWeighTheBinsTheyCover)
{
    // Descending limits, and 1010 to 1020 Hz with bins at 1000 and 1031.25 Hz, cover no bin, so
    // every band must sit exactly at the -140 dB floor.
    const auto tweak = [](auto change) {
        FeatureConfig c;
        change(c);
        return c;
    };
    const struct {
        const char* name;
        FeatureConfig config;
        bool allFloor;
    } cases[] = {
        {"descending limits", tweak([](FeatureConfig& c) { c.lowHz = 8000; c.highHz = 4000; }), true},
        {"high limit above half the rate", tweak([](FeatureConfig& c) { c.highHz = 16001; }), false},
        {"24 kHz with the default 15 kHz", tweak([](FeatureConfig& c) { c.sampleRate = 24000; }), false},
        {"all bands between two bins", tweak([](FeatureConfig& c) { c.lowHz = 1010; c.highHz = 1020; c.bandCount = 10; }), true},
    };
    for (const auto& c : cases) {
        const Filterbank bank = design(c.config);
        // Exactly fftLength/2 + 1 bins: a read past them shows under ASan.
        std::vector<float> spectrum = test::randomSignal(c.config.fftLength / 2 + 1, 3);
        for (float& v : spectrum)
            v = std::fabs(v) + 1e-3f;
        const std::vector<float> got = run(bank, spectrum, false);
        const std::vector<double> want = referenceEnergies(c.config, spectrum, false);
        for (i32 b = 0; b < c.config.bandCount; ++b) {
            // Limits above Nyquist, such as 16001 Hz at 32 kHz or 15 kHz at 24 kHz, must still
            // match the reference, which weighs only the bins that exist.
            EXPECT_NEAR(got[b], want[b], 2e-3) << c.name << " band " << b;
            if (c.allFloor) {
                EXPECT_FLOAT_EQ(got[b], -140.0f) << c.name << " band " << b;
            }
        }
    }
}

// On every scale, limits 0 to 16 kHz end exactly on the last of the 501 bins of a 1000-point
// transform (32 Hz per bin). Every energy must stay finite even where rounded bin positions meet
// the top edge.
TEST(Filterbank, BandsAtHalfTheSampleRateStayInsideTheSpectrum)
{
    for (i32 scale : {0, 1, 2}) {
        FeatureConfig config;
        config.scaleKind = scale;
        config.warpCoefficient = 0.3f;
        config.lowHz = 0.0f;
        config.highHz = 16000.0f;
        config.fftLength = 1000; // not a power of two: bin positions round
        config.bandCount = 100;
        const Filterbank bank = design(config);
        std::vector<float> spectrum(501, 1.0f);
        const std::vector<float> out = run(bank, spectrum, false);
        for (float v : out)
            EXPECT_TRUE(std::isfinite(v));
    }
}
