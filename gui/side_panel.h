// The panel that slides in over the left of the window to choose a voice
// bank, and the strip in its title bar.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui {

// A juce::SidePanel that cannot be dragged shut and that, while shown,
// lays a transparent overlay over the rest of its parent, so that a click
// outside the panel reaches no other control.
class SidePanel : public juce::SidePanel {
public:
    SidePanel(juce::StringRef title, int width, bool positionOnLeft, juce::Component* contentComponent = nullptr,
              bool deleteComponentWhenNoLongerNeeded = true);
    ~SidePanel() override;

    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;

    // The overlay (for tests): visible exactly while the panel is shown.
    const juce::Component& getOverlay() const { return overlay; }

private:
    juce::Component overlay;
};

// The strip beside the dismiss button in the panel's title bar.
class SidePanelHeader : public juce::Component {
public:
    SidePanelHeader();
    ~SidePanelHeader() override;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    juce::Label label;
};

} // namespace gui
