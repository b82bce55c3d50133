/*
 * Tests PullHybridResampler, which produces host-rate output on demand from a supplier of
 * engine-rate input and must reproduce the HybridResampler push stream exactly. The tests check
 * scratch and ring sizes per rate pair, and equality with the push stream under random pull sizes,
 * also with the counters near the 32-bit wrap. They also cover splitting of long pulls,
 * pass-through, silence from unusable set-ups, and no allocation while pulling. SignalSupplier
 * records every request, so each one can be held within maxSupplyCount.
 */
#include "resampler_test_support.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using Ferro::HybridResampler;
using Ferro::PullHybridResampler;
using kestrane::test::noise;
using kestrane::test::processorSpec;
using kestrane::test::pushAll;
using kestrane::test::SignalSupplier;

struct PullCase {
    uint32_t engineRate;
    uint32_t hostRate;
    uint32_t scratchLength;
    uint32_t ringSize;
};

class PullStructure : public ::testing::TestWithParam<PullCase> {};

TEST_P(PullStructure, ScratchAndRingSizes)
{
    const PullCase c = GetParam();
    const std::vector<float> h = Ferro::designKaiserLowpass(c.engineRate, processorSpec());
    PullHybridResampler<float> r;
    SignalSupplier supplier({});
    ASSERT_TRUE(r.configure(c.engineRate, c.hostRate, h.data(), uint32_t(h.size()), &supplier));
    // In all five cases scratchLength is floor(maxChunk * engineRate / hostRate) + 1 with maxChunk
    // 8192; e.g. 8192 * 32000 / 48000 = 5461.3 gives 5462, and 32000 -> 256000 gives exactly 1024,
    // hence 1025.
    EXPECT_EQ(r.scratchLength(), c.scratchLength);
    EXPECT_EQ(r.ringSize(), c.ringSize);
    // A pull of a full chunk never needs more input than the scratch holds.
    EXPECT_EQ(r.maxSupplyCount(PullHybridResampler<float>::maxChunk), c.scratchLength);
    EXPECT_EQ(r.supplier, &supplier);
}

INSTANTIATE_TEST_SUITE_P(HostRates, PullStructure,
                         ::testing::Values(PullCase{32000, 48000, 5462, 16384}, PullCase{32000, 44100, 5945, 16384},
                                           PullCase{32000, 192000, 1366, 16384}, PullCase{32000, 256000, 1025, 16384},
                                           PullCase{96000, 44101, 17833, 16384}));

struct StreamCase {
    uint32_t inRate;
    uint32_t outRate;
};

class PullStream : public ::testing::TestWithParam<StreamCase> {};

// Random pulls of 0 to 8192 samples give exactly the push form's output
// stream, never ask for more than maxSupplyCount, and ask nothing for 0.
TEST_P(PullStream, EqualsThePushStreamUnderRandomRequests)
{
    const auto [inRate, outRate] = GetParam();
    const std::vector<float> h = Ferro::designKaiserLowpass(inRate, processorSpec(float(std::min(inRate, outRate))));
    // Two seconds of input, seeded per rate pair.
    const std::vector<float> input = noise(std::size_t(inRate) * 2, inRate + outRate);

    HybridResampler<float> push;
    ASSERT_TRUE(push.init(inRate, outRate, h.data(), uint32_t(h.size())));
    const std::vector<float> expected = pushAll(push, input);

    for (bool nearWrap : {false, true}) {
        PullHybridResampler<float> pull;
        SignalSupplier supplier(input);
        ASSERT_TRUE(pull.configure(inRate, outRate, h.data(), uint32_t(h.size()), &supplier));
        // 2^32 - 0x8000 is a multiple of 16384, so the counters wrap during the run while ring
        // positions stay where they would be.
        if (nearWrap)
            Ferro::HybridResamplerTestAccess::advanceCounters(pull, 0u - 0x8000u);
        std::mt19937 rng(outRate);
        std::uniform_int_distribution<uint32_t> size(0, PullHybridResampler<float>::maxChunk);
        std::vector<float> got;
        std::vector<float> block(PullHybridResampler<float>::maxChunk);
        // Keeps pulling only while a full chunk plus 64 samples of the push stream remain, so
        // every pulled sample has a push counterpart.
        while (got.size() + PullHybridResampler<float>::maxChunk < expected.size() - 64) {
            // About one pull in four asks for nothing.
            const uint32_t n = rng() % 4 == 0 ? 0 : size(rng);
            const std::size_t before = supplier.requests.size();
            pull.pull(block.data(), n);
            if (n == 0) {
                ASSERT_EQ(supplier.requests.size(), before) << "a request of 0 reached the supplier";
            }
            for (std::size_t i = before; i < supplier.requests.size(); ++i) {
                ASSERT_GE(supplier.requests[i], 1u);
                ASSERT_LE(supplier.requests[i], pull.maxSupplyCount(n));
            }
            got.insert(got.end(), block.begin(), block.begin() + n);
        }
        ASSERT_GT(got.size(), expected.size() / 2);
        // Bitwise equality rather than a tolerance: pulling in any sizes must give the very
        // samples of the push form.
        ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << (nearWrap ? "near the wrap" : "");
    }
}

// Host rates from 22050 up to the 8-fold limit of 256000, equal rates, and one downward pair with
// the odd host rate 44101.
INSTANTIATE_TEST_SUITE_P(EngineToHost, PullStream,
                         ::testing::Values(StreamCase{32000, 44100}, StreamCase{32000, 48000}, StreamCase{32000, 96000},
                                           StreamCase{32000, 192000}, StreamCase{32000, 256000},
                                           StreamCase{32000, 22050}, StreamCase{32000, 32000},
                                           StreamCase{96000, 44101}));

TEST(PullHybridResampler, LongPullsAreSplitAndStayInTheScratch)
{
    const std::vector<float> h = Ferro::designKaiserLowpass(32000, processorSpec());
    const std::vector<float> input = noise(80000, 11);
    HybridResampler<float> push;
    ASSERT_TRUE(push.init(32000, 48000, h.data(), uint32_t(h.size())));
    const std::vector<float> expected = pushAll(push, input);

    PullHybridResampler<float> pull;
    SignalSupplier supplier(input);
    ASSERT_TRUE(pull.configure(32000, 48000, h.data(), uint32_t(h.size()), &supplier));
    std::vector<float> got(20000);
    // 20000 exceeds maxChunk, so the pull is served in pieces, and no supplier request may exceed
    // scratchLength.
    pull.pull(got.data(), 20000);
    for (uint32_t request : supplier.requests)
        EXPECT_LE(request, pull.scratchLength());
    // For this long pull, maxSupplyCount stops at scratchLength.
    EXPECT_EQ(pull.maxSupplyCount(20000), pull.scratchLength());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
}

TEST(PullHybridResampler, PassThroughHandsOutTheSupplierSamples)
{
    const std::vector<float> input = noise(5000, 5);
    PullHybridResampler<float> r;
    SignalSupplier supplier(input);
    r.supplier = &supplier;
    // Pass-through without configure: the supplier is asked for exactly each pull's count, and its
    // samples are handed out unchanged.
    r.passThrough = true;
    std::vector<float> got(input.size());
    r.pull(got.data(), 1000);
    r.pull(got.data() + 1000, 4000);
    EXPECT_EQ(got, input);
    EXPECT_EQ(supplier.requests, (std::vector<uint32_t>{1000, 4000}));
    EXPECT_EQ(r.maxSupplyCount(4000), 4000u);
}

TEST(PullHybridResampler, UnusableSetUpsPullSilence)
{
    const std::vector<float> h = Ferro::designKaiserLowpass(32000, processorSpec());
    SignalSupplier supplier(noise(100000, 1));
    std::vector<float> out(4096, 1.0f);

    PullHybridResampler<float> neverConfigured;
    neverConfigured.supplier = &supplier;
    neverConfigured.pull(out.data(), 4096);
    // Never configured: the output is overwritten with zeros rather than left at 1.0.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));

    // A host at 384 kHz against a 32 kHz engine is refused, also after a
    // usable set-up.
    PullHybridResampler<float> tooFast;
    ASSERT_TRUE(tooFast.configure(32000, 48000, h.data(), uint32_t(h.size()), &supplier));
    // 384000 is 12 x 32000, above the 8-fold limit; the refusal drops the earlier usable set-up,
    // as the zero maxSupplyCount and ringSize show.
    EXPECT_FALSE(tooFast.configure(32000, 384000, h.data(), uint32_t(h.size()), &supplier));
    std::fill(out.begin(), out.end(), 1.0f);
    tooFast.pull(out.data(), 4096);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    EXPECT_EQ(tooFast.maxSupplyCount(4096), 0u);

    PullHybridResampler<float> noSupplier;
    noSupplier.passThrough = true;
    std::fill(out.begin(), out.end(), 1.0f);
    noSupplier.pull(out.data(), 4096);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    // None of the three set-ups asked the supplier for anything, though two of them held a pointer
    // to it.
    EXPECT_TRUE(supplier.requests.empty());
    EXPECT_EQ(tooFast.ringSize(), 0u);
}

TEST(PullHybridResampler, PullingAllocatesNothing)
{
    const std::vector<float> h = Ferro::designKaiserLowpass(32000, processorSpec());
    SignalSupplier supplier(noise(200000, 2));
    PullHybridResampler<float> r;
    ASSERT_TRUE(r.configure(32000, 44100, h.data(), uint32_t(h.size()), &supplier));
    std::vector<float> out(8192);
    kestrane::test::AllocationCounter counter;
    // A mix of sizes, including 0 and the full 8192 chunk, counted only after configure.
    for (uint32_t n : {512u, 1u, 0u, 8192u, 333u, 4096u})
        r.pull(out.data(), n);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
