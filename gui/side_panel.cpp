/*
 * Keeps the voice-bank side panel from being dragged shut and makes it block the rest of the
 * window while shown. The constructor ties an overlay's visibility to the panel's show/hide
 * callback. parentHierarchyChanged moves that overlay into the panel's current parent and sizes it
 * to that parent. SidePanelHeader paints a black strip with an inset label.
 */
#include "gui/side_panel.h"

namespace gui {

SidePanel::SidePanel(juce::StringRef title, int width, bool positionOnLeft, juce::Component* contentComponent,
                     bool deleteComponentWhenNoLongerNeeded)
    : juce::SidePanel(title, width, positionOnLeft, contentComponent, deleteComponentWhenNoLongerNeeded)
{
    onPanelShowHide = [this](bool showing) { overlay.setVisible(showing); };
}

SidePanel::~SidePanel()
{
    // Cleared before the overlay, a member, is detached, so no late show/hide call reaches it.
    onPanelShowHide = nullptr;
    if (auto* parent = overlay.getParentComponent())
        parent->removeChildComponent(&overlay);
}

void SidePanel::mouseDrag(const juce::MouseEvent&) {}

void SidePanel::mouseUp(const juce::MouseEvent&) {}

void SidePanel::parentHierarchyChanged()
{
    juce::SidePanel::parentHierarchyChanged();
    if (auto* oldParent = overlay.getParentComponent())
        oldParent->removeChildComponent(&overlay);
    if (auto* parent = getParentComponent()) {
        parent->addChildComponent(overlay);
        overlay.setBounds(0, 0, parent->getWidth(), parent->getHeight());
    }
}

SidePanelHeader::SidePanelHeader()
{
    setOpaque(true);
    label.setText({}, juce::dontSendNotification);
    addAndMakeVisible(label);
    setColour(juce::SidePanel::backgroundColour, juce::Colour(0xff000000));
}

SidePanelHeader::~SidePanelHeader() = default;

void SidePanelHeader::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::SidePanel::backgroundColour, false));
}

void SidePanelHeader::resized()
{
    // jmin keeps the label's width from going negative: a strip 6 pixels wide gets inset 6 and
    // width 0.
    const int inset = juce::jmin(getWidth(), 10);
    label.setBounds(inset, 0, getWidth() - inset, getHeight());
}

} // namespace gui
