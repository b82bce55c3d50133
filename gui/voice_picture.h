// What the window shows of a voice bank: its picture and its display name.
#pragma once

#include "plugin/voice_banks/voice_bank.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

namespace gui {

// The picture's file name inside each voice bank's folder, the same for
// every bank.
juce::String pictureFileName();

// The window's picture box: the largest a voice picture is drawn (the voice
// table draws it smaller), its proportions kept.
constexpr int pictureBoxWidth = 300;
constexpr int pictureBoxHeight = 162;

// Pictures larger than these are not decoded.
constexpr std::int64_t maxPictureFileBytes = 4 * 1024 * 1024;
constexpr std::uint32_t maxPictureSide = 4096;

// The bank's picture: the PNG file voiceFolder() / component ID /
// pictureFileName(). A file is read and decoded once, and its picture kept
// for the whole process (until JUCE shuts down) while the file stays the
// same; a changed file (size, modification or status-change time, or
// another file in its place) is read again, and a call costs a file status
// lookup and a map lookup otherwise. A picture that does not fit twice the
// picture box (for high-density screens) is kept scaled down to fit it,
// proportions kept, so that a kept picture costs at most 600 x 324 pixels
// (777,600 bytes; 200 banks at most about 156 MB). An invalid image when the
// ID cannot name a folder inside the voice folder, or the file is missing,
// not a regular file, bigger than maxPictureFileBytes, no PNG, broken, or
// wider or taller than maxPictureSide; a refused file is likewise not read
// again until it changes. Message thread only.
juce::Image loadVoicePicture(const component::Voice& voice);

// What the picture cache has done and holds: how many times a picture file
// has been read and decoded in this process, how many files' results it
// keeps, and the bytes of the pixels of the pictures it keeps.
struct VoicePictureCacheStatus {
    std::uint64_t fileReads = 0;
    std::size_t entries = 0;
    std::int64_t pixelBytes = 0;
};
VoicePictureCacheStatus voicePictureCacheStatus();

// The bank's name, unchanged.
juce::String getVoiceDisplayName(const component::Voice& voice);

} // namespace gui
