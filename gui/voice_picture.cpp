#include "gui/voice_picture.h"

#include "platform/png_picture.h"
#include "platform/regular_file.h"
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
    const auto bytes = kestrane::platform::readRegularFile(file.getFullPathName().toStdString(),
                                                           std::size_t(maxPictureFileBytes));
    if (!bytes)
        return {};
    const auto decoded = kestrane::platform::decodePngPicture(bytes->data(), bytes->size(), maxPictureSide);
    if (!decoded)
        return {};

    juce::Image picture(juce::Image::ARGB, int(decoded->width), int(decoded->height), false);
    const juce::Image::BitmapData pixels(picture, juce::Image::BitmapData::writeOnly);
    const std::uint8_t* source = decoded->pixels.data();
    for (int y = 0; y < picture.getHeight(); ++y) {
        auto* line = pixels.getLinePointer(y);
        for (int x = 0; x < picture.getWidth(); ++x, source += 4) {
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(line + x * pixels.pixelStride);
            pixel->setARGB(source[3], source[0], source[1], source[2]);
            pixel->premultiply();
        }
    }
    return picture;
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
