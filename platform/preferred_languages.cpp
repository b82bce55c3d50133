/*
 * Turns POSIX locale names into language tags and collects them from the locale variables in
 * priority order, dropping invalid names and repeats. preferredLanguages binds the collection to
 * getenv, while preferredLanguagesFrom takes any reader.
 */
#include "platform/preferred_languages.h"

#include <algorithm>
#include <cstdlib>

namespace kestrane::platform {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string languageTagOfLocale(std::string_view locale)
{
    // With no '.' or '@', end is npos and substr keeps the whole name; "C.UTF-8" reduces to "C"
    // and so gives no tag.
    const auto end = locale.find_first_of(".@");
    const std::string_view name = locale.substr(0, end);
    if (name.empty() || name == "C" || name == "POSIX")
        return {};

    std::string tag;
    std::size_t partStart = 0;
    bool firstPart = true;
    // The <= lets the part after the last separator run: that part ends at name.size(), and
    // partStart then moves past it. A trailing separator, as in "en_", leaves an empty final part
    // and so gives no tag. Letter case is kept.
    while (partStart <= name.size()) {
        const auto partEnd = std::min(name.find_first_of("_-", partStart), name.size());
        const std::string_view part = name.substr(partStart, partEnd - partStart);
        const bool lettersOnly = std::all_of(part.begin(), part.end(), isAsciiLetter);
        const bool alphanumeric = std::all_of(part.begin(), part.end(),
                                              [](char c) { return isAsciiLetter(c) || isAsciiDigit(c); });
        const bool valid = firstPart ? (part.size() >= 2 && part.size() <= 8 && lettersOnly)
                                     : (!part.empty() && part.size() <= 8 && alphanumeric);
        if (!valid)
            return {};
        if (!firstPart)
            tag += '-';
        tag += part;
        firstPart = false;
        partStart = partEnd + 1;
    }
    return tag;
}

std::vector<std::string> preferredLanguagesFrom(const EnvironmentReader& readVariable)
{
    std::vector<std::string> tags;
    // Tags that come out empty or are already present are dropped, so the first occurrence fixes
    // the rank.
    const auto add = [&tags](std::string_view locale) {
        std::string tag = languageTagOfLocale(locale);
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.push_back(std::move(tag));
    };

    if (const char* list = readVariable("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add(rest.substr(0, colon));
            // With LANGUAGE="ja:en" and LANG="en_US.UTF-8" the result is ja, en, en-US; an empty
            // entry between colons adds nothing.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = readVariable(variable))
            add(value);
    return tags;
}

std::vector<std::string> preferredLanguages()
{
    return preferredLanguagesFrom([](const char* name) -> const char* { return std::getenv(name); });
}

} // namespace kestrane::platform
