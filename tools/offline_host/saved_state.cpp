#include "saved_state.h"

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>
#include <serd/serd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace kestrane::host {
namespace {

// A URI map for reading a state: each URI gets the next number.
struct UriMap {
    std::map<std::string, LV2_URID> ids;

    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UriMap*>(handle)->ids;
        return ids.try_emplace(uri, LV2_URID(ids.size() + 1)).first->second;
    }
};

// The first syntax error of a Turtle text, as "line L, column C: what";
// empty when the whole text reads.
std::string turtleError(const std::string& text)
{
    struct Errors {
        std::string first;
        static SerdStatus note(void* handle, const SerdError* error)
        {
            auto* self = static_cast<Errors*>(handle);
            if (self->first.empty()) {
                char what[256] = {};
                va_list args;
                va_copy(args, *error->args);
                std::vsnprintf(what, sizeof what, error->fmt, args);
                va_end(args);
                std::string message(what);
                while (!message.empty() && message.back() == '\n')
                    message.pop_back();
                self->first = "line " + std::to_string(error->line) + ", column " + std::to_string(error->col) + ": "
                              + (message.empty() ? std::string("unreadable") : message);
            }
            return SERD_SUCCESS;
        }
    } errors;
    const std::unique_ptr<SerdReader, void (*)(SerdReader*)> reader(
        serd_reader_new(SERD_TURTLE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), serd_reader_free);
    serd_reader_set_error_sink(reader.get(), &Errors::note, &errors);
    const SerdStatus status = serd_reader_read_string(reader.get(), reinterpret_cast<const uint8_t*>(text.c_str()));
    if (errors.first.empty() && status > SERD_FAILURE)
        errors.first = "unreadable";
    return errors.first;
}

// Why JUCE's LV2 host would not restore state into the plug-in uri: it reads
// the state's Turtle text with the LV2 library, which ignores what it cannot
// read, and restores what it found whatever plug-in it applies to. Empty
// when it would.
std::string lv2StateProblem(const juce::MemoryBlock& state, const juce::String& uri)
{
    const std::string text(static_cast<const char*>(state.getData()), state.getSize());
    if (text.find('\0') != std::string::npos)
        return "it is no LV2 state (a Turtle text holds no zero byte)";
    const std::string error = turtleError(text);
    if (!error.empty())
        return "it is no LV2 state (Turtle, " + error + ")";
    const std::unique_ptr<LilvWorld, void (*)(LilvWorld*)> world(lilv_world_new(), lilv_world_free);
    if (world == nullptr)
        throw std::runtime_error("the LV2 library cannot start");
    UriMap ids;
    LV2_URID_Map map{&ids, &UriMap::map};
    const std::unique_ptr<LilvState, void (*)(LilvState*)> parsed(
        lilv_state_new_from_string(world.get(), &map, text.c_str()), lilv_state_free);
    const LilvNode* appliesTo = parsed != nullptr ? lilv_state_get_plugin_uri(parsed.get()) : nullptr;
    if (appliesTo == nullptr)
        return "it is no LV2 state of a plug-in";
    const juce::String stateUri = juce::String::fromUTF8(lilv_node_as_uri(appliesTo));
    if (stateUri != uri)
        return ("it is the state of the plug-in " + stateUri).toStdString();
    return {};
}

// Why JUCE's VST3 host would not restore state: it reads a VST3PluginState
// document saved by the host, and hands its IComponent part to the plug-in.
// Empty when it would.
std::string vst3StateProblem(const juce::MemoryBlock& state)
{
    const std::unique_ptr<juce::XmlElement> document =
        juce::AudioProcessor::getXmlFromBinary(state.getData(), int(state.getSize()));
    if (document == nullptr || !document->hasTagName("VST3PluginState"))
        return "it is no VST3 state as kestrane-host saves one (a VST3PluginState document)";
    const juce::XmlElement* component = document->getChildByName("IComponent");
    juce::MemoryBlock data;
    if (component == nullptr || !data.fromBase64Encoding(component->getAllSubText()) || data.isEmpty())
        return "its VST3PluginState document holds no plug-in data (IComponent)";
    return {};
}

} // namespace

void restoreState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    const juce::PluginDescription description = plugin.getPluginDescription();
    const std::string problem = description.pluginFormatName == "LV2"
                                    ? lv2StateProblem(state, description.fileOrIdentifier)
                                    : vst3StateProblem(state);
    if (!problem.empty())
        throw std::runtime_error("the " + description.pluginFormatName.toStdString() + " plug-in does not take this state: "
                                 + problem);
    plugin.setStateInformation(state.getData(), int(state.getSize()));
}

} // namespace kestrane::host
