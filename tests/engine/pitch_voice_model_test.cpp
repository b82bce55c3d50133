// The pitch voice model through its exported functions: every form the
// writer makes loads, the queries answer as documented, and broken files fail
// cleanly (a null handle) without loading what the parts' widths do not need.

#include "pitch_test_support.h"
#include "test_support.h"

#include "core/model_format.h"
#include "model_writer/document_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

namespace kestrane {
namespace {

using namespace test;
using writer::PitchModelParts;

TEST(PitchVoiceModel, EveryWriterFormLoadsWithItsParts)
{
    // Each case edits the tiny parts in one way and states which optional sections the loaded
    // model should report.
    struct Case {
        const char* name;
        std::function<void(PitchModelParts&)> change;
        bool preNetwork, recurrent;
    };
    // There are five forms: plain, with a pre-network, with a recurrent stack, with weights stored
    // as f16, and with weights stored as plain numbers.
    const Case cases[] = {
        {"plain", [](PitchModelParts&) {}, false, false},
        {"pre-network", [](PitchModelParts& p) { writer::addPitchPreNetwork(p, 5); }, true, false},
        {"recurrent", [](PitchModelParts& p) { writer::addPitchRecurrentStack(p, 5); }, false, true},
        {"f16", [](PitchModelParts& p) { p.encoding = writer::TensorEncoding::f16; }, false, false},
        {"numbers", [](PitchModelParts& p) { p.encoding = writer::TensorEncoding::numbers; }, false, false},
    };
    for (const Case& c : cases) {
        PitchModelParts parts = tinyPitchParts();
        c.change(parts);
        PitchModelHandle model = createPitchModel(parts);
        ASSERT_NE(model, nullptr) << c.name;
        // pitchModelOf exposes the loaded structure, so the test can read flags and counts that
        // the exported queries do not return.
        const kestrane::PitchVoiceModel& m = pitchModelOf(model.get());
        // The pre-network shows up as section C and the recurrent stack as section B, and the
        // other forms must have neither.
        EXPECT_EQ(m.sequence.hasSectionC, c.preNetwork) << c.name;
        EXPECT_EQ(m.sequence.hasSectionB, c.recurrent) << c.name;
        EXPECT_EQ(m.sequence.phonemeCount, 11) << c.name;
        EXPECT_FLOAT_EQ(m.sequence.framePeriod, 0.005f) << c.name;
        EXPECT_EQ(m.config.predictionCount, 24) << c.name;
        // The array is filled with 9s first, so any field the query fails to write would show.
        uint32_t info[4] = {9, 9, 9, 9};
        EXPECT_EQ(Func_95d13855(model.get(), info), 0);
        // info[2] is the feature row width F + 2 with F = 6. info[3] is 0 because these parts have
        // no singers.
        EXPECT_EQ(info[0], 32000u);
        EXPECT_EQ(info[1], 160u);
        EXPECT_EQ(info[2], 6u + 2u);
        EXPECT_EQ(info[3], 0u);
    }
    // The same document, written through modelFile with extra arguments, must also load.
    const std::vector<u8> scrambled = writer::modelFile(writer::pitchModelDocument(tinyPitchParts()), "QPIT", 77);
    EXPECT_NE(createPitchModel(scrambled), nullptr);
}

TEST(PitchVoiceModel, OptionalMembersTakeTheirDefaults)
{
    PitchModelParts parts = tinyPitchParts();
    // Dropping the prediction count and clearing the phoneme table leaves both counts at their
    // default of 1.
    parts.writePredictionCount = false;
    parts.phonemes.clear();
    PitchModelHandle model = createPitchModel(parts);
    ASSERT_NE(model, nullptr) << "a file without a prediction count or phonemes must load";
    EXPECT_EQ(pitchModelOf(model.get()).config.predictionCount, 1);
    EXPECT_EQ(pitchModelOf(model.get()).sequence.phonemeCount, 1);
    EXPECT_FALSE(pitchModelOf(model.get()).config.hasExtraNumber);
}

TEST(PitchVoiceModel, SingerQueriesFollowNameOrderAndStrncpy)
{
    PitchModelParts parts = tinyPitchParts();
    writer::setPitchSingers(parts, {"zoe", "amy"}, 3);
    (*parts.singers)["bea"] = 0; // two names share id 0: "bea" sorts first
    (*parts.singers)["neg"] = -5;
    PitchModelHandle model = createPitchModel(parts);
    ASSERT_NE(model, nullptr);
    uint32_t info[4];
    Func_95d13855(model.get(), info);
    // info[3] is 2 although the table now holds four names, so it does not count names.
    EXPECT_EQ(info[3], 2u);
    // Every id present in the table, including -5, answers 3, while the absent id 2 answers -1.
    EXPECT_EQ(Func_24eb46fd(model.get(), 0), 3);
    EXPECT_EQ(Func_24eb46fd(model.get(), 1), 3);
    EXPECT_EQ(Func_24eb46fd(model.get(), -5), 3);
    EXPECT_EQ(Func_24eb46fd(model.get(), 2), -1);

    // Six bytes prefilled with '#' reveal exactly how many bytes each copy writes.
    char name[6];
    std::memset(name, '#', sizeof name);
    // With length 5, "bea" is copied and the other two of the five bytes are zero-filled, as
    // strncpy does, and the sixth byte is untouched.
    EXPECT_EQ(Func_0339b314(model.get(), 0, name, 5), 0);
    EXPECT_EQ(std::string(name, 6), std::string("bea\0\0#", 6));
    std::memset(name, '#', sizeof name);
    // Index 1 yields "amy". Length 2 cuts it to "am" with no terminator, and the third byte keeps
    // its '#'.
    EXPECT_EQ(Func_0339b314(model.get(), 1, name, 2), 0);
    EXPECT_EQ(std::string(name, 3), "am#") << "no terminator when the name fills the length";
    EXPECT_EQ(Func_0339b314(model.get(), 1, name, -1), -1) << "a negative length copies nothing";
    // Index 7 is past every entry and fails.
    EXPECT_EQ(Func_0339b314(model.get(), 7, name, 6), -1);

    // Without a singer table, every singer query fails or reports none.
    PitchModelHandle none = createPitchModel(tinyPitchParts());
    Func_95d13855(none.get(), info);
    EXPECT_EQ(info[3], 0u);
    EXPECT_EQ(Func_24eb46fd(none.get(), 0), -1);
    EXPECT_EQ(Func_0339b314(none.get(), 0, name, 6), -1);
}

TEST(PitchVoiceModel, BrokenFilesGiveNull)
{
    using namespace format;
    struct Case {
        const char* name;
        std::function<void(PitchModelParts&)> change;
    };
    // Each case breaks one part, so the whole load must fail. The breaks are a short weight or
    // bias array, an id of INT32_MAX, a zero hop, an empty or non-positive duration range, a
    // negative context, or a non-finite bias.
    const Case cases[] = {
        {"hidden weights short of rows x columns", [](PitchModelParts& p) { p.hiddenWeights.values.pop_back(); }},
        {"output bias short", [](PitchModelParts& p) { p.outputBias.pop_back(); }},
        {"singer id INT32_MAX", [](PitchModelParts& p) { p.singers = NameTable{{"max", INT32_MAX}}; }},
        {"phoneme id INT32_MAX", [](PitchModelParts& p) { p.phonemes["x"] = INT32_MAX; }},
        {"hop 0", [](PitchModelParts& p) { p.general.hopSize = 0; }},
        {"shortest duration 0", [](PitchModelParts& p) { p.general.scoreDurationLow = 0; }},
        {"equal durations", [](PitchModelParts& p) { p.general.scoreDurationHigh = p.general.scoreDurationLow; }},
        {"negative longest duration", [](PitchModelParts& p) { p.general.scoreDurationHigh = -1.0f; }},
        {"negative left context", [](PitchModelParts& p) { p.general.scoreContextBefore = -1; }},
        // Biases follow the weights' rule: finite (written as "*F32" base64).
        {"stream network final bias infinite", [](PitchModelParts& p) { p.streamNetwork.finalBiases[0][0] = INFINITY; }},
        {"stream network layer bias NaN", [](PitchModelParts& p) { p.streamNetwork.layers[1].convBias[3] = NAN; }},
        {"pitch network input bias infinite", [](PitchModelParts& p) { p.pitchNetwork.inputBias[0] = -INFINITY; }},
    };
    for (const Case& c : cases) {
        PitchModelParts parts = tinyPitchParts();
        c.change(parts);
        EXPECT_EQ(createPitchModel(parts), nullptr) << c.name;
    }

    // This edits the JSON document directly, for breaks the parts structure cannot express, and
    // then frames it as a file.
    const auto withDocument = [](const std::function<void(picojson::object&)>& change) {
        picojson::object doc = writer::pitchModelDocument(tinyPitchParts());
        change(doc);
        return writer::modelFile(doc);
    };
    // It returns a reference into the document, since picojson's get<> gives a reference to the
    // held object, so edits land in the document itself.
    const auto pitchMember = [](picojson::object& doc) -> picojson::object& {
        return doc[keyText(keyPitchSection)].get<picojson::object>();
    };
    // Removing a required top-level member must fail.
    EXPECT_EQ(createPitchModel(withDocument([](picojson::object& d) { d.erase(keyText(keyStreamNetwork)); })), nullptr);
    EXPECT_EQ(createPitchModel(withDocument([](picojson::object& d) { d.erase(keyText(keySequenceModel)); })), nullptr);
    // A negative hidden width must be refused.
    EXPECT_EQ(createPitchModel(withDocument([&](picojson::object& d) {
                  pitchMember(d)[keyText(keyNetworkDims)].get<picojson::object>()[keyText(keyPitchHiddenWidth)] = picojson::value(-3.0);
              })),
              nullptr);
    EXPECT_EQ(createPitchModel(withDocument([](picojson::object& d) {
                  d[keyText(keyModelConfig)].get<picojson::object>()[keyText(keyNoteOnInput)] = picojson::value(1.0);
              })),
              nullptr)
        << "a flag must be a JSON boolean";

    const std::vector<u8> good = pitchModelBytes(tinyPitchParts());
    // Func_5fd62874 refuses a negative size, a null pointer with a positive size, and a file cut
    // to half its bytes.
    EXPECT_EQ(Func_5fd62874(good.data(), -1), nullptr);
    EXPECT_EQ(Func_5fd62874(nullptr, 10), nullptr);
    EXPECT_EQ(Func_5fd62874(good.data(), int32_t(good.size() / 2)), nullptr);
    // Func_68617beb accepts a null handle.
    Func_68617beb(nullptr);
}

// Counts, ranges and parameters whose values no model needs, refused at load
// with their reason: a score context or encoded phoneme row that makes every
// render hold and copy millions of floats, a pitch range whose width
// overflows (every stream value would be NaN), and a network parameter of any
// kind that is not finite (the block weights' message).
TEST(PitchVoiceModel, HostileCountsRangesAndParametersAreRefusedAtLoad)
{
    struct Case {
        const char* name;
        std::function<void(PitchModelParts&)> change;
        const char* error;
    };
    // This builds a case that first adds a recurrent stack, so that p.recurrent exists, and then
    // edits that stack's weights.
    const auto recurrent = [](const std::function<void(writer::GruWeights&)>& edit) {
        return [edit](PitchModelParts& p) {
            writer::addPitchRecurrentStack(p, 5);
            edit(*p.recurrent);
        };
    };
    // Every non-finite parameter case shares this one message.
    const char* notFinite = "Weight is not finite.";
    // Contexts above 64 are refused, while 64 itself loads, as checked at the end.
    const Case cases[] = {
        {"left context 65", [](PitchModelParts& p) { p.general.scoreContextBefore = 65; }, "score context of 65"},
        {"right context 2000000", [](PitchModelParts& p) { p.general.scoreContextAfter = 2000000; }, "score context of 2000000"},
        {"phoneme id 30000 (rows of 90006 values)", [](PitchModelParts& p) { p.phonemes["zz"] = 30000; }, "encoded phoneme row of 90006"},
        {"tag count 70000 in the slot layout",
         [](PitchModelParts& p) {
             p.general.scoreAlternateLayout = true;
             p.general.scoreExtraInputs = 70000;
         },
         "encoded phoneme row"},
        {"pitch range -3.4e38 .. 3.4e38",
         [](PitchModelParts& p) {
             // Here pitchHigh - pitchLow is 6.8e38. That is beyond the float maximum of about
             // 3.4e38, so the width overflows to infinity.
             p.config.pitchLow = -3.4e38f;
             p.config.pitchHigh = 3.4e38f;
         },
         "pitch range"},
        {"pitch range 100 .. 100", [](PitchModelParts& p) { p.config.pitchLow = p.config.pitchHigh = 100.0f; }, "pitch range"},
        {"pitch range inverted", [](PitchModelParts& p) { std::swap(p.config.pitchLow, p.config.pitchHigh); }, "pitch range"},
        {"hidden weight infinite", [](PitchModelParts& p) { p.hiddenWeights.values[5] = INFINITY; }, notFinite},
        {"hidden bias NaN", [](PitchModelParts& p) { p.hiddenBias[2] = NAN; }, notFinite},
        {"output weight NaN", [](PitchModelParts& p) { p.outputWeights.values[0] = NAN; }, notFinite},
        {"output bias infinite", [](PitchModelParts& p) { p.outputBias[7] = -INFINITY; }, notFinite},
        {"recurrent bias_ih NaN", recurrent([](writer::GruWeights& g) { g.biasIh[0][1] = NAN; }), notFinite},
        {"recurrent reverse bias_hh infinite", recurrent([](writer::GruWeights& g) { g.biasHh[1][0] = INFINITY; }), notFinite},
        {"recurrent weight_ih NaN", recurrent([](writer::GruWeights& g) { g.weightIh[0].values[3] = NAN; }), notFinite},
        {"recurrent weight_hh infinite", recurrent([](writer::GruWeights& g) { g.weightHh[1].values[0] = INFINITY; }), notFinite},
        {"recurrent output weight NaN", recurrent([](writer::GruWeights& g) { g.outWeight.values[2] = NAN; }), notFinite},
        {"recurrent output bias NaN", recurrent([](writer::GruWeights& g) { g.outBias[0] = NAN; }), notFinite},
        {"singer embedding NaN",
         [](PitchModelParts& p) {
             writer::setPitchSingers(p, {"a", "b"}, 4);
             p.streamNetwork.embedding.values[1] = NAN;
         },
         notFinite},
    };
    for (const Case& c : cases) {
        PitchModelParts parts = tinyPitchParts();
        c.change(parts);
        // The same bytes go through both entry points: the handle-returning one must give null,
        // and createPitchVoiceModel must throw.
        const std::vector<u8> bytes = pitchModelBytes(parts);
        EXPECT_EQ(createPitchModel(bytes), nullptr) << c.name;
        try {
            createPitchVoiceModel(bytes.data(), i64(bytes.size()));
            ADD_FAILURE() << c.name << " loaded";
        } catch (const std::exception& e) {
            // The reason is matched as a substring, so the message may carry more text around it.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
        }
    }

    // The largest contexts load.
    PitchModelParts widest = tinyPitchParts();
    // A context of 64 on both sides is the largest accepted.
    widest.general.scoreContextBefore = widest.general.scoreContextAfter = 64;
    EXPECT_NE(createPitchModel(widest), nullptr);
}

TEST(PitchVoiceModel, WidthsThatOnlyARenderOrStreamNeedStillLoad)
{
    // A model whose pitch part reads more values than a frame row holds, and
    // whose stream network is too narrow for its predictions, loads; the
    // render and the stream refuse it (tested with them).
    PitchModelParts parts = tinyPitchParts();
    // The pitch part reads 40 values, although a row holds F + 2 = 8.
    parts.pitchInputWidth = 40;
    // The hidden weights are rebuilt with 40 zero columns, so the matrix still matches the
    // declared input width and the load cannot fail on that size.
    parts.hiddenWeights = writer::Matrix{parts.hiddenWeights.rows, 40, std::vector<float>(std::size_t(parts.hiddenWeights.rows) * 40, 0.0f)};
    // Thirty predictions against a 10-wide stream output are too narrow for the stream, yet this
    // is not a load error.
    writer::setPredictions(parts, 30, false, 2);
    parts.streamNetwork.shape.outputWidths = {10};
    parts.streamNetwork = writer::randomNetworkWeights(parts.streamNetwork.shape, 3);
    EXPECT_NE(createPitchModel(parts), nullptr);
}

} // namespace
} // namespace kestrane
