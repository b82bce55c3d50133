/*
 * Turns a score's notes into note labels and then into the 82-float context rows of the timing
 * pass. makeNoteLabels checks each note and builds its label: MIDI number, note name, phonemes
 * joined with "-", times, meter and the syllable flag. padLabels wraps the labels in default rest
 * labels. analyseLabel splits each label's phonemes and finds the nucleus. labelFeatures then
 * encodes each label together with its neighbours: phoneme positions and groups, rest and syllable
 * flags, intervals to the neighbouring notes, duration and meter position. It re-reads each note's
 * MIDI number from its name through noteNameToMidi.
 */
#include "synth/score_labels.h"

#include "synth/phoneme_tables.h"
#include "synth/score_records.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrane {

// Example: "a-b-" split at "-" gives "a", "b" and "", and an empty text gives one empty piece.
std::vector<std::string> splitString(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
        pieces.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    pieces.emplace_back(text.substr(from));
    return pieces;
}

std::string joinStrings(std::string_view separator, const std::vector<std::string>& pieces)
{
    std::string text;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0)
            text.append(separator);
        text.append(pieces[k]);
    }
    return text;
}

// The search resumes after each match, so "###" holds one "##", not two.
i32 countSubstring(std::string_view text, std::string_view pattern)
{
    i32 count = 0;
    for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + pattern.size()))
        ++count;
    return count;
}

// Because of the >= test, a later piece of an equal class wins. A higher class replaces a lower
// one only when the enum orders it above, and pieces of class other are never chosen. Example:
// "k-a-n" gives 1 when "a" is the only vowel.
i32 lastListedPhoneme(const std::vector<std::string>& pieces)
{
    i32 best = -1;
    PhonemeClass bestClass = PhonemeClass::other;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const PhonemeClass c = phonemeClassOf(pieces[k]);
        if (c != PhonemeClass::other && c >= bestClass) {
            best = i32(k);
            bestClass = c;
        }
    }
    return best >= 0 ? best : i32(pieces.size()) - 1;
}

// A default-constructed label has phonemes "sil", so every padding label counts as a rest.
bool isRestLabel(const NoteLabel& label) { return (label.midi < 0 && label.noteName == "xx") || label.phonemes == "sil"; }

// Example: "C#4" gives 0 + 1 - 0 + 48 + 24 = 73. Digits anywhere in the name join into the octave.
// The overflow test after each digit keeps the i64 from overflowing, because the octave is never
// more than INT32_MAX before the next multiplication.
i32 noteNameToMidi(std::string_view name)
{
    if (name.size() == 2 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'x')
        return 129;
    static constexpr i32 letterSemitones[7] = {9, 11, 0, 2, 4, 5, 7}; // A .. G
    i64 octave = 0;
    bool digits = false;
    for (char c : name) {
        if (c >= '0' && c <= '9') {
            octave = octave * 10 + (c - '0');
            digits = true;
            if (octave > INT32_MAX)
                throw std::out_of_range("Octave out of range.");
        }
    }
    if (!digits)
        throw std::invalid_argument("Note name without octave.");
    // Clearing bit 0x20 upper-cases an ASCII letter. A first character outside A .. G counts as
    // semitone 0. name[0] is read only after the digit test, which an empty name fails.
    const char letter = char(name[0] & ~0x20);
    const i64 semitone = letter >= 'A' && letter <= 'G' ? letterSemitones[letter - 'A'] : 0;
    const i64 midi = semitone + countSubstring(name, "#") - countSubstring(name, "b") + 12 * octave + 24;
    if (midi > INT32_MAX)
        throw std::out_of_range("Octave out of range.");
    return i32(midi);
}

std::string midiToNoteName(i32 midi)
{
    static const char* const letters[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The double modulo keeps the semitone in 0 .. 11 for negative numbers, for example -1 gives
    // 11 ("B").
    const i32 semitone = ((midi % 12) + 12) % 12;
    return letters[semitone] + std::to_string((i64(midi) - 24) / 12);
}

bool noteMidi(const ScoreNote& note, i32& midi)
{
    const f32 rounded = std::round(note.pitchCents * 0.01f);
    if (note.isRest == 1) {
        // A rest's number is clamped to +-2^30 before the integer conversion, so infinities and
        // huge values convert soundly, and +69 cannot overflow.
        midi = std::isnan(rounded) ? -1 : i32(std::fmax(-1073741824.0f, std::fmin(rounded, 1073741824.0f))) + 69;
        return true;
    }
    // Written as a negated range test, this also rejects NaN. The range gives MIDI 0 ..
    // largestNoteMidi, for example 1200 cents gives round(12) + 69 = 81.
    if (!(rounded >= -69.0f && rounded <= f32(largestNoteMidi - 69)))
        return false;
    midi = i32(rounded) + 69;
    return true;
}

bool makeNoteLabels(const Score& score, bool withTags, std::vector<NoteLabel>& labels)
{
    // These score-level checks run before labels is cleared. A note that fails later leaves the
    // labels built so far in the vector.
    if (score.noteCount < 0 || (score.notes == nullptr && score.noteCount > 0))
        return false;
    labels.clear();
    labels.reserve(std::size_t(score.noteCount));
    for (i32 j = 0; j < score.noteCount; ++j) {
        const ScoreNote& note = score.notes[j];
        if (note.phonemeCount < 0 || note.phonemeCount > KESTRANE_NOTE_PHONEMES)
            return false;
        if (!std::isfinite(note.start) || !std::isfinite(note.end) || note.end < note.start)
            return false;
        NoteLabel label;
        if (!noteMidi(note, label.midi))
            return false;
        // Rests and the "xx" number 129 get the name "xx"; every other number gets a spelled name
        // that labelFeatures reads back.
        label.noteName = note.isRest == 1 || label.midi == 129 ? "xx" : midiToNoteName(label.midi);
        std::vector<std::string> symbols;
        for (i32 k = 0; k < note.phonemeCount; ++k)
            symbols.push_back(notePhoneme(note, k));
        label.phonemes = joinStrings("-", symbols);
        if (withTags)
            label.tags.assign(note.phonemeTags, note.phonemeTags + note.phonemeCount);
        label.start = note.start;
        label.end = note.end;
        label.beatsPerBar = note.beatsPerBar;
        label.barPosition = f64(note.barPosition);
        label.continuesSyllable = note.continuesSyllable;
        labels.push_back(std::move(label));
    }
    return true;
}

// The padding labels are default NoteLabels: rests named "xx" with phonemes "sil", lasting from 0
// to 2 s.
std::vector<NoteLabel> padLabels(std::vector<NoteLabel> notes)
{
    std::vector<NoteLabel> labels(notes.size() + 2 * paddingLabels);
    for (std::size_t j = 0; j < notes.size(); ++j)
        labels[paddingLabels + j] = std::move(notes[j]);
    return labels;
}

// Example: "k-a-n" with "a" as the nucleus gives parts of size 3, v = 1 and a = 3 - 1 - 1 = 1.
LabelAnalysis analyseLabel(const NoteLabel& label)
{
    LabelAnalysis analysis;
    analysis.parts = splitString(label.phonemes, "-");
    const i32 p = i32(analysis.parts.size());
    analysis.v = lastListedPhoneme(analysis.parts);
    analysis.a = p - 1 - analysis.v;
    return analysis;
}

namespace {

// A slot outside the row is dropped, so v or 3 + a of a long phoneme list cannot write past the
// label's 82 floats.
void setSlot(f32* row, i64 slot, f32 value)
{
    if (slot >= 0 && slot < labelFeatureWidth)
        row[slot] = value;
}

// (1, 0) below the range, (0, 1) at or above its end, else (1 - t, t).
void encodeInterval(f32* row, i32 slot, i32 semitones)
{
    if (semitones < -12) {
        row[slot] = 1.0f;
    } else if (semitones >= 12) {
        row[slot + 1] = 1.0f;
    } else {
        // Example: +6 semitones gives t = 18/24 = 0.75, so the pair is (0.25, 0.75); 0 gives (0.5,
        // 0.5); -12 gives (1, 0), the same as below the range.
        const f32 t = f32(semitones + 12) / 24.0f;
        row[slot] = 1.0f - t;
        row[slot + 1] = t;
    }
}

void encodeDuration(f32* row, f64 seconds)
{
    // Durations beyond the float range read as the largest float (the
    // conversion of a larger double is undefined).
    const f32 L = std::log(f32(std::fmin(seconds, f64(std::numeric_limits<f32>::max()))));
    // The pair interpolates log seconds between ln 0.05 and ln 2. Example: 0.5 s gives L = -0.693
    // and t = 2.303 / 3.689, about 0.624, so the pair is (0.376, 0.624). A zero duration logs to
    // -inf and sets row[76].
    if (L < -2.9957323f) {
        row[76] = 1.0f;
    } else if (L >= 0.6931472f) {
        row[77] = 1.0f;
    } else {
        const f32 t = (L + 2.9957323f) / 3.6888795f;
        row[76] = 1.0f - t;
        row[77] = t;
    }
}

void encodeMeter(f32* row, const NoteLabel& label)
{
    // The slots flag the bar start, a beat, a half beat and a quarter beat, each within 0.001.
    // Example: 4 beats and position 0.375 set only row[80] and row[81], since 0.375 is a multiple
    // of 0.125 and 0.0625 but not of 0.25.
    const f32 q = 1.0f / f32(label.beatsPerBar);
    const f64 position = label.barPosition;
    const f64 limit = f64(0.001f);
    row[78] = std::fabs(position) < limit ? 1.0f : 0.0f;
    row[79] = std::fabs(std::fmod(position, f64(q))) < limit ? 1.0f : 0.0f;
    row[80] = std::fabs(std::fmod(position, f64(q / 2))) < limit ? 1.0f : 0.0f;
    row[81] = std::fabs(std::fmod(position, f64(q / 4))) < limit ? 1.0f : 0.0f;
}

} // namespace

std::vector<f32> labelFeatures(const std::vector<NoteLabel>& labels, const std::vector<LabelAnalysis>& analyses)
{
    const std::size_t count = labels.size();
    std::vector<f32> features(count * labelFeatureWidth, 0.0f);
    std::vector<u8> rests(count);
    std::vector<i32> midis(count);
    // The rest flag and MIDI number are worked out once per label, so each row can read its
    // neighbours' values without parsing their names again.
    for (std::size_t r = 0; r < count; ++r) {
        rests[r] = isRestLabel(labels[r]);
        midis[r] = rests[r] ? 0 : noteNameToMidi(labels[r].noteName);
    }
    const NoteLabel padding;
    for (std::size_t r = 0; r < count; ++r) {
        f32* row = &features[r * labelFeatureWidth];
        const NoteLabel& label = labels[r];
        const LabelAnalysis& analysis = analyses[r];
        const std::vector<std::string>& parts = analysis.parts;
        const i32 v = analysis.v, a = analysis.a, p = i32(parts.size());
        setSlot(row, v, 1.0f);
        setSlot(row, 3 + i64(a), 1.0f);
        // Four one-hot blocks, 15 floats apart, hold the group of the first onset phoneme, the
        // phoneme before the nucleus, the phoneme after it and the last coda phoneme. An empty
        // onset or coda marks ungroupedPhoneme.
        row[6 + (v > 0 ? phonemeGroupOf(parts[0]) : ungroupedPhoneme)] = 1.0f;
        row[21 + (v > 0 ? phonemeGroupOf(parts[std::size_t(v - 1)]) : ungroupedPhoneme)] = 1.0f;
        row[36 + (a > 0 ? phonemeGroupOf(parts[std::size_t(v + 1)]) : ungroupedPhoneme)] = 1.0f;
        row[51 + (a > 0 ? phonemeGroupOf(parts[std::size_t(p - 1)]) : ungroupedPhoneme)] = 1.0f;

        // The first and last rows take a default label as their missing neighbour. It is a rest,
        // so their interval reads 0.
        const NoteLabel& prev = r > 0 ? labels[r - 1] : padding;
        const NoteLabel& next = r + 1 < count ? labels[r + 1] : padding;
        row[66] = label.continuesSyllable;
        row[67] = prev.continuesSyllable;
        row[68] = next.continuesSyllable;
        const bool rest = rests[r];
        const bool prevRest = r > 0 ? rests[r - 1] : isRestLabel(padding);
        const bool nextRest = r + 1 < count ? rests[r + 1] : isRestLabel(padding);
        row[69] = rest;
        row[70] = prevRest;
        row[71] = nextRest;
        // midis[r - 1] is read only when prevRest is false. For r = 0, prevRest comes from the
        // padding label, which is a rest, so index -1 is never read. The next interval works the
        // same way at the last row.
        encodeInterval(row, 72, rest || prevRest ? 0 : midis[r] - midis[r - 1]);
        encodeInterval(row, 74, rest || nextRest ? 0 : midis[r + 1] - midis[r]);
        encodeDuration(row, label.end - label.start);
        encodeMeter(row, label);
    }
    return features;
}

} // namespace kestrane
