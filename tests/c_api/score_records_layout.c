/* The offline engine's records keep their byte layout when compiled as C:
 * this translation unit fails to compile when a field moves. */
#include "kestrane_engine.h"

#include <stddef.h>

/* Each assertion's message is the type and field joined by a dot, so a failed build names the
   field that moved. */
#define KESTRANE_LAYOUT(type, field, offset) _Static_assert(offsetof(type, field) == (offset), #type "." #field)

KESTRANE_LAYOUT(Score, notes, 0);
KESTRANE_LAYOUT(Score, noteCount, 8);
KESTRANE_LAYOUT(Score, conditionIndex, 12);
KESTRANE_LAYOUT(Score, insertBreaths, 16);
/* The record is 24 bytes with 8-byte alignment, although its last field starts at 16. */
_Static_assert(sizeof(Score) == 24 && _Alignof(Score) == 8, "Score size");

KESTRANE_LAYOUT(ScoreNote, start, 0);
KESTRANE_LAYOUT(ScoreNote, end, 8);
KESTRANE_LAYOUT(ScoreNote, pitchCents, 16);
KESTRANE_LAYOUT(ScoreNote, barPosition, 20);
KESTRANE_LAYOUT(ScoreNote, beatsPerBar, 24);
KESTRANE_LAYOUT(ScoreNote, beatUnit, 28);
/* isRest and continuesSyllable are single bytes at 32 and 33; two padding bytes follow before
   phonemeCount at 36. */
KESTRANE_LAYOUT(ScoreNote, isRest, 32);
KESTRANE_LAYOUT(ScoreNote, continuesSyllable, 33);
KESTRANE_LAYOUT(ScoreNote, phonemeCount, 36);
KESTRANE_LAYOUT(ScoreNote, phonemes, 40);
/* phonemeTags run from 104 to the 136-byte end, 32 bytes in all. */
KESTRANE_LAYOUT(ScoreNote, phonemeTags, 104);
_Static_assert(sizeof(ScoreNote) == 136 && _Alignof(ScoreNote) == 8, "ScoreNote size");
_Static_assert(sizeof(((ScoreNote*)0)->phonemes) == 64, "ScoreNote.phonemes size");

KESTRANE_LAYOUT(TimedPhoneme, start, 0);
KESTRANE_LAYOUT(TimedPhoneme, end, 8);
KESTRANE_LAYOUT(TimedPhoneme, pitchCents, 16);
/* noteStart and noteOn are single bytes, and the 10-byte name fills 22 to 32, where tag begins. */
KESTRANE_LAYOUT(TimedPhoneme, noteStart, 20);
KESTRANE_LAYOUT(TimedPhoneme, noteOn, 21);
KESTRANE_LAYOUT(TimedPhoneme, name, 22);
KESTRANE_LAYOUT(TimedPhoneme, tag, 32);
_Static_assert(sizeof(TimedPhoneme) == 40 && _Alignof(TimedPhoneme) == 8, "TimedPhoneme size");
_Static_assert(sizeof(((TimedPhoneme*)0)->name) == 10, "TimedPhoneme.name size");

KESTRANE_LAYOUT(TimedPhonemeList, items, 0);
KESTRANE_LAYOUT(TimedPhonemeList, count, 8);
/* count sits at 8 and the record is 16 bytes, leaving four bytes after it. */
_Static_assert(sizeof(TimedPhonemeList) == 16 && _Alignof(TimedPhonemeList) == 8, "TimedPhonemeList size");

KESTRANE_LAYOUT(FeatureMatrix, data, 0);
KESTRANE_LAYOUT(FeatureMatrix, rows, 8);
KESTRANE_LAYOUT(FeatureMatrix, stride, 12);
_Static_assert(sizeof(FeatureMatrix) == 16 && _Alignof(FeatureMatrix) == 8, "FeatureMatrix size");
