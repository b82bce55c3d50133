// The editor's language: English or Japanese texts, chosen from the user's
// preferred languages each time an editor is built, with a default
// sans-serif family to suit. The texts and the family are process-wide: the
// editor built last decides them for every window and every TRANS.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace gui {

enum class Language { English, Japanese };

// Japanese for the tags "ja" and "jpn" and for any tag of 4 or more
// characters that starts with "ja-", in any letter case; English otherwise.
Language languageForTag(const juce::String& tag);

// The language of the first preferred language; English when the list is
// empty.
Language languageForPreferences(const std::vector<std::string>& preferredTags);

// The default sans-serif family each language asks for.
juce::String defaultSansSerifFamily(Language language);

// The embedded text of a language (localisationTextEnglish or
// localisationTextJapanese), decoded from UTF-8.
juce::String localisationText(Language language);

// Sets the default sans-serif family of the process's default look-and-feel
// (which becomes the font-mapping one) and installs the language's texts as
// JUCE's current mappings, keys compared case-sensitively. Message thread.
void installLanguage(Language language);

// installLanguage for the user's preferred languages of this moment;
// returns the language chosen. The editor's constructor calls it.
Language setUpLanguage();

} // namespace gui
