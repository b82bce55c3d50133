// Reading the exported records: the text fields within their bytes (a field
// that is full has no terminator, so every read is bounded by the field's
// size), and the test that a caller's timed phonemes hold numbers.
#pragma once

#include "kestrane_score.h"

#include <cmath>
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

// Whether every record of a caller's list has finite times and, when
// withPitches, a finite pitch: the readers refuse a list with any other, since
// a time or pitch that is not a number has no frame and no note to stand for.
// The list's pointers are checked by the caller.
inline bool timedPhonemesFinite(const TimedPhonemeList& list, bool withPitches) noexcept
{
    for (int i = 0; i < list.count; ++i) {
        const TimedPhoneme& p = list.items[i];
        if (!std::isfinite(p.start) || !std::isfinite(p.end) || (withPitches && !std::isfinite(p.pitchCents)))
            return false;
    }
    return true;
}

} // namespace kestrane
