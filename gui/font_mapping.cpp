#include "gui/font_mapping.h"

#include "gui/fallback_typeface.h"
#include "gui/language_setup.h"
#include "platform/font_families.h"

#include <string>
#include <utility>
#include <vector>

namespace gui {
namespace {

const std::vector<std::string>& installedFamilies()
{
    static const std::vector<std::string> families = [] {
        std::vector<std::string> names;
        for (const auto& name : juce::Font::findAllTypefaceNames())
            names.push_back(name.toStdString());
        return names;
    }();
    return families;
}

} // namespace

JUCE_IMPLEMENT_SINGLETON(FontMappingLookAndFeel)

FontMappingLookAndFeel::FontMappingLookAndFeel() = default;

// JUCE's desktop holds its default look-and-feel through a weak reference,
// so deleting this one at shutdown needs no hand-over (and must not touch
// the desktop, which may be gone already).
FontMappingLookAndFeel::~FontMappingLookAndFeel()
{
    clearSingletonInstance();
}

void FontMappingLookAndFeel::setDefaultSansSerifFamily(const juce::String& family)
{
    defaultSansFamily = family;
    // Also clears JUCE's typeface cache, which keys faces by requested name.
    setDefaultSansSerifTypefaceName(family);
}

juce::Typeface::Ptr FontMappingLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    auto family = font.getTypefaceName();
    if (family == juce::Font::getDefaultSansSerifFontName() && defaultSansFamily.isNotEmpty())
        family = defaultSansFamily;
    // The other placeholders (serif, monospaced) already resolve to
    // installed faces.
    juce::Font mapped(font);
    if (!family.startsWithChar('<'))
        mapped.setTypefaceName(installedFamilyFor(family));
    auto primary = juce::Font::getDefaultTypefaceForFont(mapped);

    // Characters the face lacks (Japanese in a Latin face) are drawn with the
    // stand-ins of the two languages' families, the Japanese one first.
    std::vector<juce::Font> fallbacks;
    juce::StringArray used{primary->getName()};
    for (const auto language : {Language::Japanese, Language::English}) {
        const auto fallbackFamily = installedFamilyFor(defaultSansSerifFamily(language));
        if (used.contains(fallbackFamily))
            continue;
        used.add(fallbackFamily);
        juce::Font fallback(mapped);
        fallback.setTypefaceName(fallbackFamily);
        fallbacks.push_back(fallback);
    }
    return new FallbackTypeface(std::move(primary), std::move(fallbacks));
}

FontMappingLookAndFeel& installFontMapping()
{
    auto* mapping = FontMappingLookAndFeel::getInstance();
    if (&juce::LookAndFeel::getDefaultLookAndFeel() != mapping)
        juce::LookAndFeel::setDefaultLookAndFeel(mapping);
    return *mapping;
}

juce::String installedFamilyFor(const juce::String& family)
{
    const auto installed = kestrane::platform::installedFamilyFor(family.toStdString(), installedFamilies());
    return installed.empty() ? family : juce::String::fromUTF8(installed.c_str());
}

} // namespace gui
