// kestrane-render-score: renders a short score (a JSON list of notes with
// their lyrics) to a WAV file through the engine's exported functions, so the
// offline road can be heard. Without model files it uses the model writer's
// tiny presets (random weights: the result is one steady voice-like sound as
// long as the score, not singing).

#include "cli/command_line.h"
#include "cli/option_numbers.h"
#include "score_render/score_renderer.h"

#include "model_writer/pitch_model_writer.h"
#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"
#include "synth/synthesis_stream.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace kestrane;

// The largest formant warp the vocoder applies, either way.
constexpr double formantWarpLimit = 0.999;
using tool::readInput;
using tool::takeFlag;
using tool::takeOption;

const char* const usage =
    "usage: kestrane-render-score SCORE.json OUT.wav [--timing FILE] [--pitch FILE] [--voice FILE]\n"
    "                             [--singer N] [--expression E] [--warp A] [--raw]\n\n"
    "SCORE.json: {\"notes\": [{\"start\": 0.0, \"end\": 0.5, \"pitch\": -900, \"lyric\": [\"k\", \"a\"]},\n"
    "              {\"start\": 0.5, \"end\": 0.8, \"rest\": true}, ...]} (seconds; pitch in cents re A4;\n"
    "            \"continues\": true marks a melisma note, whose lyric is the vowel it holds,\n"
    "            e.g. [\"a\"]). A rest is added before and after.\n"
    "A model not given is the model writer's tiny preset (seed 1). The WAV is 16-bit mono at the\n"
    "voice model's rate, its peak scaled to -1 dBFS unless --raw. SCORE.json or a model file\n"
    "given as - is read from standard input. OUT.wav is written in place: a FIFO or a\n"
    "character device (/dev/null) as it is, a link's file through the link; a folder, a\n"
    "socket, a block device and an OUT.wav that is SCORE.json or a model file given (standard\n"
    "input included), through any path or link, are refused before anything is read.\n\n"
    "  --singer N      0 .. 4294967295 (0): the voice model's singer N sings (a singer it has\n"
    "                  no row for is refused); the pitch model's singer N sings the pitch\n"
    "                  curve, or its singer 0 when it has no singer N (a note on standard\n"
    "                  error says so)\n"
    "  --expression E  -1.5 .. 1.5 (0), the range the synthesis stream holds it to: an input\n"
    "                  of the voice model's synthesis network on every frame when the model's\n"
    "                  configuration has an expression input (the model writer's presets do).\n"
    "                  It also sets the noise, (E + 1) / 10000 but at least 1 / 20000, under\n"
    "                  which the stream measures its own output, which that network reads\n"
    "                  back in models with external feedback\n"
    "  --warp A        formant warp, -0.999 .. 0.999 (0), the range the vocoder holds it to:\n"
    "                  the all-pass coefficient by which the voice's spectral envelope moves\n"
    "                  along frequency, up for A > 0 (at 32 kHz, 0.3 moves 2 kHz to about\n"
    "                  3.6 kHz), down for A < 0\n"
    "  --raw           writes the samples as rendered, not scaled (clipped to -1 .. 1)\n";

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            return 0;
        }
    try {
        // The files first, so that an output that is an input is refused
        // before anything is read or written.
        std::string timingFile, pitchFile, voiceFile;
        const bool hasTiming = takeOption(args, "--timing", timingFile);
        const bool hasPitch = takeOption(args, "--pitch", pitchFile);
        const bool hasVoice = takeOption(args, "--voice", voiceFile);
        score::RenderSettings settings;
        std::string text;
        if (takeOption(args, "--singer", text))
            settings.singer = std::uint32_t(tool::wholeNumber("--singer", text, 0, UINT32_MAX));
        // The synthesis stream would clamp an expression beyond its limit.
        if (takeOption(args, "--expression", text))
            settings.expression = float(tool::decimalNumber("--expression", text, -streamExpressionLimit, streamExpressionLimit));
        // The vocoder would hold a warp beyond its limit to the limit; at 1
        // the all-pass map is no longer a warp of the frequencies.
        if (takeOption(args, "--warp", text))
            settings.formantWarp = float(tool::decimalNumber("--warp", text, -formantWarpLimit, formantWarpLimit));
        const bool normalise = !takeFlag(args, "--raw");
        if (args.size() != 2) {
            std::cerr << usage;
            return 2;
        }
        // An input of "-" is standard input; OUT.wav "-" is a file of that name.
        const tool::NamedPath output{"OUT.wav", args[1] == "-" ? "./-" : args[1]};
        std::vector<tool::NamedPath> inputs{{"SCORE.json", args[0]}};
        if (hasTiming)
            inputs.push_back({"--timing", timingFile});
        if (hasPitch)
            inputs.push_back({"--pitch", pitchFile});
        if (hasVoice)
            inputs.push_back({"--voice", voiceFile});
        tool::refuseOutputArguments(inputs, {output});

        const std::vector<std::uint8_t> timing =
            hasTiming ? readInput(timingFile)
                      : writer::modelFile(writer::timingModelDocument(writer::randomTimingModel(82, 16, 4, 1)));
        const std::vector<std::uint8_t> pitch =
            hasPitch ? readInput(pitchFile)
                     : writer::modelFile(writer::pitchModelDocument(writer::pitchModelPreset(writer::ModelSize::tiny, 1)));
        const std::vector<std::uint8_t> voice =
            hasVoice ? readInput(voiceFile)
                     : writer::modelFile(writer::voiceModelDocument(writer::voiceModelPreset(writer::ModelSize::tiny, 1)));
        const std::vector<std::uint8_t> scoreText = readInput(args[0]);
        const std::vector<score::NoteInput> notes = score::parseScoreJson(std::string(scoreText.begin(), scoreText.end()));
        const score::RenderedScore rendered = score::renderScore(timing, pitch, voice, notes, settings);
        const std::vector<std::uint8_t> wav = score::wavBytes(rendered.samples, rendered.sampleRate, normalise);
        tool::writeOutputFile(output, wav);
        std::cout << args[1] << ": " << rendered.samples.size() << " samples at " << rendered.sampleRate << " Hz, "
                  << rendered.phonemes << " phonemes, " << rendered.frames << " frames, stream latency " << rendered.latency
                  << " samples\n";
        if (rendered.pitchSinger != settings.singer)
            std::cerr << "kestrane-render-score: the pitch model has no singer " << settings.singer << "; its singer "
                      << rendered.pitchSinger << " sings the pitch curve\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrane-render-score: " << e.what() << "\n";
        return 1;
    }
}
