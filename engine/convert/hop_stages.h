// The stages of one converter hop, so that a benchmark can see where a hop's
// time goes. A probe, when installed, is called as each stage ends; the audio
// road runs without one (one test of a null pointer per stage).
#pragma once

#include "core/types.h"

namespace kestrane {

enum class HopStage : u32 {
    start,           // a hop (or an estimate) begins
    estimator,       // the neural f0 estimate: its analysis and network
    featureAnalysis, // the input's analysis frame and the encoder's context rows
    level,           // the A-weighted input level
    encoder,         // the encoder network
    frameInput,      // the synthesis networks' input and conditioning vectors
    contextNetwork,  // the context network, when the model has one
    frameNetwork,    // the frame network's layers
    frameOutput,     // the frame network's head
    vocoder,         // the frame vocoder with its measured features
    overlapAdd,      // windowing the frames into the output rings
    outputAnalysis,  // the converted signal's analysis for the feedback
    count,
};

using HopStageProbe = void (*)(HopStage finished);

// Null unless a benchmark installs one; not for use while converters run on
// other threads.
extern HopStageProbe hopStageProbe;

KESTRANE_REALTIME inline void markHopStage(HopStage finished) noexcept
{
    if (hopStageProbe != nullptr)
        hopStageProbe(finished);
}

} // namespace kestrane
