// The general configuration of a voice model and the small section readers
// every voice model uses. All members are found by their fixed keys.
#pragma once

#include "core/json.h"
#include "core/types.h"

#include <map>
#include <string>
#include <vector>

namespace kestrane {

// Used when a model that takes delta inputs gives no scale of its own.
inline constexpr f32 defaultDeltaScale = 1.0f;

// Read as the file gives it. The readers check only types and that numbers fit
// their fields; the objects built from a configuration check the values their
// arithmetic needs when they are created (hopSize > 0, sampleRate > 0,
// a usable pitch range (pitchRangeUsable), framesPerStep >= 1, contextFrames >= 1,
// leadFrames >= 0, counts >= 0, harmonicWidth >= 192 for vocoder kind 2,
// scoreDurationHigh > scoreDurationLow > 0 on the score path).
struct ModelConfig {
    f32 pitchLowCents = 0;
    f32 pitchHighCents = 0;
    f32 scoreDurationLow = 0;
    f32 scoreDurationHigh = 0;
    i32 hopSize = 0;
    f32 sampleRate = 0;
    i32 harmonicWidth = 0;
    i32 vocoderKind = 0;
    i32 externalFeedback = 1;
    std::vector<f32> deltaKernel;
    f32 deltaScale = defaultDeltaScale;
    bool expressionInput = false;
    bool phaseInput = false;
    i32 pitchModeA = 0;
    i32 pitchModeB = 2;
    i32 referenceCountA = 0;
    i32 referenceCountB = 0;
    i32 framesPerStep = 1;
    i32 scoreContextBefore = 0;
    i32 scoreContextAfter = 0;
    i32 controlInputCount = 0;
    bool scoreItemFlagInputs = false;
    bool scoreAlternateLayout = false;
    bool scoreFlagC = false;
    i32 scoreExtraInputs = 0;
    i32 leadFrames = 0;
    i32 contextFrames = 1;
};

// The one rule for every pitch range of a model (a voice model's, the
// analysis model's, the pitch model's): the networks' -1 .. +1 stands for low
// .. high cents, and every user maps through high - low, in single
// precision. That width must be finite and above 0, which also makes both
// ends finite; a width that overflows (ends near the float limits) would turn
// every mapped pitch into infinity or NaN.
bool pitchRangeUsable(f32 low, f32 high) noexcept;

using NameTable = std::map<std::string, i32>;

void readModelConfig(ModelConfig& config, const picojson::object& document);

NameTable readNameIdTable(const picojson::object& document);
NameTable readIndexTable(const picojson::object& document);

bool hasNetworkSectionB(const picojson::object& document);
bool hasNetworkSectionC(const picojson::object& document);
picojson::object readNetworkSectionB(const picojson::object& document);
picojson::object readNetworkSectionC(const picojson::object& document);
picojson::object readNetworkSectionD(const picojson::object& document);
picojson::object readNetworkSectionBDims(const picojson::object& document);

} // namespace kestrane
