// Reading the text fields of the exported records within their bytes: a
// field that is full has no terminator, so every read is bounded by the
// field's size.
#pragma once

#include "kestrane_score.h"

#include <cstring>
#include <string>

namespace kestrane {

// Phoneme k of a note (k below KESTRANE_NOTE_PHONEMES): at most 8 characters.
inline std::string notePhoneme(const ScoreNote& note, int k)
{
    return std::string(note.phonemes[k], strnlen(note.phonemes[k], KESTRANE_NOTE_PHONEME_BYTES));
}

// The name of a timed phoneme: at most 10 characters.
inline std::string timedPhonemeName(const TimedPhoneme& phoneme)
{
    return std::string(phoneme.name, strnlen(phoneme.name, KESTRANE_TIMED_PHONEME_NAME_BYTES));
}

} // namespace kestrane
