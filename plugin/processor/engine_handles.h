// The processor's record of the loaded voice and how one is built from a
// voice bank's files.
#pragma once

#include "kestrane_converter.h"
#include "kestrane_engine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Every model file ends in a trailer of this many bytes that is not part of
// the model.
inline constexpr std::size_t modelTrailerBytes = 128;
// Model files beyond this size are refused unread: far beyond any real
// voice bank, and within the engine's 32-bit sizes.
inline constexpr std::uint64_t maxModelFileBytes = std::uint64_t(1) << 30;
// A bank's voice file is its GroupName followed by this.
inline constexpr const char* voiceFileSuffix = ".qpv2";

struct ConversionVoiceModelRelease {
    void operator()(ConversionVoiceModel* model) const noexcept { Func_2c6cd280(model); }
};
struct SharedAnalysisModelRelease {
    void operator()(SharedAnalysisModel* model) const noexcept { Func_a1214ffe(model); }
};
struct VoiceConverterRelease {
    void operator()(VoiceConverter* converter) const noexcept { Func_dfd72123(converter); }
};

// Either all three engine objects (a loaded voice) or none. Released
// converter first, then the analysis model, then the voice model.
struct EngineHandles {
    EngineHandles() = default;
    EngineHandles(EngineHandles&& other) noexcept { *this = std::move(other); }
    EngineHandles& operator=(EngineHandles&& other) noexcept;
    EngineHandles(const EngineHandles&) = delete;
    EngineHandles& operator=(const EngineHandles&) = delete;
    ~EngineHandles() { release(); }

    // Releases the engine objects in their order and empties the record.
    void release() noexcept;
    bool loaded() const noexcept { return converter != nullptr; }

    std::string voiceFilePath;
    std::unique_ptr<ConversionVoiceModel, ConversionVoiceModelRelease> voiceModel;
    std::string modelFilePath;
    std::unique_ptr<SharedAnalysisModel, SharedAnalysisModelRelease> analysisModel;
    ConversionModelInfo modelInfo{};
    std::unique_ptr<VoiceConverter, VoiceConverterRelease> converter;
    // What convertSample works on; null without a converter.
    kestrane::ConverterState* converterState = nullptr;
    std::uint32_t latency = 0;
};

// The file's bytes without the trailer; empty when the file is missing, not
// a regular file (a folder, a FIFO, a device), unreadable, at most
// modelTrailerBytes long, or larger than maxModelFileBytes.
std::vector<std::uint8_t> readFileBytes(const std::string& path);

// The engine objects of one voice: the conversion model from voiceFile, the
// shared analysis model from modelFile and a converter on both. An empty
// record when a file cannot be read or the engine refuses it; the engine
// objects made before the failure are released.
EngineHandles createEngineHandles(const std::string& voiceFile, const std::string& modelFile);
