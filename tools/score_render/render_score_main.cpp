// kestrane-render-score: renders a short score (a JSON list of notes with
// their lyrics) to a WAV file through the engine's exported functions, so the
// offline road can be heard. Without model files it uses the model writer's
// tiny presets (random weights: the result is a voice-like noise that follows
// the score's timing, not singing).

#include "cli/command_line.h"
#include "score_render/score_renderer.h"

#include "model_writer/pitch_model_writer.h"
#include "model_writer/timing_model_writer.h"
#include "model_writer/voice_model_writer.h"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace kestrane;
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
    "voice model's rate, its peak scaled to -1 dBFS unless --raw.\n";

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
        std::string path;
        std::vector<std::uint8_t> timing, pitch, voice;
        timing = takeOption(args, "--timing", path)
                     ? readInput(path)
                     : writer::modelFile(writer::timingModelDocument(writer::randomTimingModel(82, 16, 4, 1)));
        pitch = takeOption(args, "--pitch", path)
                    ? readInput(path)
                    : writer::modelFile(writer::pitchModelDocument(writer::pitchModelPreset(writer::ModelSize::tiny, 1)));
        voice = takeOption(args, "--voice", path)
                    ? readInput(path)
                    : writer::modelFile(writer::voiceModelDocument(writer::voiceModelPreset(writer::ModelSize::tiny, 1)));
        score::RenderSettings settings;
        std::string text;
        if (takeOption(args, "--singer", text))
            settings.singer = std::uint32_t(std::stoul(text));
        if (takeOption(args, "--expression", text))
            settings.expression = std::stof(text);
        if (takeOption(args, "--warp", text))
            settings.formantWarp = std::stof(text);
        const bool normalise = !takeFlag(args, "--raw");
        if (args.size() != 2) {
            std::cerr << usage;
            return 2;
        }
        const std::vector<std::uint8_t> scoreText = readInput(args[0]);
        const std::vector<score::NoteInput> notes = score::parseScoreJson(std::string(scoreText.begin(), scoreText.end()));
        const score::RenderedScore rendered = score::renderScore(timing, pitch, voice, notes, settings);
        const std::vector<std::uint8_t> wav = score::wavBytes(rendered.samples, rendered.sampleRate, normalise);
        std::ofstream out(args[1], std::ios::binary);
        out.write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
        if (!out)
            throw score::RenderError("cannot write " + args[1]);
        std::cout << args[1] << ": " << rendered.samples.size() << " samples at " << rendered.sampleRate << " Hz, "
                  << rendered.phonemes << " phonemes, " << rendered.frames << " frames, stream latency " << rendered.latency
                  << " samples\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kestrane-render-score: " << e.what() << "\n";
        return 1;
    }
}
