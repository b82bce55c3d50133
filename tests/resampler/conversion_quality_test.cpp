#include "resampler_test_support.h"

#include "resampler/conversion_quality.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Ferro::HybridResampler;
using kestrane::test::processorSpec;
using kestrane::test::pushAll;

std::vector<float> convertWithFreshConverter(uint32_t inRate, uint32_t outRate, const std::vector<float>& input)
{
    const std::vector<float> h = Ferro::designKaiserLowpass(inRate, processorSpec(float(std::min(inRate, outRate))));
    HybridResampler<float> r;
    if (!r.init(inRate, outRate, h.data(), uint32_t(h.size())))
        return {};
    return pushAll(r, input);
}

std::vector<float> tone(uint32_t rate, double frequency, std::size_t n)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = float(std::sin(2 * M_PI * frequency * double(i) / rate));
    return v;
}

// Level in dB of `probe` Hz in the settled output when a full-scale tone at
// `frequency` is converted.
double levelAt(uint32_t inRate, uint32_t outRate, double frequency, double probe)
{
    const std::vector<float> out = convertWithFreshConverter(inRate, outRate, tone(inRate, frequency, inRate / 2));
    return Ferro::toneLevelDb(out.data() + outRate / 10, outRate / 4, outRate, probe);
}

struct ToneCase {
    uint32_t inRate;
    uint32_t outRate;
    double frequency;
    double probe;   // where to look in the output
    double lowDb;   // expected level range
    double highDb;
};

class ToneLevels : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneLevels, AtChosenPoints)
{
    const ToneCase c = GetParam();
    const double level = levelAt(c.inRate, c.outRate, c.frequency, c.probe);
    EXPECT_GE(level, c.lowDb) << c.inRate << " -> " << c.outRate << ", " << c.frequency << " Hz seen at " << c.probe;
    EXPECT_LE(level, c.highDb) << c.inRate << " -> " << c.outRate << ", " << c.frequency << " Hz seen at " << c.probe;
}

INSTANTIATE_TEST_SUITE_P(
    ProcessorSetUps, ToneLevels,
    ::testing::Values(
        // Passband: unity within the 40 dB design's ripple.
        ToneCase{48000, 32000, 1000, 1000, -0.1, 0.1}, ToneCase{48000, 32000, 12000, 12000, -0.1, 0.1},
        ToneCase{32000, 48000, 1000, 1000, -0.1, 0.1}, ToneCase{32000, 48000, 12000, 12000, -0.1, 0.1},
        ToneCase{44100, 32000, 7000, 7000, -0.1, 0.1}, ToneCase{32000, 192000, 14000, 14000, -0.15, 0.1},
        // Around the lower Nyquist frequency, the filter's -6 dB point: 0.2 kHz
        // below it the gain is about 0.59, 0.2 kHz above about 0.41 (folded).
        ToneCase{48000, 32000, 15800, 15800, -5.1, -4.1}, ToneCase{32000, 48000, 15800, 15800, -5.1, -4.1},
        ToneCase{48000, 32000, 16200, 15800, -8.2, -7.2},
        // Aliases when converting down: 20 kHz folds to 12 kHz, 30 kHz to 2 kHz.
        ToneCase{48000, 32000, 20000, 12000, -200, -38}, ToneCase{96000, 32000, 30000, 2000, -200, -38},
        ToneCase{44100, 32000, 18000, 14000, -200, -38},
        // Images when converting up: 10 kHz at 32 kHz images to 22 kHz and 42 kHz.
        ToneCase{32000, 48000, 10000, 22000, -200, -38}, ToneCase{32000, 96000, 10000, 42000, -200, -38},
        ToneCase{32000, 44100, 14000, 18000, -200, -38}));

TEST(ConversionQuality, ProcessorSetUpsKeepRippleAndStopBand)
{
    for (const auto& rates : {std::pair{48000u, 32000u}, {32000u, 48000u}, {44100u, 32000u}, {32000u, 44100u}}) {
        const uint32_t inRate = rates.first;
        const uint32_t outRate = rates.second;
        const Ferro::ConversionQuality q = Ferro::measureConversionQuality(
            inRate, outRate, [&](const std::vector<float>& in) { return convertWithFreshConverter(inRate, outRate, in); });
        EXPECT_LT(q.passbandRippleDb, 0.2) << inRate << " -> " << outRate;
        EXPECT_GT(q.edgeGainDb, -1.0) << inRate << " -> " << outRate;
        EXPECT_LT(q.stopbandDb, -38.0) << inRate << " -> " << outRate;
    }
}

} // namespace
