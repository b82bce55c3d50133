/*
 * Look-and-feel subclasses for the editor's knobs, buttons, scrollbars, table headers and side
 * panel. Shared helpers keep the two knob looks and the two button looks alike. drawKnob draws
 * both knobs, differing only in where the value arc starts. buttonBase and drawButtonLabel give
 * both buttons the same colour and text layout. Constructors set only colours, so each instance is
 * ready to assign to a component.
 */
#include "gui/look_and_feels.h"

namespace gui {
namespace {

// JUCE measures rotary angles clockwise from twelve o'clock, so 2π is the top again. With a range
// that crosses it, such as 1.2π to 2.8π, the arc grows left or right of the top.
constexpr float fullTurn = juce::MathConstants<float>::twoPi;

const juce::PathStrokeType roundStroke(float thickness)
{
    return {thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded};
}

juce::Rectangle<float> circleAround(float cx, float cy, float radius)
{
    return {cx - radius, cy - radius, 2.0f * radius, 2.0f * radius};
}

// Both knob looks; the value arc starts at the top (angle 2 pi) when
// fromTop, else at the start of the rotary range.
void drawKnob(juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
              float endAngle, juce::Slider& slider, bool fromTop)
{
    const auto outline = slider.findColour(juce::Slider::rotarySliderOutlineColourId);
    const auto fill = slider.findColour(juce::Slider::rotarySliderFillColourId);
    const auto thumb = slider.findColour(juce::Slider::thumbColourId);
    const auto background = slider.findColour(juce::Slider::backgroundColourId);

    // A 100 × 100 knob reduces to 92, giving radius 46, track 8, value stroke 4, arc radius 44 and
    // body radius 36. The face radius is then 29.
    const auto bounds = juce::Rectangle<int>(x, y, width, height).toFloat().reduced(4.0f);
    const float cx = bounds.getCentreX();
    const float cy = bounds.getCentreY();
    const float radius = juce::jmin(bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const float trackWidth = juce::jmin(radius / 2.0f, 8.0f);
    const float valueWidth = juce::jmin(radius / 2.0f, 4.0f);
    const float arcRadius = radius - valueWidth / 2.0f;
    const float bodyRadius = radius - trackWidth - valueWidth / 2.0f;
    // The angle is linear in position between the range ends.
    const float toAngle = startAngle + position * (endAngle - startAngle);

    g.setColour(juce::Colour(0xff1c1c1f));
    // A darker circle offset by (8, 7) behind the body acts as a shadow.
    g.fillEllipse(circleAround(cx + 8.0f, cy + 7.0f, bodyRadius));

    juce::Path track;
    track.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour(outline);
    g.strokePath(track, roundStroke(trackWidth));

    juce::Path value;
    // fromTop true draws the arc from the top to the value; false draws it from the range start.
    value.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, fromTop ? fullTurn : startAngle, toAngle, true);
    g.setColour(fill);
    g.strokePath(value, roundStroke(valueWidth));

    g.setColour(juce::Colour(0xff19191c));
    g.fillEllipse(circleAround(cx, cy, bodyRadius));
    g.setColour(outline);
    g.drawEllipse(circleAround(cx, cy, bodyRadius), 1.0f);

    // A knob too small for the face keeps body and pointer only (a negative
    // radius would draw a mirrored circle).
    const float faceRadius = bodyRadius - 7.0f;
    if (faceRadius > 0.0f) {
        g.setColour(background);
        g.fillEllipse(circleAround(cx, cy, faceRadius));
        g.setColour(juce::Colour(0xff464648));
        g.drawEllipse(circleAround(cx, cy, faceRadius), 1.0f);
    }

    juce::Path pointer;
    // The pointer runs from 4 px inside the body's edge to 3 px from the centre. It is drawn
    // pointing up, then rotated by toAngle and moved to the centre.
    pointer.startNewSubPath(0.0f, -(bodyRadius - 4.0f));
    pointer.lineTo(0.0f, -3.0f);
    pointer.closeSubPath();
    pointer.applyTransform(juce::AffineTransform::rotation(toAngle).translated(cx, cy));
    g.setColour(outline);
    // A wide outline stroke under a narrower thumb stroke gives the pointer a border.
    g.strokePath(pointer, roundStroke(8.0f));
    g.setColour(thumb);
    g.strokePath(pointer, roundStroke(4.0f));
}

juce::Label* withKnobFont(juce::Label* label)
{
    // The label is changed in place and the same pointer returned.
    label->setFont(juce::Font("Arial", 16.0f, juce::Font::plain));
    return label;
}

// The colour both button looks fill with.
juce::Colour buttonBase(juce::Button& button, const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    // A focused button is more saturated (×1.3, otherwise ×0.9); a disabled one has half its
    // alpha.
    auto base = backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    // Pressed takes precedence over highlighted, with a stronger contrast shift.
    if (down)
        return base.contrasting(0.2f);
    if (highlighted)
        return base.contrasting(0.05f);
    return base;
}

// The text of both button looks, laid out as LookAndFeel_V2 lays it out.
void drawButtonLabel(juce::Graphics& g, juce::TextButton& button, const juce::Font& font)
{
    g.setFont(font);
    g.setColour(button
                    .findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                        : juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));

    // A 30 × 30 button with a 14-pt font gives yIndent 4, cornerSize 15, fontHeight 8, left and
    // right indents 8 each, and textWidth 14.
    const int yIndent = juce::jmin(4, button.proportionOfHeight(0.3f));
    const int cornerSize = juce::jmin(button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    // Text goes into at most two lines and is skipped when the indents leave no width.
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                         juce::Justification::centred, 2);
}

} // namespace

CustomLookAndFeel::CustomLookAndFeel()
{
    // Side-panel background and dismiss-button colours for normal, hover and pressed.
    setColour(juce::SidePanel::backgroundColour, juce::Colour(0xff000000));
    setColour(juce::SidePanel::dismissButtonNormalColour, juce::Colour(0xffeeeeee));
    setColour(juce::SidePanel::dismissButtonOverColour, juce::Colour(0xffdddddd));
    setColour(juce::SidePanel::dismissButtonDownColour, juce::Colour(0xffaaaaaa));
}

CustomLookAndFeel::~CustomLookAndFeel() = default;

void CustomLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width,
                                      int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                      bool isMouseOver, bool)
{
    // A vertical thumb is half the bar's width and centred. A horizontal thumb spans the full
    // height. Both are shrunk by 1 px on each side, so a 12-px-wide vertical bar gives a 4-px
    // thumb at x + 4.
    const auto thumb = (isScrollbarVertical
                            ? juce::Rectangle<int>(x + width / 4, thumbStartPosition, width / 2, thumbSize)
                            : juce::Rectangle<int>(thumbStartPosition, y, thumbSize, height))
                           .reduced(1);
    auto colour = scrollbar.findColour(juce::ScrollBar::thumbColourId);
    if (isMouseOver)
        colour = colour.brighter(0.25f);
    g.setColour(colour);
    // Corner size 0 draws square corners.
    g.fillRoundedRectangle(thumb.toFloat(), 0.0f);
}

void CustomLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // A zero or negative size would give an area with negative extent.
    if (button.getWidth() <= 0 || button.getHeight() <= 0)
        return;
    // A half-pixel inset keeps the 1-px outline inside the bounds.
    const juce::Rectangle<float> area(0.5f, 0.5f, float(button.getWidth() - 1), float(button.getHeight() - 1));
    // On is a filled circle; off is an outlined ring.
    if (button.getToggleState()) {
        g.setColour(juce::Colour(0xffc60050));
        g.fillEllipse(area);
    } else {
        juce::Path circle;
        circle.addEllipse(area);
        g.setColour(juce::Colour(0xff595757));
        g.strokePath(circle, roundStroke(1.0f));
    }
}

void CustomLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                         juce::Slider& slider)
{
    drawKnob(g, x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle, slider, true);
}

juce::Label* CustomLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    return withKnobFont(juce::LookAndFeel_V4::createSliderTextBox(slider));
}

void CustomLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                                              const juce::String& columnName, int, int width, int height,
                                              bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour(juce::TableHeaderComponent::highlightColourId);
    // Pressed shows the full highlight colour; hover shows it at 62.5% alpha.
    if (isMouseDown) {
        g.setColour(highlight);
        g.fillRect(0, 0, width, height);
    } else if (isMouseOver) {
        g.setColour(highlight.withMultipliedAlpha(0.625f));
        g.fillRect(0, 0, width, height);
    }

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    // The triangle points up (y = −0.8) when sorted forwards and down otherwise. It is scaled,
    // keeping proportions, into a 192-wide area 8 px in from the top and left.
    if (forwards || (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0) {
        juce::Path arrow;
        arrow.addTriangle(0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        g.setColour(juce::Colour(0xffeeeeee));
        g.fillPath(arrow, arrow.getTransformToScaleToFit(
                              juce::Rectangle<float>(8.0f, 8.0f, 192.0f, float(juce::jmax(height - 16, 0))), true));
    }

    g.setColour(header.findColour(juce::TableHeaderComponent::textColourId));
    // A bold font at 70% of the header height.
    g.setFont(juce::Font(float(height) * 0.7f, juce::Font::bold));
    // The name is inset 13 px from each side and kept to one line.
    g.drawFittedText(columnName, juce::Rectangle<int>(13, 0, juce::jmax(width - 26, 0), juce::jmax(height, 0)),
                     juce::Justification::centredLeft, 1);
}

juce::Path CustomLookAndFeel::getSidePanelDismissButtonShape(juce::SidePanel& panel)
{
    const float h = float(panel.getTitleBarHeight());

    juce::Path cross;
    // The cross outline spans a 141.8-unit square and is drawn with non-zero winding.
    cross.startNewSubPath(127.6f, 0.0f);
    for (const auto& [px, py] : {std::pair{141.8f, 14.2f}, {85.0f, 70.9f}, {141.7f, 127.6f}, {127.5f, 141.8f},
                                 {70.9f, 85.0f}, {14.2f, 141.7f}, {0.0f, 127.6f}, {56.7f, 70.9f}, {0.0f, 14.2f},
                                 {14.2f, 0.0f}, {70.9f, 56.7f}})
        cross.lineTo(px, py);
    cross.closeSubPath();
    cross.setUsingNonZeroWinding(true);
    // Scaling happens only when the title bar is taller than 12 px.
    if (h - 12.0f > 0.0f)
        cross.scaleToFit(0.0f, 0.0f, h - 12.0f, h - 12.0f, true);

    juce::Path shape;
    // The zero-width line makes the shape's bounds run from 0 to h. The cross, h − 12 high and
    // shifted down 6, then sits centred: h = 30 puts it from y 6 to 24.
    shape.startNewSubPath(0.0f, 0.0f);
    shape.lineTo(0.0f, h);
    shape.closeSubPath();
    shape.addPath(cross, juce::AffineTransform::translation(0.0f, 6.0f));
    return shape;
}

CustomLookAndFeelForInfoAndHelpButton::CustomLookAndFeelForInfoAndHelpButton()
{
    // A transparent button colour, so buttonBase yields a transparent fill and only the ring
    // shows.
    setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xffaaaaaa));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xffaaaaaa));
}

CustomLookAndFeelForInfoAndHelpButton::~CustomLookAndFeelForInfoAndHelpButton() = default;

void CustomLookAndFeelForInfoAndHelpButton::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                                 const juce::Colour& backgroundColour,
                                                                 bool shouldDrawButtonAsHighlighted,
                                                                 bool shouldDrawButtonAsDown)
{
    const auto base = buttonBase(button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    // The guard follows the colour computation and skips drawing when the button is 1 px or less
    // in either direction.
    if (button.getWidth() - 1 <= 0 || button.getHeight() - 1 <= 0)
        return;
    juce::Path circle;
    // A 1.5-px inset keeps the 2-px ring inside the bounds.
    circle.addEllipse(1.5f, 1.5f, float(button.getWidth() - 3), float(button.getHeight() - 3));
    g.setColour(base);
    g.fillPath(circle);
    g.setColour(juce::Colour(0xffaaaaaa));
    g.strokePath(circle, roundStroke(2.0f));
}

void CustomLookAndFeelForInfoAndHelpButton::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // A fixed 14-pt bold font, whatever the button's height.
    drawButtonLabel(g, button, juce::Font("Arial", 14.0f, juce::Font::bold));
}

CustomLookAndFeelForSingerButton::CustomLookAndFeelForSingerButton()
{
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xff292930));
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xff788ac6));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xff788ac6));
}

CustomLookAndFeelForSingerButton::~CustomLookAndFeelForSingerButton() = default;

void CustomLookAndFeelForSingerButton::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                            const juce::Colour& backgroundColour,
                                                            bool shouldDrawButtonAsHighlighted,
                                                            bool shouldDrawButtonAsDown)
{
    const auto base = buttonBase(button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    if (button.getWidth() - 1 <= 0 || button.getHeight() - 1 <= 0)
        return;
    g.setColour(base);
    // The fill stops 1 px short of the right and bottom edges.
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, float(button.getWidth() - 1), float(button.getHeight() - 1)));
}

juce::Font CustomLookAndFeelForSingerButton::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // The font height is 0.8 of the button's height, capped at 22: 20 gives 16 and 40 gives 22.
    return juce::Font(juce::jmin(0.8f * float(buttonHeight), 22.0f), juce::Font::plain);
}

void CustomLookAndFeelForSingerButton::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Uses the same font that getTextButtonFont reports to JUCE.
    drawButtonLabel(g, button, getTextButtonFont(button, button.getHeight()));
}

CustomLookAndFeelForRotarySliderForAllFillDrawing::CustomLookAndFeelForRotarySliderForAllFillDrawing() = default;

CustomLookAndFeelForRotarySliderForAllFillDrawing::~CustomLookAndFeelForRotarySliderForAllFillDrawing() = default;

void CustomLookAndFeelForRotarySliderForAllFillDrawing::drawRotarySlider(
    juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle,
    float rotaryEndAngle, juce::Slider& slider)
{
    // fromTop false grows the value arc from the range start.
    drawKnob(g, x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle, slider, false);
}

juce::Label* CustomLookAndFeelForRotarySliderForAllFillDrawing::createSliderTextBox(juce::Slider& slider)
{
    // Same knob text font as CustomLookAndFeel.
    return withKnobFont(juce::LookAndFeel_V4::createSliderTextBox(slider));
}

} // namespace gui
