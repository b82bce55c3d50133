/* The offline engine's exported records and the timing model family.
 *
 * A score (notes with their lyric phonemes) goes to a timing model, which
 * writes timed phonemes into the caller's list; later stages turn such a list
 * into per-frame feature rows. The caller allocates and owns every record and
 * every array they point to; the engine reads or writes them only during the
 * call that receives them and keeps no pointer to them.
 *
 * Outputs are caller-allocated: a count query sizes each output, the writer
 * fills at most the capacity the caller states, and the count field then holds
 * the number written.
 *
 * Layouts are fixed (64-bit little-endian, natural alignment); the offsets in
 * the comments are part of the interface and are checked at compile time.
 */
#ifndef KESTRANE_SCORE_H
#define KESTRANE_SCORE_H

#include <stdint.h>

#include "kestrane_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Phonemes a note may carry, and the bytes of one phoneme symbol (at most 7
 * characters and a NUL). */
#define KESTRANE_NOTE_PHONEMES 8
#define KESTRANE_NOTE_PHONEME_BYTES 8
/* Bytes of a timed phoneme's name (at most 8 characters, NUL-padded). */
#define KESTRANE_TIMED_PHONEME_NAME_BYTES 10
/* The tag of phonemes that came from no score phoneme (all bits set). */
#define KESTRANE_EMPTY_TAG 0xffffffffu

/* Bounds of one render of a timed-phoneme list into per-frame rows (the
 * conversion model's score path and the pitch render): a list of more frames
 * than KESTRANE_MAX_RENDER_FRAMES (2^22, about 5.8 hours of 5 ms frames), or
 * one whose rows would take more than KESTRANE_MAX_RENDER_MATRIX_FLOATS
 * floats (2^28, 1 GiB) in one table, is refused (-1). A caller that sizes its
 * row tables from a frame count can refuse the same lists before it
 * allocates. */
#define KESTRANE_MAX_RENDER_FRAMES 4194304
#define KESTRANE_MAX_RENDER_MATRIX_FLOATS 268435456

/* One note with its lyric phonemes (136 bytes). A rest is written with
 * isRest = 1 and the single phoneme "sil". */
typedef struct ScoreNote {
    double start;          /* 0: seconds from the start of the score */
    double end;            /* 8: seconds */
    float pitchCents;      /* 16: re A4 = 440 Hz; MIDI = round(pitchCents * 0.01) + 69, halves away from zero */
    float barPosition;     /* 20: start inside the bar, as a fraction of the bar (0.25 = second beat of four) */
    int32_t beatsPerBar;   /* 24 */
    uint32_t beatUnit;     /* 28: lower number of the time signature; read by no operation */
    uint8_t isRest;        /* 32: 1 marks a rest (a pitch of MIDI 129, 6000 cents, is one as well) */
    uint8_t continuesSyllable; /* 33: 1: a melisma note, its nucleus is written "-" */
    uint8_t reserved0[2];  /* 34: not read */
    int32_t phonemeCount;  /* 36: used entries of phonemes and phonemeTags, 0 .. 8 */
    char phonemes[KESTRANE_NOTE_PHONEMES][KESTRANE_NOTE_PHONEME_BYTES]; /* 40: symbols in spoken order, NUL-terminated inside 8 bytes */
    uint32_t phonemeTags[KESTRANE_NOTE_PHONEMES]; /* 104: caller's value per phoneme, copied to the timed phonemes' tag */
} ScoreNote;

/* One score for the timing model (24 bytes). The first note is the leading
 * silence and the last the trailing silence: a score begins and ends with a
 * rest whose only phoneme is "sil". */
typedef struct Score {
    const ScoreNote* notes; /* 0: in score order */
    int32_t noteCount;      /* 8: negative counts are refused */
    uint32_t conditionIndex; /* 12: condition row of the timing model, 0 .. conditionCount - 1 */
    uint8_t insertBreaths;  /* 16: nonzero: silences become breaths */
    uint8_t reserved0[7];   /* 17: not read */
} Score;

/* One phoneme with its time span (40 bytes). Special names: "sil" (silence),
 * "br" (breath), "-" (the held vowel of a melisma note). */
typedef struct TimedPhoneme {
    double start;     /* 0: seconds */
    double end;       /* 8: seconds */
    float pitchCents; /* 16: (MIDI - 69) * 100 of the note; silences and breaths carry a neighbour's */
    uint8_t noteStart; /* 20: 1 on the phoneme that starts a note, on "-", "sil" and "br" */
    uint8_t noteOn;    /* 21: 1 on the phoneme that sounds the note, on "-", "sil" and "br" */
    char name[KESTRANE_TIMED_PHONEME_NAME_BYTES]; /* 22: NUL-padded; 9 and 10 characters are cut to 8 */
    uint32_t tag;      /* 32: the score phoneme's tag; KESTRANE_EMPTY_TAG on added silences and breaths */
    uint8_t reserved0[4]; /* 36: not written */
} TimedPhoneme;

/* A caller's array of timed phonemes (16 bytes). A list the timing pass
 * writes is gap-free: it starts at 0, each record ends where the next begins,
 * and the last ends at the end of the score's last note. */
typedef struct TimedPhonemeList {
    TimedPhoneme* items; /* 0 */
    int32_t count;       /* 8: in: capacity of items; out: records written */
    uint8_t reserved0[4]; /* 12: not read */
} TimedPhonemeList;

/* A caller's table of per-frame rows (16 bytes). Row r starts at
 * data + r * stride; the writer's model fixes how many floats of a row it
 * writes, and floats beyond that are left untouched. */
typedef struct FeatureMatrix {
    float* data;    /* 0 */
    int32_t rows;   /* 8: in: rows the storage holds; out: rows written */
    int32_t stride; /* 12: floats between row starts; at least the row width */
} FeatureMatrix;

/* ---- Timing model ---- */

/* Predicts when each phoneme of a score starts. */
typedef struct TimingModel TimingModel;

/* A model from the whole content of a timing model file (size bytes), or null
 * on any failure (also for null data or a negative size). data need not
 * outlive the call. */
KESTRANE_API TimingModel* Func_4cd84bb7(const uint8_t* data, int32_t size);
/* Stores the number of condition rows a score may select in *count; 0
 * (-1 when a pointer is null). */
KESTRANE_API int32_t Func_ab21a6d2(const TimingModel* model, uint32_t* count);
/* Destroys the model. Null is ignored. */
KESTRANE_API void Func_7b0b2f07(TimingModel* model);

/* The number of timed phonemes the score yields, or -1 (null pointers, a
 * negative note count, a condition index the model lacks, a phoneme count
 * outside 0 .. 8, a note whose start or end is not finite or that ends before
 * it starts, a note that is not a rest with a pitch below MIDI 0 or not
 * finite, times that come out not finite, a model that cannot run, memory
 * exhaustion). Tags are not read. */
KESTRANE_API int32_t Func_9cbce37f(const TimingModel* model, const Score* score);
/* Runs the timing pass and writes the first min(list->count, produced)
 * records to list->items, then stores that number in list->count; a count
 * of 0 or less writes nothing. 0, or -1 on the failures above or when items
 * is null with records to write (the list is then unspecified). */
KESTRANE_API int32_t Func_cfc85a30(const TimingModel* model, const Score* score, TimedPhonemeList* list);

#ifdef __cplusplus
}
#endif

#endif /* KESTRANE_SCORE_H */
