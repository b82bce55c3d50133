// The processor's voice loading as the controller calls it.
#pragma once

#include "plugin/voice_banks/voice_bank.h"

#include <cstdint>
#include <memory>

enum class VoiceLoadResult : std::int32_t {
    Loaded = 0,
    NoVoice = 1,
    LoadFailed = 2,
};

class VoiceLoader {
public:
    virtual ~VoiceLoader() = default;
    // Loads the bank into the engine, or empties the engine when voice is
    // null. The caller keeps the record. One load at a time: callers must
    // not load concurrently (the controller's lock keeps its loads apart).
    virtual VoiceLoadResult loadVoice(const std::unique_ptr<component::Voice>& voice) = 0;
};
