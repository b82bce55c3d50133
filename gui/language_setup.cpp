/*
 * Maps preferred-language tags to English or Japanese and installs the matching default sans-serif
 * family and localised texts process-wide.
 */
#include "gui/language_setup.h"

#include "gui/font_mapping.h"
#include "gui/localisation_texts.h"
#include "platform/preferred_languages.h"

namespace gui {

Language languageForTag(const juce::String& tag)
{
    const auto lower = tag.toLowerCase();
    // The length check excludes a bare "ja-".
    if (lower == "ja" || lower == "jpn" || (lower.length() >= 4 && lower.startsWith("ja-")))
        return Language::Japanese;
    return Language::English;
}

Language languageForPreferences(const std::vector<std::string>& preferredTags)
{
    if (preferredTags.empty())
        return Language::English;
    // Only the first tag decides: {"en-US","ja"} gives English.
    return languageForTag(juce::String::fromUTF8(preferredTags.front().c_str()));
}

juce::String defaultSansSerifFamily(Language language)
{
    return language == Language::Japanese ? "Arial Unicode MS" : "Arial";
}

juce::String localisationText(Language language)
{
    if (language == Language::Japanese)
        return juce::String::fromUTF8(localisationTextJapanese, static_cast<int>(localisationTextJapaneseSize));
    return juce::String::fromUTF8(localisationTextEnglish, static_cast<int>(localisationTextEnglishSize));
}

void installLanguage(Language language)
{
    installFontMapping().setDefaultSansSerifFamily(defaultSansSerifFamily(language));
    // JUCE takes ownership of the new mappings and replaces the previous ones.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(localisationText(language), false));
}

Language setUpLanguage()
{
    const auto language = languageForPreferences(kestrane::platform::preferredLanguages());
    installLanguage(language);
    return language;
}

} // namespace gui
