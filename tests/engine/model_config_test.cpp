/*
 * Tests readModelConfig and the section readers on picojson documents built in memory. Each config
 * starts from minimalConfig, is changed one member at a time and is wrapped under the model-config
 * member by documentWith. errorOf turns a throw into its message so error cases compare as text.
 * The tests cover defaults, a round trip through the writer's config object, case-insensitive
 * enumeration text, the order in which faults are reported, and how name and index tables and
 * network sections are read.
 */
#include "core/json_access.h"
#include "core/model_config.h"
#include "core/model_format.h"
#include "model_writer/document_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace kestrane;
using namespace kestrane::format;
using writer::keyValue;
using writer::number;
using writer::setMember;

namespace {


// The required members only.
picojson::object minimalConfig()
{
    picojson::object c;
    setMember(c, keyPitchLowCents, number(-3600));
    setMember(c, keyPitchHighCents, number(1200));
    setMember(c, keyScoreDurationLow, number(0.01));
    setMember(c, keyScoreDurationHigh, number(4));
    setMember(c, keyHopSize, number(160));
    setMember(c, keySampleRate, number(32000));
    setMember(c, keyVocoderKind, keyValue(valueVocoder1));
    setMember(c, keyExpressionInput, picojson::value(true));
    return c;
}

// Wraps a config object under the model-config member, which is where readModelConfig looks for
// it.
picojson::object documentWith(const picojson::object& config)
{
    picojson::object d;
    setMember(d, keyModelConfig, picojson::value(config));
    return d;
}

// Returns the message of whatever readModelConfig throws, or an empty string when reading
// succeeds.
std::string errorOf(const picojson::object& config)
{
    try {
        ModelConfig out;
        readModelConfig(out, documentWith(config));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

// Only required members are set, so every other field keeps the default readModelConfig leaves.
// Vocoder 1 reads without a harmonic width, which stays 0.
TEST(ModelConfig, DefaultsOfEveryOptionalSetting)
{
    ModelConfig c;
    readModelConfig(c, documentWith(minimalConfig()));
    EXPECT_EQ(c.hopSize, 160);
    EXPECT_EQ(c.sampleRate, 32000.0f);
    EXPECT_EQ(c.vocoderKind, 1);
    EXPECT_EQ(c.harmonicWidth, 0);
    EXPECT_EQ(c.externalFeedback, 1);
    EXPECT_TRUE(c.deltaKernel.empty());
    EXPECT_EQ(c.deltaScale, defaultDeltaScale);
    EXPECT_FALSE(c.phaseInput);
    EXPECT_EQ(c.pitchModeA, 0);
    EXPECT_EQ(c.pitchModeB, 2);
    EXPECT_EQ(c.framesPerStep, 1);
    EXPECT_EQ(c.contextFrames, 1);
    EXPECT_EQ(c.leadFrames, 0);
    EXPECT_EQ(c.controlInputCount, 0);
}

// Writes a config with many settings changed through writer::modelConfigObject and reads it back,
// comparing the fields checked below.
TEST(ModelConfig, WriterObjectRoundTrips)
{
    ModelConfig in;
    in.pitchLowCents = -2400;
    in.pitchHighCents = 2400;
    in.scoreDurationLow = 0.02f;
    in.scoreDurationHigh = 3;
    in.hopSize = 160;
    in.sampleRate = 32000;
    in.vocoderKind = 2;
    in.harmonicWidth = 256;
    in.externalFeedback = 0;
    in.deltaKernel = {0.5f, -0.5f};
    in.deltaScale = 4;
    in.expressionInput = true;
    in.phaseInput = true;
    in.pitchModeA = 2;
    in.pitchModeB = 1;
    in.referenceCountA = 3;
    in.framesPerStep = 2;
    in.scoreContextBefore = 1;
    in.scoreContextAfter = 2;
    in.controlInputCount = 4;
    in.scoreAlternateLayout = true;
    in.scoreExtraInputs = 5;
    in.leadFrames = 6;
    in.contextFrames = 7;
    ModelConfig out;
    readModelConfig(out, documentWith(writer::modelConfigObject(in)));
    EXPECT_EQ(out.vocoderKind, 2);
    EXPECT_EQ(out.harmonicWidth, 256);
    EXPECT_EQ(out.externalFeedback, 0);
    EXPECT_EQ(out.deltaKernel, in.deltaKernel);
    EXPECT_EQ(out.deltaScale, 4.0f);
    EXPECT_EQ(out.pitchModeA, 2);
    EXPECT_EQ(out.pitchModeB, 1);
    EXPECT_EQ(out.referenceCountA, 3);
    EXPECT_EQ(out.framesPerStep, 2);
    EXPECT_EQ(out.scoreContextAfter, 2);
    EXPECT_EQ(out.controlInputCount, 4);
    EXPECT_TRUE(out.scoreAlternateLayout);
    EXPECT_EQ(out.scoreExtraInputs, 5);
    EXPECT_EQ(out.leadFrames, 6);
    EXPECT_EQ(out.contextFrames, 7);
}

TEST(ModelConfig, EnumerationDecoding)
{
    struct Case {
        const char* what;
        KeyDigest member;
        picojson::value value;
        bool withHarmonicWidth;
        i32 vocoderKind, externalFeedback, pitchModeA, pitchModeB;
    };
    // A leading space stops the choice-2 text from matching, so the reader does not trim values
    // and pitch mode B keeps its default of 2.
    const std::string blank = " " + keyText(valueChoice2);
    // After the name, the columns are the member edited, its value, whether a harmonic width is
    // added, then the expected vocoderKind, externalFeedback, pitchModeA and pitchModeB.
    // Upper-cased values still match, and an unknown vocoder name yields 0 and then needs no
    // width.
    const Case cases[] = {
        {"upper-case vocoder", keyVocoderKind, picojson::value(test::upperCase(keyText(valueVocoder2c))), true, 2, 1, 0, 2},
        {"unknown vocoder needs no width", keyVocoderKind, picojson::value(std::string("abc")), false, 0, 1, 0, 2},
        {"feedback with vocoder-1 value", keyExternalFeedback, keyValue(valueVocoder1), false, 1, 1, 0, 2},
        {"feedback off", keyExternalFeedback, picojson::value(test::upperCase(keyText(valueVocoder2a))), false, 1, 0, 0, 2},
        {"pitch mode A choice 2", keyPitchModeA, keyValue(valueChoice2), false, 1, 1, 2, 2},
        {"pitch mode B unknown stays", keyPitchModeB, picojson::value(blank), false, 1, 1, 0, 2},
        {"pitch mode B choice 0", keyPitchModeB, keyValue(valueChoice0), false, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        auto config = minimalConfig();
        setMember(config, c.member, c.value);
        // A vocoder-2 value needs a harmonic width, and 300.7 shows that the width is truncated to
        // 300.
        if (c.withHarmonicWidth)
            setMember(config, keyHarmonicWidth, number(300.7));
        ModelConfig out;
        readModelConfig(out, documentWith(config));
        EXPECT_EQ(out.vocoderKind, c.vocoderKind) << c.what;
        EXPECT_EQ(out.externalFeedback, c.externalFeedback) << c.what;
        EXPECT_EQ(out.pitchModeA, c.pitchModeA) << c.what;
        EXPECT_EQ(out.pitchModeB, c.pitchModeB) << c.what;
        if (c.withHarmonicWidth) {
            EXPECT_EQ(out.harmonicWidth, 300) << c.what;
        }
    }
}

TEST(ModelConfig, ErrorsNameTheFirstFaultInReadOrder)
{
    struct Case {
        const char* what;
        std::function<void(picojson::object&)> edit;
        std::string error;
    };
    // Each case breaks one member of an otherwise valid config. The expected text is a
    // missing-member message, a type mismatch naming the expected type, or the range error for
    // numbers that do not fit an i32 (4e9, -1e12) or an f32 (1e300).
    const Case cases[] = {
        {"missing pitch", [](auto& c) { c.erase(keyText(keyPitchLowCents)); }, "Missing member " + keyText(keyPitchLowCents) + "."},
        {"string hop", [](auto& c) { setMember(c, keyHopSize, picojson::value(std::string("160"))); }, test::typeMismatchText("double")},
        {"number vocoder", [](auto& c) { setMember(c, keyVocoderKind, number(2)); }, test::typeMismatchText("std::string")},
        {"vocoder 2 without width", [](auto& c) { setMember(c, keyVocoderKind, keyValue(valueVocoder2b)); },
         "Missing member " + keyText(keyHarmonicWidth) + "."},
        {"number feedback", [](auto& c) { setMember(c, keyExternalFeedback, number(0)); }, test::typeMismatchText("std::string")},
        {"missing expression", [](auto& c) { c.erase(keyText(keyExpressionInput)); }, "Missing member " + keyText(keyExpressionInput) + "."},
        {"number phase input", [](auto& c) { setMember(c, keyPhaseInput, number(1)); }, test::typeMismatchText("bool")},
        {"delta kernel string element", [](auto& c) { setMember(c, keyDeltaKernel, picojson::value(picojson::array{number(1), picojson::value(std::string("x"))})); },
         test::typeMismatchText("double")},
        {"delta kernel object", [](auto& c) { setMember(c, keyDeltaKernel, picojson::value(picojson::object{})); }, test::typeMismatchText("array")},
        {"hop beyond i32", [](auto& c) { setMember(c, keyHopSize, number(4e9)); }, "Number out of range."},
        {"frames per step beyond i32", [](auto& c) { setMember(c, keyFramesPerStep, number(-1e12)); }, "Number out of range."},
        {"rate beyond f32", [](auto& c) { setMember(c, keySampleRate, number(1e300)); }, "Number out of range."},
        {"hop wrong before vocoder wrong", [](auto& c) {
             // Both members are wrong, yet the hop-size error is the one reported, so hop size is
             // read before vocoder kind.
             setMember(c, keyHopSize, picojson::value(true));
             setMember(c, keyVocoderKind, number(1));
         }, test::typeMismatchText("double")},
    };
    for (const auto& c : cases) {
        auto config = minimalConfig();
        c.edit(config);
        EXPECT_EQ(errorOf(config), c.error) << c.what;
    }
    // A model-config member holding an array instead of an object must also be refused.
    picojson::object document;
    setMember(document, keyModelConfig, picojson::value(picojson::array{}));
    ModelConfig out;
    EXPECT_THROW(readModelConfig(out, document), std::runtime_error);
}

// An absent name table reads as empty, but an absent index table throws. Name-table numbers are
// truncated toward zero, so 3.7 gives 3 and -0.5 gives 0, and a string value in the index table is
// refused.
TEST(SectionReaders, TablesAndSections)
{
    picojson::object document;
    EXPECT_TRUE(readNameIdTable(document).empty());
    EXPECT_THROW(readIndexTable(document), std::runtime_error);

    setMember(document, keyNameIdTable, picojson::value(picojson::object{{"alto", number(3.7)}, {"bass", number(-0.5)}}));
    const NameTable singers = readNameIdTable(document);
    EXPECT_EQ(singers.at("alto"), 3);
    EXPECT_EQ(singers.at("bass"), 0);

    setMember(document, keyIndexTable, picojson::value(picojson::object{{"a", picojson::value(std::string("1"))}}));
    EXPECT_THROW(readIndexTable(document), std::runtime_error);

    // A null section-B member counts as present for hasNetworkSectionB, yet reading it as a
    // section throws.
    setMember(document, keyNetworkSectionB, picojson::value());
    EXPECT_TRUE(hasNetworkSectionB(document));
    EXPECT_FALSE(hasNetworkSectionC(document));
    EXPECT_THROW(readNetworkSectionB(document), std::runtime_error);

    picojson::object dims;
    setMember(dims, keyHiddenSize, number(8));
    picojson::object sectionB;
    setMember(sectionB, keyNetworkDims, picojson::value(dims));
    setMember(document, keyNetworkSectionB, picojson::value(sectionB));
    // The dims reader returns the nested dims object unchanged, while an absent section D throws.
    EXPECT_EQ(readNetworkSectionBDims(document), dims);
    EXPECT_THROW(readNetworkSectionD(document), std::runtime_error);
}
