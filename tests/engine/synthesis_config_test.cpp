/*
 * Checks readSynthesisConfig, which fills a SynthesisConfig from a document holding a model
 * configuration section and an extra section, and writer::addSynthesisConfig, which writes those
 * sections back. Each test builds a document with documentWith and reads it either directly or
 * through errorOf, which captures the thrown message. Records are compared field by field with
 * expectSameConfig. The tests pin down these behaviours: absent members leave fields at their
 * defaults, and numbers are truncated toward zero or rounded to float, or refused when out of
 * range. Enumeration text matches regardless of letter case but otherwise exactly, and a failed
 * read stops at the first bad member in a fixed order, keeping the fields read before it.
 */
#include "convert/synthesis_config.h"
#include "core/json_access.h"
#include "core/model_container.h"
#include "core/model_format.h"
#include "model_writer/document_writer.h"
#include "test_support.h"
#include "model_writer/synthesis_config_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace kestrane;
using namespace kestrane::format;
using writer::keyValue;
using writer::number;
using writer::setMember;

namespace {

// Both sections are always written because the reader refuses a document missing either one; extra
// defaults to an empty object, so most tests only fill the configuration.
picojson::object documentWith(const picojson::object& config, const picojson::object& extra = {})
{
    picojson::object d;
    setMember(d, keyModelConfig, picojson::value(config));
    setMember(d, keyExtraSection, picojson::value(extra));
    return d;
}

// The error text of reading the document, or "" when it reads.
std::string errorOf(const picojson::object& document, SynthesisConfig* out = nullptr)
{
    // Reading into the caller's record, when one is given, lets a test inspect what a failed read
    // leaves behind; otherwise a throwaway local absorbs the result.
    SynthesisConfig local;
    SynthesisConfig& c = out ? *out : local;
    try {
        readSynthesisConfig(c, document);
    } catch (const std::exception& e) {
        // The tests compare this text against exact messages, so any change in the reader's
        // wording shows up here.
        return e.what();
    }
    return "";
}

// Field-by-field equality, so a failure names the field.
void expectSameConfig(const SynthesisConfig& a, const SynthesisConfig& b, const char* what)
{
// #f turns the field name into text for the failure message, so a mismatch reports, for example,
// "round trip: warpAlpha".
#define KESTRANE_SAME(f) EXPECT_EQ(a.f, b.f) << what << ": " #f
    KESTRANE_SAME(envelopeBands); KESTRANE_SAME(auxBands); KESTRANE_SAME(noiseBands); KESTRANE_SAME(phaseMode);
    KESTRANE_SAME(noiseLength); KESTRANE_SAME(envelopeLowHz); KESTRANE_SAME(envelopeHighHz); KESTRANE_SAME(noiseLowCut);
    KESTRANE_SAME(pitchScaledAmplitude); KESTRANE_SAME(harmonicDensityOffset); KESTRANE_SAME(aperiodicityMode);
    KESTRANE_SAME(extraEnvelopeSets); KESTRANE_SAME(bandNoiseLevels); KESTRANE_SAME(sigmoidFeatures);
    KESTRANE_SAME(frequencyScale); KESTRANE_SAME(warpAlpha); KESTRANE_SAME(secondFrequencyScale); KESTRANE_SAME(secondWarpAlpha);
    KESTRANE_SAME(periodicSource); KESTRANE_SAME(reservedCount); KESTRANE_SAME(reservedLowFrequency);
    KESTRANE_SAME(reservedHighFrequency); KESTRANE_SAME(reservedRatio); KESTRANE_SAME(reservedLevel); KESTRANE_SAME(reservedSize);
    KESTRANE_SAME(reservedFlag); KESTRANE_SAME(reservedIndex); KESTRANE_SAME(noiseFftDisabled); KESTRANE_SAME(noiseIterations);
    KESTRANE_SAME(reservedWidth); KESTRANE_SAME(noiseFftSize); KESTRANE_SAME(unscaledNoise); KESTRANE_SAME(cubicEnvelope);
    KESTRANE_SAME(cubicNoiseBands); KESTRANE_SAME(reservedChoice); KESTRANE_SAME(reservedNumber);
#undef KESTRANE_SAME
}

} // namespace

TEST(SynthesisConfig, EmptySectionsGiveTheDefaults)
{
    // Starting from non-default values shows that the reader resets every field even when its
    // member is absent, rather than keeping what the record held.
    SynthesisConfig c;
    c.envelopeBands = 7;
    c.frequencyScale = 9;
    c.reservedChoice = 1;
    readSynthesisConfig(c, documentWith({}));
    expectSameConfig(c, SynthesisConfig{}, "defaults");
    EXPECT_EQ(c.envelopeBands, 40);
    EXPECT_EQ(c.noiseFftSize, 1024);
    EXPECT_EQ(c.frequencyScale, 1);
    EXPECT_EQ(c.secondFrequencyScale, 1);
    EXPECT_TRUE(c.bandNoiseLevels);
    EXPECT_EQ(c.cubicEnvelope, 1);
    EXPECT_EQ(c.reservedChoice, 0);
    EXPECT_EQ(c.reservedNumber, 0);
    // Both sides are floats, so the default must be exactly the float 0.6f.
    EXPECT_EQ(c.reservedRatio, 0.6f);
}

TEST(SynthesisConfig, WriterRoundTripsThroughAModelFile)
{
    // Every field is moved away from its default. Floats such as 15999.9f and 1e-5f are not exact
    // in binary, so the round trip must carry the exact float value through the JSON text.
    SynthesisConfig in;
    in.envelopeBands = 60;
    in.auxBands = 2;
    in.noiseBands = 8;
    in.phaseMode = 1;
    in.noiseLength = 480;
    in.envelopeLowHz = 40.5f;
    in.envelopeHighHz = 15999.9f;
    in.noiseLowCut = 1e-5f;
    in.pitchScaledAmplitude = true;
    in.harmonicDensityOffset = true;
    in.aperiodicityMode = true;
    in.extraEnvelopeSets = 1;
    in.bandNoiseLevels = false;
    in.sigmoidFeatures = true;
    in.frequencyScale = 2;
    in.warpAlpha = 0.41f;
    in.secondFrequencyScale = 2;
    in.secondWarpAlpha = -0.1f;
    in.periodicSource = 3;
    in.reservedCount = 5;
    in.reservedLowFrequency = 60.25f;
    in.reservedHighFrequency = 5000.1f;
    in.reservedRatio = 0.3f;
    in.reservedLevel = -4;
    in.reservedSize = 512;
    in.reservedFlag = true;
    in.reservedIndex = 3;
    in.noiseFftDisabled = 1;
    in.noiseIterations = 2;
    in.reservedWidth = 9;
    in.noiseFftSize = 512;
    in.unscaledNoise = true;
    in.cubicEnvelope = 0;
    in.cubicNoiseBands = 0;
    in.reservedChoice = 1;
    in.reservedNumber = -7;
    // Both the non-default record and the default one take the full path: sections written by
    // addSynthesisConfig, the document serialised and packed into a container, then parsed with
    // readModelDocument and read back.
    for (const SynthesisConfig& config : {in, SynthesisConfig{}}) {
        picojson::object modelConfig, extra;
        writer::addSynthesisConfig(modelConfig, extra, config);
        const std::vector<u8> file = writer::packContainer(writer::serialize(picojson::value(documentWith(modelConfig, extra))));
        SynthesisConfig out;
        {
            // The parsed document lives only in this block, so out is compared after it is gone
            // and must not depend on it.
            const picojson::value document = readModelDocument(file.data(), file.size());
            readSynthesisConfig(out, document.get<picojson::object>());
        }
        expectSameConfig(out, config, "round trip");
    }

    // The writer refuses values it cannot write: frequencyScale 3 and periodicSource 4 each throw
    // std::invalid_argument.
    SynthesisConfig slaney;
    slaney.frequencyScale = 3;
    SynthesisConfig badSource;
    badSource.periodicSource = 4;
    for (const SynthesisConfig& bad : {slaney, badSource}) {
        picojson::object modelConfig, extra;
        EXPECT_THROW(writer::addSynthesisConfig(modelConfig, extra, bad), std::invalid_argument);
    }
}

TEST(SynthesisConfig, NumbersTruncateRoundOrAreRefused)
{
    // Each case writes one numeric member. An accepted number comes with a field accessor and the
    // expected value; a refused one has a NaN expectation and no accessor.
    struct Case {
        KeyDigest key;
        double value;
        std::function<double(const SynthesisConfig&)> field;
        double expected; // NaN: "Number out of range."
    };
    const double refused = std::nan("");
    // Integers truncate toward zero: 39.9 gives 39, and -2.5 gives -2 rather than -3. 2147483647.5
    // still fits as the largest i32. Floats round to the nearest float, so 0.1 reads back as
    // double(0.1f). 4294967296 + 1024 is refused rather than wrapping to 1024, -3e9 lies below the
    // i32 range, and 1e39 exceeds the largest float.
    const Case cases[] = {
        {keyEnvelopeBands, 39.9, [](auto& c) { return c.envelopeBands; }, 39},
        {keyEnvelopeBands, -2.5, [](auto& c) { return c.envelopeBands; }, -2},
        {keyNoiseFftSize, 2147483647.5, [](auto& c) { return c.noiseFftSize; }, 2147483647},
        {keyWarpAlpha, 0.1, [](auto& c) { return c.warpAlpha; }, double(0.1f)},
        {keyNoiseFftSize, 4294967296.0 + 1024, nullptr, refused},
        {keyNoiseLength, -3e9, nullptr, refused},
        {keyReservedIndex, 1e300, nullptr, refused},
        {keyEnvelopeHighHz, 1e39, nullptr, refused},
        {keyWarpAlpha, -1e300, nullptr, refused},
    };
    for (const Case& c : cases) {
        picojson::object config;
        setMember(config, c.key, number(c.value));
        SynthesisConfig out;
        const std::string error = errorOf(documentWith(config), &out);
        // NaN never compares equal to itself, so isnan is how the refusal marker is recognised.
        if (std::isnan(c.expected)) {
            EXPECT_EQ(error, "Number out of range.") << keyText(c.key) << " " << c.value;
        } else {
            EXPECT_EQ(error, "") << c.value;
            EXPECT_EQ(c.field(out), c.expected) << c.value;
        }
    }

    // An alpha of zero still selects the all-pass scale.
    picojson::object config;
    // The mere presence of an alpha member moves its scale from the default 1 to 2; this is
    // checked for both the first and the second alpha.
    setMember(config, keyWarpAlpha, number(0.0));
    setMember(config, keySecondWarpAlpha, number(0.0));
    SynthesisConfig out;
    readSynthesisConfig(out, documentWith(config));
    EXPECT_EQ(out.frequencyScale, 2);
    EXPECT_EQ(out.warpAlpha, 0.0f);
    EXPECT_EQ(out.secondFrequencyScale, 2);
}

TEST(SynthesisConfig, EnumerationDecoding)
{
    struct Case {
        const char* what;
        KeyDigest key;
        std::string text;
        bool inExtraSection;
        i32 SynthesisConfig::*field;
        i32 expected;
    };
    // A name from the field's own enumeration matches ignoring letter case. A trailing blank or
    // another enumeration's name is not an error: periodicSource then stays 0 and cubicEnvelope
    // keeps its default 1. reservedChoice is taken only from the extra section, and the same
    // member in the configuration is ignored.
    const Case cases[] = {
        {"source 2 in upper case", keyPeriodicSource, test::upperCase(keyText(periodicSourceValue2)), false, &SynthesisConfig::periodicSource, 2},
        {"source 3", keyPeriodicSource, keyText(periodicSourceValue3), false, &SynthesisConfig::periodicSource, 3},
        {"source with trailing blank", keyPeriodicSource, keyText(periodicSourceValue1) + " ", false, &SynthesisConfig::periodicSource, 0},
        {"source given another enumeration's value", keyPeriodicSource, keyText(interpolationCubic), false, &SynthesisConfig::periodicSource, 0},
        {"linear envelope", keyCubicEnvelope, test::upperCase(keyText(actNameNone)), false, &SynthesisConfig::cubicEnvelope, 0},
        {"envelope with trailing blank", keyCubicEnvelope, keyText(actNameNone) + " ", false, &SynthesisConfig::cubicEnvelope, 1},
        {"linear noise bands", keyCubicNoiseBands, keyText(actNameNone), false, &SynthesisConfig::cubicNoiseBands, 0},
        {"cubic noise bands", keyCubicNoiseBands, test::upperCase(keyText(interpolationCubic)), false, &SynthesisConfig::cubicNoiseBands, 1},
        {"choice 1", keyReservedChoice, test::upperCase(keyText(reservedChoiceValue1)), true, &SynthesisConfig::reservedChoice, 1},
        {"choice 0", keyReservedChoice, keyText(valueHann), true, &SynthesisConfig::reservedChoice, 0},
        {"choice read from the extra section only", keyReservedChoice, keyText(reservedChoiceValue1), false, &SynthesisConfig::reservedChoice, 0},
    };
    for (const Case& c : cases) {
        picojson::object config, extra;
        // inExtraSection routes the text to one section or the other, so the same key can be tried
        // in each place.
        setMember(c.inExtraSection ? extra : config, c.key, picojson::value(c.text));
        SynthesisConfig out;
        readSynthesisConfig(out, documentWith(config, extra));
        // A pointer to member lets one loop check several i32 fields.
        EXPECT_EQ(out.*c.field, c.expected) << c.what;
    }
}

TEST(SynthesisConfig, FailuresFollowTheReadOrder)
{
    const auto text = [](const std::string& s) { return picojson::value(s); };
    // Each case edits the sections and expects one exact error message. It may also check the
    // partial record that the failed read leaves.
    struct Case {
        const char* what;
        std::function<void(picojson::object& config, picojson::object& extra)> edit;
        std::string error;
        // Checked on the partial record the failed read leaves.
        std::function<bool(const SynthesisConfig&)> partial;
    };
    // Type errors name the expected C++ type. A string where a number belongs reports double, a
    // number given for a flag reports bool, and a number or boolean given for an enumeration
    // reports std::string.
    const Case cases[] = {
        {"string band count", [&](auto& c, auto&) { setMember(c, keyEnvelopeBands, text("40")); }, test::typeMismatchText("double"), nullptr},
        {"number flag", [](auto& c, auto&) { setMember(c, keyAperiodicityMode, number(1)); }, test::typeMismatchText("bool"), nullptr},
        {"numeric source", [](auto& c, auto&) { setMember(c, keyPeriodicSource, number(2)); }, test::typeMismatchText("std::string"), nullptr},
        {"boolean enumeration", [](auto& c, auto&) { setMember(c, keyCubicNoiseBands, picojson::value(true)); }, test::typeMismatchText("std::string"), nullptr},
        {"string alpha", [&](auto& c, auto&) { setMember(c, keyWarpAlpha, text("0.4")); }, test::typeMismatchText("double"),
         [](const SynthesisConfig& r) { return r.frequencyScale == 1; }},
        {"extra choice as number", [](auto&, auto& e) { setMember(e, keyReservedChoice, number(1)); }, test::typeMismatchText("std::string"), nullptr},
        {"extra number as string", [&](auto&, auto& e) { setMember(e, keyReservedNumber, text("1")); }, test::typeMismatchText("double"), nullptr},
        {"number before flag", [&](auto& c, auto&) {
             // With two bad members, the error reported is the first one read: the low cut's
             // double mismatch wins over the flag's bool mismatch.
             setMember(c, keyNoiseLowCut, text("x"));
             setMember(c, keyPitchScaledAmplitude, number(1));
         }, test::typeMismatchText("double"), nullptr},
        {"low cut read before noise length", [&](auto& c, auto&) {
             // noiseLength stays at -1 although 77 was written, so it is read after the low cut
             // and is never reached.
             setMember(c, keyNoiseLowCut, text("x"));
             setMember(c, keyNoiseLength, number(77));
         }, test::typeMismatchText("double"), [](const SynthesisConfig& r) { return r.noiseLength == -1; }},
        {"width read before iterations", [&](auto& c, auto&) {
             // The width fails first, so noiseIterations is still 0 although 3 was written.
             setMember(c, keyNoiseIterations, number(3));
             setMember(c, keyReservedWidth, text("x"));
         }, test::typeMismatchText("double"), [](const SynthesisConfig& r) { return r.noiseIterations == 0; }},
        {"configuration before extra section", [&](auto& c, auto& e) {
             // The configuration section is read before the extra section, so the configuration's
             // bool error is reported rather than the extra member's double error.
             setMember(c, keyUnscaledNoise, number(1));
             setMember(e, keyReservedNumber, text("1"));
         }, test::typeMismatchText("bool"), nullptr},
        {"out of range after valid members", [](auto& c, auto&) {
             // noiseBands is already 12 when the FFT size is refused, and the refused value does
             // not overwrite the default 1024.
             setMember(c, keyNoiseBands, number(12));
             setMember(c, keyNoiseFftSize, number(-1e10));
         }, "Number out of range.", [](const SynthesisConfig& r) { return r.noiseBands == 12 && r.noiseFftSize == 1024; }},
    };
    for (const Case& c : cases) {
        picojson::object config, extra;
        c.edit(config, extra);
        SynthesisConfig out;
        EXPECT_EQ(errorOf(documentWith(config, extra), &out), c.error) << c.what;
        // A partial check is optional. In the string alpha case, frequencyScale must stay 1, so
        // the scale changes only once its alpha has been read successfully.
        if (c.partial) {
            EXPECT_TRUE(c.partial(out)) << c.what;
        }
    }

    // Each section must be present and must be an object. A missing section reports its key by
    // name, and an array or a number in its place reports an object type mismatch.
    picojson::object noExtra;
    setMember(noExtra, keyModelConfig, picojson::value(picojson::object{}));
    EXPECT_EQ(errorOf(noExtra), "Missing member " + keyText(keyExtraSection) + ".");
    picojson::object noConfig;
    setMember(noConfig, keyExtraSection, picojson::value(picojson::object{}));
    EXPECT_EQ(errorOf(noConfig), "Missing member " + keyText(keyModelConfig) + ".");
    picojson::object arrayExtra = documentWith({});
    setMember(arrayExtra, keyExtraSection, picojson::value(picojson::array{}));
    EXPECT_EQ(errorOf(arrayExtra), test::typeMismatchText("object"));
    picojson::object numberConfig = documentWith({});
    setMember(numberConfig, keyModelConfig, number(1));
    EXPECT_EQ(errorOf(numberConfig), test::typeMismatchText("object"));
}
