// The phoneme-sequence front end that both offline voice models embed (the
// conversion voice model and the pitch voice model): the phoneme id table,
// the encoder settings, the frame period and the networks that turn a list of
// timed phonemes into one feature row per frame. Filled by the owning model's
// create and read-only afterwards; the renderer lives with the offline engine.
#pragma once

#include "core/json.h"
#include "core/model_arena.h"
#include "core/model_config.h"
#include "core/network.h"
#include "core/recurrent_layers.h"
#include "core/types.h"

namespace kestrane {

struct PhonemeSequenceModel {
    NameTable phonemeIndex;          // phoneme name -> id
    i32 phonemeCount = 1;            // N: largest id + 1 (negative ids count as 0), 1 for an empty table
    f32 scoreDurationLow = 0;        // shortest duration of the log-duration scale, seconds
    f32 scoreDurationHigh = 0;       // longest duration of that scale, seconds
    i32 scoreContextAfter = 0;       // R: following phonemes encoded with each phoneme
    i32 scoreContextBefore = 0;      // L: preceding phonemes encoded with each phoneme
    bool scoreItemFlagInputs = false; // adds the marked pair (marked, not marked) to each phoneme
    bool scoreAlternateLayout = false; // slot layout instead of the packed layout
    bool scoreFlagC = false;         // carried, not used by the renderer
    i32 scoreExtraInputs = 0;        // tag count of the slot layout
    i32 controlInputCount = 0;       // carried, not used by the renderer
    f32 framePeriod = 0;             // seconds per frame
    bool hasSectionC = false;        // pre-network present
    bool hasSectionB = false;        // recurrent stack present
    Network sectionCNetwork;  // the pre-network, valid when hasSectionC
    GruStack recurrentLayers; // loaded when hasSectionB; its arena is always reserved
    Network sectionDNetwork;  // the frame network
};

// The network sections of a sequence part, read from the document before the
// owner reserves any memory: sectionB and sectionBDims when hasSectionB,
// sectionC when hasSectionC, sectionD always.
struct SequenceSections {
    picojson::object sectionB;
    picojson::object sectionBDims;
    picojson::object sectionC;
    picojson::object sectionD;
};

// Loads the sequence part's networks from its sections, in this order: the
// pre-network into the owner's arena (when hasSectionC), the phoneme index
// moved in, the recurrent stack into its own arena (when hasSectionB), the
// frame network into the owner's arena. Throws as loadNetwork and
// loadGruStack.
void loadSequenceNetworks(PhonemeSequenceModel& sequence, const SequenceSections& sections, NameTable&& phonemeIndex, ModelArena& arena);

// Takes the frame period (hop / sample rate, in single precision) and the
// encoder settings from the owning model's configuration.
void readSequenceSettings(PhonemeSequenceModel& sequence, const ModelConfig& config);

// E, the width of one encoded phoneme row (packed or slot layout), in 64
// bits.
i64 encodedPhonemeWidth(const PhonemeSequenceModel& model) noexcept;

// A duration scale whose log-durations are numbers: shortest and longest
// finite and above 0, and apart.
bool durationScaleUsable(const PhonemeSequenceModel& sequence) noexcept;

// What the renderer's arithmetic needs of the settings: a positive hop and
// sample rate (and so a positive, finite frame period), a usable duration
// scale, and the phoneme encoding checkPhonemeEncoding (model_validation.h)
// accepts. Throws std::runtime_error("Invalid model: ...").
void checkSequenceSettings(const PhonemeSequenceModel& sequence, const ModelConfig& config);

// N of a phoneme id table: 1 + the largest id, the largest taken as at least
// 0. Throws "Phoneme index out of range." when that count does not fit i32.
i32 phonemeCountOf(const NameTable& phonemeIndex);

} // namespace kestrane
