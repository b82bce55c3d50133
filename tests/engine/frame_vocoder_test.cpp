#include "convert/frame_vocoder.h"

#include "dft_reference.h"
#include "filterbank_reference.h"
#include "kernel_test_support.h"
#include "test_support.h"
#include "vocoder_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>

using namespace kestrane;
using test::TestVocoder;

namespace {

f32 centsOf(double hz) { return f32(1200.0 * std::log2(hz / 440.0)); }

double htk(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }

// |X_k| of a real frame by the definition.
std::vector<double> magnitudes(const std::vector<f32>& frame)
{
    const auto X = test::referenceRealDft(frame);
    std::vector<double> m(X.size());
    for (std::size_t k = 0; k < X.size(); ++k)
        m[k] = std::abs(X[k]);
    return m;
}

bool allFinite(const std::vector<f32>& v)
{
    for (f32 x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

SynthesisConfig quietNoise()
{
    SynthesisConfig c;
    c.noiseFftDisabled = 1;
    return c;
}

// Every test of this suite runs in every kernel set and on both noise paths.
class FrameVocoderModes : public testing::TestWithParam<std::tuple<KernelMode, bool>> {
protected:
    void SetUp() override
    {
        if (!processorRuns(std::get<0>(GetParam())))
            GTEST_SKIP() << "kernel set not available here";
        modes_ = std::make_unique<test::VocoderModes>(std::get<0>(GetParam()), std::get<1>(GetParam()));
    }
    void TearDown() override { modes_.reset(); }

private:
    std::unique_ptr<test::VocoderModes> modes_;
};

// 187.5 Hz repeats exactly 3 times in 512 samples at 32 kHz: harmonic k lies
// on bin 3k; the 86th would lie above 16 kHz.
TEST_P(FrameVocoderModes, ConstantF0GivesHarmonicsWithTheEnvelopeAmplitudesAndNoneAboveNyquist)
{
    TestVocoder t(quietNoise());
    ASSERT_EQ(t.v->frameLength, 512u);
    t.fillHistory(187.5);
    t.vocode(t.flatRow(-40.0f, 0.0f), centsOf(187.5));

    for (i32 k = 1; k <= 85; ++k)
        ASSERT_NEAR(t.v->harmonicAmp[k - 1], 0.01f, 2e-6f) << k;
    for (i32 k = 86; k <= 192; ++k)
        ASSERT_EQ(t.v->harmonicAmp[k - 1], 0.0f) << k;

    const std::vector<double> before = magnitudes(t.v->periodicFrame);
    const std::vector<double> after = magnitudes(t.periodic);
    for (std::size_t bin = 1; bin <= 256; ++bin) {
        const bool harmonic = bin % 3 == 0 && bin / 3 <= 85;
        ASSERT_NEAR(before[bin], harmonic ? 0.01 * 256.0 : 0.0, 2e-3) << bin;
        // The phase response changes no magnitude.
        ASSERT_NEAR(after[bin], before[bin], 3e-3) << bin;
    }
}

// A linear envelope in band units makes the linear lookup exact: each
// harmonic's amplitude is the envelope at its warped frequency on the mel
// scale, and a warp that moves a harmonic past Nyquist ends the series.
TEST_P(FrameVocoderModes, HarmonicAmplitudesFollowTheWarpedEnvelope)
{
    SynthesisConfig c = quietNoise();
    c.cubicEnvelope = 0;
    for (f32 warp : {0.0f, 0.2f, -0.2f}) {
        TestVocoder t(c);
        t.fillHistory(187.5);
        std::vector<f32> row = t.flatRow(0.0f, 0.0f);
        for (i32 b = 0; b < c.envelopeBands; ++b)
            row[std::size_t(b)] = test::envelopeValue(-80.0f + f32(b));
        t.vocode(row, centsOf(187.5), warp);

        const double fs = 32000.0, f0 = 440.0 * std::exp2(double(centsOf(187.5)) / 1200.0);
        bool ended = false;
        for (i32 k = 1; k <= 192; ++k) {
            const double w = 2.0 * M_PI * k * f0 / fs;
            const double fw = (w + 2.0 * std::atan2(-warp * std::sin(w), 1.0 + warp * std::cos(w))) * fs / (2.0 * M_PI);
            ended = ended || fw > fs / 2.0;
            if (ended) {
                ASSERT_EQ(t.v->harmonicAmp[k - 1], 0.0f) << k;
                continue;
            }
            const double x = htk(fw) * 39.0 / htk(fs / 2.0);
            const double expected = std::pow(10.0, (-80.0 + x) / 20.0);
            ASSERT_NEAR(t.v->harmonicAmp[k - 1] / expected, 1.0, 2e-3) << "warp " << warp << " harmonic " << k;
        }
    }
}

// Noise levels 0 dB below band 10 and -20 dB above, over a -40 dB envelope:
// the per-bin levels are their sums, and the noise frame's spectrum follows.
TEST_P(FrameVocoderModes, NoiseFrameFollowsTheBandLevels)
{
    SynthesisConfig c;
    c.periodicSource = 2;
    TestVocoder t(c);
    t.fillHistory(200.0);
    std::vector<f32> row = t.flatRow(-40.0f, 0.0f);
    for (i32 k = 10; k < c.noiseBands; ++k)
        row[std::size_t(c.envelopeBands + k)] = test::noiseValue(-20.0f);

    std::vector<double> power(257, 0.0);
    for (int frame = 0; frame < 64; ++frame) {
        t.vocode(row, 0.0f);
        std::vector<f32> windowed(512);
        for (int i = 0; i < 512; ++i)
            windowed[i] = t.noise[i] * f32(0.5 - 0.5 * std::cos(2.0 * M_PI * i / 512.0));
        const auto X = test::referenceRealDft(windowed);
        for (int k = 0; k <= 256; ++k)
            power[k] += std::norm(X[k]);
    }
    // Bins of 1024 points at 31.25 Hz and of 512 points at 62.5 Hz.
    EXPECT_NEAR(t.v->noiseBinDb[40], -40.0f, 1e-3f);   // 1250 Hz
    EXPECT_NEAR(t.v->noiseBinDb[224], -60.0f, 1e-3f);  // 7000 Hz
    auto bandPower = [&](int from, int to) {
        double sum = 0.0;
        for (int k = from; k <= to; ++k)
            sum += power[k];
        return 10.0 * std::log10(sum / (64.0 * (to - from + 1)));
    };
    const double low = bandPower(8, 28);     // 500 .. 1750 Hz
    const double high = bandPower(88, 144);  // 5500 .. 9000 Hz
    EXPECT_NEAR(low - high, 20.0, 1.5);
    // Absolute level: unit Gaussian noise times 2/N, shaped by -40 dB, under
    // a Hann window of 512 samples (sum of squares 192).
    const double expected = 10.0 * std::log10(std::pow(2.0 / 1024.0, 2) * 1e-4 * 192.0);
    EXPECT_NEAR(low, expected, 1.5);
}

TEST_P(FrameVocoderModes, TwoSectionsGiveIdenticalOutput)
{
    SynthesisConfig c;
    TestVocoder a(c), b(c);
    a.fillHistory(220.0);
    b.fillHistory(220.0);
    std::vector<f32> row = a.flatRow(-45.0f, -10.0f);
    for (i32 b = 0; b < c.envelopeBands; ++b)
        row[std::size_t(b)] = test::envelopeValue(-70.0f + f32(b));
    for (int frame = 0; frame < 4; ++frame) {
        a.vocode(row, -1200.0f);
        b.vocode(row, -1200.0f);
        ASSERT_EQ(0, std::memcmp(a.periodic.data(), b.periodic.data(), a.periodic.size() * sizeof(f32)));
        ASSERT_EQ(0, std::memcmp(a.noise.data(), b.noise.data(), a.noise.size() * sizeof(f32)));
        ASSERT_EQ(0, std::memcmp(a.cond.data(), b.cond.data(), a.cond.size() * sizeof(f32)));
    }
    EXPECT_TRUE(allFinite(a.periodic) && allFinite(a.noise) && allFinite(a.cond));
    // The per-bin spectra follow a change of warp and come back with it.
    a.vocode(row, -1200.0f, 0.3f);
    EXPECT_NE(0, std::memcmp(a.v->noiseBinDb.data(), b.v->noiseBinDb.data(), a.v->noiseBinDb.size() * sizeof(f32)));
    a.vocode(row, -1200.0f);
    EXPECT_EQ(0, std::memcmp(a.v->noiseBinDb.data(), b.v->noiseBinDb.data(), a.v->noiseBinDb.size() * sizeof(f32)));
    EXPECT_EQ(0, std::memcmp(a.v->periodicBinDb.data(), b.v->periodicBinDb.data(), a.v->periodicBinDb.size() * sizeof(f32)));
}

struct AllocationCase {
    const char* name;
    void (*configure)(SynthesisConfig&, std::vector<FeatureConfig>&);
};

const AllocationCase allocationCases[] = {
    {"defaults", [](SynthesisConfig&, std::vector<FeatureConfig>&) {}},
    {"parametric phase", [](SynthesisConfig& c, std::vector<FeatureConfig>&) { c.phaseMode = 1; }},
    {"aperiodicity", [](SynthesisConfig& c, std::vector<FeatureConfig>&) { c.aperiodicityMode = true; }},
    {"noise fft 512", [](SynthesisConfig& c, std::vector<FeatureConfig>&) { c.noiseFftSize = 512; }},
    {"noise fft 2048, noise length 700", [](SynthesisConfig& c, std::vector<FeatureConfig>&) {
         c.noiseFftSize = 2048;
         c.noiseLength = 700;
     }},
    {"frame 256, per-bin features, power", [](SynthesisConfig&, std::vector<FeatureConfig>& f) {
         f = {test::vocoderFeatures(128, 256)};
         f[0].bandCount = 129;
         f[0].powerSpectrum = true;
     }},
};

// Everything vocodeFrame touches is sized at initialisation: not even the
// first frame allocates.
TEST_P(FrameVocoderModes, VocodeFrameAllocatesNothing)
{
    for (const AllocationCase& ac : allocationCases) {
        SynthesisConfig c;
        std::vector<FeatureConfig> f = {test::vocoderFeatures()};
        ac.configure(c, f);
        TestVocoder t(c, f);
        t.fillHistory(180.0);
        const std::vector<f32> row = t.flatRow(-50.0f, -5.0f);
        std::size_t count = 0;
        {
            test::AllocationCounter counter;
            for (int frame = 0; frame < 3; ++frame)
                t.vocode(row, -1000.0f, 0.1f);
            count = counter.count();
        }
        EXPECT_EQ(count, 0u) << ac.name;
        EXPECT_TRUE(allFinite(t.periodic) && allFinite(t.noise) && allFinite(t.cond)) << ac.name;
    }
}

// Inputs that made NaN, infinity or reads outside the buffers.
TEST_P(FrameVocoderModes, HostileRowsAndArgumentsStayFinite)
{
    // Aperiodicity bands 0, 0 between -100 overshoot above 0 dB in the cubic
    // lookup (1 - 10^(ap/10) < 0).
    SynthesisConfig ap;
    ap.aperiodicityMode = true;
    TestVocoder a(ap);
    a.fillHistory(300.0);
    std::vector<f32> row(std::size_t(vocoderRowWidth(ap)), 0.0f);
    for (i32 k = 0; k < ap.noiseBands; ++k)
        row[std::size_t(ap.envelopeBands + k)] = (k / 2) % 2 == 0 ? -30.0f : 30.0f; // sigmoid: -100 dB or 0 dB
    a.vocode(row, 0.0f);
    for (i32 k = 0; k < 192; ++k)
        ASSERT_TRUE(std::isfinite(a.v->harmonicAmp[k])) << k;
    EXPECT_TRUE(allFinite(a.v->periodicBinDb) && allFinite(a.v->noiseBinDb));
    EXPECT_TRUE(allFinite(a.periodic) && allFinite(a.noise) && allFinite(a.cond));

    // A row of exactly the layout's width (phase controls absent), warps at
    // and beyond +-1, pitches that are not finite, values far out of range.
    SynthesisConfig plain;
    TestVocoder p(plain, {test::vocoderFeatures(128, 256)});
    p.fillHistory(250.0);
    const std::vector<f32> exact = p.flatRow(-30.0f, 0.0f);
    ASSERT_EQ(exact.size(), std::size_t(plain.envelopeBands + plain.noiseBands));
    for (f32 warp : {1.0f, -1.0f, 5.0f, NAN})
        for (f32 cents : {0.0f, INFINITY, -INFINITY, NAN, 1e9f}) {
            p.vocode(exact, cents, warp, 1024);
            ASSERT_TRUE(allFinite(p.periodic) && allFinite(p.noise) && allFinite(p.cond)) << warp << " " << cents;
        }
    std::vector<f32> huge(exact.size(), 1e30f);
    p.vocode(huge, 0.0f);
    EXPECT_TRUE(allFinite(p.periodic) && allFinite(p.noise) && allFinite(p.cond));
}

INSTANTIATE_TEST_SUITE_P(KernelsAndNoise, FrameVocoderModes,
                         testing::Combine(testing::ValuesIn(test::allKernelModes()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<KernelMode, bool>>& info) {
                             return std::string(test::modeName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "ScalarNoise" : "SimdNoise");
                         });

// Joint level -> effect: cleared at -6.02 dB and above (and when not a
// number), 4:1 above -12.04 dB, untouched below.
TEST(FrameVocoder, LimiterFollowsItsTableOfLevels)
{
    TestVocoder t(quietNoise());
    struct Case {
        double db;
        double gainDb; // NAN: cleared
    } cases[] = {{-3.01, NAN}, {-6.0, NAN}, {-9.03, -2.2575}, {-12.5, 0.0}, {-30.0, 0.0}};
    for (const Case& c : cases) {
        const double amplitude = std::sqrt(2.0 * std::pow(10.0, c.db / 10.0));
        for (u32 i = 0; i < 512; ++i) {
            t.v->periodicFrame[i] = f32(0.5 * amplitude * std::sin(2.0 * M_PI * 8.0 * i / 512.0));
            t.v->noiseFrame[i] = t.v->periodicFrame[i];
        }
        const f32 before = t.v->periodicFrame[16];
        vocoder::limitLevel(t.v.get());
        if (std::isnan(c.gainDb)) {
            EXPECT_EQ(t.v->periodicFrame[16], 0.0f) << c.db;
            EXPECT_EQ(t.v->noiseFrame[16], 0.0f) << c.db;
        } else {
            EXPECT_NEAR(20.0 * std::log10(t.v->periodicFrame[16] / before), c.gainDb, 2e-3) << c.db;
        }
    }
    t.v->periodicFrame[3] = NAN;
    vocoder::limitLevel(t.v.get());
    EXPECT_EQ(t.v->periodicFrame[3], 0.0f);
    EXPECT_EQ(t.v->noiseFrame[16], 0.0f);
}

// The features of a sinusoid, measured on the default 1024-point analysis
// of a 512-sample frame (samples beyond the frame are zero), against a
// double-precision window, DFT and filterbank.
TEST(FrameVocoder, FeedbackFeaturesOfASinusoidMatchAnIndependentFilterbank)
{
    for (bool power : {false, true}) {
        std::vector<FeatureConfig> features = {test::vocoderFeatures()};
        features[0].powerSpectrum = power;
        TestVocoder t(quietNoise(), features);
        std::vector<f32> periodic(512), noise(512, 0.0f);
        for (int i = 0; i < 512; ++i)
            periodic[i] = f32(0.1 * std::sin(2.0 * M_PI * 1000.0 * i / 32000.0 + 0.3));
        vocoder::measureFeatures(t.v.get(), periodic.data(), noise.data(), 0.0f, 0.0f, t.cond.data());

        const FeatureConfig& fc = features[0];
        std::vector<f32> x(1024, 0.0f);
        double windowSum = 0.0;
        for (int n = 0; n < 1024; ++n)
            windowSum += 0.5 - 0.5 * std::cos(2.0 * M_PI * n / 1024.0);
        for (int n = 0; n < 1024; ++n) {
            const double w = (0.5 - 0.5 * std::cos(2.0 * M_PI * n / 1024.0)) / (0.5 * windowSum);
            const int i = n - 256;
            x[n] = f32((i >= 0 && i < 512 ? periodic[i] : 0.0) * w);
        }
        const auto X = test::referenceRealDft(x);
        std::vector<f32> spectrum(513);
        for (int k = 0; k <= 512; ++k) {
            const double p = std::norm(X[k]) + 1e-14;
            spectrum[k] = f32(power ? p : std::sqrt(p));
        }
        const std::vector<double> expected = test::referenceEnergies(fc, spectrum, true);
        const double peak = *std::max_element(expected.begin(), expected.end());
        int compared = 0;
        for (int b = 0; b < fc.bandCount; ++b)
            if (expected[b] > peak - (power ? 60.0 : 30.0)) {
                EXPECT_NEAR(t.cond[b], expected[b], 0.05) << "band " << b << (power ? " power" : " magnitude");
                ++compared;
            }
        EXPECT_GE(compared, 4);
    }
}

TEST(FrameVocoder, FastCosOnTheQuarterWaveTable)
{
    VocoderSection v;
    constructVocoderSection(&v);
    EXPECT_EQ(v.cosineTable[0], 1.0f);
    EXPECT_EQ(v.cosineTable[128], 0.707106769f);
    EXPECT_EQ(v.cosineTable[255], 0.00613585813f);
    EXPECT_EQ(v.cosineTable[256], 0.0f);
    EXPECT_EQ(v.cosineTable[257], 0.0f);
    EXPECT_EQ(vocoder::fastCos(v.cosineTable, 0.0f), 1.0f);
    EXPECT_EQ(vocoder::fastCos(v.cosineTable, 1.57079637f), 0.0f);
    EXPECT_EQ(vocoder::fastCos(v.cosineTable, 3.14159274f), -1.0f);
    for (f32 theta : {0.3f, -2.0f, 4.5f, 1000.5f, -12000.25f, 20000.0f})
        EXPECT_NEAR(vocoder::fastCos(v.cosineTable, theta), std::cos(double(theta)), std::fabs(theta) > 1000.0f ? 5e-3 : 2e-4) << theta;
    // Angles whose turn count leaves 32 bits, and no angle at all.
    for (f32 theta : {1e7f, -3e12f, 1e30f, INFINITY, NAN}) {
        const f32 c = vocoder::fastCos(v.cosineTable, theta);
        EXPECT_TRUE(c >= -1.0f && c <= 1.0f) << theta;
    }
}

TEST(FrameVocoder, LookupsInterpolateBetweenEdgeCopies)
{
    // Bands 0 .. 3 at element 1 .. 4 with edge copies.
    const f32 v[7] = {0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(vocoder::lookupLinear(v, 0.5f), 5.0f);
    EXPECT_FLOAT_EQ(vocoder::lookupLinear(v, 3.0f), 0.0f);
    EXPECT_FLOAT_EQ(vocoder::lookupCubic(v, 1.0f, 3.0f), 10.0f);
    // Catmull-Rom through 0, 10, 0, 0 at t = 0.5 is 5.625: below the cap.
    EXPECT_FLOAT_EQ(vocoder::lookupCubic(v, 1.5f, 3.0f), 5.625f);
    const f32 overshoot[7] = {-100.0f, -100.0f, 0.0f, 0.0f, -100.0f, -100.0f, -100.0f};
    EXPECT_FLOAT_EQ(vocoder::lookupCubic(overshoot, 1.5f, 3.01f), 3.01f);
    const f32 ramp[7] = {0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 3.0f, 3.0f};
    EXPECT_FLOAT_EQ(vocoder::lookupCubic(ramp, 1.25f, 3.0f), 1.25f);
}

// The peak passes place the bands on the configured edges as they stand.
// With both at -1 (the default) every band sits at s(-1), below 1.5 kHz, so
// nothing is lowered, while the lookups use 0 Hz and Nyquist.
TEST(FrameVocoder, PeakReductionLeavesDefaultEdgeEnvelopesAlone)
{
    TestVocoder t(quietNoise());
    std::vector<f32> row = t.flatRow(-50.0f, 0.0f);
    row[30] = test::envelopeValue(-40.0f);
    row[20] = row[21] = row[22] = test::envelopeValue(-30.0f);
    vocoder::decodeRow(t.v.get(), row.data());
    for (int b = 0; b < 40; ++b)
        EXPECT_NEAR(t.v->envelopeDb[b + 1], b == 30 ? -40.0f : (b >= 20 && b <= 22 ? -30.0f : -50.0f), 1e-3f) << b;
    EXPECT_EQ(t.v->scaleLow, vocoder::scale(1, 0.0f, 32000.0f, 0.0f));
    EXPECT_EQ(t.v->scaleHigh, vocoder::scale(1, 0.0f, 32000.0f, 16000.0f));
}

// With configured edges (0 Hz to Nyquist) narrow peaks above 1.5 kHz are
// lowered: single-band peaks in the first pass, three-band peaks in the second.
TEST(FrameVocoder, PeakReductionLowersNarrowPeaksOnConfiguredEdges)
{
    SynthesisConfig c = quietNoise();
    c.envelopeLowHz = 0.0f;
    c.envelopeHighHz = 16000.0f;
    TestVocoder t(c);
    std::vector<f32> row = t.flatRow(-50.0f, 0.0f);
    row[30] = test::envelopeValue(-40.0f);
    vocoder::decodeRow(t.v.get(), row.data());
    EXPECT_NEAR(t.v->envelopeDb[31], -47.0f, 1e-3f);
    EXPECT_NEAR(t.v->envelopeDb[30], -50.0f, 1e-3f);
    EXPECT_NEAR(t.v->envelopeDb[32], -50.0f, 1e-3f);

    row = t.flatRow(-50.0f, 0.0f);
    row[29] = row[30] = row[31] = test::envelopeValue(-40.0f);
    vocoder::decodeRow(t.v.get(), row.data());
    for (int b = 29; b <= 31; ++b)
        EXPECT_NEAR(t.v->envelopeDb[b + 1], -47.0f, 1e-3f) << b;
    EXPECT_NEAR(t.v->envelopeDb[29], -50.0f, 1e-3f);

    // Below 1.5 kHz nothing is lowered; the edge copies are written.
    row = t.flatRow(-50.0f, 0.0f);
    row[3] = test::envelopeValue(-40.0f);
    vocoder::decodeRow(t.v.get(), row.data());
    EXPECT_NEAR(t.v->envelopeDb[4], -40.0f, 1e-3f);
    EXPECT_EQ(t.v->envelopeDb[0], t.v->envelopeDb[1]);
    EXPECT_EQ(t.v->envelopeDb[41], t.v->envelopeDb[40]);
    EXPECT_EQ(t.v->envelopeDb[42], t.v->envelopeDb[40]);
}

// The second pass compares the top bands with the edge copies the previous
// frame left (zero before the first frame): the same three-band peak at the
// top is lowered after a frame that ended at -50 dB, and kept after one that
// ended at -30 dB or before any frame.
TEST(FrameVocoder, SecondPeakPassReadsThePreviousFramesEdgeCopies)
{
    SynthesisConfig c = quietNoise();
    c.envelopeLowHz = 0.0f;
    c.envelopeHighHz = 16000.0f;
    struct Case {
        const char* name;
        f32 previousTop; // the previous frame's last band, NAN: no previous frame
        bool lowered;
    };
    const Case cases[] = {{"first frame", NAN, false}, {"after -50 dB", -50.0f, true}, {"after -30 dB", -30.0f, false}};
    for (const Case& k : cases) {
        TestVocoder t(c);
        if (!std::isnan(k.previousTop)) {
            std::vector<f32> previous = t.flatRow(-50.0f, 0.0f);
            previous[39] = test::envelopeValue(k.previousTop);
            vocoder::decodeRow(t.v.get(), previous.data());
        }
        std::vector<f32> row = t.flatRow(-50.0f, 0.0f);
        row[37] = row[38] = row[39] = test::envelopeValue(-40.0f);
        vocoder::decodeRow(t.v.get(), row.data());
        for (int b = 37; b <= 39; ++b)
            EXPECT_NEAR(t.v->envelopeDb[b + 1], k.lowered ? -47.0f : -40.0f, 1e-3f) << k.name << " band " << b;
        EXPECT_EQ(t.v->envelopeDb[41], t.v->envelopeDb[40]) << k.name;
    }
}

// A flat spectrum has zero phase; the one-pole 1 / (1 - a e^{-iw}) has phase
// -atan(a sin w / (1 - a cos w)).
TEST(FrameVocoder, MinimumPhaseOfKnownSpectra)
{
    TestVocoder t(quietNoise());
    std::fill(t.v->smoothedDb.begin(), t.v->smoothedDb.end(), -20.0f);
    vocoder::minimumPhaseOfSmoothed(t.v.get());
    for (int k = 0; k <= 256; ++k)
        ASSERT_NEAR(t.v->minimumPhase[k], 0.0f, 1e-5f) << k;

    const double a = 0.5;
    for (int k = 0; k <= 256; ++k) {
        const double w = M_PI * k / 256.0;
        t.v->smoothedDb[k] = f32(-10.0 * std::log10(1.0 - 2.0 * a * std::cos(w) + a * a));
    }
    vocoder::minimumPhaseOfSmoothed(t.v.get());
    for (int k = 1; k < 256; ++k) {
        const double w = M_PI * k / 256.0;
        ASSERT_NEAR(t.v->minimumPhase[k], -std::atan2(a * std::sin(w), 1.0 - a * std::cos(w)), 1e-4) << k;
    }
}

// The periodic spectrum lies on the noise transform's bins (1024 points,
// 31.25 Hz) while the phase is built on 512 points (62.5 Hz): a level that
// falls 0.01 dB per noise bin falls 0.02 dB per phase bin, and the smoothing
// keeps a straight line.
TEST(FrameVocoder, MinimumPhaseReadsThePeriodicSpectrumAtItsOwnFrequencies)
{
    TestVocoder t(quietNoise());
    ASSERT_EQ(t.v->config.noiseFftSize, 1024);
    for (std::size_t i = 0; i < t.v->periodicBinDb.size(); ++i)
        t.v->periodicBinDb[i] = -0.01f * f32(i);
    vocoder::phaseResponse(t.v.get(), 100.0f, 0.0f);
    for (int j = 20; j < 240; ++j)
        ASSERT_NEAR(t.v->smoothedDb[j], -0.02f * f32(j), 1e-3f) << j;
}

// Above 10 kHz the cubic envelope's harmonics are capped by the largest one
// below 4 kHz; with none below 4 kHz (f0 5 kHz) the cap is -300 dB as an
// amplitude, never a negative amplitude.
TEST(FrameVocoder, HighHarmonicsCappedByTheLowOnes)
{
    TestVocoder t(quietNoise());
    t.fillHistory(5000.0);
    t.vocode(t.flatRow(-20.0f, 0.0f), centsOf(5000.0));
    EXPECT_NEAR(t.v->harmonicAmp[0], 0.1f, 1e-5f);  // 5 kHz
    EXPECT_NEAR(t.v->harmonicAmp[1], 0.1f, 1e-5f);  // 10 kHz, not above it
    EXPECT_GE(t.v->harmonicAmp[2], 0.0f);           // 15 kHz
    EXPECT_LE(t.v->harmonicAmp[2], 1e-15f);

    t.fillHistory(300.0);
    std::vector<f32> row = t.flatRow(-40.0f, 0.0f);
    for (int b = 30; b < 40; ++b)
        row[std::size_t(b)] = test::envelopeValue(-10.0f); // loud above about 7 kHz
    t.vocode(row, centsOf(300.0));
    f32 lowMax = 0.0f;
    for (int k = 1; k * 300 < 4000; ++k)
        lowMax = std::max(lowMax, t.v->harmonicAmp[k - 1]);
    for (int k = 34; k * 300 < 16000; ++k)
        ASSERT_LE(t.v->harmonicAmp[k - 1], lowMax) << k;
}

// Only noiseIterations 0 writes the noise frame; any other value (1 .. 64
// load) leaves it silent, while each of its passes (the value when at least
// 2, else one) still draws a fresh frame of noise from the generators.
TEST(FrameVocoder, NoiseFrameOnlyWithoutNoiseIterations)
{
    for (const i32 iterations : {0, 1, 3, -1}) {
        SynthesisConfig c;
        c.noiseIterations = iterations;
        TestVocoder t(c);
        NoiseState state = t.v->noiseState;
        SimdNoiseState lanes = t.v->noiseLanes;
        std::vector<f32> drawn(1024);
        for (i32 pass = 0; pass < std::max(1, iterations); ++pass)
            fillGaussianNoise(t.v->noAvx2 == 0, &state, &lanes, drawn.data(), 1024);

        t.fillHistory(200.0);
        t.vocode(t.flatRow(-40.0f, 0.0f), centsOf(200.0), 0.0f, 1024, false);
        f64 energy = 0.0;
        for (f32 x : t.v->noiseFrame)
            energy += f64(x) * x;
        if (iterations == 0)
            EXPECT_GT(energy, 0.0) << iterations;
        else
            EXPECT_EQ(energy, 0.0) << iterations;
        EXPECT_EQ(std::memcmp(&state, &t.v->noiseState, sizeof state), 0) << iterations;
        EXPECT_EQ(std::memcmp(&lanes, &t.v->noiseLanes, sizeof lanes), 0) << iterations;
    }
}

struct LimitCase {
    const char* name;
    void (*change)(SynthesisConfig&, std::vector<FeatureConfig>&, i32& harmonicWidth, i64& rowWidth);
};

const LimitCase limitCases[] = {
    {"no envelope bands", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) { c.envelopeBands = 0; }},
    {"no noise bands", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) { c.noiseBands = 0; }},
    {"negative aux bands", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) { c.auxBands = -1; }},
    {"noise fft 3000", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) { c.noiseFftSize = 3000; }},
    {"noise fft 128", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) { c.noiseFftSize = 128; }},
    {"noise fft 4096", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) { c.noiseFftSize = 4096; }},
    {"noise longer than its fft", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) { c.noiseLength = 1025; }},
    {"65 noise passes", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) { c.noiseIterations = 65; }},
    {"warp of 1", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) {
         c.frequencyScale = 2;
         c.warpAlpha = 1.0f;
     }},
    {"equal band edges", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64&) {
         c.envelopeLowHz = 1000.0f;
         c.envelopeHighHz = 1000.0f;
     }},
    {"no configuration", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) { f.clear(); }},
    {"frame above 512", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) { f[0].hopSize = 257; }},
    {"hop 0", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) { f[0].hopSize = 0; }},
    {"window above its fft", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) { f[0].windowLength = 2048; }},
    {"empty window", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) { f[0].windowLength = 0; }},
    {"window shape 19", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) { f[0].windowShape = 19; }},
    {"window summing to zero", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) { f[0].windowLength = 1; }},
    {"window shape -1", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) { f[0].windowShape = -1; }},
    {"analysis fft 4096", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) {
         f[0].fftLength = 4096;
         f[0].windowLength = 4096;
     }},
    {"second window shape", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) {
         f.push_back(f[0]);
         f[1].windowShape = 40;
     }},
    {"filterbank with coinciding edges", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) { f[0].lowHz = f[0].highHz = 4000.0f; }},
    {"no noise bins in 4 to 10 kHz", [](SynthesisConfig&, std::vector<FeatureConfig>& f, i32&, i64&) {
         f[0].sampleRate = 6000.0f;
         f[0].highHz = 3000.0f;
     }},
    {"harmonic width 190", [](SynthesisConfig&, std::vector<FeatureConfig>&, i32& h, i64&) { h = 190; }},
    {"row one short", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64& r) { r = vocoderRowWidth(c) - 1; }},
    {"row without phase controls", [](SynthesisConfig& c, std::vector<FeatureConfig>&, i32&, i64& r) {
         r = vocoderRowWidth(c);
         c.phaseMode = 1;
     }},
};

TEST(FrameVocoder, InitialisationRefusesWhatTheVocoderCannotRun)
{
    FftContext fft;
    initFftContext(&fft, 256, 2048);
    for (const LimitCase& lc : limitCases) {
        SynthesisConfig c;
        std::vector<FeatureConfig> f = {test::vocoderFeatures()};
        i32 harmonicWidth = 192;
        i64 rowWidth = vocoderRowWidth(c);
        lc.change(c, f, harmonicWidth, rowWidth);
        VocoderSection v;
        constructVocoderSection(&v);
        EXPECT_THROW(initVocoderSection(&v, c, f, harmonicWidth, rowWidth, fft.setups), std::runtime_error) << lc.name;
    }
    // The defaults load (1024-point analysis of 512-sample frames), and so do
    // low sample rates with the noise synthesis switched off.
    SynthesisConfig c;
    std::vector<FeatureConfig> f = {test::vocoderFeatures()};
    VocoderSection v;
    constructVocoderSection(&v);
    EXPECT_NO_THROW(initVocoderSection(&v, c, f, 192, vocoderRowWidth(c), fft.setups));
    c.noiseFftDisabled = 1;
    f[0].sampleRate = 6000.0f;
    f[0].highHz = 3000.0f;
    EXPECT_NO_THROW(initVocoderSection(&v, c, f, 192, vocoderRowWidth(c), fft.setups));
    // A rate far below any band (every band yields the floor): the phase
    // smoothing's half-width is bounded before it becomes an integer.
    f[0].sampleRate = 1e-4f;
    EXPECT_NO_THROW(initVocoderSection(&v, c, f, 192, vocoderRowWidth(c), fft.setups));
    EXPECT_EQ(v.phaseHalfWidth, 256);
}

TEST(FrameVocoder, RowWidthFollowsTheLayout)
{
    SynthesisConfig c; // E 40, A 0, K 20
    EXPECT_EQ(vocoderRowWidth(c), 60);
    c.extraEnvelopeSets = 2;
    EXPECT_EQ(vocoderRowWidth(c), 140);
    c.phaseMode = 1;
    EXPECT_EQ(vocoderRowWidth(c), 140);
    c.extraEnvelopeSets = 0;
    EXPECT_EQ(vocoderRowWidth(c), 68);
    c.auxBands = 5;
    EXPECT_EQ(vocoderRowWidth(c), 73);
    c.phaseMode = 0;
    EXPECT_EQ(vocoderRowWidth(c), 65);
}

TEST(FrameVocoder, AnalysisWindowsFromTheShapeTable)
{
    FeatureConfig hann = test::vocoderFeatures();
    std::vector<f32> w = vocoderAnalysisWindow(hann);
    ASSERT_EQ(w.size(), 1024u);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_FLOAT_EQ(w[512], 1.0f / 256.0f);
    double sum = 0.0;
    for (f32 x : w)
        sum += x;
    EXPECT_NEAR(sum, 2.0, 1e-5);

    hann.windowLength = 800;
    w = vocoderAnalysisWindow(hann);
    ASSERT_EQ(w.size(), 1024u);
    for (int i = 0; i < 112; ++i) {
        EXPECT_EQ(w[i], 0.0f);
        EXPECT_EQ(w[1023 - i], 0.0f);
    }
    EXPECT_GT(w[112 + 400], 0.0f);

    FeatureConfig rect = test::vocoderFeatures();
    rect.windowShape = windowShapeRectangular;
    rect.windowLength = 4;
    rect.fftLength = 4;
    EXPECT_EQ(vocoderAnalysisWindow(rect), std::vector<f32>(4, 0.5f));
}

} // namespace
