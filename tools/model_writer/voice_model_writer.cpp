/*
 * Builds the parts of voice and analysis models and turns them into documents. The presets fill in
 * the configuration, the feature analyses, the ranges and the networks, drawing each network from
 * seed plus its own offset. The setters redraw the synthesis network after changing something its
 * shape depends on, so any weights set earlier are replaced. The document functions write every
 * tensor in parts.encoding, and modelFile serializes a document and packs it.
 */
#include "model_writer/voice_model_writer.h"

#include "convert/feature_range.h"
#include "convert/model_validation.h"
#include "core/model_format.h"
#include "model_writer/document_writer.h"
#include "model_writer/feature_config_writer.h"
#include "model_writer/synthesis_config_writer.h"

#include <algorithm>
#include <stdexcept>

namespace kestrane::writer {
namespace {

using namespace format;

// Every analysis shares the preset's 32 kHz rate and 160-sample hop, and its window equals its FFT
// length.
FeatureConfig featureConfig(i32 fftLength, i32 bandCount)
{
    FeatureConfig c;
    c.sampleRate = 32000.0f;
    c.hopSize = 160;
    c.fftLength = fftLength;
    c.windowLength = fftLength;
    c.bandCount = bandCount;
    return c;
}

// Three pitch inputs, plus one for expression and two for phase: 6 at the reference size and 4 at
// the tiny size.
i32 controlInputs(const ModelConfig& c) { return 3 + (c.expressionInput ? 1 : 0) + (c.phaseInput ? 2 : 0); }

// Ranges are read as binary32 whatever their tag: an f16 writer stores their
// half-rounded values as "*F32".
picojson::value rangePair(const RangeValues& range, TensorEncoding encoding)
{
    // A two-element array: the minima tensor, then the maxima tensor.
    picojson::array pair{encodeBinary32Tensor(range.minimum, encoding), encodeBinary32Tensor(range.maximum, encoding)};
    return picojson::value(std::move(pair));
}

picojson::value rangeLists(const std::vector<RangeValues>& ranges, TensorEncoding encoding)
{
    // The ranges are transposed into two lists, all minima first and then all maxima, with one
    // tensor per range in the same order.
    picojson::array minima, maxima;
    for (const RangeValues& r : ranges) {
        minima.push_back(encodeBinary32Tensor(r.minimum, encoding));
        maxima.push_back(encodeBinary32Tensor(r.maximum, encoding));
    }
    picojson::array lists{picojson::value(std::move(minima)), picojson::value(std::move(maxima))};
    return picojson::value(std::move(lists));
}

NetworkWeights drawNetwork(WeightDraw draw, const NetworkShape& s, u32 seed)
{
    return draw == WeightDraw::fanIn ? fanInNetworkWeights(s, seed) : randomNetworkWeights(s, seed);
}

GruWeights drawGru(WeightDraw draw, i32 inputSize, i32 hiddenSize, i32 outputSize, u32 seed)
{
    return draw == WeightDraw::fanIn ? fanInGruWeights(inputSize, hiddenSize, outputSize, seed)
                                     : randomGruWeights(inputSize, hiddenSize, outputSize, seed);
}

} // namespace

// Skip and head widths copy channels; members not set here keep the NetworkShape defaults.
NetworkShape shape(std::vector<i32> inputWidths, std::vector<i32> outputWidths, i32 channels, std::vector<i32> dilations,
                   i32 kernelSize, bool centred)
{
    NetworkShape s;
    s.centred = centred;
    s.inputWidths = std::move(inputWidths);
    s.outputWidths = std::move(outputWidths);
    s.channels = channels;
    s.skipWidth = channels;
    s.headWidth = channels;
    s.kernelSize = kernelSize;
    s.dilations = std::move(dilations);
    return s;
}

// doubling(8, 2) gives 1, 2, 4, 8, 1, 2, 4, 8. A largest value that is not a power of two stops at
// the power below it, so doubling(6, 1) gives 1, 2, 4; a largest value below 1 gives nothing.
std::vector<i32> doubling(i32 largest, i32 times)
{
    std::vector<i32> d;
    for (i32 t = 0; t < times; ++t)
        for (i32 v = 1; v <= largest; v *= 2)
            d.push_back(v);
    return d;
}

picojson::value nameTable(const NameTable& table)
{
    picojson::object o;
    for (const auto& [name, id] : table)
        o[name] = number(id);
    return picojson::value(std::move(o));
}

i32 encodedPhonemeWidth(const ModelConfig& c, i32 n)
{
    const i32 m = c.scoreItemFlagInputs ? 1 : 0;
    const i32 slots = 1 + c.scoreContextBefore + c.scoreContextAfter;
    // In the plain layout, with flags off and no context, 4 phonemes give 1 + 0 + 4 = 5.
    if (!c.scoreAlternateLayout)
        return 1 + 2 * m + n * slots;
    const i32 tags = c.scoreExtraInputs;
    const i32 slot = tags > 0 ? 2 * m + tags + n + 2 : 2 * m + n + 1;
    // In the alternate layout, with the flag inputs on, 2 extra inputs, 4 phonemes and 3 slots,
    // each slot is 2 + 2 + 4 + 2 = 10 wide, for 30 in all.
    return slot * slots;
}

RangeValues uniformRange(i32 bands, float low, float high)
{
    return RangeValues{std::vector<float>(std::size_t(bands), low), std::vector<float>(std::size_t(bands), high)};
}

std::vector<RangeValues> rangesFor(const std::vector<FeatureConfig>& configs)
{
    std::vector<RangeValues> ranges;
    for (const FeatureConfig& c : configs)
        ranges.push_back(uniformRange(c.bandCount));
    return ranges;
}

VoiceModelParts voiceModelPreset(ModelSize size, u32 seed)
{
    const bool reference = size == ModelSize::reference;
    VoiceModelParts p;
    ModelConfig& c = p.config;
    c.pitchLowCents = -3600.0f;
    c.pitchHighCents = 2400.0f;
    c.scoreDurationLow = 0.01f;
    c.scoreDurationHigh = 2.0f;
    c.hopSize = 160;
    c.sampleRate = 32000.0f;
    c.vocoderKind = 2;
    c.harmonicWidth = 192;
    c.expressionInput = true;
    c.phaseInput = reference;
    c.leadFrames = reference ? 1 : 0;
    c.contextFrames = reference ? 5 : 2;

    SynthesisConfig& s = p.synthesis;
    s.envelopeBands = reference ? 60 : 8;
    s.noiseBands = reference ? 20 : 4;
    s.phaseMode = reference ? 1 : 0;
    s.noiseFftSize = 512;

    p.phonemes = {{"a", 0}, {"i", 1}, {"u", 2}, {"pau", 3}};
    p.singers = NameTable{{"singer", 0}};

    const i32 analysisBands = reference ? 80 : 16;
    p.analysisFeatures = featureConfig(reference ? 1024 : 512, analysisBands);
    p.analysisRange = uniformRange(analysisBands);
    p.synthesisFeatures = reference ? std::vector<FeatureConfig>{featureConfig(512, 40), featureConfig(1024, 40)}
                                    : std::vector<FeatureConfig>{featureConfig(512, 16)};
    p.synthesisRanges = rangesFor(p.synthesisFeatures);

    p.draw = reference ? WeightDraw::fanIn : WeightDraw::fixedBound;
    const i32 featureDim = reference ? 64 : 8;
    const i32 small = reference ? 32 : 8;
    // The score path: encoded phonemes through the recurrent stack, then the
    // frame network over its rows and the four position values.
    const i32 encoded = encodedPhonemeWidth(c, i32(p.phonemes.size()));
    // The offsets seed + 1 to seed + 6 give each network its own random stream.
    p.sectionC = drawNetwork(p.draw, shape({encoded}, {small}, small, {1, 2}), seed + 1);
    p.sectionB = drawGru(p.draw, encoded, small, small, seed + 2);
    // The frame network reads the recurrent output rows (small wide) plus the four position
    // values.
    p.sectionD = drawNetwork(p.draw, shape({small + 4}, {featureDim}, small, {1, 2}), seed + 3);

    // Each frame is flattened over the context: 80 * 5 = 400 inputs at the reference size and 16 *
    // 2 = 32 at the tiny size.
    const i32 encoderInput = analysisBands * c.contextFrames;
    p.encoder = drawNetwork(p.draw,
                            reference ? shape({encoderInput}, {featureDim}, 128, doubling(8, 2), 3, true)
                                      : shape({encoderInput}, {featureDim}, 8, {1, 2}, 3, true),
                            seed + 4);

    NetworkShape synthesisShape = reference ? shape({i32(featureBandTotal(p.synthesisFeatures))}, {i32(vocoderRowWidth(s))}, 256, doubling(128, 2))
                                            : shape({i32(featureBandTotal(p.synthesisFeatures))}, {i32(vocoderRowWidth(s))}, 8, {1, 2});
    // The conditioning is featureDim plus controlInputs(c) less c.controlInputCount; at the
    // reference size controlInputs is 6.
    synthesisShape.condWidth = featureDim - c.controlInputCount + controlInputs(c);
    p.synthesisNetwork = drawNetwork(p.draw, synthesisShape, seed + 5);
    p.encoding = reference ? TensorEncoding::f16 : TensorEncoding::f32;
    // This must come after the synthesis network and p.draw are set, because setSingers copies
    // that shape and redraws it with parts.draw. The draw from seed + 5 is then replaced.
    if (reference)
        setSingers(p, {"singer0", "singer1", "singer2", "singer3"}, seed + 6);
    return p;
}

AnalysisModelParts analysisModelPreset(ModelSize size, u32 seed)
{
    const bool reference = size == ModelSize::reference;
    AnalysisModelParts p;
    p.features = reference ? std::vector<FeatureConfig>{featureConfig(1024, 64), featureConfig(512, 32)}
                           : std::vector<FeatureConfig>{featureConfig(512, 16)};
    p.ranges = rangesFor(p.features);
    // The estimator always uses the fixed-bound draw, whatever the size; its single head has two
    // outputs, which setConstantEstimator fills with pitch and voicing.
    p.estimator = randomNetworkWeights(reference ? shape({i32(featureBandTotal(p.features))}, {2}, 64, doubling(8, 2))
                                                 : shape({i32(featureBandTotal(p.features))}, {2}, 8, {1, 2}),
                                       seed);
    p.encoding = reference ? TensorEncoding::f16 : TensorEncoding::f32;
    return p;
}

void setSingers(VoiceModelParts& parts, const std::vector<std::string>& names, u32 seed)
{
    NameTable singers;
    // A repeated name keeps the id of its last position, while embeddingCount still counts every
    // entry of names.
    for (std::size_t i = 0; i < names.size(); ++i)
        singers[names[i]] = i32(i);
    parts.singers = singers;
    NetworkShape s = parts.synthesisNetwork.shape;
    const i32 count = i32(names.size());
    // The embedding width is 16 for 64 channels or more and 4 below that; with one singer or none
    // there is no embedding.
    s.embeddingWidth = count > 1 ? (s.channels >= 64 ? 16 : 4) : 0;
    s.embeddingCount = count > 1 ? count : 0;
    // The whole network is redrawn, so a constant row set before this call is lost.
    parts.synthesisNetwork = drawNetwork(parts.draw, s, seed);
}

void setSynthesisFeatures(VoiceModelParts& parts, std::vector<FeatureConfig> features, u32 seed)
{
    parts.synthesisFeatures = std::move(features);
    parts.synthesisRanges = rangesFor(parts.synthesisFeatures);
    NetworkShape s = parts.synthesisNetwork.shape;
    // Only the input width changes; channels, conditioning and embedding stay as they were.
    s.inputWidths = {i32(featureBandTotal(parts.synthesisFeatures))};
    parts.synthesisNetwork = drawNetwork(parts.draw, s, seed);
}

void addContextNetwork(VoiceModelParts& parts, u32 seed)
{
    const i32 width = parts.synthesisNetwork.shape.condWidth;
    // Input and output both use the conditioning width, and channels are capped at 64, so the
    // reference size's 256 becomes 64.
    const i32 channels = std::min(parts.synthesisNetwork.shape.channels, 64);
    parts.secondSynthesisNetwork = drawNetwork(parts.draw, shape({width}, {width}, channels, {1, 2}, 3, true), seed);
}

void setConstantSynthesisRow(VoiceModelParts& parts, const std::vector<float>& row)
{
    // The row is built on the current shape, so call this after setSingers, setSynthesisFeatures
    // or anything else that redraws the network.
    parts.synthesisNetwork = constantRowNetwork(parts.synthesisNetwork.shape, row);
}

void setConstantEstimator(AnalysisModelParts& parts, float pitch, float voicing)
{
    std::vector<float> row{pitch, voicing};
    // The row is padded with zeros to the first head's width, or cut short if that head is
    // narrower than two.
    row.resize(std::size_t(parts.estimator.shape.outputWidths[0]), 0.0f);
    parts.estimator = constantRowNetwork(parts.estimator.shape, row);
}

picojson::object voiceModelDocument(const VoiceModelParts& p)
{
    picojson::object doc, extra;
    picojson::object config = modelConfigObject(p.config);
    // The synthesis members go into config and extra before either is wrapped, because
    // picojson::value takes a copy and later changes would not reach doc.
    addSynthesisConfig(config, extra, p.synthesis);
    setMember(extra, keyNoiseAmount, number(p.noiseAmount));
    setMember(extra, keyExtraFlag, picojson::value(p.extraFlag));
    setMember(doc, keyModelConfig, picojson::value(config));
    setMember(doc, keyIndexTable, nameTable(p.phonemes));
    setMember(doc, keyExtraSection, picojson::value(extra));
    if (p.singers)
        setMember(doc, keyNameIdTable, nameTable(*p.singers));
    if (p.sectionC) {
        picojson::object section = networkSection(*p.sectionC, p.encoding);
        setMember(doc, keyNetworkSectionC, picojson::value(section));
    }
    // The recurrent sizes are nested under keyNetworkDims inside the section, next to its
    // parameters.
    if (p.sectionB) {
        const GruSections gru = gruSections(*p.sectionB, p.encoding);
        picojson::object section = gru.params;
        setMember(section, keyNetworkDims, picojson::value(gru.sizes));
        setMember(doc, keyNetworkSectionB, picojson::value(section));
    }
    setMember(doc, keyAnalysisFeatures, picojson::value(featureConfigObject(p.analysisFeatures)));
    picojson::array synthesisFeatures;
    for (const FeatureConfig& c : p.synthesisFeatures)
        synthesisFeatures.emplace_back(featureConfigObject(c));
    setMember(doc, keySynthesisFeatures, picojson::value(std::move(synthesisFeatures)));
    setMember(doc, keySynthesisRanges, rangeLists(p.synthesisRanges, p.encoding));
    setMember(doc, keyAnalysisRange, rangePair(p.analysisRange, p.encoding));
    setMember(doc, keyNetworkSectionD, picojson::value(networkSection(p.sectionD, p.encoding)));
    setMember(doc, keyEncoderNetwork, picojson::value(networkSection(p.encoder, p.encoding)));
    setMember(doc, keySynthesisNetwork, picojson::value(networkSection(p.synthesisNetwork, p.encoding)));
    // Each optional part is written only when it is set, and the others are left out of the
    // document.
    if (p.secondSynthesisNetwork)
        setMember(doc, keySecondSynthesisNetwork, picojson::value(networkSection(*p.secondSynthesisNetwork, p.encoding)));
    if (p.metadata)
        setMember(doc, keyMetadata, picojson::value(*p.metadata));
    if (p.streamRangeA)
        setMember(doc, keyStreamRangeA, rangePair(*p.streamRangeA, p.encoding));
    if (p.streamRangeB)
        setMember(doc, keyStreamRangeB, rangePair(*p.streamRangeB, p.encoding));
    return doc;
}

picojson::object analysisModelDocument(const AnalysisModelParts& p)
{
    picojson::object doc, config;
    setMember(config, keyPitchLowCents, number(p.pitchLowCents));
    setMember(config, keyPitchHighCents, number(p.pitchHighCents));
    setMember(doc, keyModelConfig, picojson::value(config));
    // The single-object form applies only to exactly one feature: keyEstimatorFeatureList then
    // holds true and the object goes under keyEstimatorFeature. In every other case the list form
    // is written.
    if (p.singleFeatureObject && p.features.size() == 1) {
        setMember(doc, keyEstimatorFeatureList, picojson::value(true));
        setMember(doc, keyEstimatorFeature, picojson::value(featureConfigObject(p.features[0])));
    } else {
        picojson::array list;
        for (const FeatureConfig& c : p.features)
            list.emplace_back(featureConfigObject(c));
        setMember(doc, keyEstimatorFeatureList, picojson::value(std::move(list)));
    }
    setMember(doc, keyEstimatorRanges, rangeLists(p.ranges, p.encoding));
    setMember(doc, keyEstimatorNetwork, picojson::value(networkSection(p.estimator, p.encoding)));
    return doc;
}

std::vector<u8> modelFile(const picojson::object& document, const std::string& magic, u32 seedWord)
{
    const std::string text = serialize(picojson::value(document));
    // With an empty magic, the one-argument packContainer is used and seedWord is not passed on.
    return magic.empty() ? packContainer(text) : packContainer(text, magic, seedWord);
}

} // namespace kestrane::writer
