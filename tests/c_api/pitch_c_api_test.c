/* Loads the shared engine library as an outside caller does (dlopen, dlsym)
 * and drives the pitch voice model family through its C interface: the
 * model and its queries, the offline render of a short list of timed
 * phonemes, and a pitch stream over the rendered rows.
 * usage: pitch_c_api_test LIBRARY PITCH_MODEL
 * The model is `make-pitch --singers alice,bob`. */
#include "kestrane_engine.h"
#include "c_api_test_support.h"

#include <dlfcn.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The frame's brace initializer further down depends on this order: the row pointer first, then
   two floats, then the singer index, padded to 24 bytes. */
_Static_assert(offsetof(PitchStreamFrame, row) == 0, "row");
_Static_assert(offsetof(PitchStreamFrame, markValue) == 8, "markValue");
_Static_assert(offsetof(PitchStreamFrame, noiseAmount) == 12, "noiseAmount");
_Static_assert(offsetof(PitchStreamFrame, singerIndex) == 16, "singerIndex");
_Static_assert(sizeof(PitchStreamFrame) == 24, "PitchStreamFrame size");

/* Each pointer type must match the exported C signature exactly, since a call through a mismatched
   type is undefined behavior. */
typedef PitchVoiceModel* (*CreateModel)(const uint8_t*, int32_t);
typedef void (*DestroyModel)(PitchVoiceModel*);
typedef int32_t (*Info)(const PitchVoiceModel*, uint32_t*);
typedef int32_t (*NameLength)(const PitchVoiceModel*, int32_t);
typedef int32_t (*NameCopy)(const PitchVoiceModel*, int32_t, char*, int32_t);
typedef int32_t (*FrameCount)(const PitchVoiceModel*, const TimedPhonemeList*);
typedef int32_t (*Render)(const PitchVoiceModel*, const TimedPhonemeList*, FeatureMatrix*);
typedef PitchStream* (*CreateStream)(const PitchVoiceModel*, const PitchStreamFrame*);
typedef int32_t (*Step)(PitchStream*, const PitchStreamFrame*, float*);
typedef uint32_t (*Delay)(const PitchStream*);
typedef void (*DestroyStream)(PitchStream*);

/* The struct is zeroed first, so the bytes after the copied characters stay zero and end the name;
   the name must be shorter than the name field. */
static TimedPhoneme phoneme(const char* name, double start, double end, float pitch, uint8_t noteOn)
{
    TimedPhoneme p;
    memset(&p, 0, sizeof p);
    p.start = start;
    p.end = end;
    p.pitchCents = pitch;
    p.noteOn = noteOn;
    p.noteStart = 1;
    memcpy(p.name, name, strlen(name));
    p.tag = KESTRANE_EMPTY_TAG;
    return p;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY PITCH_MODEL\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at a
       later call. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    CreateModel createModel = (CreateModel)symbol(library, "Func_5fd62874");
    DestroyModel destroyModel = (DestroyModel)symbol(library, "Func_68617beb");
    Info info = (Info)symbol(library, "Func_95d13855");
    NameLength nameLength = (NameLength)symbol(library, "Func_24eb46fd");
    NameCopy nameCopy = (NameCopy)symbol(library, "Func_0339b314");
    FrameCount frameCount = (FrameCount)symbol(library, "Func_efe389ac");
    Render render = (Render)symbol(library, "Func_417eec3e");
    CreateStream createStream = (CreateStream)symbol(library, "Func_236a1ecf");
    Step step = (Step)symbol(library, "Func_2db29822");
    Delay delay = (Delay)symbol(library, "Func_52f85f15");
    DestroyStream destroyStream = (DestroyStream)symbol(library, "Func_95031259");
    /* The run ends here, before any pointer is called, when the failure counter is already
       nonzero. */
    if (failures)
        return 1;
    /* The library must not resolve this C++ mangled name, so callers reach the model through the C
       entry points only. */
    CHECK(dlsym(library, "_ZN8kestrane20createPitchVoiceModelEPKhl") == NULL);

    long size = 0;
    unsigned char* bytes = readFile(argv[2], &size);
    CHECK(bytes != NULL);
    /* A negative length and a buffer cut to a third of the file are both refused with NULL. */
    CHECK(createModel(bytes, -1) == NULL);
    CHECK(createModel(bytes, (int32_t)(size / 3)) == NULL);
    PitchVoiceModel* model = createModel(bytes, (int32_t)size);
    /* The bytes are freed before the model is used, so the model must not depend on the caller's
       buffer once created. */
    free(bytes);
    CHECK(model != NULL);
    if (!model)
        return 1;

    uint32_t values[4];
    CHECK(info(model, values) == 0);
    /* The fourth value is 2, the same as the number of singer indices the name queries accept (0
       and 1); the third is the row width that sizes the render buffer. */
    CHECK(values[0] == 32000 && values[1] == 160 && values[3] == 2);
    const uint32_t width = values[2];
    char name[8];
    /* Index 0 has a 5-character name, and index 2 lies past the last singer. */
    CHECK(nameLength(model, 0) == 5 && nameLength(model, 2) == -1);
    /* The '#' fill shows which bytes the copy writes: with room for 4 it writes "bob" and its
       terminator, and the fifth byte must stay '#'. */
    memset(name, '#', sizeof name);
    CHECK(nameCopy(model, 1, name, 4) == 0 && memcmp(name, "bob\0#", 5) == 0);
    /* A negative capacity is refused. */
    CHECK(nameCopy(model, 1, name, -2) == -1);

    TimedPhoneme items[4] = {phoneme("sil", 0.0, 0.1, -900, 1), phoneme("k", 0.1, 0.15, 0, 0), phoneme("a", 0.15, 0.45, 0, 1),
                             phoneme("sil", 0.45, 0.5, 0, 1)};
    TimedPhonemeList list = {items, 4, {0}};
    /* The phonemes span 0 to 0.5 s and give 100 rows, 200 per second, which equals 32000 / 160
       from the info values. */
    const int32_t frames = frameCount(model, &list);
    CHECK(frames == 100);
    float* data = malloc(sizeof(float) * (size_t)frames * width);
    FeatureMatrix matrix = {data, frames, (int32_t)width};
    CHECK(render(model, &list, &matrix) == 0);
    CHECK(matrix.rows == frames);
    /* Row 0 lies in the first sil, whose -900 cents appears in column 0. */
    CHECK(data[0] == -900.0f && data[1] == 0.0f);
    /* Row 40 is 0.2 s at 200 rows per second, inside the phoneme a (0.15 to 0.45 s), where column
       0 is 0 and column 1 is 1. */
    CHECK(data[(size_t)40 * width] == 0.0f && data[(size_t)40 * width + 1] == 1.0f);
    /* A matrix of one row whose stride is one less than the width is refused with -1. */
    FeatureMatrix narrow = {data, 1, (int32_t)width - 1};
    CHECK(render(model, &list, &narrow) == -1);

    /* Field order follows the layout asserts at the top: the row, two floats set to zero, and
       singer index 1. */
    PitchStreamFrame frame = {data, 0.0f, 0.0f, 1};
    PitchStream* stream = createStream(model, &frame);
    CHECK(stream != NULL);
    if (stream) {
        CHECK(delay(stream) == 0);
        for (int32_t i = 0; i < frames; ++i) {
            frame.row = data + (size_t)i * width;
            frame.noiseAmount = 0.3f;
            /* The output starts as NaN, so the checks prove that step writes both values. */
            float out[2] = {NAN, NAN};
            CHECK(step(stream, &frame, out) == 0);
            CHECK(isfinite(out[0]) && out[1] == 0.0f);
        }
        /* Singer index 2 is out of range: step returns -1 and leaves the output as it was. */
        frame.singerIndex = 2;
        float out[2] = {1.0f, 2.0f};
        CHECK(step(stream, &frame, out) == -1 && out[0] == 1.0f);
        destroyStream(stream);
    }
    /* An out-of-range singer in the first frame makes createStream return NULL. */
    frame.singerIndex = 7;
    CHECK(createStream(model, &frame) == NULL);
    /* Both destroy functions are called with NULL and must return normally. */
    destroyStream(NULL);
    free(data);
    destroyModel(model);
    destroyModel(NULL);
    dlclose(library);
    if (failures == 0)
        printf("pitch C interface: all checks passed\n");
    /* The exit status is 0 only when every check passed and 1 otherwise; 2 is kept for a usage
       error. */
    return failures == 0 ? 0 : 1;
}
