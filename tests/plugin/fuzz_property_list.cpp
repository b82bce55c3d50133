// The preference reader over arbitrary bytes: XML or binary property lists
// and the voice-bank entries in them.
#include "platform/property_list.h"
#include "plugin/voice_banks/voice_bank_preferences.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto list = kestrane::platform::PropertyList::parse(data, size);
    if (list) {
        const component::VoiceList voices = readVoiceBanks(list->root());
        for (const auto& voice : voices)
            if (!isPlainName(voice->getComponentId()) || !isPlainName(voice->getGroupName()))
                __builtin_trap();
    }
    return 0;
}
