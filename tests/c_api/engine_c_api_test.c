/* Loads the shared engine library as an outside caller does (dlopen, dlsym)
 * and drives the conversion model family and the converter's block and
 * buffer interfaces through its C interface.
 * usage: engine_c_api_test LIBRARY VOICE_MODEL ANALYSIS_MODEL
 * The voice model is `make-voice --singers alice,bob --metadata
 * '{"Title": ["Tiny", 2.5]}'`; the analysis model any valid one. */
#include "kestrane_engine.h"
#include "c_api_test_support.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* These are pointer types matching each export's C signature. The void* returned by symbol is cast
   to them before calling. */
typedef ConversionVoiceModel* (*CreateVoice)(const uint8_t*, int32_t);
typedef void (*DestroyVoice)(ConversionVoiceModel*);
typedef int32_t (*Info)(const ConversionVoiceModel*, ConversionModelInfo*);
typedef int32_t (*MetadataSize)(const ConversionVoiceModel*, const MetadataQuery*);
typedef int32_t (*MetadataCopy)(const ConversionVoiceModel*, const MetadataQuery*, MetadataBuffer*);
typedef int32_t (*SingerLength)(const ConversionVoiceModel*, uint32_t);
typedef int32_t (*SingerCopy)(const ConversionVoiceModel*, int32_t, char*, int32_t);
typedef SharedAnalysisModel* (*CreateAnalysis)(const uint8_t*, int32_t);
typedef void (*DestroyAnalysis)(SharedAnalysisModel*);
typedef VoiceConverter* (*CreateConverter)(const ConversionVoiceModel*, const ConverterConfig*);
typedef void (*DestroyConverter)(VoiceConverter*);
typedef int32_t (*Latency)(const VoiceConverter*);
typedef int32_t (*ConvertBuffer)(VoiceConverter*, const ConverterParams*, const ConverterOutputBuffers*);
typedef int32_t (*ConvertBlock)(VoiceConverter*, const ConverterBlock*, ConverterBlockOutput*);

int main(int argc, char** argv)
{
    /* Exit code 2 means wrong usage. Exit code 1 means a load failure or at least one failed
       check. */
    if (argc != 4) {
        fprintf(stderr, "usage: %s LIBRARY VOICE_MODEL ANALYSIS_MODEL\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
       on first call. RTLD_LOCAL keeps the library's symbols out of the global lookup scope. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    CreateVoice createVoice = (CreateVoice)symbol(library, "Func_47a12a73");
    DestroyVoice destroyVoice = (DestroyVoice)symbol(library, "Func_2c6cd280");
    Info info = (Info)symbol(library, "Func_34c88d60");
    MetadataSize metadataSize = (MetadataSize)symbol(library, "Func_b8d5dd29");
    MetadataCopy metadataCopy = (MetadataCopy)symbol(library, "Func_e7f8fafc");
    SingerLength singerLength = (SingerLength)symbol(library, "Func_31c06042");
    SingerCopy singerCopy = (SingerCopy)symbol(library, "Func_3be9b737");
    CreateAnalysis createAnalysis = (CreateAnalysis)symbol(library, "Func_4e22ccf5");
    DestroyAnalysis destroyAnalysis = (DestroyAnalysis)symbol(library, "Func_a1214ffe");
    CreateConverter createConverter = (CreateConverter)symbol(library, "Func_b3549a42");
    DestroyConverter destroyConverter = (DestroyConverter)symbol(library, "Func_dfd72123");
    Latency latency = (Latency)symbol(library, "Func_87a2cfb3");
    Latency blockLatency = (Latency)symbol(library, "Func_67a90e12");
    ConvertBuffer convertBuffer = (ConvertBuffer)symbol(library, "Func_bb2a2a42");
    ConvertBlock convertBlock = (ConvertBlock)symbol(library, "Func_e8258087");
    /* Stop before any call if an export was missing, because its pointer would be null. */
    if (failures)
        return 1;
    /* Only the Func_ families are visible. */
    CHECK(dlsym(library, "_ZN8kestrane26createConversionVoiceModelEPKhl") == NULL);

    long voiceSize = 0, analysisSize = 0;
    unsigned char* voiceBytes = readFile(argv[2], &voiceSize);
    unsigned char* analysisBytes = readFile(argv[3], &analysisSize);
    if (!voiceBytes || !analysisBytes) {
        fprintf(stderr, "cannot read the model files\n");
        return 1;
    }

    /* The C interface takes int32_t lengths, so the long file sizes are narrowed. */
    ConversionVoiceModel* voice = createVoice(voiceBytes, (int32_t)voiceSize);
    SharedAnalysisModel* analysis = createAnalysis(analysisBytes, (int32_t)analysisSize);
    CHECK(voice != NULL);
    CHECK(analysis != NULL);
    if (voice) {
        ConversionModelInfo modelInfo;
        /* Filling the struct with 0xff bytes means a field that info leaves unwritten fails the
           checks below. */
        memset(&modelInfo, 0xff, sizeof modelInfo);
        CHECK(info(voice, &modelInfo) == 0);
        CHECK(modelInfo.sampleRate == 32000);
        CHECK(modelInfo.hopSize == 160);
        CHECK(modelInfo.singerCount == 2);
        CHECK(modelInfo.featureDim == 8);

        MetadataQuery title = {"Title", 0};
        char text[8];
        /* Pre-filling with 'x' lets the comparison prove that the copy zero-fills the four bytes
           after "Tiny". The reported size of 4 counts no terminator. */
        memset(text, 'x', sizeof text);
        MetadataBuffer io = {text, (int32_t)sizeof text};
        CHECK(metadataSize(voice, &title) == 4);
        CHECK(metadataCopy(voice, &title, &io) == 0);
        CHECK(memcmp(text, "Tiny\0\0\0\0", 8) == 0);
        title.index = 1;
        double number = 0;
        /* The buffer length is 8, the size of a double, and it is checked again afterwards to be
           unchanged. */
        MetadataBuffer numberIo = {&number, 8};
        CHECK(metadataSize(voice, &title) == 8);
        CHECK(metadataCopy(voice, &title, &numberIo) == 0 && number == 2.5 && numberIo.length == 8);
        title.index = 2;
        /* Index 2 is past the two-element Title array. */
        CHECK(metadataSize(voice, &title) == -1);

        char name[6];
        CHECK(singerLength(voice, 1) == 3);
        /* Singer 1 has 3 characters. The 6-byte buffer must come back as those characters followed
           by three NULs. */
        CHECK(singerCopy(voice, 1, name, (int32_t)sizeof name) == 0 && memcmp(name, "bob\0\0\0", 6) == 0);
        /* A negative capacity is rejected with -1, as is an index past the two singers. */
        CHECK(singerCopy(voice, 0, name, -1) == -1);
        CHECK(singerLength(voice, 7) == -1);
    }

    /* Two converters: blocks through the block interface come out of the
     * buffer interface one block later, with the pitch ramped between the
     * blocks' values. */
    if (voice && analysis) {
        const ConverterConfig config = {60.0f, 800.0f, analysis};
        VoiceConverter* byBlock = createConverter(voice, &config);
        VoiceConverter* byBuffer = createConverter(voice, &config);
        CHECK(byBlock != NULL && byBuffer != NULL);
        if (byBlock && byBuffer) {
            enum { hop = 160, blocks = 12 };
            CHECK(blockLatency(byBlock) == latency(byBlock) + hop);
            ConverterBlock previous, in;
            memset(&previous, 0, sizeof previous);
            /* This block is what the buffer converter receives at k = 0. Each block later starts
               as a copy of the previous one, so these settings carry through and only the fields
               set in the loop change. */
            previous.relativePitch = 1;
            previous.voicingThreshold = 0.5f;
            previous.pitchSourceMode = -1;
            previous.estimatorGain = 1.0f;
            for (int k = 0; k < blocks; ++k) {
                in = previous;
                for (int i = 0; i < hop; ++i)
                    in.samples[i] = (float)((k * hop + i) % 73) / 73.0f - 0.5f;
                in.pitchCents = (float)(100 * k);
                /* Pitch rises 100 cents per block, the singer alternates between 0 and 1, and the
                   formant warp grows by 0.01 per block. */
                in.singerIndex = k % 2;
                in.formantWarp = 0.01f * (float)k;
                ConverterBlockOutput out;
                CHECK(convertBlock(byBlock, &in, &out) == 0);

                float cents[hop], out1[hop], out2[hop];
                /* Linear ramp from the previous block's pitch to this one's. At k = 1 it runs from
                   0 to 100, so cents[80] is 50. */
                for (int i = 0; i < hop; ++i)
                    cents[i] = previous.pitchCents + ((float)i / (float)hop) * (in.pitchCents - previous.pitchCents);
                /* Everything except formantWarp comes from the previous block. formantWarp is
                   taken from the current block, and the last two values are fixed. */
                ConverterParams params = {previous.samples, cents, hop, previous.expression, previous.singerIndex,
                                          previous.relativePitch, previous.followInputLevel, in.formantWarp,
                                          previous.voicingThreshold, previous.pitchSourceMode, previous.estimatorGain,
                                          -4800.0f, 3600.0f};
                ConverterOutputBuffers buffers = {out1, out2};
                CHECK(convertBuffer(byBuffer, &params, &buffers) == 0);
                /* The outputs are compared byte for byte, so the two paths must match exactly, not
                   approximately. */
                CHECK(memcmp(out.out1, out1, sizeof out1) == 0 && memcmp(out.out2, out2, sizeof out2) == 0);
                /* The voiced flag may only be exactly 0 or exactly 1. */
                CHECK(out.voiced == 0.0f || out.voiced == 1.0f);
                previous = in;
            }
            ConverterBlockOutput out;
            /* A null block, a null converter and null params must each return -1. */
            CHECK(convertBlock(byBlock, NULL, &out) == -1);
            CHECK(convertBlock(NULL, &in, &out) == -1);
            CHECK(convertBuffer(byBuffer, NULL, NULL) == -1);
        }
        destroyConverter(byBlock);
        destroyConverter(byBuffer);
    }
    destroyConverter(NULL);

    /* Bad input gives null; destroying null does nothing. */
    CHECK(createVoice(voiceBytes, 15) == NULL);
    /* Negative and truncated sizes and null bytes must all be rejected with a null model. */
    CHECK(createVoice(voiceBytes, -1) == NULL);
    CHECK(createAnalysis(analysisBytes, (int32_t)analysisSize / 2) == NULL);
    CHECK(createAnalysis(NULL, 64) == NULL);
    destroyVoice(NULL);
    destroyAnalysis(NULL);

    /* Teardown order is converters, then models, then the byte buffers. The library is closed last
       because every function pointer above comes from it. */
    destroyAnalysis(analysis);
    destroyVoice(voice);
    free(voiceBytes);
    free(analysisBytes);
    dlclose(library);
    if (failures == 0)
        printf("engine C interface: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
