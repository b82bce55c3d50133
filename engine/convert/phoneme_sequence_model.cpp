/*
 * Reads, loads and checks the phoneme-sequence part of a voice model. readSequenceSettings copies
 * the frame period and encoder settings from the owner's configuration. loadSequenceNetworks loads
 * the optional pre-network, moves in the phoneme index, then loads the optional recurrent stack
 * and the frame network. checkSequenceSettings rejects hop, rate, frame period and duration-scale
 * values the renderer cannot use; it needs readSequenceSettings to have run first, since the
 * default frame period of 0 fails it. encodedPhonemeWidth derives the encoder's row width from the
 * same settings.
 */
#include "convert/phoneme_sequence_model.h"

#include "convert/model_validation.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrane {
namespace {

[[noreturn]] void failSequence(const std::string& what) { throw std::runtime_error("Invalid model: " + what); }

} // namespace

void loadSequenceNetworks(PhonemeSequenceModel& sequence, const SequenceSections& sections, NameTable&& phonemeIndex, ModelArena& arena)
{
    if (sequence.hasSectionC)
        loadNetwork(&sequence.sectionCNetwork, sections.sectionC, &arena);
    sequence.phonemeIndex = std::move(phonemeIndex);
    if (sequence.hasSectionB)
        loadGruStack(&sequence.recurrentLayers, sections.sectionBDims, sections.sectionB);
    loadNetwork(&sequence.sectionDNetwork, sections.sectionD, &arena);
}

void readSequenceSettings(PhonemeSequenceModel& sequence, const ModelConfig& config)
{
    sequence.framePeriod = f32(config.hopSize) / config.sampleRate;
    sequence.scoreDurationLow = config.scoreDurationLow;
    sequence.scoreDurationHigh = config.scoreDurationHigh;
    sequence.scoreContextAfter = config.scoreContextAfter;
    sequence.scoreContextBefore = config.scoreContextBefore;
    sequence.scoreItemFlagInputs = config.scoreItemFlagInputs;
    sequence.scoreAlternateLayout = config.scoreAlternateLayout;
    sequence.scoreFlagC = config.scoreFlagC;
    sequence.scoreExtraInputs = config.scoreExtraInputs;
    sequence.controlInputCount = config.controlInputCount;
}

i64 encodedPhonemeWidth(const PhonemeSequenceModel& model) noexcept
{
    // Packed layout example: with item flags (m = 1), N = 40 and one phoneme on each side (slots
    // 3), a row is 1 + 2 + 120 = 123 wide.
    const i64 m = model.scoreItemFlagInputs ? 1 : 0, N = model.phonemeCount;
    const i64 slots = 1 + i64(model.scoreContextBefore) + i64(model.scoreContextAfter);
    if (!model.scoreAlternateLayout)
        return 1 + 2 * m + N * slots;
    // Slot layout, same case: with 3 tags each slot holds 2 + 3 + 40 + 2 = 47, giving 141; with no
    // tags each holds 2 + 40 + 1 = 43, giving 129.
    const i64 K2 = model.scoreExtraInputs;
    return (K2 > 0 ? 2 * m + K2 + N + 2 : 2 * m + N + 1) * slots;
}

bool durationScaleUsable(const PhonemeSequenceModel& s) noexcept
{
    const f32 low = s.scoreDurationLow, high = s.scoreDurationHigh;
    // Comparisons with NaN are false, so NaN already fails the positivity tests; isfinite also
    // rejects infinity.
    return low > 0 && high > 0 && std::isfinite(low) && std::isfinite(high) && low != high;
}

void checkSequenceSettings(const PhonemeSequenceModel& s, const ModelConfig& general)
{
    if (general.hopSize <= 0)
        failSequence("hop size " + std::to_string(general.hopSize) + " is not positive.");
    // Written as !(x > 0) so NaN is rejected along with zero and negative rates.
    if (!(general.sampleRate > 0) || !std::isfinite(general.sampleRate))
        failSequence("sample rate is not a positive number.");
    if (!(s.framePeriod > 0) || !std::isfinite(s.framePeriod))
        failSequence("frame period is not a positive number.");
    if (!durationScaleUsable(s))
        failSequence("the duration scale needs 0 < shortest != longest, both finite, and 0 < longest.");
    checkPhonemeEncoding(s);
}

} // namespace kestrane
