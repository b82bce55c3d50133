// Renders a short score to audio through the engine's exported functions
// only, the way an outside caller drives the offline road: the timing model
// times the score's phonemes, the pitch voice model renders and streams a
// pitch curve, and the conversion voice model's score path and synthesis
// stream turn the phonemes and that pitch into a voice.
#pragma once

#include "kestrane_score.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrane::score {

// One note of the score, with its lyric phonemes (at most 8, each at most 7
// characters); a rest sounds nothing and carries "sil".
struct NoteInput {
    double start = 0.0;      // seconds
    double end = 0.0;        // seconds
    float pitchCents = 0.0f; // re A4 = 440 Hz
    bool rest = false;
    bool continuesSyllable = false; // a melisma note: its vowel, its only phoneme, is held from the note before
    std::vector<std::string> phonemes;
};

struct RenderSettings {
    std::uint32_t singer = 0;
    float expression = 0.0f;
    float formantWarp = 0.0f;
    double leadingRest = 0.25;  // seconds of silence before the first note
    double trailingRest = 0.5;  // after the last
};

struct RenderedScore {
    std::int32_t sampleRate = 0;
    std::vector<float> samples;  // the voice, aligned with the score's time
    std::uint32_t frames = 0;    // feature frames rendered
    std::uint32_t phonemes = 0;  // timed phonemes of the score
    std::uint32_t latency = 0;   // the synthesis stream's latency, trimmed off
    std::uint32_t pitchSinger = 0; // the pitch model's singer of the pitch curve: the settings' singer, or 0
                                   // when the pitch model has no such singer
};

// Thrown with the name of the step that failed.
struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The timed phonemes of the notes, as the timing model places them (the
// first step of renderScore). Throws RenderError as renderScore does.
std::vector<TimedPhoneme> timeScore(const std::vector<std::uint8_t>& timingModel, const std::vector<NoteInput>& notes,
                                    const RenderSettings& settings = {});

// Notes must be in time order and not overlap. The three model files' bytes
// need not outlive the call. Throws RenderError naming the step that failed;
// after timing the score and loading the models, and before it sizes or
// renders any row table, for a voice hop outside 1 ..
// KESTRANE_STREAM_SIGNAL_STRIDE, a voice model whose synthesis stream is not
// built on it for the singer (a singer it has no row for is named as such),
// a pitch model whose frame period (hop / rate) is not the voice model's,
// and a score longer than the engine renders.
RenderedScore renderScore(const std::vector<std::uint8_t>& timingModel, const std::vector<std::uint8_t>& pitchModel,
                          const std::vector<std::uint8_t>& voiceModel, const std::vector<NoteInput>& notes,
                          const RenderSettings& settings = {});

// Notes from JSON text: {"notes": [{"start": s, "end": s, "pitch": cents,
// "lyric": ["k", "a"], "rest": false, "continues": false}, ...]} or the bare
// array. Throws RenderError naming what is missing or malformed.
std::vector<NoteInput> parseScoreJson(const std::string& text);

// 16-bit PCM mono WAV bytes; samples are clipped to [-1, 1], after scaling
// the peak to `peak` when normalise is set (silence stays silence).
std::vector<std::uint8_t> wavBytes(const std::vector<float>& samples, std::int32_t sampleRate, bool normalise, float peak = 0.89f);

} // namespace kestrane::score
