#include "saved_state.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <serd/serd.h>
#include <sord/sord.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace kestrane::host {
namespace {

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<void (*)(T*), Free>>;

// A node of a sord world, freed with it.
struct WorldNode {
    SordWorld* world;
    SordNode* node;
    WorldNode(const WorldNode&) = delete;
    WorldNode& operator=(const WorldNode&) = delete;
    ~WorldNode() { sord_node_free(world, node); }
};

// Reads a state's Turtle text into model as the LV2 library reads one, with
// the prefixes atom, lv2, pset, rdf, rdfs, state and xsd known. The first
// syntax error, as "line L, column C: what"; empty when the whole text
// reads.
std::string readStateText(SordModel* model, const std::string& text)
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
    SerdNode base = SERD_NODE_NULL;
    const Owned<SerdEnv, serd_env_free> env(serd_env_new(&base));
    const std::pair<const char*, const char*> prefixes[] = {
        {"atom", LV2_ATOM_PREFIX}, {"lv2", LV2_CORE_PREFIX},  {"pset", LV2_PRESETS_PREFIX}, {"rdf", LILV_NS_RDF},
        {"rdfs", LILV_NS_RDFS},    {"state", LV2_STATE_PREFIX}, {"xsd", LILV_NS_XSD}};
    for (const auto& [name, uri] : prefixes)
        serd_env_set_prefix_from_strings(env.get(), reinterpret_cast<const uint8_t*>(name),
                                         reinterpret_cast<const uint8_t*>(uri));
    const Owned<SerdReader, serd_reader_free> reader(sord_new_reader(model, env.get(), SERD_TURTLE, nullptr));
    serd_reader_set_error_sink(reader.get(), &Errors::note, &errors);
    const SerdStatus status = serd_reader_read_string(reader.get(), reinterpret_cast<const uint8_t*>(text.c_str()));
    if (errors.first.empty() && status > SERD_FAILURE)
        errors.first = "unreadable";
    return errors.first;
}

// Why JUCE's LV2 host would not restore state into the plug-in uri: it
// reads the state's Turtle text with the LV2 library, which ignores what it
// cannot read, takes the preset (pset:Preset) in it for the state, whatever
// plug-in that applies to, and does not survive a text without one. Empty
// when it would.
std::string lv2StateProblem(const juce::MemoryBlock& state, const juce::String& uri)
{
    const std::string text(static_cast<const char*>(state.getData()), state.getSize());
    if (text.find('\0') != std::string::npos)
        return "it is no LV2 state (a Turtle text holds no zero byte)";
    const Owned<SordWorld, sord_world_free> world(sord_world_new());
    const Owned<SordModel, sord_free> model(sord_new(world.get(), SORD_SPO | SORD_OPS, false));
    const std::string error = readStateText(model.get(), text);
    if (!error.empty())
        return "it is no LV2 state (Turtle, " + error + ")";
    const auto uriNode = [&](const char* text) {
        return WorldNode{world.get(), sord_new_uri(world.get(), reinterpret_cast<const uint8_t*>(text))};
    };
    const WorldNode type = uriNode(LILV_NS_RDF "type"), preset = uriNode(LV2_PRESETS__Preset),
                    appliesTo = uriNode(LV2_CORE__appliesTo);
    const WorldNode subject{world.get(), sord_get(model.get(), nullptr, type.node, preset.node, nullptr)};
    if (subject.node == nullptr)
        return "it is no LV2 state (no pset:Preset in it)";
    const WorldNode plugin{world.get(), sord_get(model.get(), subject.node, appliesTo.node, nullptr, nullptr)};
    if (plugin.node == nullptr || sord_node_get_type(plugin.node) != SORD_URI)
        return "it is no LV2 state of a plug-in (no lv2:appliesTo with a plug-in's URI)";
    const juce::String stateUri = juce::String::fromUTF8(reinterpret_cast<const char*>(sord_node_get_string(plugin.node)));
    if (stateUri != uri)
        return ("it is the state of the plug-in " + stateUri).toStdString();
    return {};
}

// The first four bytes of JUCE's binary form of an XML document, which its
// size and then the document's UTF-8 text follow.
constexpr juce::uint32 binaryXmlMagic = 0x21324356;

// Whether text is data in JUCE's own base64 form, "N.chars": the byte count
// N in decimal digits, then exactly the characters that N bytes take. JUCE
// reserves N bytes, whatever the characters, before it decodes them.
bool isJuceBase64(const juce::String& text)
{
    const int dot = text.indexOfChar('.');
    const juce::String count = text.substring(0, dot);
    if (dot < 1 || dot > 9 || !count.containsOnly("0123456789"))
        return false;
    const juce::int64 bytes = count.getLargeIntValue();
    const juce::int64 characters = text.length() - dot - 1;
    return characters == (bytes * 8 + 5) / 6;
}

// Why JUCE's VST3 host would not restore state: it reads a VST3PluginState
// document saved by the host, and hands its IComponent part, and its
// IEditController part when there is one, to the plug-in. Its XML reader
// steps past the end of a text whose UTF-8 breaks off, so such a text is
// refused before that reader sees it, and a part whose data is not what
// JUCE writes before the part is decoded. Empty when it would.
std::string vst3StateProblem(const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const char*>(state.getData());
    const int size = int(std::min<std::size_t>(state.getSize(), std::size_t(std::numeric_limits<int>::max())));
    if (size > 8 && juce::ByteOrder::littleEndianInt(bytes) == binaryXmlMagic) {
        const int length = std::min(size - 8, int(juce::ByteOrder::littleEndianInt(bytes + 4)));
        if (length > 0 && !juce::CharPointer_UTF8::isValidString(bytes + 8, length))
            return "it is no VST3 state (its document's text is no UTF-8)";
    }
    const std::unique_ptr<juce::XmlElement> document = juce::AudioProcessor::getXmlFromBinary(bytes, size);
    if (document == nullptr || !document->hasTagName("VST3PluginState"))
        return "it is no VST3 state as kestrane-host saves one (a VST3PluginState document)";
    const juce::XmlElement* component = document->getChildByName("IComponent");
    const juce::String componentData = component != nullptr ? component->getAllSubText() : juce::String();
    if (!isJuceBase64(componentData) || componentData.startsWith("0."))
        return "its VST3PluginState document holds no plug-in data (IComponent) as JUCE writes it";
    const juce::XmlElement* controller = document->getChildByName("IEditController");
    if (controller != nullptr && !isJuceBase64(controller->getAllSubText()))
        return "the IEditController part of its VST3PluginState document holds no data as JUCE writes it";
    return {};
}

} // namespace

std::string stateProblem(const juce::String& formatName, const juce::String& pluginUri, const juce::MemoryBlock& state)
{
    return formatName == "LV2" ? lv2StateProblem(state, pluginUri) : vst3StateProblem(state);
}

void restoreState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    const juce::PluginDescription description = plugin.getPluginDescription();
    const std::string problem = stateProblem(description.pluginFormatName, description.fileOrIdentifier, state);
    if (!problem.empty())
        throw std::runtime_error("the " + description.pluginFormatName.toStdString() + " plug-in does not take this state: "
                                 + problem);
    plugin.setStateInformation(state.getData(), int(state.getSize()));
}

} // namespace kestrane::host
