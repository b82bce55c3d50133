/*
 * Paints the editor's fixed background in window coordinates. The layers are a vertical gradient,
 * a title bar with the name and subtitle, and three rounded panels. The panels carry knob
 * captions, a divider and meter scales, placed to line up with the bounds the editor's resized()
 * gives its controls. renderWindowBackground scales the context by 2 and draws the same picture
 * into an image twice the window's size.
 */
#include "gui/background/window_background_drawing.h"

namespace gui {
namespace {

// Colours shared by the panels, the title bar's edge and the captions.
const juce::Colour panelFill{0xff1b1b21};
const juce::Colour panelEdge{0xff2e2e38};
const juce::Colour captionText{0xff8a8a96};

// The face the picture is drawn with: installed with the project's fonts.
juce::Font captionFont(float height, bool bold)
{
    return juce::Font("Liberation Sans", height, bold ? juce::Font::bold : juce::Font::plain);
}

void drawPanel(juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour(panelFill);
    g.fillRoundedRectangle(area, 6.0f);
    g.setColour(panelEdge);
    // Shrinking by half a pixel keeps the 1-pixel edge stroke inside the filled area.
    g.drawRoundedRectangle(area.reduced(0.5f), 6.0f, 1.0f);
}

// A caption centred over a knob whose bounds start at (x, y), 72 wide.
void drawKnobCaption(juce::Graphics& g, const char* text, int x, int y)
{
    g.setColour(captionText);
    g.setFont(captionFont(10.0f, true));
    // The box is 100 wide starting 14 left of the knob, so its centre x - 14 + 50 = x + 36 is the
    // centre of the 72-wide knob; it ends 1 pixel above the knob.
    g.drawText(text, juce::Rectangle<int>(x - 14, y - 13, 100, 12), juce::Justification::centred, false);
}

// The well and scale of a meter whose bar lies at (x, 115), 6 x 180.
void drawMeterScale(juce::Graphics& g, const char* caption, int x)
{
    g.setColour(juce::Colour(0xff0b0b0d));
    // The well is 8 x 182, one pixel larger on every side than the 6 x 180 bar.
    g.fillRect(x - 1, 114, 8, 182);
    g.setColour(panelEdge);
    // One tick per 12 dB from 0 to -60, six in all.
    for (int db = 0; db >= -60; db -= 12) {
        // Maps 0 dB to the bar's top: -12 dB gives y = 115 + 36 = 151, and -60 dB gives 295, the
        // bar's bottom.
        const float y = 115.0f + 180.0f * static_cast<float>(-db) / 60.0f;
        // Ticks are 4 wide, starting 3 pixels right of the bar's right edge at x + 6.
        g.fillRect(juce::Rectangle<float>(static_cast<float>(x) + 9.0f, y - 0.5f, 4.0f, 1.0f));
    }
    g.setColour(captionText);
    g.setFont(captionFont(10.0f, true));
    // The 40-wide box from x - 17 is centred at x + 3, the middle of the 6-wide bar.
    g.drawText(caption, juce::Rectangle<int>(x - 17, 76, 40, 12), juce::Justification::centred, false);
}

} // namespace

void drawWindowBackground(juce::Graphics& g)
{
    const auto width = static_cast<float>(windowWidth);
    const auto height = static_cast<float>(windowHeight);

    // The gradient runs from top to bottom, lighter at the top.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff23232a), 0.0f, 0.0f, juce::Colour(0xff141419), 0.0f,
                                           height, false));
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, width, height));

    // Title bar.
    g.setColour(juce::Colour(0xff111115));
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, width, 60.0f));
    g.setColour(panelEdge);
    // A 1-pixel edge line just under the 60-pixel title bar.
    g.fillRect(juce::Rectangle<float>(0.0f, 60.0f, width, 1.0f));
    g.setColour(juce::Colour(0xff5a9ec6));
    g.setFont(captionFont(28.0f, true).withExtraKerningFactor(0.12f));
    g.drawText("KESTRANE", juce::Rectangle<int>(40, 14, 260, 34), juce::Justification::centredLeft, false);
    g.setColour(captionText);
    g.setFont(captionFont(11.0f, false).withExtraKerningFactor(0.2f));
    g.drawText("SINGING VOICE CONVERSION", juce::Rectangle<int>(250, 24, 260, 16), juce::Justification::centredLeft,
               false);

    // Voice bank: name above picture.
    drawPanel(g, {30.0f, 78.0f, 320.0f, 226.0f});

    // Knobs: pitch and expression above, the three levels below.
    drawPanel(g, {368.0f, 66.0f, 296.0f, 248.0f});
    g.setColour(panelEdge);
    // Divides the knob panel between the upper pair and the lower three knobs.
    g.fillRect(juce::Rectangle<float>(384.0f, 190.0f, 264.0f, 1.0f));
    drawKnobCaption(g, "PITCH", 431, 81);
    drawKnobCaption(g, "EXPRESSION", 528, 81);
    drawKnobCaption(g, "INPUT", 383, 213);
    drawKnobCaption(g, "OUTPUT", 480, 213);
    drawKnobCaption(g, "DRY / WET", 577, 213);

    // Meters with their clip lights above.
    drawPanel(g, {672.0f, 66.0f, 72.0f, 248.0f});
    // These x positions are the meters' bounds in the editor's resized().
    drawMeterScale(g, "IN", 686);
    drawMeterScale(g, "OUT", 723);
}

juce::Image renderWindowBackground()
{
    // Clearing the image before drawing starts it from a known colour, since the gradient covers
    // it anyway.
    juce::Image image(juce::Image::RGB, windowWidth * 2, windowHeight * 2, true);
    juce::Graphics g(image);
    // With the context scaled by 2, the window-coordinate drawing fills the double-size image.
    g.addTransform(juce::AffineTransform::scale(2.0f));
    drawWindowBackground(g);
    return image;
}

} // namespace gui
