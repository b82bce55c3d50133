/*
 * Builds complete pitch voice models from seeded random weights and turns them into one JSON
 * document. pitchModelPreset fills the configuration, the phoneme table and the frame, pitch and
 * stream networks, each drawn from its own offset of the seed. The add and set functions then swap
 * or resize parts, redrawing every network whose shape the change touches. The stream network's
 * shape depends on the pitch network's feature count, the conditioning flags and the singer table,
 * so setPitchSingers and setPredictions rebuild it after changing those. pitchModelDocument writes
 * the parts into fixed sections, every tensor in the parts' one encoding.
 */
#include "model_writer/pitch_model_writer.h"

#include "core/model_format.h"
#include "model_writer/document_writer.h"

#include <cmath>
#include <random>

namespace kestrane::writer {
namespace {

using namespace format;

// Each value is rounded to a multiple of 1/1024 so it is exact in binary16. For example, a draw of
// 0.1234 becomes 126.36 / 1024, then 126 / 1024 = 0.123046875. The generator is shared by
// reference, so the order of calls fixes which values each tensor gets.
Matrix randomMatrix(u32 rows, u32 cols, std::mt19937& random, float scale)
{
    std::uniform_real_distribution<float> uniform(-scale, scale);
    Matrix m{rows, cols, std::vector<float>(std::size_t(rows) * cols)};
    for (float& v : m.values)
        v = std::round(uniform(random) * 1024.0f) / 1024.0f;
    return m;
}

// Draws from the generator exactly as a length x 1 matrix would, so a bias consumes the same
// number of values as a column.
std::vector<float> randomVector(u32 length, std::mt19937& random, float scale) { return randomMatrix(length, 1, random, scale).values; }

// One conditioning value per enabled flag is added to the feature count. With the tiny preset's 6
// features and all three flags on, this gives 6 + 1 + 1 + 1 = 9.
i32 streamConditioning(const PitchModelConfig& c, i32 features)
{
    return features + (c.notePitchConditioning ? 1 : 0) + (c.zeroConditioning ? 1 : 0) + (c.markConditioning ? 1 : 0);
}

// The size is inferred from the frame network's channel count: 64 in the reference preset, 8 in
// tiny. Later calls that use this follow whatever size the preset chose.
bool isReference(const PitchModelParts& p) { return p.frameNetwork.shape.channels >= 64; }

// Reads pitchNetwork's first output width and the singer table, so the pitch network must already
// be built. A singer embedding is added only with two or more singers; a single singer leaves the
// embedding width and count at 0.
NetworkShape streamShape(const PitchModelParts& p, i32 outputs)
{
    const bool reference = isReference(p);
    NetworkShape s = shape({2}, {outputs}, reference ? 64 : 8, reference ? doubling(16, 2) : std::vector<i32>{1, 2});
    s.condWidth = streamConditioning(p.config, p.pitchNetwork.shape.outputWidths[0]);
    const i32 singers = p.singers ? i32(p.singers->size()) : 0;
    s.embeddingWidth = singers > 1 ? 4 : 0;
    s.embeddingCount = singers > 1 ? singers : 0;
    return s;
}

// The prediction count is left out when writePredictionCount is false. The extra number is written
// only when hasExtraNumber is set. Every other member is always written.
picojson::object pitchConfigObject(const PitchModelParts& p)
{
    const PitchModelConfig& c = p.config;
    picojson::object o;
    setMember(o, keyPitchBinCount, number(c.pitchBinCount));
    setMember(o, keyPitchLowCents, number(c.pitchLow));
    setMember(o, keyPitchHighCents, number(c.pitchHigh));
    setMember(o, keySlopeSpan, number(c.slopeSpan));
    setMember(o, keyPitchExtraA, number(c.extraValues[0]));
    setMember(o, keyPitchExtraB, number(c.extraValues[1]));
    setMember(o, keyPitchExtraC, number(c.extraValues[2]));
    setMember(o, keyMarkConditioning, picojson::value(c.markConditioning));
    setMember(o, keyPitchExtraFlag, picojson::value(c.extraFlag));
    setMember(o, keyNotePitchConditioning, picojson::value(c.notePitchConditioning));
    setMember(o, keyZeroConditioning, picojson::value(c.zeroConditioning));
    setMember(o, keyNoteOnInput, picojson::value(c.noteOnInput));
    if (p.writePredictionCount)
        setMember(o, keyPredictionCount, number(c.predictionCount));
    if (c.hasExtraNumber)
        setMember(o, keyPitchExtraNumber, number(c.extraNumber));
    setMember(o, keyPitchExtraOption, picojson::value(c.extraOption));
    return o;
}

// Values of a matrix row after row, as the pitch part's tensors are listed.
picojson::value rowMajor(const Matrix& m, TensorEncoding encoding) { return encodeTensor(m.values, encoding); }

} // namespace

// The pitch range is copied into the general configuration so that both sections carry the same
// bounds.
PitchModelParts pitchModelPreset(ModelSize size, u32 seed)
{
    const bool reference = size == ModelSize::reference;
    PitchModelParts p;
    PitchModelConfig& c = p.config;
    c.pitchBinCount = reference ? 64 : 16;
    c.pitchLow = -2400.0f;
    c.pitchHigh = 1200.0f;
    c.slopeSpan = 0.05f;
    c.extraValues[0] = 1.0f;
    c.markConditioning = true;
    c.notePitchConditioning = true;
    c.zeroConditioning = true;
    c.noteOnInput = true;
    c.predictionCount = 24;

    ModelConfig& g = p.general;
    g.pitchLowCents = c.pitchLow;
    g.pitchHighCents = c.pitchHigh;
    g.scoreDurationLow = 0.01f;
    g.scoreDurationHigh = 2.0f;
    g.hopSize = 160;
    g.sampleRate = 32000.0f;
    g.vocoderKind = 2;
    g.harmonicWidth = 192;
    g.scoreContextBefore = 1;
    g.scoreContextAfter = 1;
    g.scoreItemFlagInputs = true;

    p.phonemes = {{"sil", 0}, {"br", 1}, {"a", 2}, {"i", 3}, {"u", 4}, {"e", 5}, {"o", 6}, {"k", 7}, {"s", 8}, {"t", 9}, {"n", 10}};
    const i32 E = encodedPhonemeWidth(g, 11);
    const i32 channels = reference ? 64 : 8;
    const std::vector<i32> dilations = reference ? doubling(8, 2) : std::vector<i32>{1, 2};
    const i32 frameRow = reference ? 64 : 12;
    // The frame network reads the encoded phoneme row plus 4 further values.
    p.frameNetwork = randomNetworkWeights(shape({E + 4}, {frameRow}, channels, dilations, 3, true), seed + 1);

    // This generator draws the four pitch-part tensors in the order below: hidden weights, hidden
    // bias, output weights, output bias. Reordering these calls changes every value.
    std::mt19937 random(seed + 2);
    p.pitchInputWidth = frameRow;
    p.extraWidth = frameRow;
    const u32 hidden = reference ? 64 : 16, output = reference ? 32 : 8;
    p.hiddenWeights = randomMatrix(hidden, u32(frameRow), random, 0.25f);
    p.hiddenBias = randomVector(hidden, random, 0.25f);
    p.outputWeights = randomMatrix(output, hidden, random, 0.25f);
    p.outputBias = randomVector(output, random, 0.25f);
    const i32 features = reference ? 32 : 6;
    // The pitch network's input is the pitch part's output plus the pitch bins plus one. For tiny
    // this is 8 + 16 + 1 = 25 values.
    p.pitchNetwork = randomNetworkWeights(
        shape({i32(output) + c.pitchBinCount + 1}, {features}, channels, reference ? doubling(8, 2) : std::vector<i32>{1}, 3, true), seed + 3);
    // Built last because streamShape reads both the config and pitchNetwork.
    p.streamNetwork = randomNetworkWeights(streamShape(p, c.predictionCount), seed + 4);
    p.encoding = reference ? TensorEncoding::f16 : TensorEncoding::f32;
    return p;
}

// Removes any pre-network and puts a GRU over the encoded phoneme rows, with hidden and output
// size both equal to width. The frame network is then redrawn from seed + 1 with input width + 4
// (12 for tiny), so all of its weights change, not only the input layer.
void addPitchRecurrentStack(PitchModelParts& p, u32 seed)
{
    const i32 E = encodedPhonemeWidth(p.general, i32(p.phonemes.size()));
    const i32 width = isReference(p) ? 64 : 8;
    p.preNetwork.reset();
    p.recurrent = randomGruWeights(E, width, width, seed);
    NetworkShape s = p.frameNetwork.shape;
    s.inputWidths = {width + 4};
    p.frameNetwork = randomNetworkWeights(s, seed + 1);
}

// Mirrors addPitchRecurrentStack with a network of two dilations in place of the GRU. The
// recurrent stack is cleared, and the frame network is redrawn the same way.
void addPitchPreNetwork(PitchModelParts& p, u32 seed)
{
    const i32 E = encodedPhonemeWidth(p.general, i32(p.phonemes.size()));
    const i32 width = isReference(p) ? 64 : 8;
    p.recurrent.reset();
    p.preNetwork = randomNetworkWeights(shape({E}, {width}, width, {1, 2}, 3, true), seed);
    NetworkShape s = p.frameNetwork.shape;
    s.inputWidths = {width + 4};
    p.frameNetwork = randomNetworkWeights(s, seed + 1);
}

// Singer ids follow the order of names. The stream network keeps its output width, but its
// conditioning may gain or lose the embedding, so it is redrawn from seed.
void setPitchSingers(PitchModelParts& p, const std::vector<std::string>& names, u32 seed)
{
    NameTable singers;
    for (std::size_t i = 0; i < names.size(); ++i)
        singers[names[i]] = i32(i);
    p.singers = singers;
    p.streamNetwork = randomNetworkWeights(streamShape(p, p.streamNetwork.shape.outputWidths[0]), seed);
}

// With residual, the network outputs 2 * count values while the config still records count.
void setPredictions(PitchModelParts& p, i32 count, bool residual, u32 seed)
{
    p.config.predictionCount = count;
    p.streamNetwork = randomNetworkWeights(streamShape(p, residual ? 2 * count : count), seed);
}

// The shape is kept. row must hold the sum of its output widths, or constantRowNetwork throws
// std::invalid_argument.
void setConstantStreamRow(PitchModelParts& p, const std::vector<float>& row)
{
    p.streamNetwork = constantRowNetwork(p.streamNetwork.shape, row);
}

picojson::object pitchModelDocument(const PitchModelParts& p)
{
    picojson::object doc, sequence, pitch, dims;
    setMember(doc, keyModelConfig, picojson::value(pitchConfigObject(p)));
    if (p.singers)
        setMember(doc, keyNameIdTable, nameTable(*p.singers));

    setMember(sequence, keyModelConfig, picojson::value(modelConfigObject(p.general)));
    setMember(sequence, keyIndexTable, nameTable(p.phonemes));
    // The GRU parameters and their size object are merged into one section, with the sizes stored
    // under the dimensions key.
    if (p.recurrent) {
        const GruSections gru = gruSections(*p.recurrent, p.encoding);
        picojson::object section = gru.params;
        setMember(section, keyNetworkDims, picojson::value(gru.sizes));
        setMember(sequence, keyNetworkSectionB, picojson::value(section));
    }
    if (p.preNetwork)
        setMember(sequence, keyNetworkSectionC, picojson::value(networkSection(*p.preNetwork, p.encoding)));
    setMember(sequence, keyNetworkSectionD, picojson::value(networkSection(p.frameNetwork, p.encoding)));
    setMember(doc, keySequenceModel, picojson::value(sequence));

    setMember(dims, keyInputSize, number(p.pitchInputWidth));
    setMember(dims, keyOutputSize, number(p.extraWidth));
    // The hidden and output widths are taken from the matrices' row counts, so they always match
    // the tensors written below.
    setMember(dims, keyPitchHiddenWidth, number(p.hiddenWeights.rows));
    setMember(dims, keyPitchOutputWidth, number(p.outputWeights.rows));
    setMember(pitch, keyNetworkDims, picojson::value(dims));
    setMember(pitch, keyPitchHiddenWeights, rowMajor(p.hiddenWeights, p.encoding));
    setMember(pitch, keyPitchHiddenBias, encodeTensor(p.hiddenBias, p.encoding));
    setMember(pitch, keyPitchOutputWeights, rowMajor(p.outputWeights, p.encoding));
    setMember(pitch, keyPitchOutputBias, encodeTensor(p.outputBias, p.encoding));
    setMember(pitch, keyPitchNetwork, picojson::value(networkSection(p.pitchNetwork, p.encoding)));
    setMember(doc, keyPitchSection, picojson::value(pitch));

    setMember(doc, keyStreamNetwork, picojson::value(networkSection(p.streamNetwork, p.encoding)));
    return doc;
}

} // namespace kestrane::writer
