/*
 * Tests how conversion voice models are built and loaded. The writer helpers assemble model parts
 * into a document and then into file bytes. Each file is loaded through the C handle functions or
 * through createConversionVoiceModel, and the test compares the loaded fields or query answers
 * with what was written. A broken document must give a null handle and an error message containing
 * an expected fragment. A model that loads but that a converter or synthesis stream cannot run
 * must still answer its queries and render scores, while each renderer refuses it with its own
 * message. The helpers below are shared by every test, and createError repeats a creation only to
 * capture the exception text.
 */
#include "convert/conversion_voice_model.h"
#include "convert/model_validation.h"
#include "convert/voice_converter.h"
#include "kestrane_converter.h"
#include "kestrane_score.h"
#include "kestrane_synthesis_stream.h"
#include "synth/synthesis_stream.h"
#include "core/model_format.h"
#include "model_test_support.h"
#include "model_writer/document_writer.h"
#include "model_writer/tensor_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace kestrane;
using namespace kestrane::format;
using writer::ModelSize;
using writer::VoiceModelParts;

namespace {

// Every test that edits parts starts from a fresh copy of the same tiny preset, built with seed 7,
// so no edit carries over between cases.
VoiceModelParts tinyParts() { return writer::voiceModelPreset(ModelSize::tiny, 7); }

ConversionModelInfo infoOf(const ::ConversionVoiceModel* model)
{
    // The sample rate starts at -1 and the other fields at 0, so a query that returns without
    // filling the struct fails the field checks that follow.
    ConversionModelInfo info{-1, 0, 0, 0};
    // EXPECT rather than ASSERT, so the helper still returns the struct and the caller's own
    // checks run and report.
    EXPECT_EQ(Func_34c88d60(model, &info), 0);
    return info;
}

// The creation error of the bytes, "" when the model is created.
std::string createError(const std::vector<u8>& bytes, i64 size)
{
    // The C++ creator throws where the handle function only returns null, so calling it again here
    // is the only way to get the message. The returned message is used to match expected fragments
    // and to explain failures.
    try {
        createConversionVoiceModel(bytes.data(), size);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Turns an edited document back into file bytes using modelFile's single-argument form, for cases
// that change the document after the parts have been written.
std::vector<u8> bytesOf(const picojson::object& document) { return writer::modelFile(document); }

TEST(ConversionVoiceModel, OtherVocoderKindsLoadAndOnlyRenderersRefuseThem)
{
    // Vocoder kinds 0 and 1 must both load and answer the information, singer and metadata queries
    // as usual. Only requireRenderingVocoder and the converter constructor refuse them.
    for (const i32 kind : {0, 1}) {
        VoiceModelParts parts = tinyParts();
        // With two singers, singerCount reports 2.
        writer::setSingers(parts, {"alto", "bass"}, 5);
        parts.metadata = picojson::object{{"author", picojson::value(picojson::array{picojson::value("someone")})}};
        parts.config.vocoderKind = kind;
        const std::vector<u8> file = test::voiceModelBytes(parts);
        const test::VoiceModelHandle model = test::createVoiceModel(file);
        ASSERT_NE(model, nullptr) << kind << ": " << createError(file, i64(file.size()));
        const ConversionModelInfo info = infoOf(model.get());
        EXPECT_EQ(info.sampleRate, 32000);
        EXPECT_EQ(info.singerCount, 2u);
        EXPECT_EQ(Func_31c06042(model.get(), 1), 4);
        const MetadataQuery query{"author", 0};
        // 7 is the length of "someone", the first value of the "author" entry.
        EXPECT_EQ(Func_b8d5dd29(model.get(), &query), 7);

        const auto* loaded = reinterpret_cast<const kestrane::ConversionVoiceModel*>(model.get());
        // Neither kind gives a harmonic width, and the renderer check below refuses both kinds.
        EXPECT_EQ(loaded->config.harmonicWidth, 0);
        EXPECT_THROW(requireRenderingVocoder(loaded->config), std::runtime_error) << kind;
        const ConverterConfig config{60.0f, 800.0f, nullptr};
        EXPECT_EQ(Func_b3549a42(model.get(), &config), nullptr) << kind;
    }
    // The unedited tiny config passes, so the refusal above comes from the vocoder kind alone.
    EXPECT_NO_THROW(requireRenderingVocoder(tinyParts().config));
}

TEST(ConversionVoiceModel, RangesAreBinary32WhateverTheirTagAndTheWriterTagsThemSo)
{
    // The reference preset writes its weights as "*F16" and its ranges as
    // "*F32" (the half-rounded values), since a range's tag is not read.
    VoiceModelParts parts = writer::voiceModelPreset(ModelSize::reference, 1);
    // The round-trip below compares the half-rounded range values, so the preset must be written
    // in the f16 encoding.
    ASSERT_EQ(parts.encoding, writer::TensorEncoding::f16);
    // Giving stream range A a value makes it appear in the document, so two of its tensors are
    // collected along with the two from the analysis range.
    parts.streamRangeA = parts.analysisRange;
    picojson::object document = writer::voiceModelDocument(parts);
    std::vector<const picojson::value*> ranges;
    for (const KeyDigest& key : {keyAnalysisRange, keyStreamRangeA})
        for (const picojson::value& v : document.at(keyText(key)).get<picojson::array>())
            ranges.push_back(&v);
    for (const picojson::value& list : document.at(keyText(keySynthesisRanges)).get<picojson::array>())
        for (const picojson::value& v : list.get<picojson::array>())
            ranges.push_back(&v);
    // Worked count: 2 analysis-range tensors plus 2 stream-range tensors plus a minimum and a
    // maximum for each synthesis range. With one synthesis range that is 6.
    ASSERT_EQ(ranges.size(), 4u + 2 * parts.synthesisRanges.size());
    for (const picojson::value* v : ranges)
        EXPECT_EQ(v->get<std::string>().substr(0, 4), "*F32");

    // A range tagged "*F16" holding binary32 data loads those values.
    VoiceModelParts tiny = tinyParts();
    // The second half rewrites the analysis range so that each tensor keeps its binary32 payload
    // but carries an "*F16" tag. This checks that the loader ignores a range's tag.
    picojson::object retagged = writer::voiceModelDocument(tiny);
    picojson::array pair;
    for (const std::vector<float>* values : {&tiny.analysisRange.minimum, &tiny.analysisRange.maximum})
        pair.emplace_back("*F16" + writer::tensorF32(*values).get<std::string>().substr(4));
    retagged[keyText(keyAnalysisRange)] = picojson::value(pair);
    const std::vector<u8> file = bytesOf(retagged);
    const auto model = createConversionVoiceModel(file.data(), i64(file.size()));
    // Exact equality with the float inputs only holds if the payload was read as binary32. Reading
    // it as half precision would change the values.
    EXPECT_EQ(model->analysisRange.minimum, tiny.analysisRange.minimum);
    EXPECT_EQ(model->analysisRange.maximum, tiny.analysisRange.maximum);
}

TEST(ConversionVoiceModel, PresetsRoundTripPlainAndScrambled)
{
    // The reference size is loaded by the benchmark and the tool's test.
    struct Case {
        const char* name;
        ModelSize size;
        std::string magic;
        ConversionModelInfo info;
    };
    // For the tiny preset the info fields, in order, are sample rate 32000, hop 160, one singer
    // and a feature dimension of 8.
    const Case cases[] = {
        {"tiny plain", ModelSize::tiny, "", {32000, 160, 1, 8}},
        {"tiny scrambled", ModelSize::tiny, "QTMG", {32000, 160, 1, 8}},
    };
    for (const Case& c : cases) {
        const auto parts = writer::voiceModelPreset(c.size, 3);
        // The only difference between the two cases is the magic string passed to modelFile. An
        // empty string writes the plain form, and both forms must load with identical info.
        const std::vector<u8> file = writer::modelFile(writer::voiceModelDocument(parts), c.magic, 0x1234);
        const test::VoiceModelHandle model = test::createVoiceModel(file);
        ASSERT_NE(model, nullptr) << c.name << ": " << createError(file, i64(file.size()));
        const ConversionModelInfo info = infoOf(model.get());
        EXPECT_EQ(info.sampleRate, c.info.sampleRate) << c.name;
        EXPECT_EQ(info.hopSize, c.info.hopSize) << c.name;
        EXPECT_EQ(info.singerCount, c.info.singerCount) << c.name;
        EXPECT_EQ(info.featureDim, c.info.featureDim) << c.name;
    }
}

TEST(ConversionVoiceModel, ReadsEveryMemberIntoItsField)
{
    VoiceModelParts parts = tinyParts();
    // The fractional rate checks two things. The info query truncates it to 32000, while
    // framePeriod keeps the unrounded value (160 / 32000.7).
    parts.config.sampleRate = 32000.7f;
    parts.config.hopSize = 160;
    parts.noiseAmount = 0.35f;
    parts.extraFlag = true;
    parts.phonemes = {{"a", 0}, {"b", 1}, {"c", 2}};
    // Only stream range A is set, with a width of 3, so stream range B must load as empty.
    parts.streamRangeA = writer::uniformRange(3, -1.0f, 1.0f);
    parts.metadata = picojson::object{{"Name", picojson::value(picojson::array{picojson::value("x")})}};
    // After this call the model is expected to report section B, section C and a second synthesis
    // network.
    writer::addContextNetwork(parts, 9);
    const std::vector<u8> file = test::voiceModelBytes(parts);
    const auto model = createConversionVoiceModel(file.data(), i64(file.size()));

    EXPECT_EQ(infoOf(reinterpret_cast<const ::ConversionVoiceModel*>(model.get())).sampleRate, 32000); // truncated
    EXPECT_FLOAT_EQ(model->streamNoiseAmount, 0.35f);
    EXPECT_TRUE(model->extraFlag);
    EXPECT_EQ(model->sequenceModel.phonemeCount, 3);
    EXPECT_FLOAT_EQ(model->sequenceModel.framePeriod, 160.0f / 32000.7f);
    EXPECT_TRUE(model->hasSectionB);
    EXPECT_TRUE(model->hasSectionC);
    EXPECT_TRUE(model->hasSecondSynthesisNetwork);
    EXPECT_EQ(model->streamRangeA.minimum.size(), 3u);
    EXPECT_TRUE(model->streamRangeB.minimum.empty() && model->streamRangeB.maximum.empty());
    EXPECT_EQ(model->metadata.count("Name"), 1u);
    // The parts never set stream features, so bandCount must equal the default FeatureConfig
    // value.
    EXPECT_EQ(model->streamFeatures.bandCount, FeatureConfig{}.bandCount);
    ASSERT_EQ(model->synthesisRanges.size(), 1u);
    // The preset writes one synthesis range whose maximum holds 16 values of 20.
    EXPECT_EQ(model->synthesisRanges[0].maximum, std::vector<f32>(16, 20.0f));
}

TEST(ConversionVoiceModel, SingerAndPhonemeCounts)
{
    EXPECT_EQ(singerCountOf({}), 0);
    // The count is the highest id plus one, so the ids 0 and 3 give 4, with gaps included.
    EXPECT_EQ(singerCountOf({{"a", 0}, {"b", 3}}), 4);
    // With only negative ids the count is 0, not a negative number.
    EXPECT_EQ(singerCountOf({{"a", -5}}), 0);
    // The i32 maximum plus one cannot be held in an i32, so the function throws instead of
    // wrapping.
    EXPECT_THROW(singerCountOf({{"a", std::numeric_limits<i32>::max()}}), std::runtime_error);

    VoiceModelParts parts = tinyParts();
    // With no singer table the singer count is 0. With an empty phoneme table the sequence model
    // still reports one phoneme.
    parts.singers.reset();
    parts.phonemes.clear();
    const std::vector<u8> file = test::voiceModelBytes(parts);
    const auto model = createConversionVoiceModel(file.data(), i64(file.size()));
    EXPECT_EQ(model->singerCount, 0);
    EXPECT_EQ(model->sequenceModel.phonemeCount, 1);
}

TEST(FeatureRange, ListPairsMinimaWithMaxima)
{
    // Each tensor holds two copies of v, so each range below compares against two-element vectors.
    auto tensor = [](float v) { return writer::tensorNumbers({v, v}); };
    auto lists = [](picojson::array m, picojson::array x) {
        return picojson::value(picojson::array{picojson::value(std::move(m)), picojson::value(std::move(x))});
    };
    // Two minima and three maxima are paired by index. The result has 2 ranges and ignores the
    // third maximum, 12.
    const std::vector<FeatureRange> ranges = readFeatureRangeList(lists({tensor(0), tensor(1)}, {tensor(10), tensor(11), tensor(12)}));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].minimum, (std::vector<f32>{0, 0}));
    EXPECT_EQ(ranges[0].maximum, (std::vector<f32>{10, 10}));
    EXPECT_EQ(ranges[1].minimum, (std::vector<f32>{1, 1}));
    EXPECT_EQ(ranges[1].maximum, (std::vector<f32>{11, 11}));
    // The reverse case, fewer maxima than minima, is rejected.
    EXPECT_THROW(readFeatureRangeList(lists({tensor(0), tensor(1)}, {tensor(10)})), std::runtime_error);
    EXPECT_TRUE(readFeatureRangeList(lists({}, {})).empty());
}

TEST(ConversionVoiceModel, SynthesisFeaturesAsOneObject)
{
    const VoiceModelParts parts = tinyParts();
    picojson::object document = writer::voiceModelDocument(parts);
    picojson::array list = document[keyText(keySynthesisFeatures)].get<picojson::array>();
    // The list of synthesis features is replaced by its first element as a bare object. The loader
    // accepts that and gives a list of one.
    document[keyText(keySynthesisFeatures)] = list[0];
    const std::vector<u8> file = bytesOf(document);
    const auto model = createConversionVoiceModel(file.data(), i64(file.size()));
    EXPECT_EQ(model->synthesisFeatures.size(), 1u);
}

// Passes a null handle to the destroy function. The test only checks that the call returns.
TEST(ConversionVoiceModel, DestroyIgnoresNull) { Func_2c6cd280(nullptr); }

// Every broken file gives null; under LeakSanitizer nothing it took leaks.
TEST(ConversionVoiceModel, BrokenFilesGiveNull)
{
    using Edit = std::function<void(picojson::object&)>;
    using PartsEdit = std::function<void(VoiceModelParts&)>;
    // Both helpers build document edits keyed by a KeyDigest, so each case below names a member
    // and what is done to it.
    auto erase = [](const KeyDigest& key) { return Edit([key](picojson::object& d) { d.erase(keyText(key)); }); };
    auto replace = [](const KeyDigest& key, picojson::value v) {
        return Edit([key, v](picojson::object& d) { d[keyText(key)] = v; });
    };
    // t is a well-formed tensor of 16 zeros. list1 is a list holding only t, used to build range
    // lists of the wrong shape.
    const picojson::value t = writer::tensorNumbers(std::vector<float>(16, 0.0f));
    const picojson::value list1 = picojson::value(picojson::array{t});
    struct DocumentCase {
        const char* name;
        Edit edit;
        const char* error; // a fragment of the message
    };
    const DocumentCase documentCases[] = {
        {"no configuration", erase(keyModelConfig), "Missing member"},
        {"no index table", erase(keyIndexTable), "Missing member"},
        {"no extra section", erase(keyExtraSection), "Missing member"},
        {"no analysis features", erase(keyAnalysisFeatures), "Missing member"},
        {"no synthesis features", erase(keySynthesisFeatures), "Missing member"},
        {"no synthesis ranges", erase(keySynthesisRanges), "Missing member"},
        {"no analysis range", erase(keyAnalysisRange), "Missing member"},
        {"no section D", erase(keyNetworkSectionD), "Missing member"},
        {"no encoder", erase(keyEncoderNetwork), "Missing member"},
        {"no synthesis network", erase(keySynthesisNetwork), "Missing member"},
        {"analysis features a number", replace(keyAnalysisFeatures, picojson::value(1.0)), "is<object>"},
        {"synthesis feature not an object", replace(keySynthesisFeatures, picojson::value(picojson::array{picojson::value(1.0)})), "is<object>"},
        {"synthesis ranges an object", replace(keySynthesisRanges, picojson::value(picojson::object{})), "is<array>"},
        {"analysis range a string", replace(keyAnalysisRange, picojson::value("x")), "is<array>"},
        {"extra section an array", replace(keyExtraSection, picojson::value(picojson::array{})), "is<object>"},
        {"metadata an array", replace(keyMetadata, picojson::value(picojson::array{})), "is<object>"},
        {"stream range a number", replace(keyStreamRangeA, picojson::value(3.0)), "is<array>"},
        {"second network true", replace(keySecondSynthesisNetwork, picojson::value(true)), "is<object>"},
        {"section C without dimensions", replace(keyNetworkSectionC, picojson::value(picojson::object{})), "Missing member"},
        {"singer id a string", replace(keyNameIdTable, picojson::value(picojson::object{{"a", picojson::value("x")}})), "is<double>"},
        {"singer id beyond i32", replace(keyNameIdTable, picojson::value(picojson::object{{"a", picojson::value(2147483647.0)}})),
         "out of range"},
        {"one range list", replace(keySynthesisRanges, picojson::value(picojson::array{list1})), "two lists"},
        {"fewer maxima than minima", replace(keySynthesisRanges, picojson::value(picojson::array{list1, picojson::value(picojson::array{})})),
         "fewer maxima"},
        {"analysis range of one tensor", replace(keyAnalysisRange, picojson::value(picojson::array{t})), "two tensors"},
    };
    // Each case edits a fresh document. The test requires both a null handle and a message
    // containing the fragment. createError runs a second time only to show the full message on
    // failure.
    for (const DocumentCase& c : documentCases) {
        picojson::object document = writer::voiceModelDocument(tinyParts());
        c.edit(document);
        const std::vector<u8> file = bytesOf(document);
        EXPECT_EQ(test::createVoiceModel(file), nullptr) << c.name;
        EXPECT_NE(createError(file, i64(file.size())).find(c.error), std::string::npos)
            << c.name << ": " << createError(file, i64(file.size()));
    }

    struct PartsCase {
        const char* name;
        PartsEdit edit;
        const char* error;
    };
    // Adds a section B recurrent network sized to the encoded phoneme width and then applies the
    // edit. The non-finite value therefore lands in a network that the loader reads.
    const auto withRecurrent = [](const std::function<void(writer::GruWeights&)>& edit) -> PartsEdit {
        return [edit](VoiceModelParts& p) {
            p.sectionB = writer::randomGruWeights(writer::encodedPhonemeWidth(p.config, i32(p.phonemes.size())), 8, 8, 6);
            edit(*p.sectionB);
        };
    };
    const PartsCase partsCases[] = {
        // What the information query and the score path read.
        {"sample rate beyond i32", [](VoiceModelParts& p) { p.config.sampleRate = 3e9f; }, "i32"},
        {"negative score context", [](VoiceModelParts& p) { p.config.scoreContextBefore = -1; }, "score context"},
        {"negative tag count", [](VoiceModelParts& p) { p.config.scoreExtraInputs = -2; }, "tag count"},
        // Score contexts and encoded rows beyond any model's (each span's row
        // would be millions of floats, copied for every frame).
        {"left context 65", [](VoiceModelParts& p) { p.config.scoreContextBefore = 65; }, "score context of 65"},
        {"right context 5000000", [](VoiceModelParts& p) { p.config.scoreContextAfter = 5000000; }, "score context of 5000000"},
        {"phoneme id 70000", [](VoiceModelParts& p) { p.phonemes["zz"] = 70000; }, "encoded phoneme row"},
        {"tag count 70000 in the slot layout",
         [](VoiceModelParts& p) {
             // In the slot layout the tag count adds to the encoded phoneme row, so 70000 tags are
             // refused with the same message as a large phoneme id.
             p.config.scoreAlternateLayout = true;
             p.config.scoreExtraInputs = 70000;
         },
         "encoded phoneme row"},
        // Every network parameter is finite, whatever holds it.
        {"recurrent bias_ih NaN", withRecurrent([](writer::GruWeights& g) { g.biasIh[0][2] = NAN; }), "Weight is not finite."},
        {"recurrent weight_hh infinite", withRecurrent([](writer::GruWeights& g) { g.weightHh[0].values[1] = INFINITY; }),
         "Weight is not finite."},
        {"recurrent output bias NaN", withRecurrent([](writer::GruWeights& g) { g.outBias[3] = NAN; }), "Weight is not finite."},
        {"singer embedding infinite",
         [](VoiceModelParts& p) {
             // The singers are set first so that the synthesis network has an embedding whose
             // first value can be made infinite.
             writer::setSingers(p, {"alto", "bass"}, 5);
             p.synthesisNetwork.embedding.values[0] = -INFINITY;
         },
         "Weight is not finite."},
        {"layer bias NaN", [](VoiceModelParts& p) { p.encoder.layers[0].convBias[1] = NAN; }, "Weight is not finite."},
    };
    for (const PartsCase& c : partsCases) {
        VoiceModelParts parts = tinyParts();
        c.edit(parts);
        const std::vector<u8> file = test::voiceModelBytes(parts);
        EXPECT_EQ(test::createVoiceModel(file), nullptr) << c.name;
        EXPECT_NE(createError(file, i64(file.size())).find(c.error), std::string::npos)
            << c.name << ": " << createError(file, i64(file.size()));
    }

    // The valid file is the source for the two truncated cases below: its first 15 bytes, and
    // every byte but the last.
    const std::vector<u8> valid = test::voiceModelBytes(tinyParts());
    const std::vector<std::vector<u8>> files = {
        {}, test::bytesOf("{}"), test::bytesOf("{\"a\":1,\"bc\":2}"), test::bytesOf("this is not a model document"),
        test::bytesOf("[1, 2, 3, 4, 5, 6, 7, 8, 9]"), std::vector<u8>(valid.begin(), valid.begin() + 15),
        std::vector<u8>(valid.begin(), valid.end() - 1)};
    for (const auto& file : files)
        EXPECT_EQ(test::createVoiceModel(file), nullptr) << std::string(file.begin(), file.end()).substr(0, 40);
    // A negative size, the smallest int32 and null data with a positive size must each give null
    // before any bytes are read.
    EXPECT_EQ(Func_47a12a73(valid.data(), -1), nullptr);
    EXPECT_EQ(Func_47a12a73(valid.data(), std::numeric_limits<int32_t>::min()), nullptr);
    EXPECT_EQ(Func_47a12a73(nullptr, 100), nullptr);
}

// Models that only a renderer cannot run load, answer their queries and
// render scores; the converter and the synthesis stream each refuse exactly
// what they read and cannot run, before they build anything.
TEST(ConversionVoiceModel, RenderersRefuseWhatTheyCannotRunAndTheModelStillLoads)
{
    using PartsEdit = std::function<void(VoiceModelParts&)>;
    using Edit = std::function<void(picojson::object&)>;
    // The same 16-zero tensor as above, used here to fill the slot next to a malformed tensor.
    const picojson::value t = writer::tensorNumbers(std::vector<float>(16, 0.0f));
    auto replace = [](const KeyDigest& key, picojson::value v) { return Edit([key, v](picojson::object& d) { d[keyText(key)] = v; }); };
    // Analyses whose bands are bins at 24 kHz, with the default limits of
    // 50 .. 15000 Hz: no filterbank is read, so neither renderer minds them.
    const PartsEdit perBin24k = [](VoiceModelParts& p) {
        // Sets the declared rate together with both analyses, so none of the rate-agreement checks
        // further down are triggered.
        p.config.sampleRate = 24000.0f;
        FeatureConfig a = p.analysisFeatures;
        a.sampleRate = 24000.0f;
        // One band per FFT bin up to Nyquist. For example, a 1024-point transform gives 513 bands.
        a.bandCount = a.fftLength / 2 + 1;
        p.analysisFeatures = a;
        // The range, the encoder input width (bands times context frames) and the synthesis
        // features are all rebuilt to the new band count. This keeps every size check satisfied.
        p.analysisRange = writer::uniformRange(a.bandCount);
        writer::NetworkShape encoder = p.encoder.shape;
        encoder.inputWidths = {a.bandCount * p.config.contextFrames};
        p.encoder = writer::randomNetworkWeights(encoder, 31);
        FeatureConfig f = p.synthesisFeatures[0];
        f.sampleRate = 24000.0f;
        f.bandCount = f.fftLength / 2 + 1;
        writer::setSynthesisFeatures(p, {f}, 32);
    };
    struct Case {
        const char* name;
        PartsEdit parts;
        Edit document;              // may be empty
        const char* converterError; // a fragment of the refusal; null: the converter is built
        const char* streamError;    // the same for the synthesis stream
    };
    // A null converterError or streamError means that renderer must be built. A non-null one must
    // appear in that renderer's exception text.
    const Case cases[] = {
        {"per-bin analyses at 24 kHz", perBin24k, {}, nullptr, nullptr},
        {"analysis bands above half the sample rate", [](VoiceModelParts& p) { p.analysisFeatures.highHz = 17000.0f; }, {}, nullptr, nullptr},
        {"kind 0 with a short analysis window", [](VoiceModelParts& p) {
             p.config.vocoderKind = 0;
             p.analysisFeatures.windowLength = 400;
         }, {}, "vocoder kind", "vocoder kind"},
        {"analysis window shorter than its transform", [](VoiceModelParts& p) { p.analysisFeatures.windowLength = 400; }, {},
         "window length", nullptr},
        {"synthesis hop 200 against analysis hop 160", [](VoiceModelParts& p) {
             p.config.hopSize = 200;
             p.synthesisFeatures[0].hopSize = 200;
         }, {}, "hop", nullptr},
        // The information query reports the declared hop and rate; a renderer
        // runs at its analyses' own, so the two must agree.
        {"declared hop 1000 against analyses at 160", [](VoiceModelParts& p) { p.config.hopSize = 1000; }, {}, "declared hop 1000",
         "declared hop 1000"},
        {"declared hop 100 against analyses at 160", [](VoiceModelParts& p) { p.config.hopSize = 100; }, {}, "declared hop 100",
         "declared hop 100"},
        {"declared rate 16000 against analyses at 32000", [](VoiceModelParts& p) { p.config.sampleRate = 16000.0f; }, {},
         "declared sample rate 16000 Hz", "declared sample rate 16000 Hz"},
        {"analysis at 16000 against a declared and synthesis rate of 32000", [](VoiceModelParts& p) {
             p.analysisFeatures.sampleRate = 16000.0f;
             p.analysisFeatures.highHz = 7000.0f;
         }, {}, "analysis sample rate 16000 Hz", nullptr},
        {"synthesis at 16000 against a declared and analysis rate of 32000", [](VoiceModelParts& p) {
             p.synthesisFeatures[0].sampleRate = 16000.0f;
             p.synthesisFeatures[0].highHz = 7000.0f;
         }, {}, "synthesis sample rate 16000 Hz", "synthesis sample rate 16000 Hz"},
        {"analysis transform of 4096", [](VoiceModelParts& p) { p.analysisFeatures.fftLength = p.analysisFeatures.windowLength = 4096; }, {},
         "FFT length", nullptr},
        {"context frames 0", [](VoiceModelParts& p) { p.config.contextFrames = 0; }, {}, "context frames", nullptr},
        {"encoder input narrower than the context", [](VoiceModelParts& p) { p.config.contextFrames = 3; }, {}, "encoder network", nullptr},
        {"empty analysis range band", [](VoiceModelParts& p) { p.analysisRange.maximum[3] = p.analysisRange.minimum[3]; }, {}, "empty",
         nullptr},
        {"analysis range shorter than its bands", [](VoiceModelParts&) {},
         replace(keyAnalysisRange, picojson::value(picojson::array{writer::tensorNumbers(std::vector<float>(15, 0.0f)), t})), "bands",
         nullptr},
        {"analysis range of another type", [](VoiceModelParts&) {},
         replace(keyAnalysisRange, picojson::value(picojson::array{picojson::value(true), t})), "bands", nullptr},
        {"noise iterations 65", [](VoiceModelParts& p) { p.synthesis.noiseIterations = 65; }, {}, "noise iterations", "noise iterations"},
        {"harmonic width 191", [](VoiceModelParts& p) { p.config.harmonicWidth = 191; }, {}, "harmonic width", "harmonic width"},
        {"pitch range empty", [](VoiceModelParts& p) { p.config.pitchHighCents = p.config.pitchLowCents; }, {}, "pitch range", "pitch range"},
        {"pitch range wider than a float",
         [](VoiceModelParts& p) {
             p.config.pitchLowCents = -3.4e38f;
             p.config.pitchHighCents = 3.4e38f;
         },
         {}, "pitch range", "pitch range"},
        {"sample rate 1e9", [](VoiceModelParts& p) { p.config.sampleRate = 1e9f; }, {}, "sample rate", "sample rate"},
        {"controls beyond the features", [](VoiceModelParts& p) { p.config.controlInputCount = 9; }, {}, "control inputs", "control inputs"},
        {"window split beyond the window", [](VoiceModelParts& p) { p.synthesisFeatures[0].windowSplit = 513; }, {}, "window split",
         "window split"},
        {"no synthesis features", [](VoiceModelParts& p) { p.synthesisFeatures.clear(); }, {}, "no configuration", "no configuration"},
        {"fewer synthesis ranges than features", [](VoiceModelParts& p) { p.synthesisRanges.clear(); }, {}, "ranges for", "ranges for"},
        {"synthesis range of another type", [](VoiceModelParts&) {},
         replace(keySynthesisRanges, picojson::value(picojson::array{picojson::value(picojson::array{picojson::value(1.0)}),
                                                                     picojson::value(picojson::array{t})})),
         "bands", "bands"},
        {"synthesis row narrower than the vocoder row", [](VoiceModelParts& p) { p.synthesis.envelopeBands = 9; }, {}, "vocoder rows",
         "vocoder rows"},
        {"phase controls without room", [](VoiceModelParts& p) { p.synthesis.phaseMode = 1; }, {}, "vocoder rows", "vocoder rows"},
        {"conditioning without room for the phase", [](VoiceModelParts& p) { p.config.phaseInput = true; }, {}, "conditioning",
         "conditioning"},
        {"noise FFT of 4096", [](VoiceModelParts& p) { p.synthesis.noiseFftSize = 4096; }, {}, "noise FFT size", "noise FFT size"},
        {"noise longer than its FFT", [](VoiceModelParts& p) { p.synthesis.noiseLength = 1024; }, {}, "noise length", "noise length"},
        {"no envelope bands", [](VoiceModelParts& p) { p.synthesis.envelopeBands = 0; }, {}, "envelope bands", "envelope bands"},
        {"warp that is no all-pass", [](VoiceModelParts& p) {
             p.synthesis.frequencyScale = 2;
             p.synthesis.warpAlpha = 1.0f;
         }, {}, "all-pass", "all-pass"},
        {"coinciding envelope edges", [](VoiceModelParts& p) { p.synthesis.envelopeHighHz = 0.0f; }, {}, "coincide", "coincide"},
        {"second synthesis analysis of 512 points", [](VoiceModelParts& p) {
             p.synthesisFeatures.push_back(p.synthesisFeatures[0]);
             p.synthesisRanges.push_back(p.synthesisRanges[0]);
         }, {}, "1024", "1024"},
        {"more singers than embedding rows", [](VoiceModelParts& p) {
             writer::setSingers(p, {"a", "b"}, 3);
             p.singers = NameTable{{"a", 0}, {"b", 1}, {"c", 2}};
         }, {}, "embedding rows", "embedding rows"},
    };
    // Eight zero features, matching the feature dimension of 8 in the info checks, serve as the
    // stream's first frame.
    const std::vector<f32> features(8, 0.0f);
    const SynthesisStreamFrame first{features.data(), 0.0f, 0.0f, 0, 0.0f};
    const ConverterConfig converterConfig{60.0f, 800.0f, nullptr};
    // The two spans cover 0 to 0.1 s. At 5 ms per score frame that is 20 frames, more than the
    // 8-row matrix below can hold.
    TimedPhoneme phonemes[2] = {};
    phonemes[0] = TimedPhoneme{0.0, 0.05, 0.0f, 1, 1, "a", 0, {}};
    phonemes[1] = TimedPhoneme{0.05, 0.1, 0.0f, 1, 1, "i", 0, {}};
    const TimedPhonemeList list{phonemes, 2, {}};
    for (const Case& c : cases) {
        VoiceModelParts parts = tinyParts();
        c.parts(parts);
        picojson::object document = writer::voiceModelDocument(parts);
        // Only cases that change the document after writing carry this edit. The others leave it
        // empty.
        if (c.document)
            c.document(document);
        const std::vector<u8> file = bytesOf(document);
        const test::VoiceModelHandle model = test::createVoiceModel(file);
        ASSERT_NE(model, nullptr) << c.name << ": " << createError(file, i64(file.size()));
        const ConversionModelInfo info = infoOf(model.get());
        // The expected rate is the declared rate truncated to an integer, as in
        // ReadsEveryMemberIntoItsField.
        EXPECT_EQ(info.sampleRate, i32(parts.config.sampleRate)) << c.name;
        EXPECT_EQ(info.featureDim, 8u) << c.name;
        std::vector<f32> rows(64, 0.0f);
        // 8 rows at a stride of 8 fill the 64 floats exactly, so the render writes min(8, 20) = 8
        // rows.
        FeatureMatrix matrix{rows.data(), 8, 8};
        // The score render must succeed even for models that both renderers refuse.
        EXPECT_EQ(Func_133d38ab(model.get(), &list, &matrix), 0) << c.name;

        const auto& loaded = *reinterpret_cast<const kestrane::ConversionVoiceModel*>(model.get());
        std::string converterError, streamError;
        // The C++ creators are called only to capture their messages. The handles tested
        // afterwards come from the C functions.
        try {
            createVoiceConverter(loaded, converterConfig);
        } catch (const std::exception& e) {
            converterError = e.what();
        }
        try {
            createSynthesisStream(loaded, StreamFrame{features.data(), 0.0f, 0.0f, 0, 0.0f});
        } catch (const std::exception& e) {
            streamError = e.what();
        }
        ::VoiceConverter* converter = Func_b3549a42(model.get(), &converterConfig);
        ::SynthesisStream* stream = Func_6b47c126(model.get(), &first);
        // A handle must exist exactly when no error fragment is expected for that renderer.
        EXPECT_EQ(converter != nullptr, c.converterError == nullptr) << c.name << ": " << converterError;
        EXPECT_EQ(stream != nullptr, c.streamError == nullptr) << c.name << ": " << streamError;
        if (c.converterError) {
            EXPECT_NE(converterError.find(c.converterError), std::string::npos) << c.name << ": " << converterError;
        }
        if (c.streamError) {
            EXPECT_NE(streamError.find(c.streamError), std::string::npos) << c.name << ": " << streamError;
        }
        // What is built renders finite output (and, under ASan, reads
        // nothing outside its buffers).
        // What is built runs at the hop and rate the information reports.
        if (converter != nullptr) {
            // A converter that was built must run at the hop and truncated sample rate the
            // information query reports.
            ConverterState* state = converterStateOf(converter);
            EXPECT_EQ(state->hop, info.hopSize) << c.name;
            EXPECT_EQ(i32(state->sampleRate), info.sampleRate) << c.name;
            bool finite = true;
            // 4000 samples of a sine with amplitude 0.3 and 0.06 radians per sample. Every output
            // of both channels must be finite.
            for (i32 n = 0; n < 4000; ++n) {
                f32 o1 = 0.0f, o2 = 0.0f;
                convertSample(state, 0, 1, -1, 1, nullptr, 0.3f * std::sin(0.06f * f32(n)), 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -3400.0f,
                              1800.0f, &o1, &o2);
                finite = finite && std::isfinite(o1) && std::isfinite(o2);
            }
            EXPECT_TRUE(finite) << c.name;
        }
        if (stream != nullptr) {
            const auto& built = *reinterpret_cast<const kestrane::SynthesisStream*>(stream);
            EXPECT_EQ(built.hop, info.hopSize) << c.name;
            EXPECT_EQ(i32(built.sampleRate), info.sampleRate) << c.name;
            // The stream writes two channels 256 floats apart. Only the first H floats of each,
            // one synthesis hop, are checked.
            const u32 H = u32(loaded.synthesisFeatures[0].hopSize);
            std::vector<f32> out(2 * 256, 0.0f);
            // The same first frame is fed for 40 hops. Every call must return 0.
            for (i32 h = 0; h < 40; ++h) {
                ASSERT_EQ(Func_92864e29(stream, &first, out.data()), 0) << c.name;
                for (u32 i = 0; i < H; ++i)
                    ASSERT_TRUE(std::isfinite(out[i]) && std::isfinite(out[256 + i])) << c.name << " hop " << h;
            }
        }
        // Both destroy functions are called with whatever the creators returned, including null
        // when a renderer was refused.
        Func_dfd72123(converter);
        Func_0425ac3f(stream);
    }
}

TEST(ConversionVoiceModel, ValidModelsPassTheirSetupChecks)
{
    VoiceModelParts parts = writer::voiceModelPreset(ModelSize::tiny, 5);
    // Three singers give a singer count of 3.
    writer::setSingers(parts, {"a", "b", "c"}, 4);
    writer::addContextNetwork(parts, 6);
    const std::vector<u8> file = test::voiceModelBytes(parts);
    const auto model = createConversionVoiceModel(file.data(), i64(file.size()));
    EXPECT_EQ(model->singerCount, 3);
    // The same checks a synthesis core runs on its arguments.
    EXPECT_NO_THROW(checkSynthesisCoreSetup(synthesisCoreSetupOf(*model, false)));
    SynthesisCoreSetup setup = synthesisCoreSetupOf(*model, true);
    setup.framesPerStep = 5; // 12 outputs are no whole number of 5 rows
    EXPECT_THROW(checkSynthesisCoreSetup(setup), std::runtime_error);
}

} // namespace
