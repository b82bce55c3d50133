/* The exported interface of the KESTRANE engine: flat C functions named
 * Func_ and eight hexadecimal digits, grouped in families, over opaque
 * handles.
 *
 * Conventions: create functions return a handle, or null on any failure;
 * operations return 0 on success and -1 on failure; destroy functions ignore
 * null. No function lets an exception escape. Strings are copied out with the
 * semantics of C's strncpy: no terminator when the text fills the buffer.
 */
#ifndef KESTRANE_ENGINE_H
#define KESTRANE_ENGINE_H

#include <stdint.h>

#include "kestrane_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One voice bank's conversion model. */
typedef struct ConversionVoiceModel ConversionVoiceModel;
/* The shared neural pitch and voicing estimator. */
typedef struct SharedAnalysisModel SharedAnalysisModel;
/* The real-time converter bound to one conversion model and, optionally, one
 * analysis model. */
typedef struct VoiceConverter VoiceConverter;

typedef struct ConverterConfig {
    float pitchFloor;   /* Hz: lowest f0 of the event tracker (used without an analysis model) */
    float pitchCeiling; /* Hz: highest f0 of the event tracker */
    const SharedAnalysisModel* analysisModel; /* may be null: the converter then tracks pitch itself */
} ConverterConfig;

/* What the converter used for the sample it returns. */
typedef struct ConverterSampleInfo {
    float inputF0;    /* Hz, tracked input f0 at the output's time position; 0 when unvoiced */
    float targetF0;   /* Hz, f0 the synthesis used there */
    float level;      /* input level, -1 .. 1 */
    float expression; /* expression the synthesis used */
} ConverterSampleInfo;

/* Samples a block of the block interface holds. */
#define KESTRANE_CONVERTER_BLOCK_SAMPLES 256

/* A run of samples for the buffer interface, with one control setting for
 * the whole run. */
typedef struct ConverterParams {
    const float* input;      /* count input samples */
    const float* pitchCents; /* count pitch values in cents, one per sample */
    int32_t count;           /* samples; 0 or less converts nothing */
    float expression;
    int32_t singerIndex;
    uint8_t relativePitch;   /* 1: pitchCents shifts the tracked f0; 0: absolute re 440 Hz */
    uint8_t followInputLevel;
    float formantWarp;       /* 0 leaves the formants */
    float voicingThreshold;
    int32_t pitchSourceMode; /* -1: the tracked pitch decides voicing */
    float estimatorGain;     /* scales the pitch estimator's input only */
    float minCents;          /* range of the synthesis pitch re 440 Hz */
    float maxCents;
} ConverterParams;

/* The buffer interface's outputs: count samples each; their sum is the
 * converted voice. */
typedef struct ConverterOutputBuffers {
    float* out1;
    float* out2;
} ConverterOutputBuffers;

/* One block of the block interface: the first hop samples (the model's hop)
 * are used. */
typedef struct ConverterBlock {
    float samples[KESTRANE_CONVERTER_BLOCK_SAMPLES];
    float pitchCents;        /* pitch at the end of the block's ramp */
    float expression;
    int32_t singerIndex;
    uint8_t relativePitch;
    uint8_t followInputLevel;
    float formantWarp;
    float voicingThreshold;
    int32_t pitchSourceMode;
    float estimatorGain;
} ConverterBlock;

/* What the block interface returns: the first hop samples of each output. */
typedef struct ConverterBlockOutput {
    float out1[KESTRANE_CONVERTER_BLOCK_SAMPLES];
    float out2[KESTRANE_CONVERTER_BLOCK_SAMPLES];
    float inputPitchCents; /* of the last sample's tracked f0 re 440 Hz; -40000 when unvoiced */
    float voiced;          /* 1 or 0 */
    float level;           /* the last sample's input level, -1 .. 1 */
} ConverterBlockOutput;

/* A converter or synthesis stream is built only on a model whose analyses run
 * at the sample rate and hop reported here. */
typedef struct ConversionModelInfo {
    int32_t sampleRate;   /* Hz, the model's rate truncated toward zero */
    uint32_t hopSize;     /* samples per frame */
    uint32_t singerCount; /* largest singer id + 1; 0 without a singer table */
    uint32_t featureDim;  /* width of one feature row */
} ConversionModelInfo;

typedef struct MetadataQuery {
    const char* name; /* the metadata member's name, zero-terminated */
    int32_t index;    /* element of that member's array */
} MetadataQuery;

typedef struct MetadataBuffer {
    void* data;     /* the caller's buffer */
    int32_t length; /* in: capacity in bytes (>= 0); out: 8 after a number */
} MetadataBuffer;

/* ---- Conversion voice model ---- */

/* A model from the whole content of a model file (size bytes, not negative),
 * or null. data need not outlive the call. */
KESTRANE_API ConversionVoiceModel* Func_47a12a73(const uint8_t* data, int32_t size);
/* Destroys the model; every converter built on it must be destroyed first. */
KESTRANE_API void Func_2c6cd280(ConversionVoiceModel* model);
/* Fills *out; returns 0. Neither pointer may be null. */
KESTRANE_API int32_t Func_34c88d60(const ConversionVoiceModel* model, ConversionModelInfo* out);

/* ---- Conversion model queries ---- */

/* Byte size of one metadata element: 8 for a number, the length of a string
 * (without terminator); -1 when there is no such element. */
KESTRANE_API int32_t Func_b8d5dd29(const ConversionVoiceModel* model, const MetadataQuery* query);
/* Copies one metadata element into io->data: a number as its 8 bytes (length
 * set to 8; needs capacity >= 8), a string as strncpy over the whole capacity
 * (needs capacity >= its length). 0, or -1 without writing anything. */
KESTRANE_API int32_t Func_e7f8fafc(const ConversionVoiceModel* model, const MetadataQuery* query, MetadataBuffer* io);
/* Length of the name of the first singer (in name order) with this id, or -1. */
KESTRANE_API int32_t Func_31c06042(const ConversionVoiceModel* model, uint32_t singerId);
/* Copies that name into dst with strncpy over capacity bytes; 0, or -1 when no
 * singer has the id or capacity is negative. */
KESTRANE_API int32_t Func_3be9b737(const ConversionVoiceModel* model, int32_t singerId, char* dst, int32_t capacity);

/* ---- Shared analysis model ---- */

/* A model from the whole content of the analysis model file, or null. */
KESTRANE_API SharedAnalysisModel* Func_4e22ccf5(const uint8_t* data, int32_t size);
/* Destroys the model; every converter using it must be destroyed first. */
KESTRANE_API void Func_a1214ffe(SharedAnalysisModel* model);

/* ---- Voice converter ---- */

/* A converter on model (and config->analysisModel when not null), or null on
 * any failure, among them a model that cannot render, such as one whose
 * declared hop or sample rate (what ConversionModelInfo reports) differs from
 * its analyses': a converter runs at the rate and hop the model's information
 * reports. Both models must outlive the converter. */
KESTRANE_API VoiceConverter* Func_b3549a42(const ConversionVoiceModel* model, const ConverterConfig* config);
/* Destroys the converter; its models stay usable. Null is ignored. */
KESTRANE_API void Func_dfd72123(VoiceConverter* converter);
/* Samples at the model's rate from an input sample to the converted output
 * that carries it. */
KESTRANE_API int32_t Func_87a2cfb3(const VoiceConverter* converter);
/* The same for the block interface, one analysis hop later. */
KESTRANE_API int32_t Func_67a90e12(const VoiceConverter* converter);

/* ---- Block and buffer interfaces ---- */

/* Converts params->count samples into buffers->out1 and out2 with the
 * per-sample pitch values, minCents and maxCents as given. 0; -1 (nothing
 * converted) when a pointer it needs is null. */
KESTRANE_API int32_t Func_bb2a2a42(VoiceConverter* converter, const ConverterParams* params, const ConverterOutputBuffers* buffers);
/* Converts the block of the previous call (silence with default settings at
 * the first call) with its own settings, in->formantWarp and a pitch ramp
 * from its pitchCents to in->pitchCents over the hop, range -4800 .. 3600
 * cents; then keeps *in for the next call. The output is one hop later than
 * the buffer interface's (Func_67a90e12). 0; -1 with nothing converted or
 * kept when a pointer is null or the model's hop exceeds
 * KESTRANE_CONVERTER_BLOCK_SAMPLES. */
KESTRANE_API int32_t Func_e8258087(VoiceConverter* converter, const ConverterBlock* in, ConverterBlockOutput* out);

#ifdef __cplusplus
}
#endif

/* The offline engine: score records and the timing model family. */
#include "kestrane_score.h"
/* The pitch voice model family. */
#include "kestrane_pitch.h"

/* ---- Offline synthesis: the synthesis stream ---- */
#include "kestrane_synthesis_stream.h"

#endif /* KESTRANE_ENGINE_H */
