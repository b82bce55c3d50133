/*
 * Builds and moves the record of one loaded voice. createEngineHandles reads each model file
 * through the bounded regular-file reader and strips its trailer. It passes the bytes to the
 * engine and checks each result, returning an empty record at the first failure. Whatever was made
 * by then is released with the local record.
 */
#include "plugin/processor/engine_handles.h"

#include "platform/regular_file.h"

#include <optional>
#include <utility>

EngineHandles& EngineHandles::operator=(EngineHandles&& other) noexcept
{
    // Without this guard, release would destroy the very objects about to be moved.
    if (this == &other)
        return *this;
    // This record's old objects go first, in the record's release order.
    release();
    voiceFilePath = std::move(other.voiceFilePath);
    voiceModel = std::move(other.voiceModel);
    modelFilePath = std::move(other.modelFilePath);
    analysisModel = std::move(other.analysisModel);
    modelInfo = other.modelInfo;
    converter = std::move(other.converter);
    converterState = other.converterState;
    latency = other.latency;
    // The raw converterState was copied, so other is emptied to stop it pointing into the
    // converter now owned here.
    other.release();
    return *this;
}

void EngineHandles::release() noexcept
{
    // Cleared before the converter it points into is released.
    converterState = nullptr;
    converter.reset();
    analysisModel.reset();
    modelFilePath.clear();
    voiceModel.reset();
    voiceFilePath.clear();
    modelInfo = {};
    latency = 0;
}

std::vector<std::uint8_t> readFileBytes(const std::string& path)
{
    std::optional<std::vector<std::uint8_t>> bytes = kestrane::platform::readRegularFile(path, maxModelFileBytes);
    // A file of exactly 128 bytes holds only a trailer and counts as a failed read.
    if (!bytes || bytes->size() <= modelTrailerBytes)
        return {};
    bytes->resize(bytes->size() - modelTrailerBytes);
    return std::move(*bytes);
}

EngineHandles createEngineHandles(const std::string& voiceFile, const std::string& modelFile)
{
    EngineHandles record;
    {
        const std::vector<std::uint8_t> bytes = readFileBytes(voiceFile);
        if (bytes.empty())
            return {};
        record.voiceModel.reset(
            Func_47a12a73(bytes.data(), std::int32_t(bytes.size())));
        // A null engine result fails the load. The bytes vector is freed at the end of this block,
        // either way.
        if (record.voiceModel == nullptr)
            return {};
        record.voiceFilePath = voiceFile;
    }
    {
        const std::vector<std::uint8_t> bytes = readFileBytes(modelFile);
        if (bytes.empty())
            return {};
        record.analysisModel.reset(
            Func_4e22ccf5(bytes.data(), std::int32_t(bytes.size())));
        if (record.analysisModel == nullptr)
            return {};
        record.modelFilePath = modelFile;
    }
    const ConverterConfig config{60.0f, 800.0f, record.analysisModel.get()};
    record.converter.reset(Func_b3549a42(record.voiceModel.get(), &config));
    if (record.converter == nullptr)
        return {};
    Func_34c88d60(record.voiceModel.get(), &record.modelInfo);
    const std::int32_t latency = Func_87a2cfb3(record.converter.get());
    // The engine reports failure as -1; no real delay is negative.
    if (latency < 0 || record.modelInfo.sampleRate <= 0)
        return {};
    // Non-negative after the check above, so the conversion keeps the value.
    record.latency = std::uint32_t(latency);
    record.converterState = kestrane::converterStateOf(record.converter.get());
    // A null state fails the whole load, and all three engine objects are released with the
    // record.
    if (record.converterState == nullptr)
        return {};
    return record;
}
