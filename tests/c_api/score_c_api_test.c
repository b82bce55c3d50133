/* Loads the shared engine library as an outside caller does (dlopen, dlsym)
 * and times a score through the timing model family.
 * usage: score_c_api_test LIBRARY TIMING_MODEL
 * The model is `make-timing --constant 0,0,0`: every nucleus starts exactly
 * at its note's start. */
#include "c_api_test_support.h"
#include "kestrane_engine.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef TimingModel* (*CreateTiming)(const uint8_t*, int32_t);
typedef int32_t (*ConditionCount)(const TimingModel*, uint32_t*);
typedef void (*DestroyTiming)(TimingModel*);
typedef int32_t (*CountPhonemes)(const TimingModel*, const Score*);
typedef int32_t (*TimePhonemes)(const TimingModel*, const Score*, TimedPhonemeList*);

/* Each phoneme's tag is 100 plus its position in the note, so s, a and n carry 100, 101 and 102;
   count must not exceed the note's phoneme rows. */
static ScoreNote note(double start, double end, float cents, uint8_t rest, const char* const* phonemes, int count)
{
    ScoreNote n;
    memset(&n, 0, sizeof n);
    n.start = start;
    n.end = end;
    n.pitchCents = cents;
    n.beatsPerBar = 4;
    n.beatUnit = 4;
    n.isRest = rest;
    n.phonemeCount = count;
    for (int k = 0; k < count; ++k) {
        strncpy(n.phonemes[k], phonemes[k], KESTRANE_NOTE_PHONEME_BYTES);
        n.phonemeTags[k] = 100u + (uint32_t)k;
    }
    return n;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY TIMING_MODEL\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    CreateTiming create = (CreateTiming)symbol(library, "Func_4cd84bb7");
    ConditionCount conditions = (ConditionCount)symbol(library, "Func_ab21a6d2");
    DestroyTiming destroy = (DestroyTiming)symbol(library, "Func_7b0b2f07");
    CountPhonemes countPhonemes = (CountPhonemes)symbol(library, "Func_9cbce37f");
    TimePhonemes timePhonemes = (TimePhonemes)symbol(library, "Func_cfc85a30");
    if (failures)
        return 1;

    long size = 0;
    unsigned char* bytes = readFile(argv[2], &size);
    if (!bytes)
        return 1;

    /* A negative length, a null buffer and a 15-byte buffer are each refused with NULL, and
       destroying NULL must return normally. */
    CHECK(create(bytes, -1) == NULL);
    CHECK(create(NULL, 16) == NULL);
    CHECK(create(bytes, 15) == NULL);
    destroy(NULL);
    TimingModel* model = create(bytes, (int32_t)size);
    /* The model must stay usable after the file bytes are freed. */
    free(bytes);
    CHECK(model != NULL);
    if (!model)
        return 1;
    uint32_t count = 0;
    /* Four conditions means the valid condition indices are 0 to 3, which the refusal of index 4
       below relies on. */
    CHECK(conditions(model, &count) == 0 && count == 4);

    static const char* const sil[] = {"sil"};
    static const char* const san[] = {"s", "a", "n"};
    ScoreNote notes[3];
    notes[0] = note(0.0, 1.0, 0.0f, 1, sil, 1);
    notes[1] = note(1.0, 2.0, -900.0f, 0, san, 3);
    notes[2] = note(2.0, 3.0, 0.0f, 1, sil, 1);
    Score score;
    memset(&score, 0, sizeof score);
    score.notes = notes;
    score.noteCount = 3;
    /* One phoneme for each rest plus three for the sung note gives 5. */
    CHECK(countPhonemes(model, &score) == 5);

    TimedPhoneme items[8];
    /* The 0xab fill marks every slot, so slots past the written count can be checked as unwritten;
       the capacity of 8 exceeds the 5 needed. */
    memset(items, 0xab, sizeof items);
    TimedPhonemeList list = {items, 8, {0}};
    CHECK(timePhonemes(model, &score, &list) == 0);
    CHECK(list.count == 5);
    static const char* const names[] = {"sil", "s", "a", "n", "sil"};
    static const uint32_t tags[] = {KESTRANE_EMPTY_TAG, 100u, 101u, 102u, KESTRANE_EMPTY_TAG};
    /* The loop reads items only when exactly 5 came back. */
    for (int k = 0; k < 5 && list.count == 5; ++k) {
        CHECK(strncmp(items[k].name, names[k], KESTRANE_TIMED_PHONEME_NAME_BYTES) == 0);
        CHECK(items[k].tag == tags[k]);
        /* Every item carries the sung note's -900 cents, rests included, although the rests were
           given 0. */
        CHECK(items[k].pitchCents == -900.0f);
        /* Each phoneme starts where the previous one ends, so the items tile 0 to 3 s with no
           gaps. */
        CHECK(k == 0 || items[k].start == items[k - 1].end);
    }
    /* With the constant timing model the nucleus a starts at its note's 1.0 s start, so s, before
       it, falls inside the preceding rest. */
    CHECK(items[0].start == 0.0 && items[4].end == 3.0 && items[2].start == 1.0);
    CHECK(items[5].tag == 0xababababu); /* beyond the count: untouched */

    /* Index 4 is one past the four conditions reported above. */
    score.conditionIndex = 4;
    CHECK(countPhonemes(model, &score) == -1);
    /* The condition index is reset, so the negative note count alone causes each refusal. */
    score.conditionIndex = 0;
    score.noteCount = -1;
    CHECK(countPhonemes(model, &score) == -1);
    CHECK(timePhonemes(model, &score, &list) == -1);
    /* A null model is also refused with -1. */
    CHECK(countPhonemes(NULL, &score) == -1);
    destroy(model);

    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
