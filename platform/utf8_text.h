// Strict UTF-8 decoding into wide strings of one code point per character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrane::platform {

// The code points of well-formed UTF-8 (RFC 3629), one wchar_t each. Empty
// when the text holds a stray or missing continuation byte, an overlong
// form, a surrogate or a value above U+10FFFF. NUL characters are kept.
std::optional<std::wstring> decodeUtf8(std::string_view text);

} // namespace kestrane::platform
