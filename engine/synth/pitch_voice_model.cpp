/*
 * Parses a pitch model file into a PitchVoiceModel. The bytes become a JSON document, and its
 * members are read in this order: pitch configuration, singer table, phoneme-sequence member,
 * pitch member and streaming network. Configuration values and widths are read and checked before
 * any arena is reserved. Only then are the sequence networks, the pitch part's two dense layers,
 * the pitch network and the streaming network loaded into the model's arena. Any fault throws out
 * of readModel, so createPitchVoiceModel only returns a model that was read to the end.
 */
#include "synth/pitch_voice_model.h"

#include "convert/conversion_voice_model.h"
#include "core/json_access.h"
#include "core/model_container.h"
#include "core/model_format.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kestrane {
namespace {

using namespace format;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("Invalid pitch model: " + what); }

// Resetting to defaults first means an optional member the file leaves out keeps its default
// (predictionCount 1, extraNumber 0, extraOption false). hasExtraNumber records presence
// separately, because a stored 0 looks the same as an absent member.
void readPitchModelConfig(PitchModelConfig& c, const picojson::object& object)
{
    c = PitchModelConfig{};
    c.pitchBinCount = requireInt(object, keyPitchBinCount);
    c.pitchLow = requireFloat(object, keyPitchLowCents);
    c.pitchHigh = requireFloat(object, keyPitchHighCents);
    c.slopeSpan = requireFloat(object, keySlopeSpan);
    c.extraValues[0] = requireFloat(object, keyPitchExtraA);
    c.extraValues[1] = requireFloat(object, keyPitchExtraB);
    c.extraValues[2] = requireFloat(object, keyPitchExtraC);
    c.markConditioning = requireBool(object, keyMarkConditioning);
    c.extraFlag = requireBool(object, keyPitchExtraFlag);
    c.notePitchConditioning = requireBool(object, keyNotePitchConditioning);
    c.zeroConditioning = requireBool(object, keyZeroConditioning);
    c.noteOnInput = requireBool(object, keyNoteOnInput);
    readOptionalInt(c.predictionCount, object, keyPredictionCount);
    c.hasExtraNumber = hasMember(object, keyPitchExtraNumber);
    readOptionalFloat(c.extraNumber, object, keyPitchExtraNumber);
    readOptionalBool(c.extraOption, object, keyPitchExtraOption);
}

// Example: a hidden width of -3 fails with "pitch hidden width -3 is outside 0 .. maxWidth."
// before anything is allocated for it.
i32 widthMember(const picojson::object& dims, const KeyDigest& key, const char* what)
{
    const i32 value = requireInt(dims, key);
    if (value < 0 || value > networkLimits::maxWidth)
        fail(std::string(what) + " " + std::to_string(value) + " is outside 0 .. " + std::to_string(networkLimits::maxWidth) + ".");
    return value;
}

// A weight tensor listed row after row, stored column by column.
void loadDenseMatrix(const picojson::value& value, i32 columns, u32 rows, DenseTensor& out, ModelArena& arena)
{
    // The file lists values row after row, so element (r, c) sits at r * columns + c. Values
    // beyond rows x columns are ignored, and fewer values fail.
    const std::vector<float> values = floatTensorElements(value);
    const u64 count = u64(rows) * u64(u32(columns));
    if (columns < 0 || values.size() < count)
        fail("a dense tensor holds " + std::to_string(values.size()) + " values, fewer than its " + std::to_string(count) + ".");
    requireFiniteParameters(values.data(), count);
    // Each column is padded to a multiple of 8 rows, for example 5 rows give a stride of 8 and 8
    // rows stay at 8. The padding is zeroed below, so reads over the whole stride see zeros. For
    // rows 5 and columns 2, 16 floats are allocated, and column 1 holds values 1, 3, 5, 7, 9, then
    // three zeros.
    const u32 stride = (rows + 7u) & ~7u;
    float* data = arena.allocateArray<float>(u64(stride) * u64(u32(columns)));
    for (u32 c = 0; c < u32(columns); ++c) {
        float* column = data + std::size_t(c) * stride;
        for (u32 r = 0; r < rows; ++r)
            column[r] = values[std::size_t(r) * u32(columns) + c];
        std::memset(column + rows, 0, sizeof(float) * (stride - rows));
    }
    out = DenseTensor{rows, u32(columns), stride, data};
}

// A vector is a one-column matrix, so it is also stored with its length rounded up to 8 and a
// zeroed tail.
void loadDenseVector(const picojson::value& value, u32 length, DenseTensor& out, ModelArena& arena)
{
    loadDenseMatrix(value, 1, length, out, arena);
}

void readModel(PitchVoiceModel& model, const u8* data, i64 size)
{
    // The check comes before the conversion to u64, where a negative size would turn into a huge
    // one.
    if (size < 0)
        throw std::invalid_argument("Negative model size.");
    const picojson::value documentValue = readModelDocument(data, u64(size));
    const picojson::object& root = documentValue.get<picojson::object>();

    readPitchModelConfig(model.config, asObject(requireMember(root, keyModelConfig)));
    if (!pitchRangeUsable(model.config.pitchLow, model.config.pitchHigh))
        fail("pitch range has no finite width above 0.");
    model.singers = readNameIdTable(root);
    model.singerCount = singerCountOf(model.singers);

    const picojson::object& sequenceMember = asObject(requireMember(root, keySequenceModel));
    PhonemeSequenceModel& sequence = model.sequence;
    SequenceSections sections;
    // Sections B and C are read only when the member has them; section D and the index table are
    // required.
    sequence.hasSectionB = hasNetworkSectionB(sequenceMember);
    if (sequence.hasSectionB) {
        sections.sectionB = readNetworkSectionB(sequenceMember);
        sections.sectionBDims = readNetworkSectionBDims(sequenceMember);
    }
    sequence.hasSectionC = hasNetworkSectionC(sequenceMember);
    if (sequence.hasSectionC)
        sections.sectionC = readNetworkSectionC(sequenceMember);
    sections.sectionD = readNetworkSectionD(sequenceMember);
    NameTable phonemeIndex = readIndexTable(sequenceMember);
    readModelConfig(model.general, sequenceMember);

    const ModelConfig& general = model.general;
    // The settings come from the general configuration, but they can only be checked once the
    // phoneme count is known.
    readSequenceSettings(sequence, general);
    sequence.phonemeCount = phonemeCountOf(phonemeIndex);
    checkSequenceSettings(sequence, general);

    const picojson::object& pitchMember = asObject(requireMember(root, keyPitchSection));
    const picojson::object& dims = asObject(requireMember(pitchMember, keyNetworkDims));
    PitchNetworkBlock& pitch = model.pitch;
    pitch.pitchInputWidth = widthMember(dims, keyInputSize, "pitch input width");
    // Unlike the other widths, this one is read without a range check and only kept.
    pitch.extraWidth = requireInt(dims, keyOutputSize);
    pitch.pitchHiddenWidth = widthMember(dims, keyPitchHiddenWidth, "pitch hidden width");
    pitch.pitchOutputWidth = widthMember(dims, keyPitchOutputWidth, "pitch output width");
    const picojson::object& pitchNetworkSection = asObject(requireMember(pitchMember, keyPitchNetwork));
    const picojson::object& streamSection = asObject(requireMember(root, keyStreamNetwork));

    // Memory is reserved once the members have been found, so that a file that
    // fails on them costs no arena.
    model.arena = ModelArena(pitchModelArenaBytes);
    sequence.recurrentLayers.arena = ModelArena(pitchRecurrentArenaBytes);

    loadSequenceNetworks(sequence, sections, std::move(phonemeIndex), model.arena);

    // The kernel table is filled before the dense layers are loaded, since it serves those layers.
    fillKernelTable(pitch.kernels);
    const u32 hidden = u32(pitch.pitchHiddenWidth), output = u32(pitch.pitchOutputWidth);
    loadDenseMatrix(requireMember(pitchMember, keyPitchHiddenWeights), pitch.pitchInputWidth, hidden, pitch.hiddenWeights, model.arena);
    loadDenseVector(requireMember(pitchMember, keyPitchHiddenBias), hidden, pitch.hiddenBias, model.arena);
    loadDenseMatrix(requireMember(pitchMember, keyPitchOutputWeights), pitch.pitchHiddenWidth, output, pitch.outputWeights, model.arena);
    loadDenseVector(requireMember(pitchMember, keyPitchOutputBias), output, pitch.outputBias, model.arena);
    loadNetwork(&pitch.pitchNetwork, pitchNetworkSection, &model.arena);
    // The block keeps its own copy of the configuration, taken after it has been read and
    // range-checked.
    pitch.config = model.config;

    // The streaming network is loaded last, into the same model arena as every other weight.
    loadNetwork(&model.streamNetwork, streamSection, &model.arena);
}

} // namespace

// If readModel throws, the unique_ptr frees the partly built model, so nothing leaks.
std::unique_ptr<PitchVoiceModel> createPitchVoiceModel(const u8* data, i64 size)
{
    auto model = std::make_unique<PitchVoiceModel>();
    readModel(*model, data, size);
    return model;
}

} // namespace kestrane
