// What the window shows of a voice bank: its picture and its display name.
#pragma once

#include "plugin/voice_banks/voice_bank.h"

#include <juce_graphics/juce_graphics.h>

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
// pictureFileName(), decoded once per process and then served from JUCE's
// image cache. A picture that does not fit twice the picture box (for
// high-density screens) is kept scaled down to fit it, proportions kept, so
// that a cached picture costs at most 600 x 324 pixels. An invalid image
// when the ID cannot name a folder inside the voice folder, or the file is
// missing, not a regular file, bigger than maxPictureFileBytes, no PNG,
// broken, or wider or taller than maxPictureSide. A file refused once is not
// read again until its size or modification time changes.
juce::Image loadVoicePicture(const component::Voice& voice);

// The bank's name, unchanged.
juce::String getVoiceDisplayName(const component::Voice& voice);

} // namespace gui
