// Arbitrary bytes read as a saved state, as kestrane-host reads a file it is
// asked to restore, for the LV2 and for the VST3: the check never crashes,
// hangs or exhausts memory. An LV2 state that it lets through is one the LV2
// library, which JUCE's LV2 host restores it with, reads into a state of the
// plug-in; a VST3 state that it lets through is one whose plug-in data
// JUCE's VST3 host decodes, into no more bytes than the state holds.

#include "saved_state.h"

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

const char* const pluginUri = "https://ostrel.com/plugins/KESTRANE";

LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    auto& ids = *static_cast<std::map<std::string, LV2_URID>*>(handle);
    return ids.try_emplace(uri, LV2_URID(ids.size() + 1)).first->second;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static LilvWorld* const world = lilv_world_new();
    const juce::MemoryBlock state(data, size);
    const bool vst3Taken = kestrane::host::stateProblem("VST3", pluginUri, state).empty();
    const bool lv2Taken = kestrane::host::stateProblem("LV2", pluginUri, state).empty();
    if (size == 0 && (vst3Taken || lv2Taken))
        std::abort();
    if (vst3Taken) {
        const std::unique_ptr<juce::XmlElement> document = juce::AudioProcessor::getXmlFromBinary(data, int(size));
        juce::MemoryBlock component;
        if (document == nullptr || !component.fromBase64Encoding(document->getChildByName("IComponent")->getAllSubText())
            || component.isEmpty() || component.getSize() > size)
            std::abort();
    }
    if (!lv2Taken)
        return 0;
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{&ids, mapUri};
    const std::string text(reinterpret_cast<const char*>(data), size);
    LilvState* read = lilv_state_new_from_string(world, &map, text.c_str());
    const LilvNode* plugin = read != nullptr ? lilv_state_get_plugin_uri(read) : nullptr;
    if (plugin == nullptr || !lilv_node_is_uri(plugin) || std::string(lilv_node_as_uri(plugin)) != pluginUri)
        std::abort();
    lilv_state_free(read);
    return 0;
}
