/* Offline singing synthesis on a conversion voice model: the score path,
 * which turns timed phonemes (kestrane_score.h) into feature rows, and the
 * synthesis stream, which renders audio hop by hop from those rows, a pitch
 * curve, an expression value, a singer and a formant warp per frame, without
 * any input voice. Included by kestrane_engine.h, whose conventions apply;
 * it may also be included on its own. */
#ifndef KESTRANE_SYNTHESIS_STREAM_H
#define KESTRANE_SYNTHESIS_STREAM_H

#include <stdint.h>

#include "kestrane_api.h"
#include "kestrane_score.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The conversion model's score path ---- */

/* The conversion voice model of kestrane_engine.h (a repeated typedef). */
typedef struct ConversionVoiceModel ConversionVoiceModel;

/* Feature frames a timed-phoneme list yields: the last record's end divided
 * by the model's frame period, truncated; 0 for a count below 1 or a null
 * pointer. Records named "-" count (they are dropped only when rendering). */
KESTRANE_API uint32_t Func_b2d96da8(const struct ConversionVoiceModel* model, const struct TimedPhonemeList* list);
/* Renders the list, its "-" records dropped, into out: min(out->rows,
 * frames) rows of the model's featureDim floats, out->rows set to that
 * count; floats of a row beyond featureDim are untouched. A value the
 * networks make non-finite is written as 0. 0; -1 with out
 * unchanged on null pointers, a record whose start or end is not finite
 * (pitchCents is not read), a stride below featureDim (or null data) when
 * rows are to be written, a phoneme the model cannot encode (negative id, tag
 * beyond its tag count), a model whose sequence networks cannot run, a list
 * beyond the render bounds of kestrane_score.h (KESTRANE_MAX_RENDER_FRAMES),
 * or memory. A capacity of 0 or less writes nothing and returns 0. */
KESTRANE_API int32_t Func_133d38ab(const struct ConversionVoiceModel* model, const struct TimedPhonemeList* list,
                                   struct FeatureMatrix* out);

/* ---- The synthesis stream ---- */

/* A synthesis stream on one conversion voice model (which must outlive it). */
typedef struct SynthesisStream SynthesisStream;

/* Samples of one signal in the output of a hop: the first signal is written
 * to out[0 .. hop), the second to out[KESTRANE_STREAM_SIGNAL_STRIDE ..
 * KESTRANE_STREAM_SIGNAL_STRIDE + hop); their sum is the voice. */
#define KESTRANE_STREAM_SIGNAL_STRIDE 256

/* One frame of input; read during the call only. */
typedef struct SynthesisStreamFrame {
    const float* features; /* one feature row: the model's featureDim floats */
    float pitch;           /* cents re 440 Hz */
    float expression;      /* used within -1.5 .. 1.5 */
    uint32_t singerIndex;  /* below the model's singer count */
    float formantWarp;     /* all-pass coefficient; 0 leaves the formants */
} SynthesisStreamFrame;

/* A stream on model, primed with *first; null on any failure: a null
 * pointer, a singer the model has no row for, a model that cannot render
 * (no vocoder, a hop above KESTRANE_STREAM_SIGNAL_STRIDE samples, a declared
 * hop or sample rate, as the model's information reports them, other than
 * its first feature analysis's, a second feature analysis other than 1024
 * points, a synthesis window that does not fit the hop), or memory. A stream
 * runs at the rate and writes the hop that the model's information reports. */
KESTRANE_API SynthesisStream* Func_6b47c126(const struct ConversionVoiceModel* model, const SynthesisStreamFrame* first);
/* Renders one hop from *frame into out (layout above); out may be null, and
 * the stream then advances without writing. The frame's pitch and warp apply
 * now, its features, expression and singer from the next hop. 0; -1 with the
 * stream unchanged when stream, frame or its features are null or the singer
 * has no row. */
KESTRANE_API int32_t Func_92864e29(SynthesisStream* stream, const SynthesisStreamFrame* frame, float* out);
/* Samples from a frame's features to the output that carries them. */
KESTRANE_API uint32_t Func_a5e8ddbb(const SynthesisStream* stream);
/* Destroys the stream; null is ignored. */
KESTRANE_API void Func_0425ac3f(SynthesisStream* stream);

#ifdef __cplusplus
}
#endif

#endif /* KESTRANE_SYNTHESIS_STREAM_H */
