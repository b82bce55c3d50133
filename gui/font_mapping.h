// Fonts that name a family which is not installed here are drawn with an
// installed stand-in (kestrane::platform::installedFamilyFor). Fonts keep
// the names they ask for, so a named font and the default sans-serif font
// still differ when their requested families differ. Each face falls back
// to the stand-ins of both languages' families for characters it lacks
// (gui/fallback_typeface.h).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui {

// The process's default look-and-feel once installFontMapping has run:
// JUCE turns every font into a typeface through the default look-and-feel,
// and this one maps the requested family before it asks the system.
class FontMappingLookAndFeel final : public juce::LookAndFeel_V4, private juce::DeletedAtShutdown {
public:
    FontMappingLookAndFeel();
    ~FontMappingLookAndFeel() override;

    // Sets the family of the default sans-serif font (fonts that name no
    // family of their own). Use this rather than the base's
    // setDefaultSansSerifTypefaceName, which cannot be overridden.
    void setDefaultSansSerifFamily(const juce::String& family);
    const juce::String& getDefaultSansSerifFamily() const { return defaultSansFamily; }

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(FontMappingLookAndFeel)

private:
    juce::String defaultSansFamily;
};

// Makes the font-mapping look-and-feel the process's default look-and-feel
// (creating it on first use) and returns it. Message thread only.
FontMappingLookAndFeel& installFontMapping();

// The installed family that draws `family` (the family itself when it is
// installed).
juce::String installedFamilyFor(const juce::String& family);

} // namespace gui
