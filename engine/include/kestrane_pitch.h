/* The pitch voice model family of the KESTRANE engine: a model that predicts
 * a singer's pitch curve from timed phonemes, its offline render of a whole
 * list of timed phonemes into per-frame pitch feature rows, and the streaming
 * pitch generator that turns those rows into pitch in cents, one frame per
 * step. Included by kestrane_engine.h; the conventions stated there hold.
 */
#ifndef KESTRANE_PITCH_H
#define KESTRANE_PITCH_H

#include <stdint.h>

#include "kestrane_score.h"

#include "kestrane_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A pitch voice model; immutable once created, so renders and streams on one
 * model may run on several threads. */
typedef struct PitchVoiceModel PitchVoiceModel;
/* A streaming pitch generator on a pitch voice model; one thread at a time. */
typedef struct PitchStream PitchStream;

/* One step's input to the streaming pitch generator. */
typedef struct PitchStreamFrame {
    const float* row;     /* one row of the pitch feature matrix: note pitch in cents re 440 Hz,
                             note-on flag (not read), then the model's F features */
    float markValue;      /* appended to the conditioning when the model asks for it */
    float noiseAmount;    /* pitch jitter, clamped to 0 .. 1 */
    uint32_t singerIndex; /* below the stream network's singer rows (1 without a singer embedding
                             and singer table) */
} PitchStreamFrame;

/* ---- Pitch voice model ---- */

/* A model from the whole content of a pitch model file (size bytes, not
 * negative), or null. data need not outlive the call. */
KESTRANE_API PitchVoiceModel* Func_5fd62874(const uint8_t* data, int32_t size);
/* Destroys the model; every stream on it must be destroyed first. Null is
 * ignored. */
KESTRANE_API void Func_68617beb(PitchVoiceModel* model);
/* Writes out[0] the sample rate (truncated), out[1] the hop in samples,
 * out[2] F + 2 (the width of a row of the pitch feature matrix), out[3] the
 * singer count (largest id + 1, 0 without singers); returns 0, or -1 for a
 * null pointer. */
KESTRANE_API int32_t Func_95d13855(const PitchVoiceModel* model, uint32_t* out);
/* Length of the name of the first singer (in name order) with this id, or -1. */
KESTRANE_API int32_t Func_24eb46fd(const PitchVoiceModel* model, int32_t singerId);
/* Copies that name into dst with strncpy over len bytes; 0, or -1 when no
 * singer has the id or len is negative. */
KESTRANE_API int32_t Func_0339b314(const PitchVoiceModel* model, int32_t singerId, char* dst, int32_t len);

/* ---- Offline pitch rendering ---- */

/* Rows the render of this list produces: the last record's end divided by
 * the frame period, truncated (INT32_MAX at most); 0 when list->count is
 * below 1 or the end is not positive; -1 for a null pointer or null items. */
KESTRANE_API int32_t Func_efe389ac(const PitchVoiceModel* model, const TimedPhonemeList* list);
/* Renders the list's pitch feature matrix: writes min(out->rows, frames)
 * rows of F + 2 floats (note pitch in cents, note-on flag 1 or 0, the F
 * features) at out->data + r * out->stride and sets out->rows to that count.
 * "br" after "sil" merges into it, "-" (a continued syllable) merges into the
 * phoneme before it for the networks but keeps its own pitch and note-on
 * frames. A feature the networks make non-finite is written as 0. 0; -1
 * with out unchanged for null pointers, a record whose start, end or
 * pitchCents is not finite, rows to write with a
 * stride below F + 2 or null data, a phoneme with a negative id, a model
 * whose parts do not fit together, a list beyond the render bounds of
 * kestrane_score.h (KESTRANE_MAX_RENDER_FRAMES), or memory exhaustion. A list with no
 * frame writes nothing and returns 0 with out->rows 0. */
KESTRANE_API int32_t Func_417eec3e(const PitchVoiceModel* model, const TimedPhonemeList* list, FeatureMatrix* out);

/* ---- Streaming pitch generator ---- */

/* A stream on the model, primed with the first frame, or null: also when the
 * model's streaming part cannot run (fewer than 24 predictions per step, a
 * network input wider than 2, conditioning narrower than F plus the model's
 * conditioning flags, output narrower than the predictions) or the frame's
 * singer index is out of range. The model must outlive the stream. */
KESTRANE_API PitchStream* Func_236a1ecf(const PitchVoiceModel* model, const PitchStreamFrame* first);
/* One frame in; out[0] = pitch in cents re 440 Hz, out[1] = its residual part
 * (cents, 0 when the model has none). Where the network's output makes them
 * non-finite (finite but huge parameters can), the pitch is the frame's note
 * pitch row[0] and the residual 0. 0, or -1 with nothing changed (out and
 * the stream's state) for a null pointer or a singer index out of range. */
KESTRANE_API int32_t Func_2db29822(PitchStream* stream, const PitchStreamFrame* frame, float* out);
/* The stream's delay in steps (0). */
KESTRANE_API uint32_t Func_52f85f15(const PitchStream* stream);
/* Destroys the stream. Null is ignored. */
KESTRANE_API void Func_95031259(PitchStream* stream);

#ifdef __cplusplus
}
#endif

#endif /* KESTRANE_PITCH_H */
