// Opening and closing the window many times, with alerts queued and the
// information window open: everything is freed each time (the sanitizer
// tree runs this under AddressSanitizer and LeakSanitizer) and no callback
// touches a closed window.
#include "editor_test_support.h"

#include "gui/editor/live_editors.h"

namespace kestrane::test {
namespace {

TEST_F(EditorTest, FiftyOpenCloseCyclesWithAlertsAndInformationWindow)
{
    controller->addVoice(L"BANKA", L"Bank A");
    controller->addVoice(L"BANKB", L"Bank B");
    controller->currentId = L"BANKA";
    controller->voiceStatus = {{"BANKA", {true, {1, 2, 0}}}, {"BANKB", {false, {1, 1, 0}}}};
    writeVoicePicture(L"BANKA", juce::Colours::darkblue);
    const auto parametersBefore = processor->parameters.copyState().toXmlString();

    std::vector<juce::Component::SafePointer<juce::Component>> overlays;
    for (int cycle = 0; cycle < 50; ++cycle) {
        auto& e = openEditor(true);
        if (cycle % 5 == 0) {
            // On screen, as a host shows it, with the focus in the voice table.
            e.addToDesktop(0);
            e.setVisible(true);
        }
        controller->queued = {VoiceLoadFailed, VoiceUnsupported, ControllerReady, VoiceLoadFailed};
        tickNotifications();
        ASSERT_EQ(e.getAlertQueue().size(), 3u);
        for (const auto& entry : e.getAlertQueue())
            overlays.emplace_back(entry.window.get());
        if (cycle % 2 == 0) {
            // The head closed by its own button; the next shown.
            alertButtons(*e.getAlertQueue()[0].window->alertWindow)[0]->triggerClick();
            pumpMessages(5);
            tickNotifications();
        }
        EditorAccess::infoButton(e).triggerClick();
        EditorAccess::openVoicePanel(e);
        pumpMessages(5);
        EditorAccess::voiceTable(e).getTable().grabKeyboardFocus();
        ASSERT_NE(EditorAccess::informationWindow(e), nullptr);
        closeEditor();
        EXPECT_TRUE(gui::liveEditors().empty());
        // Callbacks still queued for the closed window run here.
        pumpMessages(5);
    }
    for (const auto& overlay : overlays)
        EXPECT_EQ(overlay.getComponent(), nullptr);
    EXPECT_EQ(processor->parameters.copyState().toXmlString(), parametersBefore);
}

TEST_F(EditorTest, AnAlertClosedAfterItsWindowIsGoneTouchesNothing)
{
    auto& e = openEditor();
    controller->queued = {VoiceLoadFailed};
    tickNotifications();
    // Keep the overlay alive past the window, as a late click would find it.
    auto overlay = e.getAlertQueue()[0].window;
    auto* button = alertButtons(*overlay->alertWindow)[0];
    closeEditor();
    EXPECT_FALSE(overlay->isVisible());
    button->onClick();
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(overlay->getParentComponent(), nullptr);
}

} // namespace
} // namespace kestrane::test
