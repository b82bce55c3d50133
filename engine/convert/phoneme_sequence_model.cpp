#include "convert/phoneme_sequence_model.h"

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

bool durationScaleUsable(const PhonemeSequenceModel& s) noexcept
{
    const f32 low = s.scoreDurationLow, high = s.scoreDurationHigh;
    return low > 0 && high > 0 && std::isfinite(low) && std::isfinite(high) && low != high;
}

void checkSequenceSettings(const PhonemeSequenceModel& s, const ModelConfig& general)
{
    if (general.hopSize <= 0)
        failSequence("hop size " + std::to_string(general.hopSize) + " is not positive.");
    if (!(general.sampleRate > 0) || !std::isfinite(general.sampleRate))
        failSequence("sample rate is not a positive number.");
    if (!(s.framePeriod > 0) || !std::isfinite(s.framePeriod))
        failSequence("frame period is not a positive number.");
    if (!durationScaleUsable(s))
        failSequence("the duration scale needs 0 < shortest != longest, both finite, and 0 < longest.");
    if (s.scoreContextBefore < 0 || s.scoreContextAfter < 0 || s.scoreExtraInputs < 0)
        failSequence("a context or tag count is negative.");
}

} // namespace kestrane
