// The embedded English and Japanese texts of the editor, in JUCE's
// localised-strings format: UTF-8 without a byte-order mark, CR LF line ends.
// Each holds every key the editor looks up with TRANS.
#pragma once

#include <cstddef>

namespace gui {

// Each array ends with a NUL that the size does not count.
extern const char localisationTextEnglish[];
extern const std::size_t localisationTextEnglishSize;
extern const char localisationTextJapanese[];
extern const std::size_t localisationTextJapaneseSize;

} // namespace gui
