/*
 * Builds a ConversionVoiceModel from a model file's bytes in a fixed order. The document's
 * configuration, tables, flags, feature analyses, ranges and extra section are read first. Only
 * then are the arenas and FFT set-up reserved, and the sequence, encoder and synthesis networks
 * loaded into them. Optional members are read last. createConversionVoiceModel wraps the whole
 * read and validation in a unique_ptr, so a throw at any step frees whatever has already been
 * built.
 */
#include "convert/conversion_voice_model.h"

#include "convert/model_validation.h"
#include "core/json_access.h"
#include "core/model_container.h"
#include "core/model_format.h"

#include <limits>
#include <stdexcept>

namespace kestrane {
namespace {

using namespace format;

// 1 + the largest value, the largest taken as at least `floor`.
i32 countAbove(const NameTable& table, i32 floor, const char* what)
{
    // The floor sets the count for an empty table: -1 gives 0 singers and 0 gives 1 phoneme. For
    // ids {0, 2}, the largest is 2 and the count is 3.
    i64 largest = floor;
    for (const auto& entry : table)
        largest = std::max<i64>(largest, entry.second);
    // The sum is formed in i64, so a largest value of INT32_MAX produces a count of 2^31 and
    // throws instead of overflowing.
    if (largest + 1 > std::numeric_limits<i32>::max())
        throw std::runtime_error(std::string(what) + " out of range.");
    return i32(largest + 1);
}

std::vector<FeatureConfig> readSynthesisFeatures(const picojson::value& value)
{
    // A single analysis object and an array of them are both accepted; the single object becomes a
    // one-element list.
    if (value.is<picojson::array>())
        return readFeatureConfigArray(value.get<picojson::array>());
    std::vector<FeatureConfig> list(1);
    readFeatureConfig(&list[0], asObject(value));
    return list;
}

void readModel(ConversionVoiceModel& model, const u8* data, i64 size)
{
    // The size is checked before the cast to u64, where a negative value would wrap to a huge
    // length.
    if (size < 0)
        throw std::invalid_argument("Negative model size.");
    const picojson::value documentValue = readModelDocument(data, u64(size));
    const picojson::object& document = documentValue.get<picojson::object>();

    readModelConfig(model.config, document);
    NameTable phonemeIndex = readIndexTable(document);
    readSynthesisConfig(model.synthesisConfig, document);
    model.singers = readNameIdTable(document);
    model.singerCount = singerCountOf(model.singers);

    // The section flags are read here because they decide which network sections are read below.
    model.hasSectionC = hasNetworkSectionC(document);
    model.hasSectionB = hasNetworkSectionB(document);

    readFeatureConfig(&model.analysisFeatures, asObject(requireMember(document, keyAnalysisFeatures)));
    model.synthesisFeatures = readSynthesisFeatures(requireMember(document, keySynthesisFeatures));
    model.synthesisRanges = readFeatureRangeList(requireMember(document, keySynthesisRanges));
    model.analysisRange = readFeatureRange(requireMember(document, keyAnalysisRange));

    const picojson::object& extra = asObject(requireMember(document, keyExtraSection));
    readOptionalFloat(model.streamNoiseAmount, extra, keyNoiseAmount);
    readOptionalBool(model.extraFlag, extra, keyExtraFlag);

    // Stream features are reset to defaults rather than read from the document.
    model.streamFeatures = FeatureConfig{};

    SequenceSections sections;
    if (model.hasSectionC) {
        sections.sectionC = readNetworkSectionC(document);
        // The result is discarded; this line only requires section C to have a dims member that is
        // an object, and throws otherwise.
        asObject(requireMember(sections.sectionC, keyNetworkDims));
    }
    if (model.hasSectionB) {
        sections.sectionB = readNetworkSectionB(document);
        sections.sectionBDims = readNetworkSectionBDims(document);
    }

    PhonemeSequenceModel& sequence = model.sequenceModel;
    const ModelConfig& config = model.config;
    readSequenceSettings(sequence, config);
    sections.sectionD = readNetworkSectionD(document);

    sequence.phonemeCount = phonemeCountOf(phonemeIndex);
    sequence.hasSectionC = model.hasSectionC;
    sequence.hasSectionB = model.hasSectionB;

    // Memory is reserved once the document has been read, so that a file that
    // fails on its members costs no arena or transform set-up.
    model.arena = ModelArena(voiceModelArenaBytes);
    // The recurrent layers get their own 64 MiB arena, separate from the model's 32 MiB one.
    sequence.recurrentLayers.arena = ModelArena(recurrentArenaBytes);
    // Prepares the transform lengths 256 to 2048 that converters and cores borrow from the model.
    initFftContext(&model.fft, modelFftMinLength, modelFftMaxLength);

    // phonemeIndex is moved into the sequence model and is not used after this call.
    loadSequenceNetworks(sequence, sections, std::move(phonemeIndex), model.arena);

    // Both networks are required members and are allocated from the model's arena, which must
    // outlive them.
    loadNetwork(&model.encoderNetwork, asObject(requireMember(document, keyEncoderNetwork)), &model.arena);
    loadNetwork(&model.synthesisNetwork, asObject(requireMember(document, keySynthesisNetwork)), &model.arena);
    // A second synthesis network is optional; the flag marks it as loaded.
    if (const picojson::value* second = findMember(document, keySecondSynthesisNetwork)) {
        model.hasSecondSynthesisNetwork = true;
        loadNetwork(&model.secondSynthesisNetwork, asObject(*second), &model.arena);
    }

    // The metadata object is copied so that the query functions can read it after the document is
    // gone.
    if (const picojson::value* metadata = findMember(document, keyMetadata))
        model.metadata = asObject(*metadata);
    if (const picojson::value* range = findMember(document, keyStreamRangeA))
        model.streamRangeA = readFeatureRange(*range);
    if (const picojson::value* range = findMember(document, keyStreamRangeB))
        model.streamRangeB = readFeatureRange(*range);
}

} // namespace

// An empty singer table gives a count of 0.
i32 singerCountOf(const NameTable& singers) { return countAbove(singers, -1, "Singer id"); }

// An empty phoneme table still gives a count of 1.
i32 phonemeCountOf(const NameTable& phonemeIndex) { return countAbove(phonemeIndex, 0, "Phoneme index"); }

std::unique_ptr<ConversionVoiceModel> createConversionVoiceModel(const u8* data, i64 size)
{
    auto model = std::make_unique<ConversionVoiceModel>();
    // If reading or validation throws, the unique_ptr frees the partly built model before the
    // exception leaves this function.
    readModel(*model, data, size);
    validateConversionVoiceModel(*model);
    return model;
}

} // namespace kestrane
