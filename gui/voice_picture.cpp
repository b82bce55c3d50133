#include "gui/voice_picture.h"

#include "platform/image_header.h"
#include "plugin/data_folder.h"

#include <map>
#include <mutex>
#include <utility>

namespace gui {
namespace {

// Files that gave no picture, with the size and modification time they had:
// JUCE's image cache keeps only pictures, so without this a broken file
// would be read and decoded again on every paint.
struct RefusedFiles {
    std::mutex lock;
    std::map<juce::String, std::pair<std::int64_t, juce::Time>> files;
};

RefusedFiles& refusedFiles()
{
    static RefusedFiles refused;
    return refused;
}

bool isFolderName(const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && !name.containsAnyOf("/\\")
        && !name.containsChar(juce::juce_wchar(0));
}

juce::Image decodePicture(const juce::File& file)
{
    if (file.getSize() > maxPictureFileBytes)
        return {};
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() > std::size_t(maxPictureFileBytes))
        return {};
    const auto size =
        kestrane::platform::declaredImageSize(static_cast<const unsigned char*>(bytes.getData()), bytes.getSize());
    if (!size || size->width == 0 || size->height == 0 || size->width > maxPictureSide
        || size->height > maxPictureSide)
        return {};
    return juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getSize());
}

} // namespace

juce::String pictureFileName()
{
    return juce::String("picture") + ".png";
}

juce::Image loadVoicePicture(const component::Voice& voice)
{
    const juce::String componentId(voice.getComponentId());
    if (!isFolderName(componentId))
        return {};
    const auto folder = voiceFolder();
    const auto file = folder.getChildFile(componentId).getChildFile(pictureFileName());
    if (!file.isAChildOf(folder))
        return {};

    const auto key = file.hashCode64();
    auto picture = juce::ImageCache::getFromHashCode(key);
    if (picture.isValid())
        return picture;
    if (!file.existsAsFile())
        return {};

    const auto path = file.getFullPathName();
    const std::pair<std::int64_t, juce::Time> stamp{file.getSize(), file.getLastModificationTime()};
    auto& refused = refusedFiles();
    {
        const std::lock_guard<std::mutex> guard(refused.lock);
        const auto it = refused.files.find(path);
        if (it != refused.files.end() && it->second == stamp)
            return {};
    }

    picture = decodePicture(file);
    if (picture.isValid()) {
        juce::ImageCache::addImageToCache(picture, key);
    } else {
        const std::lock_guard<std::mutex> guard(refused.lock);
        refused.files[path] = stamp;
    }
    return picture;
}

juce::String getVoiceDisplayName(const component::Voice& voice)
{
    return juce::String(voice.getBankName());
}

} // namespace gui
