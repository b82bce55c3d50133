// The window's own looks. Each draws a few controls its own way and leaves
// everything else to juce::LookAndFeel_V4. Fonts named here ("Arial") are
// drawn through the font mapping (gui/font_mapping.h).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui {

// Knobs whose value arc starts at the top (pitch shift, gains), the clip
// lights, the side panel and the voice table.
class CustomLookAndFeel : public juce::LookAndFeel_V4 {
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;
    juce::Path getSidePanelDismissButtonShape(juce::SidePanel&) override;
};

// The round "?" and "i" buttons.
class CustomLookAndFeelForInfoAndHelpButton : public juce::LookAndFeel_V4 {
public:
    CustomLookAndFeelForInfoAndHelpButton();
    ~CustomLookAndFeelForInfoAndHelpButton() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
};

// The button that shows the current voice bank's name.
class CustomLookAndFeelForSingerButton : public juce::LookAndFeel_V4 {
public:
    CustomLookAndFeelForSingerButton();
    ~CustomLookAndFeelForSingerButton() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
};

// Knobs whose value arc fills from the start of their travel (expression,
// dry/wet).
class CustomLookAndFeelForRotarySliderForAllFillDrawing : public juce::LookAndFeel_V4 {
public:
    CustomLookAndFeelForRotarySliderForAllFillDrawing();
    ~CustomLookAndFeelForRotarySliderForAllFillDrawing() override;

    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
};

} // namespace gui
