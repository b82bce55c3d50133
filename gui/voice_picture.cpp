#include "gui/voice_picture.h"

#include "platform/png_picture.h"
#include "platform/regular_file.h"
#include "plugin/shared_state/data_folder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace gui {
namespace {

// Every picture file read so far, under its path, with the stamp the file
// had when it was read and what it gave: the picture as kept (no larger than
// twice the picture box), or an invalid image when it gave none. An entry
// serves until its file's stamp changes, however long it goes unused (JUCE's
// image cache lets a picture go a few seconds after its last use, and it
// would then be read and decoded again); the entry of a file that is gone is
// dropped. Deleted when JUCE shuts down, as JUCE's own image cache is.
class PictureCache : public juce::DeletedAtShutdown {
public:
    struct Entry {
        kestrane::platform::FileStamp stamp;
        juce::Image picture;
    };

    ~PictureCache() override { clearSingletonInstance(); }

    std::mutex lock;
    std::map<juce::String, Entry> entries;
    std::uint64_t fileReads = 0;

    JUCE_DECLARE_SINGLETON(PictureCache, false)
};

JUCE_IMPLEMENT_SINGLETON(PictureCache)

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

    // One status call tells whether the picture kept for this path is still
    // the file's; only a new or changed file is read. The stamp is taken
    // before the read, so a file that changes meanwhile is read again on
    // the next call.
    const auto path = file.getFullPathName();
    const auto stamp = kestrane::platform::regularFileStamp(path.toStdString());
    auto& cache = *PictureCache::getInstance();
    {
        const std::lock_guard<std::mutex> guard(cache.lock);
        if (!stamp) {
            cache.entries.erase(path);
            return {};
        }
        const auto it = cache.entries.find(path);
        if (it != cache.entries.end() && it->second.stamp == *stamp)
            return it->second.picture;
    }

    auto picture = decodePicture(file);
    const std::lock_guard<std::mutex> guard(cache.lock);
    ++cache.fileReads;
    cache.entries[path] = {*stamp, picture};
    return picture;
}

VoicePictureCacheStatus voicePictureCacheStatus()
{
    auto& cache = *PictureCache::getInstance();
    const std::lock_guard<std::mutex> guard(cache.lock);
    VoicePictureCacheStatus status;
    status.fileReads = cache.fileReads;
    status.entries = cache.entries.size();
    for (const auto& entry : cache.entries)
        if (entry.second.picture.isValid()) {
            const juce::Image::BitmapData pixels(entry.second.picture, juce::Image::BitmapData::readOnly);
            status.pixelBytes += std::int64_t(pixels.lineStride) * pixels.height;
        }
    return status;
}

juce::String getVoiceDisplayName(const component::Voice& voice)
{
    return juce::String(voice.getBankName());
}

} // namespace gui
