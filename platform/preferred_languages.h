// The user's preferred languages on this platform, as BCP 47 language tags,
// read from the locale environment (the counterpart of the system's list of
// preferred languages on the desktop platforms that keep one).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::platform {

// The language tag of a POSIX locale name: codeset and modifier dropped,
// "_" turned into "-" ("ja_JP.UTF-8" gives "ja-JP", "en_US@euro" gives
// "en-US"). Empty for "C" and "POSIX" (with or without a codeset) and for a
// name that is no locale: the first part must be 2 to 8 ASCII letters and
// every other part 1 to 8 ASCII letters or digits.
std::string languageTagOfLocale(std::string_view locale);

// Reads one environment variable; null when it is not set.
using EnvironmentReader = std::function<const char*(const char*)>;

// The preferred languages, most preferred first and each once: the entries
// of LANGUAGE (a colon-separated list), then LC_ALL, LC_MESSAGES and LANG,
// each turned into a tag; names without a tag are skipped. May be empty.
std::vector<std::string> preferredLanguagesFrom(const EnvironmentReader& readVariable);

// preferredLanguagesFrom the process environment.
std::vector<std::string> preferredLanguages();

} // namespace kestrane::platform
