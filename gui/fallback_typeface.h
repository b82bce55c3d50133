// A typeface that draws each character with the first of its faces that has
// a glyph for it. JUCE on Linux has no fallback of its own: a face without a
// character draws its "missing glyph" box (a Latin face given a Japanese
// bank name draws a row of boxes).
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <utility>
#include <vector>

namespace gui {

class FallbackTypeface final : public juce::Typeface {
public:
    // Draws with `primary`; a character that primary has no glyph for is
    // drawn with the first of `fallbacks` (fonts, whose typefaces are made
    // from the system's faces when first needed) that has one, else with
    // primary's missing glyph. Name, style and metrics are primary's, and a
    // text primary can draw is laid out and drawn exactly as primary does.
    FallbackTypeface(juce::Typeface::Ptr primary, std::vector<juce::Font> fallbacks);

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    bool isHinted() const override;
    float getStringWidth(const juce::String& text) override;
    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph(int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                          float fontHeight) override;

private:
    struct Face {
        juce::Font font;
        juce::Typeface::Ptr typeface;
        // Whether the face has a glyph of its own for a character.
        std::map<juce::juce_wchar, bool> covers;
        // The glyph that the face draws for characters it lacks.
        juce::Path missingGlyph;
        bool missingGlyphKnown = false;
    };

    // The index into faces of the face that draws `c` (0: the primary).
    size_t faceFor(juce::juce_wchar c);
    // The text cut into runs of characters that one face draws, in order.
    std::vector<std::pair<size_t, juce::String>> runsOf(const juce::String& text);
    bool hasGlyph(Face& face, juce::juce_wchar c);
    juce::Typeface& typefaceOf(Face& face);

    // Glyph numbers of face i > 0 are offset by i * glyphRange.
    static constexpr int glyphRange = 0x1000000;

    juce::CriticalSection lock;
    std::vector<Face> faces;
};

} // namespace gui
