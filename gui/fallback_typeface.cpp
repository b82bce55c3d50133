/*
 * Picks, for each character, the first face with a real glyph, and caches each face's answers.
 * Text is cut into runs that one face draws. Widths and positions are gathered run by run. Glyph
 * numbers from fallback faces carry the face index times glyphRange, so outline and edge-table
 * requests route back to that face. Fallback typefaces are made only when first consulted. Every
 * public entry point that touches the caches holds lock.
 */
#include "gui/fallback_typeface.h"

#include <utility>

namespace gui {
namespace {

// A character no face maps: every face draws its missing glyph for it.
constexpr juce::juce_wchar unmappedCharacter = 0xffff;

// The outline `typeface` draws for `c`; false when it has none.
bool outlineOf(juce::Typeface& typeface, juce::juce_wchar c, juce::Path& outline)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    // Only the first glyph counts: the string holds one character.
    typeface.getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
    return !glyphs.isEmpty() && typeface.getOutlineForGlyph(glyphs.getFirst(), outline);
}

} // namespace

FallbackTypeface::FallbackTypeface(juce::Typeface::Ptr primary, std::vector<juce::Font> fallbacks)
    : juce::Typeface(primary->getName(), primary->getStyle())
{
    // Face 0 gets its typeface now. Fallbacks keep only their font, and typefaceOf creates their
    // typeface lazily.
    faces.resize(1 + fallbacks.size());
    faces[0].typeface = std::move(primary);
    for (size_t i = 0; i < fallbacks.size(); ++i)
        faces[i + 1].font = fallbacks[i];
}

// All metrics are the primary's, so line height does not change when a fallback draws some
// characters.
float FallbackTypeface::getAscent() const { return faces[0].typeface->getAscent(); }

float FallbackTypeface::getDescent() const { return faces[0].typeface->getDescent(); }

float FallbackTypeface::getHeightToPointsFactor() const { return faces[0].typeface->getHeightToPointsFactor(); }

bool FallbackTypeface::isHinted() const { return faces[0].typeface->isHinted(); }

juce::Typeface& FallbackTypeface::typefaceOf(Face& face)
{
    // A fallback face's system typeface is looked up once, on first need, then kept.
    if (face.typeface == nullptr)
        face.typeface = juce::Font::getDefaultTypefaceForFont(face.font);
    return *face.typeface;
}

bool FallbackTypeface::hasGlyph(Face& face, juce::juce_wchar c)
{
    // Blanks and control characters draw nothing in any face.
    if (c < 0x20 || juce::CharacterFunctions::isWhitespace(c))
        return true;
    // Cached answers make repeated characters cost one map lookup per face.
    const auto known = face.covers.find(c);
    if (known != face.covers.end())
        return known->second;

    auto& typeface = typefaceOf(face);
    // The missing-glyph outline is taken once per face from a character no face maps. Any
    // character whose outline equals it counts as absent.
    if (!face.missingGlyphKnown) {
        outlineOf(typeface, unmappedCharacter, face.missingGlyph);
        face.missingGlyphKnown = true;
    }
    juce::Path outline;
    const bool has = outlineOf(typeface, c, outline) && outline != face.missingGlyph;
    face.covers.emplace(c, has);
    return has;
}

size_t FallbackTypeface::faceFor(juce::juce_wchar c)
{
    for (size_t i = 0; i < faces.size(); ++i)
        if (hasGlyph(faces[i], c))
            return i;
    // When no face has a glyph, the primary draws its own missing glyph.
    return 0;
}

std::vector<std::pair<size_t, juce::String>> FallbackTypeface::runsOf(const juce::String& text)
{
    std::vector<std::pair<size_t, juce::String>> runs;
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        const auto face = faceFor(c);
        // A new run starts whenever the face changes. A Latin letter, a Japanese character and
        // another Latin letter, with a Latin primary and Japanese first fallback, give runs for
        // face 0, face 1 and face 0.
        if (runs.empty() || runs.back().first != face)
            runs.emplace_back(face, juce::String());
        runs.back().second += juce::String::charToString(c);
    }
    return runs;
}

float FallbackTypeface::getStringWidth(const juce::String& text)
{
    const juce::ScopedLock scope(lock);
    const auto runs = runsOf(text);
    // Text the primary covers entirely goes to it whole, so its layout is unchanged.
    if (runs.size() == 1 && runs[0].first == 0)
        return faces[0].typeface->getStringWidth(text);
    float width = 0.0f;
    for (const auto& [face, run] : runs)
        width += typefaceOf(faces[face]).getStringWidth(run);
    return width;
}

void FallbackTypeface::getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs,
                                         juce::Array<float>& xOffsets)
{
    const juce::ScopedLock scope(lock);
    const auto runs = runsOf(text);
    // Empty text also goes to the primary, which fills nothing.
    if (runs.empty() || (runs.size() == 1 && runs[0].first == 0)) {
        faces[0].typeface->getGlyphPositions(text, glyphs, xOffsets);
        return;
    }

    // xOffsets holds one entry more than glyphs: the left edge of each glyph, then the end. Run
    // offsets {0,5,11} then {0,7} give {0,5,11,18}.
    xOffsets.add(0.0f);
    float x = 0.0f;
    for (const auto& [face, run] : runs) {
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        typefaceOf(faces[face]).getGlyphPositions(run, runGlyphs, runOffsets);
        for (int i = 0; i < runGlyphs.size(); ++i) {
            // Fallback glyph numbers are shifted by face times glyphRange: glyph 37 of face 2
            // becomes 2 × 16777216 + 37 = 33554469.
            glyphs.add(runGlyphs[i] + static_cast<int>(face) * glyphRange);
            xOffsets.add(x + runOffsets[i + 1]);
        }
        // x advances by the run's last offset, its total width.
        x += runOffsets.isEmpty() ? 0.0f : runOffsets.getLast();
    }
}

bool FallbackTypeface::getOutlineForGlyph(int glyphNumber, juce::Path& path)
{
    const juce::ScopedLock scope(lock);
    // Division recovers the face index. jmax maps negative numbers to face 0. Face 0 or an
    // out-of-range index goes to the primary with the number unchanged.
    const auto face = static_cast<size_t>(juce::jmax(0, glyphNumber / glyphRange));
    if (face == 0 || face >= faces.size())
        return faces[0].typeface->getOutlineForGlyph(glyphNumber, path);
    return typefaceOf(faces[face]).getOutlineForGlyph(glyphNumber % glyphRange, path);
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                                        float fontHeight)
{
    const juce::ScopedLock scope(lock);
    const auto face = static_cast<size_t>(juce::jmax(0, glyphNumber / glyphRange));
    if (face == 0 || face >= faces.size())
        return faces[0].typeface->getEdgeTableForGlyph(glyphNumber, transform, fontHeight);
    return typefaceOf(faces[face]).getEdgeTableForGlyph(glyphNumber % glyphRange, transform, fontHeight);
}

} // namespace gui
