// make-voice and make-analysis: complete, valid model files with seeded
// random weights in two sizes, and the fixture forms tests need.

#include "commands/command.h"
#include "commands/model_options.h"

#include "core/json.h"
#include "core/model_container.h"
#include "model_writer/voice_model_writer.h"

#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace kestrane::tool {
namespace {

int runMakeVoice(std::vector<std::string> args)
{
    const std::string usage = "kestrane-model make-voice OUT [--size tiny|reference] [--seed N] [--singers NAMES] "
                              "[--metadata JSON] [--constant-row V,...] [--context-network] [--encoding f32|f16|numbers] "
                              "[--scrambled] [--magic M] [--container-seed N]";
    // The common options are taken out of args first and the command's own after them, so that
    // only OUT is left for expectPositional.
    CommonOptions common = takeCommonOptions(args);
    std::string singers, metadata, row;
    const bool hasSingers = takeOption(args, "--singers", singers);
    const bool hasMetadata = takeOption(args, "--metadata", metadata);
    const bool hasRow = takeOption(args, "--constant-row", row);
    const bool context = takeFlag(args, "--context-network");
    expectPositional(args, 1, usage);

    // The preset fixes every network from size and seed. The later steps only modify these parts,
    // in the order singers, context network, metadata, constant row.
    writer::VoiceModelParts parts = writer::voiceModelPreset(common.size, common.seed);
    if (common.encoding)
        parts.encoding = *common.encoding;
    if (hasSingers)
        writer::setSingers(parts, splitList(singers), common.seed + 100);
    if (context)
        writer::addContextNetwork(parts, common.seed + 200);
    if (hasMetadata) {
        picojson::value value;
        const std::string error = parseJsonText(value, metadata.data(), metadata.data() + metadata.size());
        // Both a parse error and valid JSON that is not an object throw. In the second case the
        // error text is empty, so the message ends after the colon.
        if (!error.empty() || !value.is<picojson::object>())
            throw std::runtime_error("--metadata needs a JSON object: " + error);
        parts.metadata = value.get<picojson::object>();
    }
    if (hasRow) {
        std::vector<float> values = floatList("--constant-row", row);
        // The width is read after singers and context were applied, from the synthesis network's
        // first output. With a width of 8, "0.5" becomes eight values of 0.5, while "1,2" throws.
        const std::size_t width = std::size_t(parts.synthesisNetwork.shape.outputWidths[0]);
        if (values.size() == 1)
            values.assign(width, values[0]);
        if (values.size() != width)
            throw std::runtime_error("--constant-row needs 1 or " + std::to_string(width) + " values");
        writer::setConstantSynthesisRow(parts, values);
    }
    // An empty magic in common writes a plain JSON file; otherwise a scrambled container with
    // containerSeed.
    writeOutput(args[0], writer::modelFile(writer::voiceModelDocument(parts), common.magic, common.containerSeed));
    return 0;
}

int runMakeAnalysis(std::vector<std::string> args)
{
    const std::string usage = "kestrane-model make-analysis OUT [--size tiny|reference] [--seed N] [--constant PITCH,VOICING] "
                              "[--encoding f32|f16|numbers] [--scrambled] [--magic M] [--container-seed N]";
    CommonOptions common = takeCommonOptions(args);
    std::string constant;
    const bool hasConstant = takeOption(args, "--constant", constant);
    expectPositional(args, 1, usage);

    writer::AnalysisModelParts parts = writer::analysisModelPreset(common.size, common.seed);
    if (common.encoding)
        parts.encoding = *common.encoding;
    if (hasConstant) {
        // Exactly two values are required, so an empty list or a third value throws.
        const std::vector<float> values = floatList("--constant", constant);
        if (values.size() != 2)
            throw std::runtime_error("--constant needs PITCH,VOICING");
        writer::setConstantEstimator(parts, values[0], values[1]);
    }
    writeOutput(args[0], writer::modelFile(writer::analysisModelDocument(parts), common.magic, common.containerSeed));
    return 0;
}

// The help text is the command's own lines appended to commonHelp with the default magic and the
// voice writer's sizes header.
const CommandRegistrar makeVoice{{"make-voice", "writes a complete conversion voice model",
    std::string("usage: kestrane-model make-voice OUT [options]\n\n"
                "Writes a valid conversion voice model with random weights.\n\n") +
        commonHelp() +
        "  --singers A,B,...      singers named A, B, ... with ids 0, 1, ...; more than\n"
        "                         one adds a singer embedding to the synthesis network\n"
        "  --metadata JSON        metadata object (plain member names, arrays of\n"
        "                         numbers and strings)\n"
        "  --constant-row V,...   the synthesis network outputs this row on every frame\n"
        "                         (one value fills the whole row)\n"
        "  --context-network      adds the second (context) synthesis network\n",
    runMakeVoice}};

const CommandRegistrar makeAnalysis{{"make-analysis", "writes a complete shared analysis model",
    std::string("usage: kestrane-model make-analysis OUT [options]\n\n"
                "Writes a valid shared analysis (pitch estimator) model with random weights.\n\n") +
        commonHelp() +
        "  --constant P,V         the estimator outputs pitch position P (-1 .. 1 over\n"
        "                         the cents range) and voicing logit V on every hop\n",
    runMakeAnalysis}};

} // namespace
} // namespace kestrane::tool
