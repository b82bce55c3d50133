#include "gui/voice_picture.h"

#include "platform/png_picture.h"
#include "platform/regular_file.h"
#include "plugin/shared_state/data_folder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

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

// The picture as JUCE keeps it: premultiplied ARGB, pixel for pixel.
juce::Image copyPicture(const kestrane::platform::RgbaPicture& decoded)
{
    juce::Image picture(juce::Image::ARGB, int(decoded.width), int(decoded.height), false);
    const juce::Image::BitmapData pixels(picture, juce::Image::BitmapData::writeOnly);
    const std::uint8_t* source = decoded.pixels.data();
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

// The picture shrunk to width x height (each no larger than the picture's):
// every new pixel is the mean of the premultiplied pixels of the block of
// the picture it covers, so nothing is skipped and no colour bleeds in from
// transparent pixels.
juce::Image shrinkPicture(const kestrane::platform::RgbaPicture& decoded, int width, int height)
{
    // Where each new column's block starts in the picture, and its end.
    std::vector<std::size_t> columns(std::size_t(width) + 1);
    for (std::size_t x = 0; x < columns.size(); ++x)
        columns[x] = std::size_t(std::uint64_t(x) * decoded.width / std::uint64_t(width));

    juce::Image picture(juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData pixels(picture, juce::Image::BitmapData::writeOnly);
    std::vector<std::uint64_t> sums(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        const auto top = std::size_t(std::uint64_t(y) * decoded.height / std::uint64_t(height));
        const auto bottom = std::size_t(std::uint64_t(y + 1) * decoded.height / std::uint64_t(height));
        std::fill(sums.begin(), sums.end(), 0);
        for (auto row = top; row < bottom; ++row) {
            const std::uint8_t* source = decoded.pixels.data() + row * decoded.width * 4;
            for (std::size_t x = 0; x < std::size_t(width); ++x) {
                auto* sum = sums.data() + x * 4;
                for (const std::uint8_t* p = source + columns[x] * 4; p != source + columns[x + 1] * 4; p += 4) {
                    sum[0] += std::uint64_t(p[0]) * p[3];
                    sum[1] += std::uint64_t(p[1]) * p[3];
                    sum[2] += std::uint64_t(p[2]) * p[3];
                    sum[3] += p[3];
                }
            }
        }
        auto* line = pixels.getLinePointer(y);
        for (std::size_t x = 0; x < std::size_t(width); ++x) {
            const std::uint64_t count = (columns[x + 1] - columns[x]) * (bottom - top);
            const auto* sum = sums.data() + x * 4;
            const auto mean = [count](std::uint64_t total, std::uint64_t scale) {
                return std::uint8_t((total + count * scale / 2) / (count * scale));
            };
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(line + int(x) * pixels.pixelStride);
            pixel->setARGB(mean(sum[3], 1), mean(sum[0], 255), mean(sum[1], 255), mean(sum[2], 255));
        }
    }
    return picture;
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

    // Kept no larger than it can be drawn, at twice the size for
    // high-density screens.
    const double scale = std::min({1.0, 2.0 * pictureBoxWidth / decoded->width,
                                   2.0 * pictureBoxHeight / decoded->height});
    if (scale >= 1.0)
        return copyPicture(*decoded);
    return shrinkPicture(*decoded, std::max(1, int(std::lround(decoded->width * scale))),
                         std::max(1, int(std::lround(decoded->height * scale))));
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
