// Any bytes through the model load sequence and the synthesis configuration
// reader: each ends as a record or an exception, never a crash. A record that
// reads is written back and must read again to the same bytes.

#include "convert/synthesis_config.h"
#include "core/model_container.h"
#include "core/model_format.h"
#include "model_writer/document_writer.h"
#include "model_writer/synthesis_config_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

picojson::object documentOf(const kestrane::SynthesisConfig& config)
{
    using namespace kestrane;
    picojson::object modelConfig, extra, document;
    writer::addSynthesisConfig(modelConfig, extra, config);
    document[keyText(format::keyModelConfig)] = picojson::value(modelConfig);
    document[keyText(format::keyExtraSection)] = picojson::value(extra);
    return document;
}

std::string writtenText(const kestrane::SynthesisConfig& config) { return kestrane::writer::serialize(picojson::value(documentOf(config))); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kestrane;
    SynthesisConfig config;
    try {
        const picojson::value document = readModelDocument(data, size);
        readSynthesisConfig(config, document.get<picojson::object>());
    } catch (const std::exception&) {
        return 0;
    }
    // What reads is written back and reads again to the same document.
    const std::string written = writtenText(config);
    SynthesisConfig again;
    readSynthesisConfig(again, picojson::value(documentOf(config)).get<picojson::object>());
    if (writtenText(again) != written)
        std::abort();
    return 0;
}
