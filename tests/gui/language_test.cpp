// The language choice, the embedded texts and the fonts that draw them.
#include "gui_test_support.h"

#include "gui/font_mapping.h"
#include "gui/language_setup.h"
#include "gui/localisation_texts.h"
#include "platform/font_families.h"
#include "platform/preferred_languages.h"

#include <map>

namespace {

using gui::Language;

// A locale name becomes a language tag: underscores turn into hyphens, and the encoding after '.'
// and the modifier after '@' are dropped. C, POSIX, their variants, the empty name and malformed
// names (one letter, a trailing underscore, path parts, other punctuation, a leading digit) give
// an empty tag.
TEST(PreferredLanguages, LocaleNamesBecomeLanguageTags)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ja_JP.UTF-8", "ja-JP"}, {"en_US@euro", "en-US"}, {"de_DE.ISO-8859-1@euro", "de-DE"},
        {"ja", "ja"},             {"zh_Hant_TW", "zh-Hant-TW"}, {"es_419", "es-419"},
        {"C", ""},                {"POSIX", ""},                {"C.UTF-8", ""},
        {"", ""},                 {"j", ""},                    {"ja_", ""},
        {"../ja", ""},            {"ja_JP;x", ""},              {"1a_JP", ""},
    };
    for (const auto& [locale, tag] : cases)
        EXPECT_EQ(kestrane::platform::languageTagOfLocale(locale), tag) << locale;
}

TEST(PreferredLanguages, ListFollowsLanguageThenLocaleVariables)
{
    using Env = std::map<std::string, std::string>;
    // Reads variables from the given map instead of the process environment; a name missing from
    // the map gives null.
    const auto read = [](const Env& env) {
        return kestrane::platform::preferredLanguagesFrom([&env](const char* name) -> const char* {
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
    };
    using Tags = std::vector<std::string>;
    EXPECT_EQ(read({}), Tags{});
    EXPECT_EQ(read({{"LANG", "C"}, {"LC_ALL", "POSIX"}}), Tags{});
    EXPECT_EQ(read({{"LANG", "ja_JP.UTF-8"}}), Tags{"ja-JP"});
    // The order is LC_ALL, then LC_MESSAGES, then LANG.
    EXPECT_EQ(read({{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}, {"LC_ALL", "fr_FR"}}),
              (Tags{"fr-FR", "en-GB", "ja-JP"}));
    // LANGUAGE comes first and is split on colons, with empty entries skipped; an empty LC_ALL is
    // skipped too.
    EXPECT_EQ(read({{"LANGUAGE", "::en_US:ja"}, {"LANG", "ja_JP.UTF-8"}, {"LC_ALL", ""}}),
              (Tags{"en-US", "ja", "ja-JP"}));
    // A repeated tag is listed once.
    EXPECT_EQ(read({{"LANGUAGE", "ja:ja"}, {"LANG", "ja"}}), Tags{"ja"});
}

// Japanese is chosen when the primary subtag is ja or jpn, in any case, with or without further
// subtags. Anything else, including a trailing hyphen or a missing separator, gives English.
TEST(LanguageChoice, TagRuleAndFirstPreferenceOnly)
{
    for (const char* tag : {"ja", "ja-JP", "JA-jp", "jpn", "JPN", "ja-Jpan-JP"})
        EXPECT_EQ(gui::languageForTag(tag), Language::Japanese) << tag;
    for (const char* tag : {"ja-", "japanese", "jp", "en-US", "zh-Hans", "", "j", "jaJP"})
        EXPECT_EQ(gui::languageForTag(tag), Language::English) << tag;

    // Only the first preference counts, so ja-JP in second place still gives English.
    EXPECT_EQ(gui::languageForPreferences({}), Language::English);
    EXPECT_EQ(gui::languageForPreferences({"en-US", "ja-JP"}), Language::English);
    EXPECT_EQ(gui::languageForPreferences({"ja-JP", "en-US"}), Language::Japanese);
}

// setUpLanguage reads the real environment, so the test sets and clears the variables itself.
// LC_ALL overrides LANG here.
TEST(LanguageChoice, SetUpReadsTheEnvironmentAndInstallsTextsAndFamily)
{
    unsetenv("LANGUAGE");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(gui::setUpLanguage(), Language::Japanese);
    EXPECT_EQ(TRANS("CommonClose"), juce::String::fromUTF8("閉じる"));
    // installFontMapping returns the look and feel installed as JUCE's default. Its default sans
    // serif family follows the chosen language.
    EXPECT_EQ(gui::installFontMapping().getDefaultSansSerifFamily(), "Arial Unicode MS");
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &gui::installFontMapping());

    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(gui::setUpLanguage(), Language::English);
    EXPECT_EQ(TRANS("CommonClose"), "Close");
    EXPECT_EQ(gui::installFontMapping().getDefaultSansSerifFamily(), "Arial");
    // Unknown keys, and keys written in the wrong case, come back unchanged.
    EXPECT_EQ(TRANS("NoSuchKey"), "NoSuchKey");
    EXPECT_EQ(TRANS("commonclose"), "commonclose");

    unsetenv("LC_ALL");
    unsetenv("LANG");
    // With no locale variables set, the choice falls back to English.
    EXPECT_EQ(gui::setUpLanguage(), Language::English);
}

// Every key both text files must define, and the only keys they may define.
const char* const allKeys[] = {"WebAddressManual",    "WebAddressUpdate",           "AlertWindowErrorTitle",
                               "VoiceModelLoadError", "VoiceModelUnsupportedError", "InfoWindowLatest",
                               "InfoWindowVoiceBank", "InfoWindowTitle",            "InfoWindowUpdate",
                               "CommonClose"};

// Each embedded text must be valid UTF-8 with no NUL bytes, start with its header and no
// byte-order mark, and end every line with CR LF.
TEST(EmbeddedTexts, FormatAndEveryKeyInBothLanguages)
{
    const struct {
        const char* data;
        std::size_t size;
        Language language;
        const char* header;
    } texts[] = {
        {gui::localisationTextEnglish, gui::localisationTextEnglishSize, Language::English,
         "language: English\r\ncountries: en\r\n\r\n"},
        {gui::localisationTextJapanese, gui::localisationTextJapaneseSize, Language::Japanese,
         "language: Japanese\r\ncountries: ja\r\n\r\n"},
    };
    for (const auto& text : texts) {
        const std::string bytes(text.data, text.size);
        SCOPED_TRACE(text.header);
        EXPECT_EQ(bytes.find('\0'), std::string::npos);
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(text.data, int(text.size)));
        // rfind starting at position 0 can match only at the start of the text.
        EXPECT_EQ(bytes.rfind(text.header, 0), 0u) << "header lines, no byte-order mark";
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\n') {
                EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
            }

        juce::LocalisedStrings strings(gui::localisationText(text.language), false);
        // The count must equal the size of the key list, so no extra keys exist.
        EXPECT_EQ(strings.getMappings().size(), int(std::size(allKeys)));
        for (const char* key : allKeys) {
            EXPECT_TRUE(strings.getMappings().containsKey(key)) << key;
            // A translation equal to its own key would mean the key has no text.
            EXPECT_NE(strings.translate(key), key) << key;
        }
        const auto unsupported = strings.translate("VoiceModelUnsupportedError");
        juce::StringArray lines;
        // The unsupported-voice message holds a real line break, not an escaped backslash-n.
        lines.addLines(unsupported);
        EXPECT_EQ(lines.size(), 2) << unsupported;
        EXPECT_FALSE(unsupported.contains("\\n"));
        for (const char* key : {"WebAddressManual", "WebAddressUpdate"}) {
            const auto address = strings.translate(key);
            EXPECT_TRUE(address.startsWith("https://") || address.startsWith("http://")) << address;
            // Addresses must contain no spaces, quotes or backslashes.
            EXPECT_FALSE(address.containsAnyOf(" \"\\")) << address;
        }
    }
}

// The two languages differ in the manual file and in the update page's path; the Japanese update
// address has no /en/ segment.
TEST(EmbeddedTexts, LanguageSpecificTextsAndAddresses)
{
    gui::installLanguage(Language::English);
    EXPECT_EQ(TRANS("AlertWindowErrorTitle"), "Error");
    EXPECT_EQ(TRANS("VoiceModelUnsupportedError"),
              "This voice bank is not available in the current version.\n"
              "Please check the versions of plugin and voice bank.");
    EXPECT_TRUE(TRANS("WebAddressManual").endsWith("/KESTRANE_Reference_Manual_ENG.pdf"));
    EXPECT_TRUE(TRANS("WebAddressUpdate").endsWith("/en/support/download/update_ksp/"));

    gui::installLanguage(Language::Japanese);
    EXPECT_EQ(TRANS("AlertWindowErrorTitle"), juce::String::fromUTF8("エラー"));
    EXPECT_EQ(TRANS("InfoWindowUpdate"), juce::String::fromUTF8("最新バージョンをダウンロード"));
    EXPECT_TRUE(TRANS("WebAddressManual").endsWith("/KESTRANE_Reference_Manual_JPN.pdf"));
    const auto update = TRANS("WebAddressUpdate");
    EXPECT_TRUE(update.endsWith("/support/download/update_ksp/"));
    EXPECT_FALSE(update.contains("/en/"));
}

// installedFamilyFor picks an installed family for a requested one. An exact or case-insensitive
// match wins. Otherwise the Latin sans face serves the plain request and unknown names, and the
// Japanese face serves the Unicode request. Any installed face is taken when the preferred kind is
// absent, and an empty list gives an empty name.
TEST(Fonts, StandInsForFamiliesThatAreNotInstalled)
{
    using kestrane::platform::installedFamilyFor;
    const std::vector<std::string> both = {"DejaVu Sans", "IPAGothic", "Liberation Sans"};
    EXPECT_EQ(installedFamilyFor("Arial", both), "Liberation Sans");
    EXPECT_EQ(installedFamilyFor("Arial Unicode MS", both), "IPAGothic");
    EXPECT_EQ(installedFamilyFor("liberation sans", both), "Liberation Sans");
    EXPECT_EQ(installedFamilyFor("Unknown Face", both), "Liberation Sans");
    EXPECT_EQ(installedFamilyFor("Arial", {"IPAPGothic"}), "IPAPGothic");
    // The proportional Japanese face before the fixed-width one.
    EXPECT_EQ(installedFamilyFor("Arial Unicode MS", {"IPAGothic", "IPAPGothic"}), "IPAPGothic");
    EXPECT_EQ(installedFamilyFor("Arial", {"Arial", "Liberation Sans"}), "Arial");
    EXPECT_EQ(installedFamilyFor("Arial", {}), "");
}

// Draws the text with the font over black; the number of lit pixels.
int inkOf(const juce::String& text, const juce::Font& font)
{
    // Transparent ARGB, 240×40 pixels, filled with black before drawing, so only the white text
    // adds ink.
    juce::Image picture(juce::Image::ARGB, 240, 40, true);
    {
        juce::Graphics g(picture);
        g.fillAll(juce::Colours::black);
        g.setColour(juce::Colours::white);
        g.setFont(font);
        g.drawText(text, picture.getBounds(), juce::Justification::centredLeft);
    }
    return guitest::inkPixels(picture, juce::Colours::black);
}

// With a language installed, fonts naming an uninstalled family still draw ink, as do unnamed
// fonts, because the mapping replaces the missing families.
TEST(Fonts, BothLanguagesDrawInkWithTheFamiliesTheyName)
{
    // The families the looks name are not installed here; drawn unmapped,
    // JUCE's lookup finds no face and draws nothing.
    ASSERT_FALSE(juce::Font::findAllTypefaceNames().contains("Arial"));

    gui::installLanguage(Language::Japanese);
    const auto japanese = juce::String::fromUTF8("ボイスバンクの読み込み");
    // The thresholds of 200, 100 and 50 pixels only demand clearly visible ink.
    EXPECT_GT(inkOf(japanese, juce::Font(20.0f)), 200);
    EXPECT_GT(inkOf("Voice Bank 2", juce::Font(20.0f)), 100);
    EXPECT_GT(inkOf("Close", juce::Font("Arial", 16.0f, juce::Font::plain)), 50);
    EXPECT_GT(inkOf("Close", juce::Font("Arial", 14.0f, juce::Font::bold)), 50);
    // Named and unnamed fonts still differ: the default is the Japanese face.
    const auto unnamed = juce::Font(16.0f).getTypefacePtr()->getName();
    const auto named = juce::Font("Arial", 16.0f, juce::Font::plain).getTypefacePtr()->getName();
    // Under Japanese, the unnamed font resolves to the face mapped for the Unicode family, and the
    // named font to the face mapped for the plain family.
    EXPECT_EQ(unnamed, gui::installedFamilyFor("Arial Unicode MS"));
    EXPECT_EQ(named, gui::installedFamilyFor("Arial"));
    EXPECT_NE(unnamed, named);

    gui::installLanguage(Language::English);
    // Under English, the default font resolves to the face mapped for the plain family.
    EXPECT_EQ(juce::Font(16.0f).getTypefacePtr()->getName(), gui::installedFamilyFor("Arial"));
    EXPECT_GT(inkOf("Failed to load the selected voice bank.", juce::Font(16.0f)), 200);
}

} // namespace
