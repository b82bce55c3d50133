// The installed voice banks as the preference property list names them.
#pragma once

#include "plugin/voice_banks/voice_bank.h"

#include <filesystem>
#include <string>

namespace kestrane::platform {
class PropertyValue;
}

// The entries of root / "Voice" / "Components", in stored order. An entry
// is left out when its value is no dictionary, a required member is missing
// or mistyped, a text is not valid UTF-8, its component ID or GroupName is
// not a plain name (empty, ".", "..", a separator or a NUL), or its Path is
// not absolute. Texts other than these two are cut at their first NUL.
component::VoiceList readVoiceBanks(const kestrane::platform::PropertyValue& root);

// readVoiceBanks of the list in the file; empty when the file is missing,
// unreadable or malformed.
component::VoiceList readVoiceBankPreferences(const std::filesystem::path& file);

// Whether text can name one entry inside a folder: not empty, not "." or
// "..", without '/', '\\' or NUL.
bool isPlainName(const std::wstring& text);
