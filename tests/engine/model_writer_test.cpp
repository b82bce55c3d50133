/*
 * Tests the model writer and the command-line model tool. A readable JSON document names keys and
 * values with @key…, @value… and @md5:… markers; it is hashed into the engine's key form, packed
 * into a plain or scrambled container, and then read back by readModelDocument or restored to its
 * readable text. The tool tests are built only when KESTRANE_MODEL_TOOL names the tool's path.
 * They run the tool through the shell with pack, unpack, check and key, and compare its files and
 * printed reports with what the writer and engine compute in-process.
 */
#include "core/model_config.h"
#include "core/model_container.h"
#include "core/model_format.h"
#include "model_writer/document_writer.h"
#include "model_writer/network_writer.h"
#include "model_writer/pitch_model_writer.h"
#include "model_writer/voice_model_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <stdlib.h>
#include <fstream>
#include <sstream>

using namespace kestrane;

namespace {

// A readable document that covers each marker form: a config section with readable key names and a
// readable vocoder value, a name-id table whose first name starts with a doubled @, and a
// parameter written as @md5: plus its plain name. Hashing it and then restoring it must give back
// the same parsed value.
const char* readableDocumentText = R"({
  "@keyModelConfig": {
    "@keyPitchLowCents": -3600, "@keyPitchHighCents": 1200,
    "@keyScoreDurationLow": 0.01, "@keyScoreDurationHigh": 4,
    "@keyHopSize": 160, "@keySampleRate": 32000,
    "@keyVocoderKind": "@valueVocoder2b", "@keyHarmonicWidth": 256,
    "@keyExpressionInput": true
  },
  "@keyNameIdTable": {"@@at-sign singer": 0, "plain": 1},
  "@md5:rnn.weight_ih_l0": [1, 2]
})";

// Parses JSON text into a value. parseJsonText returns an empty string on success, so a non-empty
// message records a test failure here.
picojson::value parse(const std::string& text)
{
    picojson::value v;
    EXPECT_EQ(parseJsonText(v, text.data(), text.data() + text.size()), "");
    return v;
}

} // namespace

TEST(ModelWriter, HashesReadableNamesAndRestoresThem)
{
    // After hashing, each @key name becomes its key text and the @md5: name becomes the computed
    // key of the plain name. A doubled @ at the start of a table name is kept as one literal @, as
    // the third assertion checks.
    const picojson::value hashed = writer::hashDocument(parse(readableDocumentText));
    const auto& doc = hashed.get<picojson::object>();
    ASSERT_TRUE(doc.count(keyText(format::keyModelConfig)));
    ASSERT_TRUE(doc.count(computedKeyText("rnn.weight_ih_l0")));
    EXPECT_TRUE(doc.at(keyText(format::keyNameIdTable)).get<picojson::object>().count("@at-sign singer"));

    // The hashed config section is what the engine's own config reader takes: the readable vocoder
    // value comes back as kind 2 and the harmonic width as 256.
    ModelConfig config;
    readModelConfig(config, doc);
    EXPECT_EQ(config.vocoderKind, 2);
    EXPECT_EQ(config.harmonicWidth, 256);

    // Registers the parameter name before restoring, so the computed key in the hashed document
    // can be written back as @md5:rnn.weight_ih_l0 and the restored value can equal the parsed
    // original.
    writer::addKnownParamName("rnn.weight_ih_l0");
    EXPECT_EQ(writer::readableDocument(hashed), parse(readableDocumentText));
    // A readable @key name with no matching key is refused with an exception rather than passed
    // through.
    EXPECT_THROW(writer::hashReadableText("@keyNoSuchThing"), std::runtime_error);
}

TEST(ModelWriter, PlainAndScrambledContainersRoundTrip)
{
    const std::string text = writer::serialize(writer::hashDocument(parse(readableDocumentText)));
    // For this text, a container made without a magic is the document text itself, byte for byte.
    const auto plain = writer::packContainer(text);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
    for (const char* magic : {"QPNV", "QPIT", "QTBR", "QTMB", "QTMG"}) {
        const auto file = writer::packContainer(text, magic, 0xC0FFEEu);
        // The first 16 bytes are skipped as the header. The rest must differ from the plain text,
        // so the body is scrambled.
        EXPECT_NE(std::string(file.begin() + 16, file.end()), text);
        // For every accepted magic, the scrambled and plain files must decode to equal documents.
        EXPECT_EQ(readModelDocument(file.data(), file.size()), readModelDocument(plain.data(), plain.size())) << magic;
    }
    // A magic outside the accepted set throws.
    EXPECT_THROW(writer::packContainer(text, "QPNX", 1), std::runtime_error);

    // The engine reads a file under 16 bytes as empty: short plain documents
    // are padded with trailing spaces and still read as themselves.
    for (const std::string shortText : {"{}", "{\"a\":1}", "{\"abcdefghijk\":1}"}) {
        // The texts are 2, 7 and 17 bytes long. The first two need padding to reach 16 bytes; the
        // third already passes 16, and all three must still parse as themselves.
        const auto file = writer::packContainer(shortText);
        EXPECT_GE(file.size(), 16u) << shortText;
        EXPECT_EQ(readModelDocument(file.data(), file.size()), parse(shortText)) << shortText;
    }
}

#ifdef KESTRANE_MODEL_TOOL
namespace {

// Returns std::system's raw wait status. Zero means the command exited with 0; WEXITSTATUS
// extracts the exit code where a non-zero one is expected.
int run(const std::string& command) { return std::system(command.c_str()); }

// Reads a whole file into a string so it can be compared.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(ModelTool, PackUnpackCheckAndKey)
{
    // A folder of this run's own: several build trees may run this at once.
    std::string pattern = ::testing::TempDir() + "kestrane-model-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path, and
    // that folder is removed whole at the end.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern + "/";
    // KESTRANE_MODEL_TOOL is a macro holding the tool's path as a string, given at build time.
    const std::string tool = KESTRANE_MODEL_TOOL;
    {
        // The temporary ofstream flushes and closes at the end of the statement, so the file is
        // complete before the tool runs.
        std::ofstream(dir + "doc.json") << readableDocumentText;
    }
    ASSERT_EQ(run(tool + " pack " + dir + "doc.json " + dir + "plain.model"), 0);
    // --magic and --seed select the scrambled container, whose first four bytes are the magic
    // itself.
    ASSERT_EQ(run(tool + " pack " + dir + "doc.json " + dir + "scrambled.model --magic QTBR --seed 99"), 0);
    EXPECT_EQ(slurp(dir + "scrambled.model").substr(0, 4), "QTBR");
    for (const char* name : {"plain", "scrambled"}) {
        // Unpack writes the readable form to standard output, which is redirected here to a .json
        // file. Both containers must come back with readable key and value names.
        ASSERT_EQ(run(tool + " unpack " + dir + name + ".model > " + dir + name + ".json"), 0);
        const std::string restored = slurp(dir + name + ".json");
        EXPECT_EQ(parse(restored).get<picojson::object>().count("@keyModelConfig"), 1u) << name;
        EXPECT_NE(restored.find("@valueVocoder2b"), std::string::npos) << name;
        // check exits with 0 for a valid model; its report is discarded here.
        EXPECT_EQ(run(tool + " check " + dir + name + ".model > /dev/null"), 0) << name;
    }
    {
        // Valid JSON that is not a model: check must fail with exit code 1, and its error output
        // is discarded.
        std::ofstream(dir + "bad.model") << "{\"not\": \"a model\", \"padding\": 0}";
    }
    EXPECT_EQ(WEXITSTATUS(run(tool + " check " + dir + "bad.model 2> /dev/null")), 1);
    // key prints the computed key of a parameter name followed by a newline, and it must equal
    // computedKeyText.
    ASSERT_EQ(run(tool + " key rnn.bias_hh_l3 > " + dir + "key.txt"), 0);
    EXPECT_EQ(slurp(dir + "key.txt"), computedKeyText("rnn.bias_hh_l3") + "\n");
    // Help for a single command must exit with 0.
    EXPECT_EQ(run(tool + " pack --help > /dev/null"), 0);
    // A document under 16 bytes still makes a file the engine reads.
    {
        std::ofstream(dir + "small.json") << "{}";
    }
    // The tool's pack must bring a two-byte document up to at least 16 bytes, and the engine must
    // read that file as an empty object.
    ASSERT_EQ(run(tool + " pack " + dir + "small.json " + dir + "small.model"), 0);
    const std::string small = slurp(dir + "small.model");
    EXPECT_GE(small.size(), 16u);
    const std::vector<u8> smallBytes(small.begin(), small.end());
    EXPECT_TRUE(readModelDocument(smallBytes.data(), smallBytes.size()).get<picojson::object>().empty());
    std::filesystem::remove_all(pattern);
}

// check names why a renderer refuses a voice model that loads: one whose
// declared hop or rate is not what its analyses run at builds neither a
// converter nor a synthesis stream.
TEST(ModelTool, CheckReportsRenderersThatRefuseTheDeclaredHopOrRate)
{
    std::string pattern = ::testing::TempDir() + "kestrane-model-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern + "/";
    const std::string tool = KESTRANE_MODEL_TOOL;
    // Each case names its files, the hop and rate written into the config, and the reason the
    // report must give for both renderers.
    struct Case {
        const char* name;
        i32 hop;
        f32 rate;
        const char* reason;
    };
    // As the messages state, the preset's analyses run at hop 160 and 32000 Hz. Two cases change
    // the hop to values other than 160, and one halves the rate.
    const Case cases[] = {
        {"hop1000", 1000, 32000.0f, "Invalid model: declared hop 1000 differs from the analysis hop 160."},
        {"hop300", 300, 32000.0f, "Invalid model: declared hop 300 differs from the analysis hop 160."},
        {"rate16000", 160, 16000.0f, "Invalid model: declared sample rate 16000 Hz differs from the analysis sample rate 32000 Hz."},
    };
    for (const Case& c : cases) {
        writer::VoiceModelParts parts = writer::voiceModelPreset(writer::ModelSize::tiny, 1);
        parts.config.hopSize = c.hop;
        parts.config.sampleRate = c.rate;
        // modelFile turns the voice document into file bytes, which are written in binary mode so
        // no byte is translated.
        const std::vector<u8> bytes = writer::modelFile(writer::voiceModelDocument(parts));
        const std::string model = dir + c.name + ".model";
        std::ofstream(model, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // The model still loads, so check exits with 0 and reports for each renderer whether it
        // can be built.
        ASSERT_EQ(run(tool + " check " + model + " > " + dir + c.name + ".txt"), 0) << c.name << ": the model loads";
        const std::string report = slurp(dir + c.name + ".txt");
        EXPECT_NE(report.find(std::string("\nconverter no: ") + c.reason + "\n"), std::string::npos) << c.name << "\n" << report;
        // The stream's reason is the converter's with its first "analysis" replaced by
        // "synthesis"; 8 is the length of "analysis". For hop300 this gives "declared hop 300
        // differs from the synthesis hop 160."
        const std::string streamReason = std::string(c.reason).replace(std::string(c.reason).find("analysis"), 8, "synthesis");
        EXPECT_NE(report.find("\nsynthesisStream no: " + streamReason + "\n"), std::string::npos) << c.name << "\n" << report;
    }
    std::filesystem::remove_all(pattern);
}

// check prints the pitch range of a pitch model that loading checks and the
// pitch render and stream read, the model's own, and not the range its
// sequence section's configuration repeats, which nothing reads.
TEST(ModelTool, CheckPrintsThePitchRangeOfAPitchModelThatItsRendersRead)
{
    std::string pattern = ::testing::TempDir() + "kestrane-model-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern + "/";
    // The preset's general range is -2400 to 1200 cents. The config range is changed to -1800 to
    // 600 so the two differ, and the report shows which one check prints.
    writer::PitchModelParts parts = writer::pitchModelPreset(writer::ModelSize::tiny, 1);
    ASSERT_EQ(parts.general.pitchLowCents, -2400.0f);
    ASSERT_EQ(parts.general.pitchHighCents, 1200.0f);
    parts.config.pitchLow = -1800.0f;
    parts.config.pitchHigh = 600.0f;
    const std::vector<u8> bytes = writer::modelFile(writer::pitchModelDocument(parts));
    std::ofstream(dir + "pitch.model", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_EQ(run(KESTRANE_MODEL_TOOL + std::string(" check ") + dir + "pitch.model > " + dir + "pitch.txt"), 0);
    const std::string report = slurp(dir + "pitch.txt");
    // The printed lines must carry the config values, each on its own line.
    EXPECT_NE(report.find("\npitchLowCents -1800\npitchHighCents 600\n"), std::string::npos) << report;
    // Neither preset bound may appear. The 1200 search keeps a leading space and a trailing
    // newline so it matches a printed value at a line end, not digits inside a longer number.
    EXPECT_EQ(report.find("-2400"), std::string::npos) << report;
    EXPECT_EQ(report.find(" 1200\n"), std::string::npos) << report;
    std::filesystem::remove_all(pattern);
}

// Network and recurrent sections survive unpack and pack, and unpack names the
// recurrent parameters' computed keys.
TEST(ModelTool, NetworkAndRecurrentSectionsRoundTrip)
{
    const std::string dir = ::testing::TempDir();
    const std::string tool = KESTRANE_MODEL_TOOL;
    // A centred shape with a conditioning width of 2 and a one-wide embedding of two rows, so the
    // section carries a centred kind name and conditioning weights.
    writer::NetworkShape shape;
    shape.centred = true;
    shape.condWidth = 2;
    shape.embeddingWidth = 1;
    shape.embeddingCount = 2;
    // Random GRU weights split into a sizes section and a params section. The params include the
    // reverse-direction weight that the unpacked text is searched for.
    const writer::GruSections gru = writer::gruSections(writer::randomGruWeights(2, 3, 2, 1));
    picojson::object document;
    // Sections go under the key digests as they stand: the network under the synthesis-network
    // key, the GRU sizes under the analysis-range key and the GRU params under the extra-section
    // key.
    writer::setMember(document, format::keySynthesisNetwork, picojson::value(writer::networkSection(writer::randomNetworkWeights(shape, 2))));
    writer::setMember(document, format::keyAnalysisRange, picojson::value(gru.sizes));
    writer::setMember(document, format::keyExtraSection, picojson::value(gru.params));
    const picojson::value hashed(document);
    {
        // The hashed document is written as plain serialized text with no container header.
        std::ofstream(dir + "net.model") << writer::serialize(hashed);
    }
    ASSERT_EQ(run(tool + " unpack " + dir + "net.model > " + dir + "net.json"), 0);
    const std::string readable = slurp(dir + "net.json");
    // Unpack must name the recurrent parameter's computed key in @md5: form and give the network
    // kind as its readable kind name.
    EXPECT_NE(readable.find("@md5:rnn.weight_ih_l0_reverse"), std::string::npos);
    EXPECT_NE(readable.find("@kindNameCentred"), std::string::npos);
    ASSERT_EQ(run(tool + " pack " + dir + "net.json " + dir + "repacked.model"), 0);
    const std::string repacked = slurp(dir + "repacked.model");
    // Packing the readable form again must reproduce the hashed document exactly.
    EXPECT_EQ(readModelDocument(reinterpret_cast<const u8*>(repacked.data()), repacked.size()), hashed);
}
#endif
