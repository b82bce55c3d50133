// make-pitch: complete, valid pitch voice models with seeded random weights,
// with or without the pre-network and the recurrent stack, and the fixture
// forms tests need.

#include "cli/option_numbers.h"
#include "commands/command.h"
#include "commands/model_options.h"

#include "core/network.h"
#include "model_writer/pitch_model_writer.h"

#include <stdexcept>

namespace kestrane::tool {
namespace {

// The magic of a pitch voice model's container.
constexpr char pitchMagic[] = "QPIT";

// Options are taken out of args before the positional check, so what remains must be just OUT. The
// parts then pass through the preset, the encoding, the pre-network or recurrent stack, the
// singers, the predictions, the prediction count and the constant row, in that order, before they
// are packed and written.
int runMakePitch(std::vector<std::string> args)
{
    const std::string usage = "kestrane-model make-pitch OUT [--size tiny|reference] [--seed N] [--singers NAMES] "
                              "[--pre-network | --recurrent] [--predictions K] [--residual] [--no-prediction-count] "
                              "[--constant-stream V,...] [--encoding f32|f16|numbers] [--scrambled] [--magic M] [--container-seed N]";
    // The common options come out of args first; pitchMagic is handed in as the default magic for
    // these options.
    CommonOptions common = takeCommonOptions(args, pitchMagic);
    std::string singers, predictions, row;
    const bool hasSingers = takeOption(args, "--singers", singers);
    const bool preNetwork = takeFlag(args, "--pre-network");
    const bool recurrent = takeFlag(args, "--recurrent");
    const bool hasPredictions = takeOption(args, "--predictions", predictions);
    const bool residual = takeFlag(args, "--residual");
    const bool noPredictionCount = takeFlag(args, "--no-prediction-count");
    const bool hasRow = takeOption(args, "--constant-stream", row);
    // Runs after every option has been taken, so args now holds only the positional arguments;
    // exactly one, the output path, is expected.
    expectPositional(args, 1, usage);
    // Only one of the two is accepted, so at most one of the two additions below ever runs.
    if (preNetwork && recurrent)
        throw std::runtime_error("--pre-network and --recurrent exclude each other (the renderer uses one)");

    // Each later addition draws from its own offset of the seed (+100, +200, +300), so the same
    // --seed always gives the same file. The pre-network and the recurrent stack can share +100
    // because they never appear together.
    writer::PitchModelParts parts = writer::pitchModelPreset(common.size, common.seed);
    if (common.encoding)
        parts.encoding = *common.encoding;
    if (preNetwork)
        writer::addPitchPreNetwork(parts, common.seed + 100);
    if (recurrent)
        writer::addPitchRecurrentStack(parts, common.seed + 100);
    if (hasSingers)
        writer::setPitchSingers(parts, splitList(singers), common.seed + 200);
    if (hasPredictions || residual) {
        // The stream network outputs a value (a pair with --residual) per
        // prediction, and no network output is wider than the engine loads.
        const i64 widest = networkLimits::maxWidth / (residual ? 2 : 1);
        // Without --predictions the preset's own count is kept, so --residual alone only switches
        // the outputs to pairs. With --residual the accepted range halves; the help gives 1 ..
        // 65536 plain and 1 .. 32768 with --residual.
        const i32 count = hasPredictions ? i32(wholeNumber("--predictions", predictions, 1, widest)) : parts.config.predictionCount;
        writer::setPredictions(parts, count, residual, common.seed + 300);
    }
    // Runs after the predictions block, so it resets the count to 1 even when --predictions was
    // given, while keeping the --residual choice.
    if (noPredictionCount) {
        parts.writePredictionCount = false;
        writer::setPredictions(parts, 1, residual, common.seed + 300);
    }
    // The width is read after setPredictions, so it follows the final prediction count. A single
    // value is repeated across the row. For example, "0.5" with a width of 24 gives 24 copies of
    // 0.5.
    if (hasRow) {
        std::vector<float> values = floatList("--constant-stream", row);
        const std::size_t width = std::size_t(parts.streamNetwork.shape.outputWidths[0]);
        if (values.size() == 1)
            values.assign(width, values[0]);
        if (values.size() != width)
            throw std::runtime_error("--constant-stream needs 1 or " + std::to_string(width) + " values");
        writer::setConstantStreamRow(parts, values);
    }
    // The document is built from the finished parts, then packed with the chosen magic and
    // container seed.
    writeOutput(args[0], writer::modelFile(writer::pitchModelDocument(parts), common.magic, common.containerSeed));
    return 0;
}

// Constructed during static initialisation, this adds make-pitch to the tool's command registry
// before main runs.
const CommandRegistrar makePitch{{"make-pitch", "writes a complete pitch voice model",
    std::string("usage: kestrane-model make-pitch OUT [options]\n\n"
                "Writes a valid pitch voice model with random weights.\n\n") +
        commonHelp(pitchMagic, "pitch_model_writer.h") +
        "  --singers A,B,...      singers named A, B, ... with ids 0, 1, ...; more than\n"
        "                         one adds a singer embedding to the stream network\n"
        "  --pre-network          phoneme rows through a pre-network\n"
        "  --recurrent            phoneme rows through a recurrent stack\n"
        "  --predictions K        pitch predictions per stream step (24): 1 .. 65536,\n"
        "                         1 .. 32768 with --residual; the stream refuses\n"
        "                         fewer than 24, and as many as no longer fit its\n"
        "                         256 KB arena (121 and more at the tiny size, fewer\n"
        "                         at the reference size); the model still loads\n"
        "  --residual             the stream network outputs (pitch, residual) pairs\n"
        "  --no-prediction-count  leaves the optional prediction count out (read as 1;\n"
        "                         the model loads but runs no stream)\n"
        "  --constant-stream V,.. the stream network outputs this row on every step\n"
        "                         (one value fills the whole row)\n",
    runMakePitch}};

} // namespace
} // namespace kestrane::tool
