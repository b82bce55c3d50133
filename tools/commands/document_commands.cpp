// pack, unpack, key and check: the container and document commands.

#include "commands/command.h"
#include "commands/writer_options.h"

#include "convert/conversion_voice_model.h"
#include "convert/shared_analysis_model.h"
#include "convert/voice_converter.h"
#include "core/hashed_keys.h"
#include "core/json_access.h"
#include "core/model_format.h"
#include "core/model_config.h"
#include "core/model_container.h"
#include "model_writer/document_writer.h"
#include "model_writer/network_writer.h"
#include "synth/timing_model.h"
#include "synth/pitch_voice_model.h"
#include "synth/synthesis_stream.h"

#include <functional>
#include <iostream>
#include <stdexcept>

namespace kestrane::tool {
namespace {

int runPack(std::vector<std::string> args)
{
    std::string magic, seedText;
    const bool scrambled = takeOption(args, "--magic", magic);
    const bool seeded = takeOption(args, "--seed", seedText);
    expectPositional(args, 2, "kestrane-model pack IN.json OUT [--magic QPNV|QPIT|QTBR|QTMB|QTMG] [--seed N]");
    // With --seed but no --magic the body is still scrambled, so the magic falls back to QPNV;
    // with --magic but no --seed the seed stays 1.
    if (seeded && !scrambled)
        magic = "QPNV";
    const u32 seed = seeded ? seedNumber("--seed", seedText) : 1u;
    // Both paths are checked before readInput, so an OUT that is IN.json is refused before
    // anything is read and the input is never truncated by its own output.
    refuseOutputArguments({{"IN.json", args[0]}}, {{"OUT", args[1]}});

    const std::vector<u8> input = readInput(args[0]);
    picojson::value readable;
    const char* begin = reinterpret_cast<const char*>(input.data());
    // parseJsonText returns an empty string on success and the error text otherwise, which is
    // prefixed with the input path.
    const std::string error = parseJsonText(readable, begin, begin + input.size());
    if (!error.empty())
        throw std::runtime_error(args[0] + ": " + error);
    // The member names of the readable document are hashed before serializing. The container is
    // scrambled only when --magic or --seed was given: "pack a.json b --seed 7" writes magic QPNV
    // with seed 7, while "pack a.json b" writes plain JSON.
    const std::string text = writer::serialize(writer::hashDocument(readable));
    writeOutput(args[1], scrambled || seeded ? writer::packContainer(text, magic, seed) : writer::packContainer(text));
    return 0;
}

int runUnpack(std::vector<std::string> args)
{
    expectPositional(args, 1, "kestrane-model unpack FILE");
    const std::vector<u8> file = readInput(args[0]);
    // readModelDocument takes the file as either plain JSON or a scrambled container, so unpack
    // needs no option to say which.
    const picojson::value document = readModelDocument(file.data(), file.size());
    // This runs before readableDocument, since that call restores only the names that are known
    // when it runs.
    writer::addGruParamNames();
    // picojson's serialize(true) prints the document indented.
    std::cout << writer::readableDocument(document).serialize(true);
    return 0;
}

int runKey(std::vector<std::string> args)
{
    const bool fixed = takeFlag(args, "--fixed");
    expectPositional(args, 1, "kestrane-model key [--fixed] NAME");
    if (fixed) {
        // A fixed key is looked up by name and an unknown name throws. Without --fixed the key is
        // computed from any NAME, so that branch never fails on the name.
        const auto key = writer::fixedKeyByName(args[0]);
        if (!key)
            throw std::runtime_error("no fixed key is named " + args[0]);
        std::cout << keyText(*key) << "\n";
    } else {
        std::cout << computedKeyText(args[0]) << "\n";
    }
    return 0;
}

// A model configuration's members after its pitch range.
void printConfigBeyondPitchRange(const ModelConfig& c)
{
    // deltaKernel is printed as its count of values, not the values themselves.
    std::cout << "scoreDurationLow " << c.scoreDurationLow << "\nscoreDurationHigh " << c.scoreDurationHigh
              << "\nhopSize " << c.hopSize << "\nsampleRate " << c.sampleRate << "\nharmonicWidth " << c.harmonicWidth
              << "\nvocoderKind " << c.vocoderKind << "\nexternalFeedback " << c.externalFeedback
              << "\ndeltaKernel " << c.deltaKernel.size() << " values\ndeltaScale " << c.deltaScale
              << "\nexpressionInput " << c.expressionInput << "\nphaseInput " << c.phaseInput
              << "\npitchModeA " << c.pitchModeA << "\npitchModeB " << c.pitchModeB
              << "\nreferenceCountA " << c.referenceCountA << "\nreferenceCountB " << c.referenceCountB
              << "\nframesPerStep " << c.framesPerStep << "\nscoreContextBefore " << c.scoreContextBefore
              << "\nscoreContextAfter " << c.scoreContextAfter << "\ncontrolInputCount " << c.controlInputCount
              << "\nscoreItemFlagInputs " << c.scoreItemFlagInputs << "\nscoreAlternateLayout " << c.scoreAlternateLayout
              << "\nscoreFlagC " << c.scoreFlagC << "\nscoreExtraInputs " << c.scoreExtraInputs
              << "\nleadFrames " << c.leadFrames << "\ncontextFrames " << c.contextFrames << "\n";
}

// The pitch range is printed separately from the rest so that printPitchModel can print its own
// range and then reuse printConfigBeyondPitchRange.
void printConfig(const ModelConfig& c)
{
    std::cout << "pitchLowCents " << c.pitchLowCents << "\npitchHighCents " << c.pitchHighCents << "\n";
    printConfigBeyondPitchRange(c);
}

// The kind of model a document holds, by its members.
std::string modelKind(const picojson::object& document)
{
    // The checks run in order and the first member found decides. A document with both an
    // estimator network and an encoder network is "analysis", and one with none of these members
    // is "config".
    if (hasMember(document, format::keyEstimatorNetwork))
        return "analysis";
    if (hasMember(document, format::keySequenceModel))
        return "pitch";
    if (hasMember(document, format::keyDurationTable))
        return "timing";
    if (hasMember(document, format::keyEncoderNetwork) || hasMember(document, format::keyAnalysisFeatures))
        return "voice";
    return "config";
}

// "yes" when the renderer is built, else "no: " and why.
std::string builds(const std::function<void()>& create)
{
    // Only std::exception is caught; anything else thrown by create propagates out of check.
    try {
        create();
    } catch (const std::exception& e) {
        return std::string("no: ") + e.what();
    }
    return "yes";
}

void printVoiceModel(const ConversionVoiceModel& model)
{
    std::cout << "kind voice\nsingers " << model.singerCount << " (";
    // Singers are printed in the iteration order of model.singers, each as name=id.
    for (const auto& [name, id] : model.singers)
        std::cout << " " << name << "=" << id;
    std::cout << " )\nfeatureDim " << model.featureDim() << "\nsynthesisFeatures " << model.synthesisFeatures.size()
              << "\nencoderDelay " << model.encoderNetwork.delay() << "\nsynthesisDelay " << model.synthesisNetwork.delay()
              << "\nsecondSynthesisNetwork " << model.hasSecondSynthesisNetwork << "\nmetadataMembers " << model.metadata.size()
              << "\narenaUsed " << model.arena.used << "\n";
    // A model that loads may still be refused by a renderer: say which build.
    const std::vector<f32> row(model.featureDim(), 0.0f);
    // Each renderer is created and immediately discarded. The stream starts from a zero row of
    // featureDim values, and a failure only changes the printed text, not the exit status.
    std::cout << "converter " << builds([&] { createVoiceConverter(model, ConverterConfig{60.0f, 800.0f, nullptr}); })
              << "\nsynthesisStream " << builds([&] { createSynthesisStream(model, StreamFrame{row.data(), 0.0f, 0.0f, 0, 0.0f}); })
              << "\n";
    printConfig(model.config);
}

void printAnalysisModel(const SharedAnalysisModel& model)
{
    // estimatorOutputs shows only the first entry of outputWidths.
    std::cout << "kind analysis\npitchLowCents " << model.pitchLowCents << "\npitchHighCents " << model.pitchHighCents
              << "\nestimatorFeatures " << model.estimatorFeatures.size() << "\nestimatorInputs "
              << model.estimatorNetwork.inputWidthTotal << "\nestimatorOutputs " << model.estimatorNetwork.outputWidths[0]
              << "\nestimatorDelay " << model.estimatorNetwork.delay() << "\narenaUsed " << model.arena.used << "\n";
}

void printPitchModel(const PitchVoiceModel& model)
{
    const PitchModelConfig& c = model.config;
    std::cout << "kind pitch\nsingers " << model.singerCount << "\nphonemeIds " << model.sequence.phonemeCount
              << "\npreNetwork " << model.sequence.hasSectionC << "\nrecurrentStack " << model.sequence.hasSectionB
              << "\nframeRowWidth " << model.sequence.sectionDNetwork.outputWidths[0] << "\nfeatures " << model.featureCount()
              << "\npitchBins " << c.pitchBinCount << "\npredictionCount " << c.predictionCount << "\nstreamOutputs "
              << model.streamNetwork.outputWidths[0] << "\narenaUsed " << model.arena.used << "\n";
    // The pitch range loading checks and the pitch render and stream read is
    // the model's own; the sequence section's configuration repeats one that
    // nothing reads.
    std::cout << "pitchLowCents " << c.pitchLow << "\npitchHighCents " << c.pitchHigh << "\n";
    // The rest of the general configuration follows the model's own pitch range, so the output
    // lines match printConfig's order.
    printConfigBeyondPitchRange(model.general);
}

void printTimingModel(const TimingModel& model)
{
    std::cout << "kind timing\ninputWidth " << model.inputWidth << "\nchannels " << model.channels << "\nconditionCount "
              << model.conditionCount << "\ndurations " << model.durationTable.size() << "\narenaUsed " << model.arena.used
              << "\n";
}

// An unknown --kind throws before the try block, as does a readInput failure. Only errors raised
// while reading the document or creating the model are printed with the path and return 1.
int runCheck(std::vector<std::string> args)
{
    std::string kind;
    takeOption(args, "--kind", kind);
    expectPositional(args, 1, "kestrane-model check FILE [--kind voice|analysis|timing|pitch|config]");
    if (!kind.empty() && kind != "voice" && kind != "analysis" && kind != "timing" && kind != "pitch" && kind != "config")
        throw std::runtime_error("--kind is voice, analysis, timing, pitch or config");
    const std::vector<u8> file = readInput(args[0]);
    try {
        // The document is parsed even when --kind is given, so a damaged container fails here
        // before any model loader runs. Without --kind, the parsed members choose the kind.
        const picojson::value document = readModelDocument(file.data(), file.size());
        if (kind.empty())
            kind = modelKind(document.get<picojson::object>());
        if (kind == "voice") {
            printVoiceModel(*createConversionVoiceModel(file.data(), i64(file.size())));
        } else if (kind == "analysis") {
            printAnalysisModel(*createSharedAnalysisModel(file.data(), i64(file.size())));
        } else if (kind == "timing") {
            // createTimingModel takes its size as i32, while the other loaders take i64.
            printTimingModel(*createTimingModel(file.data(), i32(file.size())));
        } else if (kind == "pitch") {
            printPitchModel(*createPitchVoiceModel(file.data(), i64(file.size())));
        } else {
            // The config kind reads only the model configuration from the parsed document and
            // creates no model.
            ModelConfig config;
            readModelConfig(config, document.get<picojson::object>());
            printConfig(config);
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << args[0] << ": " << e.what() << "\n";
        return 1;
    }
}

// Each registrar binds a command name, a one-line summary, the help text and the handler that
// takes the remaining arguments.
const CommandRegistrar pack{{"pack", "readable JSON document -> model file",
    "usage: kestrane-model pack IN.json OUT [--magic QPNV|QPIT|QTBR|QTMB|QTMG] [--seed N]\n\n"
    "Turns a readable document into a model file with hashed member names.\n"
    "IN.json or OUT may be - for standard input or output. OUT is written in place:\n"
    "a FIFO or a character device (/dev/null) as it is, through a link to the file\n"
    "it names; a folder, a socket, a block device and an OUT that is IN.json, through\n"
    "any path or link, are refused before anything is read. Without --magic and\n"
    "--seed the file is plain JSON; with either, the body is scrambled behind a\n"
    "16-byte header (magic QPNV and seed 1 unless given; N is 0 .. 4294967295,\n"
    "decimal, 0x hexadecimal or 0 octal).\n",
    runPack}};

const CommandRegistrar unpack{{"unpack", "model file -> readable JSON on standard output",
    "usage: kestrane-model unpack FILE\n\n"
    "Reads a plain or scrambled model file and prints its document with member\n"
    "names and enumeration values restored to @names where they are known.\n",
    runUnpack}};

const CommandRegistrar key{{"key", "prints the key text of a parameter name",
    "usage: kestrane-model key [--fixed] NAME\n\n"
    "Prints the computed key of parameter NAME (MD5 of NAME and the format's\n"
    "salt), or with --fixed the text of the fixed key named NAME (keyHopSize).\n",
    runKey}};

const CommandRegistrar check{{"check", "loads a model file as the engine does",
    "usage: kestrane-model check FILE [--kind voice|analysis|timing|pitch|config]\n\n"
    "Creates the model as the engine does and prints what it holds, or the error\n"
    "with exit status 1; for a voice model also whether a converter and a\n"
    "synthesis stream are built on it (\"yes\", or \"no: \" and why), which does\n"
    "not change the exit status. The kind is taken from the document's members unless\n"
    "given: voice (conversion voice model), analysis (shared analysis model),\n"
    "timing (timing model), pitch (pitch voice model) or\n"
    "config (only the container, the document and the model configuration).\n",
    runCheck}};

} // namespace
} // namespace kestrane::tool
