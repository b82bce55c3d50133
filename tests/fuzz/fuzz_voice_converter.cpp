// Converters on models the writer makes from arbitrary shapes: window and
// transform lengths, window splits, hops, band counts (bins included), band
// limits in any order and beyond half the sample rate, context counts,
// network delays, a second synthesis analysis, a context network, harmonic
// width, singers, a declared hop and sample rate that may differ from the
// analyses' own (and analyses at another rate), with or without an estimator
// (its window and split too). A model the engine refuses, or a converter it
// refuses, is fine; a converter it builds must run at the hop and rate the
// model's information reports and convert arbitrary samples into finite
// output without reading outside its buffers.
//
// Input: 16 bytes of shape choices, then samples as 16-bit integers (or raw
// floats when the first byte's top bit is set).

#include "convert/voice_converter.h"

#include "kestrane_converter.h"
#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"
#include "shape_choices.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace kestrane;

constexpr size_t header = 16;

using fuzz::dilations;
using fuzz::pick;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < header)
        return 0;
    static const i32 lengths[] = {256, 512, 1024, 2048, 384, 0};
    static const i32 hops[] = {160, 64, 100, 128, 256, 300, 1};
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, data[15]);
    FeatureConfig& a = p.analysisFeatures;
    a.fftLength = pick(lengths, 6, data[1]);
    a.windowLength = (data[2] & 1) ? a.fftLength : pick(lengths, 6, data[2] >> 1);
    a.windowSplit = i32(data[3]) * 8 - 256;
    a.hopSize = pick(hops, 7, data[4]);
    a.bandCount = (data[5] & 0x20) ? a.fftLength / 2 + 1 : 1 + (data[5] & 31); // bins, or bands
    if (data[5] & 0x40) { // band limits descending, or beyond half the sample rate
        a.lowHz = 9000.0f;
        a.highHz = (data[5] & 0x80) ? 20000.0f : 2000.0f;
    }
    p.analysisRange = writer::uniformRange(std::max(a.bandCount, 0));
    p.config.hopSize = (data[9] & 1) ? pick(hops, 7, data[9] >> 1) : a.hopSize;
    p.config.leadFrames = data[6] & 3;
    p.config.contextFrames = 1 + ((data[6] >> 2) & 3);
    p.synthesisFeatures[0].hopSize = (data[7] & 1) ? a.hopSize : pick(hops, 7, data[7] >> 1);
    p.synthesisFeatures[0].windowLength = pick(lengths, 6, data[8]);
    if (data[8] & 0x80) {
        FeatureConfig second = p.synthesisFeatures[0];
        second.fftLength = (data[8] & 0x40) ? 1024 : 512;
        second.windowLength = second.fftLength;
        p.synthesisFeatures.push_back(second);
        if (data[9] & 0x80)
            p.synthesisFeatures.push_back(second);
    }
    // Rates: the declared one, the analysis's and the first synthesis
    // analysis's, each 32 kHz or another.
    static const float rates[] = {32000.0f, 16000.0f, 48000.0f, 32000.5f};
    if (data[6] & 0x10)
        p.config.sampleRate = rates[(data[6] >> 5) & 3];
    if (data[6] & 0x80) {
        a.sampleRate = rates[(data[9] >> 4) & 3];
        p.synthesisFeatures[0].sampleRate = (data[9] & 0x40) ? a.sampleRate : p.config.sampleRate;
    }
    p.synthesisRanges = writer::rangesFor(p.synthesisFeatures);
    writer::NetworkShape enc = p.encoder.shape;
    enc.inputWidths = {a.bandCount * p.config.contextFrames};
    enc.dilations = dilations(data[10]);
    enc.centred = (data[10] & 0x80) != 0;
    p.encoder = writer::randomNetworkWeights(enc, data[15]);
    writer::NetworkShape syn = p.synthesisNetwork.shape;
    syn.inputWidths = {i32(featureBandTotal(p.synthesisFeatures))};
    syn.dilations = dilations(data[11]);
    syn.centred = (data[11] & 0x80) != 0;
    syn.kernelSize = syn.centred ? 3 : 2;
    p.synthesisNetwork = writer::randomNetworkWeights(syn, data[15] + 1u);
    if (data[12] & 1)
        writer::addContextNetwork(p, data[15] + 2u);
    if (data[12] & 2)
        writer::setSingers(p, {"a", "b", "c"}, data[15] + 3u);
    p.config.harmonicWidth = 192 + (data[12] >> 2);

    std::unique_ptr<kestrane::ConversionVoiceModel> voice;
    std::unique_ptr<kestrane::SharedAnalysisModel> analysis;
    try {
        const std::vector<u8> bytes = writer::modelFile(writer::voiceModelDocument(p));
        voice = createConversionVoiceModel(bytes.data(), i64(bytes.size()));
        if (data[13] & 1) {
            writer::AnalysisModelParts e = writer::analysisModelPreset(writer::ModelSize::tiny, data[15]);
            e.features[0].fftLength = pick(lengths, 6, data[13] >> 1);
            e.features[0].windowLength = pick(lengths, 6, data[13] >> 4);
            e.features[0].windowSplit = i32(data[14]) * 8 - 256;
            const std::vector<u8> ab = writer::modelFile(writer::analysisModelDocument(e));
            analysis = createSharedAnalysisModel(ab.data(), i64(ab.size()));
        }
    } catch (...) {
        return 0; // a model the engine refuses
    }

    const ConverterConfig config{30.0f + f32(data[14] & 63), 400.0f + 16.0f * f32(data[14] >> 6),
                                 reinterpret_cast<const ::SharedAnalysisModel*>(analysis.get())};
    ::VoiceConverter* converter = Func_b3549a42(reinterpret_cast<const ::ConversionVoiceModel*>(voice.get()), &config);
    if (converter == nullptr)
        return 0;
    ConversionModelInfo info;
    Func_34c88d60(reinterpret_cast<const ::ConversionVoiceModel*>(voice.get()), &info);
    if (converterStateOf(converter)->hop != info.hopSize || i32(converterStateOf(converter)->sampleRate) != info.sampleRate)
        std::abort();
    const i32 latency = Func_87a2cfb3(converter);
    if (latency < 0 || Func_67a90e12(converter) != latency + i32(converterStateOf(converter)->hop))
        std::abort();

    ConverterState* state = converterStateOf(converter);
    const bool rawFloats = (data[0] & 0x80) != 0;
    const uint8_t* samples = data + header;
    const size_t width = rawFloats ? 4 : 2;
    const size_t count = (size - header) / width;
    const size_t total = 2048;
    for (size_t n = 0; n < total; ++n) {
        f32 x = 0.0f;
        if (count > 0) {
            const uint8_t* s = samples + (n % count) * width;
            if (rawFloats) {
                std::memcpy(&x, s, 4);
            } else {
                int16_t v;
                std::memcpy(&v, s, 2);
                x = f32(v) / 32768.0f;
            }
        }
        f32 o1 = 0.0f, o2 = 0.0f;
        ConverterSampleInfo info;
        convertSample(state, i32(data[0] & 7) - 1, data[0] & 8 ? 1 : 0, i32((data[0] >> 4) & 3) - 1, 1, &info, x,
                      f32(i32(data[1]) - 128) * 30.0f, 0.5f, 1.0f, 0.0f, 0.0f, -3400.0f, 1800.0f, &o1, &o2);
        if (!std::isfinite(o1) || !std::isfinite(o2) || !std::isfinite(info.targetF0) || !std::isfinite(info.level))
            std::abort();
    }
    Func_dfd72123(converter);
    return 0;
}
