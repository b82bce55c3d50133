/*
 * Checks that createSharedAnalysisModel turns writer-built model files into a SharedAnalysisModel,
 * both plain and with a magic string, and that it throws a descriptive message for malformed
 * documents. Most tests build a document from a preset with writer::analysisModelDocument, change
 * one member, and serialize it with writer::modelFile. They then compare either the parsed fields
 * or the exception text. For broken files, test::createAnalysisModel is also expected to return
 * null, so both entry points reject the same inputs.
 */
#include "convert/shared_analysis_model.h"
#include "core/model_format.h"
#include "core/network_stream.h"
#include "model_test_support.h"
#include "model_writer/document_writer.h"
#include "model_writer/tensor_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrane;
using namespace kestrane::format;
using writer::AnalysisModelParts;
using writer::ModelSize;

namespace {

// Every test starts from the same tiny preset arguments, so each document differs from a known
// valid one only by the edit a test makes.
AnalysisModelParts tinyParts() { return writer::analysisModelPreset(ModelSize::tiny, 11); }

// Returns the exception message, or an empty string when construction succeeds, in which case the
// model is discarded at once; callers search the result with find, so success fails any check that
// expects a non-empty message.
std::string createError(const std::vector<u8>& bytes)
{
    try {
        createSharedAnalysisModel(bytes.data(), i64(bytes.size()));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The byte count is converted to i64 because that is the length type the creation call takes.
std::unique_ptr<kestrane::SharedAnalysisModel> create(const std::vector<u8>& bytes) { return createSharedAnalysisModel(bytes.data(), i64(bytes.size())); }

TEST(SharedAnalysisModel, PresetRoundTripsPlainAndScrambled)
{
    AnalysisModelParts parts = tinyParts();
    parts.pitchLowCents = -1200.0f;
    parts.pitchHighCents = 1200.0f;
    // The same document is written once without a magic string and once with "QPIT"; both files
    // must parse and yield identical fields.
    for (const std::string magic : {"", "QPIT"}) {
        const std::vector<u8> file = writer::modelFile(writer::analysisModelDocument(parts), magic, 77);
        EXPECT_NE(test::createAnalysisModel(file), nullptr) << magic;
        const auto model = create(file);
        EXPECT_EQ(model->pitchLowCents, -1200.0f);
        EXPECT_EQ(model->pitchHighCents, 1200.0f);
        // The tiny preset has one feature configuration of 16 bands, so the estimator's total
        // input width is also 16 and every range minimum is -140.
        ASSERT_EQ(model->estimatorFeatures.size(), 1u);
        EXPECT_EQ(model->estimatorFeatures[0].bandCount, 16);
        EXPECT_EQ(model->estimatorRanges[0].minimum, std::vector<f32>(16, -140.0f));
        EXPECT_EQ(model->estimatorNetwork.inputWidthTotal, 16u);
    }
}

TEST(SharedAnalysisModel, FeatureListForms)
{
    // A list of two configurations, and one object read from keyEstimatorFeature.
    AnalysisModelParts two = tinyParts();
    // Duplicating the feature and its range gives two 16-band configurations, so the estimator
    // input is widened to 32 to match; an estimator narrower than its features is rejected, as the
    // broken-file test shows.
    two.features.push_back(two.features[0]);
    two.ranges.push_back(two.ranges[0]);
    two.estimator = writer::randomNetworkWeights([&] {
        writer::NetworkShape s = two.estimator.shape;
        s.inputWidths = {32};
        return s;
    }(), 3);
    EXPECT_EQ(create(test::analysisModelBytes(two))->estimatorFeatures.size(), 2u);

    AnalysisModelParts single = tinyParts();
    single.singleFeatureObject = true;
    EXPECT_EQ(create(test::analysisModelBytes(single))->estimatorFeatures.size(), 1u);

    // Replacing the single feature object with a number must fail picojson's type check, whose
    // message contains "is<object>".
    picojson::object document = writer::analysisModelDocument(single);
    document[keyText(keyEstimatorFeature)] = picojson::value(1.0);
    EXPECT_NE(createError(writer::modelFile(document)).find("is<object>"), std::string::npos);
}

TEST(SharedAnalysisModel, RangesPairMinimaWithMaxima)
{
    picojson::object document = writer::analysisModelDocument(tinyParts());
    const picojson::value low = writer::tensorNumbers(std::vector<float>(16, -100.0f));
    const picojson::value high = writer::tensorF32(std::vector<float>(16, 10.0f));
    const picojson::value extra = writer::tensorNumbers({1.0f});
    // The minima list holds one tensor written as plain numbers, and the maxima list holds an F32
    // typed string plus an extra entry; the two forms mix freely, and the unpaired maximum yields
    // no range, so exactly one range results.
    document[keyText(keyEstimatorRanges)] =
        picojson::value(picojson::array{picojson::value(picojson::array{low}), picojson::value(picojson::array{high, extra})});
    const auto model = create(writer::modelFile(document));
    ASSERT_EQ(model->estimatorRanges.size(), 1u);
    EXPECT_EQ(model->estimatorRanges[0].minimum, std::vector<f32>(16, -100.0f));
    EXPECT_EQ(model->estimatorRanges[0].maximum, std::vector<f32>(16, 10.0f));
}

TEST(SharedAnalysisModel, RangesAreBinary32WhateverTheirTag)
{
    // The tag of a range's typed string is not read: "*F16" with binary32
    // data holds those binary32 values, as any other tag does.
    const auto retagged = [](const char* tag, float value) {
        // The writer's F32 typed string is re-tagged by replacing its first four characters, which
        // are the tag, while the binary32 payload is kept.
        const std::string f32 = writer::tensorF32(std::vector<float>(16, value)).get<std::string>();
        return picojson::value(tag + f32.substr(4));
    };
    for (const char* tag : {"*F16", "*S32", "*X99"}) {
        picojson::object document = writer::analysisModelDocument(tinyParts());
        document[keyText(keyEstimatorRanges)] = picojson::value(
            picojson::array{picojson::value(picojson::array{retagged(tag, -100.0f)}), picojson::value(picojson::array{retagged(tag, 10.0f)})});
        const auto model = create(writer::modelFile(document));
        ASSERT_EQ(model->estimatorRanges.size(), 1u) << tag;
        EXPECT_EQ(model->estimatorRanges[0].minimum, std::vector<f32>(16, -100.0f)) << tag;
        EXPECT_EQ(model->estimatorRanges[0].maximum, std::vector<f32>(16, 10.0f)) << tag;
    }
    // The writer's f16 encoding therefore writes its ranges as "*F32".
    AnalysisModelParts half = writer::analysisModelPreset(writer::ModelSize::reference, 2);
    // The reference preset uses f16 encoding, which is the case whose range tags matter.
    ASSERT_EQ(half.encoding, writer::TensorEncoding::f16);
    const picojson::object document = writer::analysisModelDocument(half);
    const picojson::array& lists = document.at(keyText(keyEstimatorRanges)).get<picojson::array>();
    for (const picojson::value& list : lists)
        for (const picojson::value& range : list.get<picojson::array>())
            EXPECT_EQ(range.get<std::string>().substr(0, 4), "*F32");
    // Since ranges stay binary32, the minima come back exactly as the preset held them despite the
    // f16 encoding.
    EXPECT_EQ(create(writer::modelFile(document))->estimatorRanges[0].minimum, half.ranges[0].minimum);
}

TEST(SharedAnalysisModel, ConstantEstimatorAnswersItsPitchAndVoicing)
{
    AnalysisModelParts parts = tinyParts();
    // With a constant estimator the outputs are 0.5 and 2.0 whatever the input.
    writer::setConstantEstimator(parts, 0.5f, 2.0f);
    const auto model = create(test::analysisModelBytes(parts));
    const Network& net = model->estimatorNetwork;
    // A 1 MiB arena backs the network state that initNetworkState sets up.
    ModelArena arena(1 << 20);
    NetworkState state;
    initNetworkState(&net, &state, &arena);
    // Buffers are sized from the parsed network: input by its total input width, skip by its skip
    // width, and output by its first output width, which is 2 here.
    std::vector<float> input(net.inputWidthTotal, 0.3f), skip(net.skipWidth), out(std::size_t(net.outputWidths[0]));
    // Three frames are run, so the state carried from one step to the next must not change the
    // constant answer.
    for (int frame = 0; frame < 3; ++frame) {
        stepNetwork(net, state, input.data(), nullptr, skip.data(), 0);
        stepNetworkOutput(net, state, skip.data(), out.data());
        EXPECT_EQ(out, (std::vector<float>{0.5f, 2.0f}));
    }
}

// Passes null to Func_a1214ffe; the test passes if the call returns without crashing.
TEST(SharedAnalysisModel, DestroyIgnoresNull) { Func_a1214ffe(nullptr); }

// Every broken file gives null; under LeakSanitizer nothing it took leaks.
TEST(SharedAnalysisModel, BrokenFilesGiveNull)
{
    using Edit = std::function<void(picojson::object&)>;
    // Each Edit closure captures its key and value by copy, so a case can be applied to a fresh
    // document on every iteration.
    auto erase = [](const KeyDigest& key) { return Edit([key](picojson::object& d) { d.erase(keyText(key)); }); };
    auto replace = [](const KeyDigest& key, picojson::value v) {
        return Edit([key, v](picojson::object& d) { d[keyText(key)] = v; });
    };
    // Builds a configuration object holding only the two pitch bounds, so each case controls
    // exactly those values.
    auto configWith = [](picojson::value low, picojson::value high) {
        picojson::object c;
        writer::setMember(c, keyPitchLowCents, low);
        writer::setMember(c, keyPitchHighCents, high);
        return picojson::value(c);
    };
    picojson::object onlyLow;
    writer::setMember(onlyLow, keyPitchLowCents, writer::number(-1200));
    const picojson::value t = writer::tensorNumbers(std::vector<float>(16, 0.0f));
    const picojson::value list1 = picojson::value(picojson::array{t});
    struct Case {
        const char* name;
        Edit edit;
        const char* error;
    };
    // Each case pairs one edit with a substring the exception message must contain. For example,
    // equal bounds of 100 give an empty pitch range, and bounds of ±3.4e38 span about 6.8e38,
    // which exceeds the largest float.
    const Case cases[] = {
        {"no configuration", erase(keyModelConfig), "Missing member"},
        {"no feature list", erase(keyEstimatorFeatureList), "Missing member"},
        {"no ranges", erase(keyEstimatorRanges), "Missing member"},
        {"no network", erase(keyEstimatorNetwork), "Missing member"},
        {"no high pitch", replace(keyModelConfig, picojson::value(onlyLow)), "Missing member"},
        {"pitch range as strings", replace(keyModelConfig, configWith(picojson::value("-1200"), picojson::value("1200"))), "is<double>"},
        {"empty pitch range", replace(keyModelConfig, configWith(writer::number(100), writer::number(100))), "pitch range"},
        {"pitch range wider than a float", replace(keyModelConfig, configWith(writer::number(-3.4e38), writer::number(3.4e38))), "pitch range"},
        {"feature list not an array and no single feature", replace(keyEstimatorFeatureList, picojson::value(1.0)), "Missing member"},
        {"empty feature list", replace(keyEstimatorFeatureList, picojson::value(picojson::array{})), "no feature configuration"},
        {"ranges of one list", replace(keyEstimatorRanges, picojson::value(picojson::array{list1})), "two lists"},
        {"fewer maxima than minima", replace(keyEstimatorRanges, picojson::value(picojson::array{list1, picojson::value(picojson::array{})})),
         "fewer maxima"},
        {"range of another type", replace(keyEstimatorRanges, picojson::value(picojson::array{
            picojson::value(picojson::array{picojson::value(true)}), list1})), "bands"},
        {"network an array", replace(keyEstimatorNetwork, picojson::value(picojson::array{})), "is<object>"},
    };
    // Every case starts from a freshly built valid document, so only one edit is in force at a
    // time.
    for (const Case& c : cases) {
        picojson::object document = writer::analysisModelDocument(tinyParts());
        c.edit(document);
        const std::vector<u8> file = writer::modelFile(document);
        EXPECT_EQ(test::createAnalysisModel(file), nullptr) << c.name;
        EXPECT_NE(createError(file).find(c.error), std::string::npos) << c.name << ": " << createError(file);
    }

    // An estimator narrower than its features would be written past its input.
    AnalysisModelParts narrow = tinyParts();
    // Twenty bands feed an estimator whose input is still 16 wide, so the parse must fail rather
    // than write past the input.
    narrow.features[0].bandCount = 20;
    narrow.ranges[0] = writer::uniformRange(20);
    EXPECT_EQ(test::createAnalysisModel(test::analysisModelBytes(narrow)), nullptr);
    EXPECT_NE(createError(test::analysisModelBytes(narrow)).find("estimator network"), std::string::npos);

    AnalysisModelParts transform = tinyParts();
    // A 128-point FFT and window are rejected with a message naming the FFT length.
    transform.features[0].fftLength = 128;
    transform.features[0].windowLength = 128;
    EXPECT_NE(createError(test::analysisModelBytes(transform)).find("FFT length"), std::string::npos);

    const std::vector<u8> valid = test::analysisModelBytes(tinyParts());
    // The inputs are an empty buffer, valid JSON of the wrong shape, text that is not JSON, and
    // the first 15 bytes of a valid file.
    for (const auto& file : {std::vector<u8>{}, test::bytesOf("{\"x\": 1, \"y\": 2}"), test::bytesOf("not json, not at all"),
                             std::vector<u8>(valid.begin(), valid.begin() + 15)})
        EXPECT_EQ(test::createAnalysisModel(file), nullptr);
    // A negative byte count must yield null even though the data pointer is valid.
    EXPECT_EQ(Func_4e22ccf5(valid.data(), -5), nullptr);
}

} // namespace
