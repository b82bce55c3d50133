// The score front-end of the timing pass: one note label per note (three
// padding labels before and after), the analysis of each label's phonemes,
// the 82 context features per label, and the string helpers the pass uses.
#pragma once

#include "core/types.h"
#include "kestrane_score.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

inline constexpr i32 paddingLabels = 3;
inline constexpr u32 emptyTag = KESTRANE_EMPTY_TAG;

struct NoteLabel {
    f64 start = 0.0;
    f64 end = 2.0;
    std::string noteName = "xx";
    i32 midi = -1;
    std::string phonemes = "sil";
    std::vector<u32> tags; // one per phoneme when tags were asked for
    i32 beatsPerBar = 4;
    f64 barPosition = 0.0;
    u8 continuesSyllable = 0;
};

// parts: the phonemes split at "-"; v: index of the nucleus (the onset
// count); a: phonemes after it (the coda count).
struct LabelAnalysis {
    std::vector<std::string> parts;
    i32 v = 0;
    i32 a = 0;
};

// The working form of a timed phoneme; pitch in cents re A4, or one of the
// markers below until the pitch fill replaces it.
struct PhonemeRecord {
    f64 start = 0.0;
    f64 end = 0.0;
    std::string name;
    std::vector<u32> tags;
    u8 noteStart = 0;
    u8 noteOn = 0;
    f64 pitch = 0.0;
};
inline constexpr f64 pitchNotSet = -100000.0;
inline constexpr f64 pitchOfRest = -10000.0;

// Pieces between every occurrence of separator (not empty), left to right
// without overlap; always at least one piece.
std::vector<std::string> splitString(std::string_view text, std::string_view separator);
std::string joinStrings(std::string_view separator, const std::vector<std::string>& pieces);
// Non-overlapping occurrences of pattern (not empty), left to right.
i32 countSubstring(std::string_view text, std::string_view pattern);
// The last piece listed as a vowel, else as a voiced consonant, else as an
// unvoiced fricative, else the last piece.
i32 lastListedPhoneme(const std::vector<std::string>& pieces);
bool isRestLabel(const NoteLabel& label);
// "xx" (any case) is 129; otherwise the letter's semitone + sharps - flats +
// 12 * octave + 24, octave being all digits of the name in order (a minus
// sign is skipped). Throws std::invalid_argument for a name without digits
// or an empty one, std::out_of_range for an octave beyond i32.
i32 noteNameToMidi(std::string_view name);
// "C3" for MIDI 60, "A3" for 69; octave (midi - 24) / 12 truncated toward zero.
std::string midiToNoteName(i32 midi);

// The largest MIDI number a sounding note may have: a float holds every
// integer up to it, and sums and differences of two stay inside i32.
inline constexpr i32 largestNoteMidi = 1 << 24;

// MIDI number of a note's pitch: round(pitchCents * 0.01) + 69, the product
// in single precision, halves away from zero. False for a sounding note
// (not a rest) whose pitch is not finite or gives a number outside
// 0 .. largestNoteMidi; a rest always gets a number (saturated, -1 for NaN).
bool noteMidi(const ScoreNote& note, i32& midi);

// The labels of a score's notes, without padding; false when the score cannot
// be timed soundly: a negative note count, null notes with notes to read, a
// phoneme count outside 0 .. 8, a start or end that is not finite or an end
// before its start, a sounding note refused by noteMidi.
bool makeNoteLabels(const Score& score, bool withTags, std::vector<NoteLabel>& labels);

// The labels with three padding labels before and after.
std::vector<NoteLabel> padLabels(std::vector<NoteLabel> notes);

LabelAnalysis analyseLabel(const NoteLabel& label);

inline constexpr i32 labelFeatureWidth = 82;
// labelFeatureWidth floats per label, row r for labels[r].
std::vector<f32> labelFeatures(const std::vector<NoteLabel>& labels, const std::vector<LabelAnalysis>& analyses);

} // namespace kestrane
