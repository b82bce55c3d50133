#include "plugin_loading.h"

#include <lilv/lilv.h>

#include <filesystem>
#include <stdexcept>

namespace kestrane::host {
namespace {

// How LV2_PATH separates its folders on this platform.
constexpr char lv2PathSeparator[] = ":";

struct WorldDeleter {
    void operator()(LilvWorld* world) const { lilv_world_free(world); }
};
struct NodeDeleter {
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using World = std::unique_ptr<LilvWorld, WorldDeleter>;
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

World newWorld()
{
    World world(lilv_world_new());
    if (world == nullptr)
        throw std::runtime_error("the LV2 library cannot start");
    return world;
}

juce::File fileOfUri(const LilvNode* uri)
{
    char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
    const juce::File file = path != nullptr ? juce::File(juce::String::fromUTF8(path)) : juce::File();
    lilv_free(path);
    return file;
}

bool sameFolder(const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

} // namespace

juce::String lv2UriOfBundle(const juce::File& bundle)
{
    const World world = newWorld();
    const std::string folder = juce::File::addTrailingSeparator(bundle.getFullPathName()).toStdString();
    const Node bundleUri(lilv_new_file_uri(world.get(), nullptr, folder.c_str()));
    if (bundleUri == nullptr)
        return {};
    lilv_world_load_bundle(world.get(), bundleUri.get());
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world.get());
    LILV_FOREACH (plugins, i, plugins)
        return juce::String::fromUTF8(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
    return {};
}

juce::File lv2BundleLoaded(const juce::String& uri, const juce::String& searchPath)
{
    const World world = newWorld();
    const Node path(lilv_new_string(world.get(), searchPath.toRawUTF8()));
    lilv_world_set_option(world.get(), LILV_OPTION_LV2_PATH, path.get());
    lilv_world_load_all(world.get());
    const Node plugin(lilv_new_uri(world.get(), uri.toRawUTF8()));
    const LilvPlugin* loaded = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), plugin.get());
    return loaded != nullptr ? fileOfUri(lilv_plugin_get_bundle_uri(loaded)) : juce::File();
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats, const juce::String& plugin,
                                                      double rate, int block)
{
    juce::String identifier = plugin;
    juce::String formatName = "VST3";
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(plugin);
    if (file.hasFileExtension(".lv2") || !file.exists())
        formatName = "LV2";
    for (int i = 0; i < formats.getNumFormats(); ++i) {
        juce::AudioPluginFormat* format = formats.getFormat(i);
        if (format->getName() != formatName)
            continue;
        if (formatName == "LV2" && file.isDirectory()) {
            // JUCE's LV2 host read its folders when it was made and reads the
            // bundle's own folder next; of two bundles of one plug-in it keeps
            // the first it finds (or a later one of a newer version), and
            // offers no way to prefer another.
            identifier = lv2UriOfBundle(file);
            if (identifier.isEmpty())
                throw std::runtime_error(("the manifest of " + plugin + " declares no LV2 plug-in").toStdString());
            const juce::FileSearchPath folders = format->getDefaultLocationsToSearch();
            const juce::File loaded = lv2BundleLoaded(
                identifier, folders.toStringWithSeparator(lv2PathSeparator) + lv2PathSeparator
                                + file.getParentDirectory().getFullPathName());
            if (loaded == juce::File())
                throw std::runtime_error(("no plug-in found at " + plugin).toStdString());
            if (!sameFolder(loaded, file))
                throw std::runtime_error(
                    ("another copy of the plug-in is in the way: the LV2 host would load " + identifier + " from "
                     + loaded.getFullPathName() + ", not from " + plugin
                     + " (it takes the first bundle of a plug-in that it finds in "
                     + folders.toStringWithSeparator(", ")
                     + " and then beside the bundle given, unless a later one is of a newer version). Remove or "
                       "move that copy, or give its path as --plugin")
                        .toStdString());
            format->searchPathsForPlugins(juce::FileSearchPath(file.getParentDirectory().getFullPathName()), false, false);
        } else if (formatName == "VST3") {
            identifier = file.getFullPathName();
        }
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile(types, identifier);
        if (types.isEmpty())
            throw std::runtime_error(("no plug-in found at " + plugin).toStdString());
        juce::String error;
        std::unique_ptr<juce::AudioPluginInstance> instance = formats.createPluginInstance(*types[0], rate, block, error);
        if (instance == nullptr)
            throw std::runtime_error(("cannot load " + plugin + ": " + error).toStdString());
        return instance;
    }
    throw std::runtime_error(("this host has no " + formatName + " support").toStdString());
}

} // namespace kestrane::host
