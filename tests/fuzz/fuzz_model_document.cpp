// Any bytes through the model load sequence and the configuration and section
// readers: each ends as a document or an exception, never a crash.

#include "core/model_config.h"
#include "core/model_container.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kestrane;
    try {
        const picojson::value document = readModelDocument(data, size);
        const auto& object = document.get<picojson::object>();
        try {
            ModelConfig config;
            readModelConfig(config, object);
        } catch (const std::exception&) {
        }
        try {
            readNameIdTable(object);
            readIndexTable(object);
        } catch (const std::exception&) {
        }
        try {
            if (hasNetworkSectionB(object))
                readNetworkSectionBDims(object);
            if (hasNetworkSectionC(object))
                readNetworkSectionC(object);
            readNetworkSectionD(object);
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
    }
    return 0;
}
