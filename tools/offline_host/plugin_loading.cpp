#include "plugin_loading.h"

#include <lilv/lilv.h>
#include <serd/serd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace kestrane::host {
namespace {

// How the LV2 library separates the folders of a folder list on this
// platform; JUCE joins its folder lists with it.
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

bool sameFolder(const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

// One folder of a folder list with its variables replaced, as the LV2
// library reads it: $NAME (capitals, digits and _) by the environment's
// value, kept as written when unset, and ~ before a / or at the end by
// $HOME.
std::string expandedFolder(const std::string& folder)
{
    const auto variable = [](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value != nullptr ? std::string(value) : "$" + name;
    };
    std::string out;
    for (std::size_t i = 0; i < folder.size();) {
        if (folder[i] == '$') {
            std::size_t end = i + 1;
            while (end < folder.size()
                   && (std::isupper(static_cast<unsigned char>(folder[end]))
                       || std::isdigit(static_cast<unsigned char>(folder[end])) || folder[end] == '_'))
                ++end;
            out += variable(folder.substr(i + 1, end - i - 1));
            i = end;
        } else if (folder[i] == '~' && (i + 1 == folder.size() || folder[i + 1] == '/')) {
            out += variable("HOME");
            ++i;
        } else {
            out += folder[i++];
        }
    }
    return out;
}

// The folders of a folder list, as the LV2 library splits and expands it.
std::vector<std::string> foldersOfList(const std::string& list)
{
    std::vector<std::string> folders;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find(lv2PathSeparator[0], at), list.size());
        folders.push_back(expandedFolder(list.substr(at, end - at)));
        at = end + 1;
    }
    return folders;
}

// Calls read with the path of every bundle the LV2 library reads in the
// folder: each of its entries, as "folder/entry/".
void forEachBundle(const std::string& folder, const std::function<void(const std::string&)>& read)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        read(folder + "/" + entry->path().filename().string() + "/");
}

// Whether the LV2 library, reading the bundle at path as it reads each bundle
// of a folder list, learns anything of the plug-in uri: whether the bundle's
// manifest, as far as it can be read, says something of it. The library
// keeps what it read of a manifest that breaks, and merges what every
// bundle says of a plug-in, so such a bundle adds to the plug-in (its
// binary, its data files) even where the library ignores it as a copy.
bool bundleSpeaksOf(const std::string& path, const std::string& uri)
{
    std::error_code error;
    if (!std::filesystem::exists(path + "manifest.ttl", error))
        return false;
    const World world = newWorld();
    // The bundle's URI as the library makes it: a folder named relative to
    // the working folder gives no file URI, and the library reads nothing.
    SerdNode file = serd_node_new_file_uri(reinterpret_cast<const uint8_t*>(path.c_str()), nullptr, nullptr, true);
    const Node bundle(lilv_new_uri(world.get(), reinterpret_cast<const char*>(file.buf)));
    serd_node_free(&file);
    const Node plugin(lilv_new_uri(world.get(), uri.c_str()));
    if (bundle == nullptr || plugin == nullptr)
        return false;
    lilv_world_load_bundle(world.get(), bundle.get());
    return lilv_world_ask(world.get(), plugin.get(), nullptr, nullptr);
}

// The bundles of a list, each once: a link to a bundle is that bundle.
std::vector<juce::File> distinctBundles(const std::vector<juce::File>& bundles)
{
    std::vector<juce::File> distinct;
    for (const juce::File& bundle : bundles)
        if (std::none_of(distinct.begin(), distinct.end(), [&](const juce::File& d) { return sameFolder(d, bundle); }))
            distinct.push_back(bundle);
    return distinct;
}

juce::String pathsOf(const std::vector<juce::File>& bundles)
{
    juce::StringArray paths;
    for (const juce::File& bundle : bundles)
        paths.add(bundle.getFullPathName());
    return paths.joinIntoString(", ");
}

juce::String folderList(const juce::FileSearchPath& folders) { return folders.toStringWithSeparator(lv2PathSeparator); }

// Throws unless the bundle given as plugin, which declares uri, is the only
// bundle declaring uri that JUCE's LV2 host reads: it reads the folder lists
// defaults (when it is made) and then the bundle's own folder.
void requireOnlyBundle(const juce::String& plugin, const juce::File& bundle, const juce::String& uri,
                       const juce::FileSearchPath& defaults)
{
    const juce::String ownFolder = folderList(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()));
    const std::vector<juce::File> declaring = lv2BundlesDeclaring(uri, folderList(defaults) + lv2PathSeparator + ownFolder);
    std::vector<juce::File> others;
    for (const juce::File& b : distinctBundles(declaring))
        if (!sameFolder(b, bundle))
            others.push_back(b);
    if (std::none_of(declaring.begin(), declaring.end(), [&](const juce::File& b) { return sameFolder(b, bundle); })) {
        juce::StringArray read;
        for (const std::string& folder : foldersOfList(ownFolder.toStdString()))
            read.add("\"" + juce::String::fromUTF8(folder.c_str()) + "\"");
        throw std::runtime_error(
            ("the LV2 host would not read the bundle " + plugin + ": it reads the name of the bundle's folder, "
             + bundle.getParentDirectory().getFullPathName() + ", as the folders " + read.joinIntoString(", ")
             + " (JUCE splits a folder list at ';', the LV2 library at ':', reads $NAME and ~/ as variables and "
               "no folder named relative to the working folder). Move the bundle into a folder whose name holds "
               "none of these"
             + (others.empty() ? juce::String() : "; the host would take the plug-in from " + pathsOf(others)))
                .toStdString());
    }
    if (!others.empty())
        throw std::runtime_error(
            ("other bundles declare the plug-in " + uri + " too: " + pathsOf(others)
             + ". The LV2 host reads every bundle in " + defaults.toStringWithSeparator(", ")
             + " and in the folder of the bundle given, whatever their order or versions, and may take the "
               "plug-in's binary or data from any bundle that declares it, so it would not host "
             + plugin + " alone. Remove or move the other bundles")
                .toStdString());
}

// Throws when more than one bundle in the folder list defaults declares the
// plug-in uri: the LV2 host would mix them.
void requireOneBundleOf(const juce::String& uri, const juce::FileSearchPath& defaults)
{
    const std::vector<juce::File> declaring = distinctBundles(lv2BundlesDeclaring(uri, folderList(defaults)));
    if (declaring.size() > 1)
        throw std::runtime_error(
            ("several bundles declare the plug-in " + uri + ": " + pathsOf(declaring)
             + ". The LV2 host reads them all and may take the plug-in's binary or data from any of them. Remove or "
               "move all but one")
                .toStdString());
}

// How plugin names a plug-in: the file its path names (from the working
// folder) and the format JUCE reads it with, LV2 for an .lv2 bundle folder
// and for a URI (a path that names no file), VST3 for anything else.
struct NamedPlugin {
    juce::File file;
    bool lv2 = false;
    bool lv2Bundle = false;
};

NamedPlugin namedPlugin(const juce::String& plugin)
{
    NamedPlugin named;
    named.file = juce::File::getCurrentWorkingDirectory().getChildFile(plugin);
    named.lv2 = named.file.hasFileExtension(".lv2") || !named.file.exists();
    named.lv2Bundle = named.lv2 && named.file.isDirectory();
    return named;
}

juce::AudioPluginFormat* formatNamed(juce::AudioPluginFormatManager& formats, const juce::String& name)
{
    for (int i = 0; i < formats.getNumFormats(); ++i)
        if (formats.getFormat(i)->getName() == name)
            return formats.getFormat(i);
    return nullptr;
}

// Adds to files every file in the folder and below it, links to folders not
// followed, or the path itself when it is no folder.
void addFilesOf(const juce::File& bundle, std::vector<juce::File>& files)
{
    namespace fs = std::filesystem;
    const fs::path root = bundle.getFullPathName().toStdString();
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        files.push_back(bundle);
        return;
    }
    for (fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied, error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code dangling; // a link that names nothing is a file here
        if (!entry->is_directory(dangling))
            files.emplace_back(juce::String::fromUTF8(entry->path().c_str()));
    }
}

} // namespace

std::vector<juce::File> pluginFiles(juce::AudioPluginFormatManager& formats, const juce::String& plugin)
{
    std::vector<juce::File> files;
    const NamedPlugin named = namedPlugin(plugin);
    if (named.lv2Bundle || (!named.lv2 && named.file.hasFileExtension(".vst3"))) {
        addFilesOf(named.file, files);
    } else if (named.lv2) {
        if (juce::AudioPluginFormat* lv2 = formatNamed(formats, "LV2"))
            for (const juce::File& bundle : lv2BundlesDeclaring(plugin, folderList(lv2->getDefaultLocationsToSearch())))
                addFilesOf(bundle, files);
    }
    return files;
}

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

std::vector<juce::File> lv2BundlesDeclaring(const juce::String& uri, const juce::String& folders)
{
    std::vector<juce::File> bundles;
    const std::string plugin = uri.toStdString();
    for (const std::string& folder : foldersOfList(folders.toStdString()))
        forEachBundle(folder, [&](const std::string& path) {
            if (bundleSpeaksOf(path, plugin))
                bundles.emplace_back(juce::String::fromUTF8(path.c_str()));
        });
    return bundles;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats, const juce::String& plugin,
                                                      double rate, int block)
{
    const NamedPlugin named = namedPlugin(plugin);
    const juce::String formatName = named.lv2 ? "LV2" : "VST3";
    juce::AudioPluginFormat* format = formatNamed(formats, formatName);
    if (format == nullptr)
        throw std::runtime_error(("this host has no " + formatName + " support").toStdString());
    juce::String identifier = plugin;
    if (named.lv2Bundle) {
        // JUCE's LV2 host read its folders when it was made and reads the
        // bundle's own folder next; it merges what every bundle there says
        // of a plug-in, and offers no way to keep to one bundle.
        identifier = lv2UriOfBundle(named.file);
        if (identifier.isEmpty())
            throw std::runtime_error(("the manifest of " + plugin + " declares no LV2 plug-in").toStdString());
        requireOnlyBundle(plugin, named.file, identifier, format->getDefaultLocationsToSearch());
        format->searchPathsForPlugins(juce::FileSearchPath(named.file.getParentDirectory().getFullPathName()), false, false);
    } else if (named.lv2) {
        requireOneBundleOf(identifier, format->getDefaultLocationsToSearch());
    } else {
        identifier = named.file.getFullPathName();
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

} // namespace kestrane::host
