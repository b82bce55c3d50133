/*
 * Tests that readFeatureConfig fills a FeatureConfig from a picojson object, and that objects
 * built by writer::featureConfigObject read back to the same record. Small helpers build
 * one-member objects by key digest, turn a thrown exception into its message text, and compare
 * every field of two records. An empty object yields the defaults even over a record that held
 * other values. A member of the wrong JSON type throws the parser's type-mismatch text. Members
 * are read in a fixed order, so the first bad member reached names the error, and fields read
 * before it stay written.
 */
#include "convert/feature_config.h"
#include "core/json_access.h"
#include "core/model_format.h"
#include "model_writer/document_writer.h"
#include "model_writer/feature_config_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace kestrane;
using namespace kestrane::format;
using writer::keyValue;
using writer::number;
using writer::setMember;

namespace {


// Starts from a record with non-empty taps, so a test that expects empty taps shows that the
// reader overwrites the field rather than keeping what the record held.
FeatureConfig read(const picojson::object& obj)
{
    FeatureConfig config;
    config.taps = {9.0f}; // must be replaced
    readFeatureConfig(&config, obj);
    return config;
}

// Returns the message of any std::exception thrown by the read, or an empty string when the read
// succeeds, so failure texts can be compared with EXPECT_EQ.
std::string errorOf(const picojson::object& obj)
{
    try {
        read(obj);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Builds an object holding only the member for this key digest, set through setMember.
picojson::object with(const KeyDigest& key, picojson::value value)
{
    picojson::object obj;
    setMember(obj, key, std::move(value));
    return obj;
}

// Uses exact equality for every field, floats included: a round trip through the writer must give
// back the same values, not nearly equal ones.
bool sameRecord(const FeatureConfig& a, const FeatureConfig& b)
{
    return a.sampleRate == b.sampleRate && a.floorDb == b.floorDb && a.hopSize == b.hopSize && a.fftLength == b.fftLength
        && a.windowLength == b.windowLength && a.windowSplit == b.windowSplit && a.windowShape == b.windowShape
        && a.lowHz == b.lowHz && a.highHz == b.highHz && a.bandCount == b.bandCount && a.powerSpectrum == b.powerSpectrum
        && a.scaleKind == b.scaleKind && a.warpCoefficient == b.warpCoefficient && a.taps == b.taps;
}

} // namespace

TEST(FeatureConfigReader, EmptyObjectGivesTheDefaults)
{
    const FeatureConfig c = read({});
    EXPECT_EQ(c.sampleRate, 32000.0f);
    EXPECT_EQ(c.floorDb, -140.0f);
    EXPECT_EQ(c.hopSize, 160);
    EXPECT_EQ(c.fftLength, 1024);
    EXPECT_EQ(c.windowLength, 1024);
    EXPECT_EQ(c.windowSplit, -1);
    EXPECT_EQ(c.windowShape, 1);
    EXPECT_EQ(c.lowHz, 50.0f);
    EXPECT_EQ(c.highHz, 15000.0f);
    EXPECT_EQ(c.bandCount, 80);
    EXPECT_FALSE(c.powerSpectrum);
    EXPECT_EQ(c.scaleKind, 0);
    EXPECT_EQ(c.warpCoefficient, 0.0f);
    EXPECT_TRUE(c.taps.empty());
}

TEST(FeatureConfigReader, WindowLengthFollowsTheTransformLengthUnlessGiven)
{
    // Only the transform length given: the window follows it (2048 and 2048). Only the window
    // given: the transform keeps its default 1024. Both given: each keeps its own value, even a
    // window shorter than the transform.
    FeatureConfig c = read(with(keyFftLength, number(2048)));
    EXPECT_EQ(c.fftLength, 2048);
    EXPECT_EQ(c.windowLength, 2048);
    c = read(with(keyWindowLength, number(512)));
    EXPECT_EQ(c.fftLength, 1024);
    EXPECT_EQ(c.windowLength, 512);
    picojson::object both = with(keyFftLength, number(256));
    setMember(both, keyWindowLength, number(200));
    c = read(both);
    EXPECT_EQ(c.fftLength, 256);
    EXPECT_EQ(c.windowLength, 200);
}

TEST(FeatureConfigReader, WarpCoefficientChoosesTheScale)
{
    // Any numeric warp, zero included, selects scale 2, while a JSON null counts as absent and
    // leaves scale 0 with warp 0.
    FeatureConfig c = read(with(keyWarpCoefficient, number(0.0)));
    EXPECT_EQ(c.scaleKind, 2);
    EXPECT_EQ(c.warpCoefficient, 0.0f);
    c = read(with(keyWarpCoefficient, number(0.42)));
    EXPECT_EQ(c.scaleKind, 2);
    EXPECT_EQ(c.warpCoefficient, 0.42f);
    c = read(with(keyWarpCoefficient, picojson::value()));
    EXPECT_EQ(c.scaleKind, 0);
    EXPECT_EQ(c.warpCoefficient, 0.0f);
}

TEST(FeatureConfigReader, WindowShapeMatchesValueKeysExactly)
{
    // The Blackman-Nuttall key upper-cased: it must fall back to shape 1 like null does, so the
    // match is case-sensitive.
    std::string upper = keyText(valueBlackmanNuttall);
    for (char& ch : upper)
        ch = char(std::toupper(ch));
    const struct {
        picojson::value value;
        i32 shape;
    } cases[] = {
        {keyValue(valueBlackmanNuttall), 15},
        {keyValue(valueRectangular), 0},
        {keyValue(valueHann), 1},
        {picojson::value(upper), 1},
        {picojson::value(std::string("hann")), 1},
        {picojson::value(), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(with(keyWindowShape, c.value)).windowShape, c.shape) << c.value.serialize();
}

TEST(FeatureConfigReader, NumbersAreTruncatedOrRounded)
{
    // Integer members lose their fraction toward zero, as a cast does: 160.9 gives 160, -1.5 gives
    // -1 and 300.7 gives 300. Float members keep their value after narrowing to f32.
    EXPECT_EQ(read(with(keyHopSize, number(160.9))).hopSize, 160);
    EXPECT_EQ(read(with(keyHopSize, number(-1.5))).hopSize, -1);
    EXPECT_EQ(read(with(keyLowHz, number(0.1))).lowHz, 0.1f);
    EXPECT_EQ(read(with(keyWindowSplit, number(300.7))).windowSplit, 300);
    EXPECT_EQ(read(with(keyBandCount, number(0))).bandCount, 0);
    EXPECT_TRUE(read(with(keyTaps, picojson::value(picojson::array{}))).taps.empty());
    EXPECT_EQ(read(with(keyTaps, writer::numbers({0.5, -2}))).taps, (std::vector<f32>{0.5f, -2.0f}));
    // 1e12 does not fit the integer transform length and 1e300 exceeds the f32 range, so both
    // reads throw instead of storing a value.
    EXPECT_EQ(errorOf(with(keyFftLength, number(1e12))), "Number out of range.");
    EXPECT_EQ(errorOf(with(keySampleRate, number(1e300))), "Number out of range.");
}

TEST(FeatureConfigReader, WrongTypesFailWithTheParserText)
{
    const picojson::value text(std::string("x"));
    const picojson::value flag(true);
    const picojson::value null;
    const picojson::value array(picojson::array{});
    // Null fails like any other wrong type for numbers, flags and taps, unlike the warp
    // coefficient, where null means absent. A non-number inside the taps array fails as double.
    const struct {
        KeyDigest key;
        picojson::value value;
        const char* type;
    } cases[] = {
        {keySampleRate, text, "double"},
        {keyFloorDb, null, "double"},
        {keyHopSize, flag, "double"},
        {keyLowHz, array, "double"},
        {keyHighHz, text, "double"},
        {keyFftLength, null, "double"},
        {keyWindowLength, text, "double"},
        {keyBandCount, flag, "double"},
        {keyWarpCoefficient, text, "double"},
        {keyWarpCoefficient, flag, "double"},
        {keyWarpCoefficient, array, "double"},
        {keyWindowShape, number(1), "std::string"},
        {keyWindowShape, flag, "std::string"},
        {keyPowerSpectrum, number(1), "bool"},
        {keyPowerSpectrum, null, "bool"},
        {keyTaps, number(1), "array"},
        {keyTaps, null, "array"},
        {keyTaps, picojson::value(picojson::array{number(1), text}), "double"},
        {keyWindowSplit, null, "double"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(with(c.key, c.value)), test::typeMismatchText(c.type)) << keyText(c.key) << " " << c.value.serialize();
}

TEST(FeatureConfigReader, MembersAreReadInOrder)
{
    // With two bad members, the one read first names the error.
    const picojson::value text(std::string("x"));
    // Each member added below is read before all those added earlier. Taps come before window
    // split, the power flag before taps, the shape before the power flag, and band count or warp
    // before the shape.
    picojson::object obj = with(keyWindowSplit, text);
    setMember(obj, keyTaps, number(1));
    EXPECT_EQ(errorOf(obj), test::typeMismatchText("array"));
    setMember(obj, keyPowerSpectrum, number(1));
    EXPECT_EQ(errorOf(obj), test::typeMismatchText("bool"));
    setMember(obj, keyWindowShape, number(1));
    EXPECT_EQ(errorOf(obj), test::typeMismatchText("std::string"));
    setMember(obj, keyWarpCoefficient, picojson::value(true));
    setMember(obj, keyBandCount, text);
    EXPECT_EQ(errorOf(obj), test::typeMismatchText("double"));

    // A failure leaves the fields read before it written.
    FeatureConfig partial;
    // hopSize is read before taps, so it holds 99 after the taps member throws.
    picojson::object late = with(keyHopSize, number(99));
    setMember(late, keyTaps, text);
    EXPECT_THROW(readFeatureConfig(&partial, late), std::runtime_error);
    EXPECT_EQ(partial.hopSize, 99);
}

TEST(FeatureConfigWriter, ObjectsReadBackToTheSameRecord)
{
    FeatureConfig a;
    // Every field is set away from its default, so any member the writer drops or the reader
    // misplaces shows up in sameRecord.
    a.sampleRate = 44100.0f;
    a.floorDb = -120.5f;
    a.hopSize = 256;
    a.fftLength = 2048;
    a.windowLength = 1500;
    a.windowSplit = 400;
    a.windowShape = windowShapeBlackmanNuttall;
    a.lowHz = 20.0f;
    a.highHz = 20000.0f;
    a.bandCount = 128;
    a.powerSpectrum = true;
    a.scaleKind = 2;
    a.warpCoefficient = 0.0f;
    a.taps = {0.25f, -1.0f};
    FeatureConfig b;
    readFeatureConfig(&b, writer::featureConfigObject(a));
    EXPECT_TRUE(sameRecord(a, b));

    // Reads into the same b as before, so this second round trip also checks that every field of
    // the first is overwritten.
    FeatureConfig plain;
    plain.windowShape = windowShapeRectangular;
    readFeatureConfig(&b, writer::featureConfigObject(plain));
    EXPECT_TRUE(sameRecord(plain, b));

    // The writer refuses scaleKind 1 and window shape 13 with a runtime_error instead of producing
    // an object.
    FeatureConfig htk;
    htk.scaleKind = 1;
    EXPECT_THROW(writer::featureConfigObject(htk), std::runtime_error);
    FeatureConfig hamming;
    hamming.windowShape = 13;
    EXPECT_THROW(writer::featureConfigObject(hamming), std::runtime_error);
}
