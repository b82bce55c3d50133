// Synthesis streams on models the writer makes from arbitrary shapes (hop,
// first window, its bands per bin or not, band limits in any order and beyond
// half the sample rate, further synthesis analyses and their band counts, network
// delays, a context network, singers, reference pitches, the stream's window,
// look-ahead span and subharmonic bank, a declared hop and sample rate that
// may differ from the first synthesis analysis's), driven by arbitrary frames
// (features, pitch, expression, singer, warp; raw floats included). A model or
// stream the engine refuses is fine; a stream it builds must run at the hop
// and rate the model's information reports and render finite output without
// reading outside its buffers, and a refused hop must report -1.
//
// Input: 16 bytes of shape choices, then frames of 16 bytes each.

#include "kestrane_engine.h"
#include "model_writer/voice_model_writer.h"
#include "shape_choices.h"
#include "synth/synthesis_stream.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace kestrane;

constexpr size_t header = 16;
constexpr size_t frameBytes = 16;

using fuzz::dilations;
using fuzz::pick;

f32 rawFloat(const uint8_t* p)
{
    f32 x;
    std::memcpy(&x, p, 4);
    return x;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < header)
        return 0;
    static const i32 lengths[] = {256, 512, 1024, 2048, 384, 100};
    static const i32 hops[] = {160, 64, 100, 128, 256, 300, 1, 32};
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, data[15]);
    const i32 hop = pick(hops, 8, data[0]);
    p.config.hopSize = (data[10] & 2) ? pick(hops, 8, data[10] >> 2) : hop;
    static const float rates[] = {32000.0f, 16000.0f, 48000.0f, 32000.5f};
    if (data[10] & 0x20)
        p.config.sampleRate = rates[(data[10] >> 6) & 3];
    p.analysisFeatures.hopSize = hop;
    FeatureConfig& first = p.synthesisFeatures[0];
    first.hopSize = hop;
    first.windowLength = std::min(first.fftLength, pick(lengths, 6, data[1]));
    if (data[9] & 0x10) // the output measured per bin
        first.bandCount = first.fftLength / 2 + 1;
    if (data[9] & 0x20) { // band limits descending, or beyond half the sample rate
        first.lowHz = 9000.0f;
        first.highHz = (data[9] & 0x40) ? 20000.0f : 2000.0f;
    }
    const FeatureConfig head = first; // the list may move while it grows
    for (i32 i = 0; i < (data[2] & 3); ++i) {
        FeatureConfig extra = head;
        extra.fftLength = (data[2] & 0x80) ? 512 : 1024;
        extra.windowLength = extra.fftLength;
        extra.bandCount = 1 + ((data[2] >> (2 + i)) & 15);
        if (data[9] & 0x80)
            extra.highHz = 17000.0f;
        p.synthesisFeatures.push_back(extra);
    }
    p.synthesisRanges = writer::rangesFor(p.synthesisFeatures);
    p.config.referenceCountA = data[3] & 3;
    p.config.referenceCountB = (data[3] >> 2) & 3;
    writer::NetworkShape syn = p.synthesisNetwork.shape;
    syn.inputWidths = {i32(featureBandTotal(p.synthesisFeatures))};
    syn.condWidth += p.config.referenceCountA + p.config.referenceCountB;
    syn.dilations = dilations(data[4]);
    syn.centred = (data[4] & 0x80) != 0;
    syn.kernelSize = syn.centred ? 3 : 2;
    p.synthesisNetwork = writer::randomNetworkWeights(syn, data[15] + 1u);
    if (data[5] & 1)
        writer::addContextNetwork(p, data[15] + 2u);
    if (data[5] & 2)
        writer::setSingers(p, {"a", "b", "c"}, data[15] + 3u);
    p.synthesis.reservedChoice = (data[6] & 1);
    p.synthesis.reservedNumber = i32(data[7]) * 2 - 16;
    p.synthesis.reservedWidth = (i32(data[8]) - 64) * 8;
    p.synthesis.reservedFlag = (data[6] & 2) != 0;
    p.config.harmonicWidth = 192 + (data[9] & 15);

    std::unique_ptr<kestrane::ConversionVoiceModel> voice;
    try {
        const std::vector<u8> bytes = writer::modelFile(writer::voiceModelDocument(p));
        voice = createConversionVoiceModel(bytes.data(), i64(bytes.size()));
    } catch (...) {
        return 0; // a model the engine refuses
    }
    const auto* model = reinterpret_cast<const ::ConversionVoiceModel*>(voice.get());

    const u32 dim = voice->featureDim();
    std::vector<f32> row(dim + 1, 0.0f);
    const bool raw = (data[10] & 1) != 0;
    const uint8_t* frames = data + header;
    const size_t count = (size - header) / frameBytes;
    auto frameAt = [&](size_t n) {
        SynthesisStreamFrame f{row.data(), 0.0f, 0.0f, 0u, 0.0f};
        if (count == 0)
            return f;
        const uint8_t* b = frames + (n % count) * frameBytes;
        for (u32 i = 0; i < dim; ++i)
            row[i] = raw ? rawFloat(b + 4 * (i % 3)) : f32(i32(b[i % 12]) - 128) / 64.0f;
        f.pitch = raw ? rawFloat(b + 4) : f32(i32(b[12]) - 128) * 40.0f;
        f.expression = raw ? rawFloat(b + 8) : f32(i32(b[13]) - 128) / 32.0f;
        f.singerIndex = b[14] & 3;
        f.formantWarp = raw ? rawFloat(b) : f32(i32(b[15]) - 128) / 64.0f;
        return f;
    };

    SynthesisStreamFrame f = frameAt(0);
    ::SynthesisStream* stream = Func_6b47c126(model, &f);
    if (stream == nullptr)
        return 0;
    const u32 singers = std::max<u32>(1u, voice->synthesisNetwork.embeddingCount);
    std::vector<f32> out(2 * streamSignalStride);
    const i32 H = voice->synthesisFeatures[0].hopSize;
    ConversionModelInfo info;
    Func_34c88d60(model, &info);
    const auto& built = *reinterpret_cast<const kestrane::SynthesisStream*>(stream);
    if (built.hop != info.hopSize || u32(H) != info.hopSize || i32(built.sampleRate) != info.sampleRate)
        std::abort();
    for (size_t n = 1; n < 64; ++n) {
        f = frameAt(n);
        const i32 result = Func_92864e29(stream, &f, (n & 7) == 3 ? nullptr : out.data());
        if (result != (f.singerIndex < singers ? 0 : -1))
            std::abort();
        if (result == 0 && (n & 7) != 3)
            for (i32 i = 0; i < H; ++i)
                if (!std::isfinite(out[size_t(i)]) || !std::isfinite(out[streamSignalStride + size_t(i)]))
                    std::abort();
    }
    Func_0425ac3f(stream);
    return 0;
}
