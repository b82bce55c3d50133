// The back half of the timing pass: from the network's three values per note
// it places each note's nucleus near the note's start, the onset consonants
// before it and the previous note's coda consonants between, splits
// consonant clusters by the model's duration table, adds the leading and
// trailing silence and fills in pitches; and the pass as a whole.
#pragma once

#include "core/types.h"
#include "kestrane_score.h"
#include "synth/score_labels.h"
#include "synth/timing_model.h"

#include <vector>

namespace kestrane {

// The records of a score from its padded labels, their analyses and the
// network's outputs (timingOutputWidth per label). The first note stands for
// the leading silence, the last note's nucleus becomes the trailing silence.
// No notes give no records; one note gives one silence over it.
std::vector<PhonemeRecord> assemblePhonemes(const TimingModel& model, const std::vector<NoteLabel>& labels,
                                            const std::vector<LabelAnalysis>& analyses, const std::vector<f32>& outputs);

// Every record but the last named "sil": below 1 s it becomes "br"; longer,
// it keeps its start and ends 0.6 s early, followed by a "br" of 0.6 s.
void applyBreathPass(std::vector<PhonemeRecord>& records);

// The whole pass over the labels of a score's notes (no padding): features,
// network, assembly. Throws only std::bad_alloc.
std::vector<PhonemeRecord> buildScoreLabels(std::vector<NoteLabel> notes, const TimingModel& model, u32 conditionIndex);

// The timed phonemes of a score, breaths included when the score asks; false
// when the score or the model cannot give a sound result (see
// makeNoteLabels; a condition index the model lacks; a model whose input
// width is not the front-end's; a time that comes out not finite).
bool timeScore(const TimingModel& model, const Score& score, bool withTags, std::vector<PhonemeRecord>& records);

// A record in the exported form: the name's first 8 characters NUL-padded,
// the first tag (the empty tag when there is none); padding not written.
void writeTimedPhoneme(const PhonemeRecord& record, TimedPhoneme& out);
// The working form back from an exported record: the name read within its
// 10 bytes, the tag as the only tag, the pitch widened.
PhonemeRecord readTimedPhoneme(const TimedPhoneme& phoneme);

} // namespace kestrane
