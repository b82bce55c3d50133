// The editor's notification handling, its alert queue and its actions,
// against a controller that logs what it is asked.
#include "editor_test_support.h"

#include "gui/editor/live_editors.h"
#include "gui/language_setup.h"
#include "platform/browser_opener.h"

namespace kestrane::test {
namespace {

using Calls = std::vector<std::string>;

// Each queue entry's window is the covering overlay. The alert box itself is its alertWindow
// member, which the tests read for its title, icon and buttons.
juce::AlertWindow& alertOf(const gui::PseudoModalAlertWindow::Invoker& entry)
{
    return *entry.window->alertWindow;
}

TEST_F(EditorTest, NotificationsAreHandledSmallestFirst)
{
    controller->addVoice(L"BANKA", L"Bank A");
    controller->currentId = L"BANKA";
    auto& e = openEditor();
    controller->takeCalls();

    controller->queued = {SelectedVoiceChanged, ControllerReady, VoiceLoadFailed};
    tickNotifications();
    // ControllerReady asks for the list and the current voice, and SelectedVoiceChanged asks for
    // the current voice. This call order shows that ControllerReady was handled before
    // SelectedVoiceChanged, even though it was queued after it.
    EXPECT_EQ(controller->takeCalls(),
              (Calls{"takeNotifications", "getVoiceList", "getCurrentVoice", "getCurrentVoice"}));
    auto& queue = e.getAlertQueue();
    // The failed load leaves exactly one alert. It is shown at once, sized to the editor's whole
    // local area, with a warning icon and a single Close button.
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].id, 3);
    EXPECT_TRUE(queue[0].shown);
    EXPECT_TRUE(queue[0].window->isVisible());
    EXPECT_EQ(queue[0].window->getBounds(), e.getLocalBounds());
    EXPECT_EQ(alertOf(queue[0]).getName(), "Error");
    EXPECT_EQ(alertOf(queue[0]).getAlertType(), juce::MessageBoxIconType::WarningIcon);
    const auto buttons = alertButtons(alertOf(queue[0]));
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->getButtonText(), "Close");
    EXPECT_EQ(EditorAccess::voiceTable(e).getNumRows(), 1);
}

TEST_F(EditorTest, UnsupportedBankAndUnknownCodes)
{
    auto& e = openEditor();
    controller->takeCalls();
    controller->queued = {3, 4, 7, -1, 99, 6};
    tickNotifications();
    // The editor acts on none of these raw codes: it asks the controller for nothing beyond taking
    // them, and it queues no alert.
    EXPECT_EQ(controller->takeCalls(), (Calls{"takeNotifications"}));
    EXPECT_TRUE(e.getAlertQueue().empty());

    controller->queued = {VoiceUnsupported};
    tickNotifications();
    ASSERT_EQ(e.getAlertQueue().size(), 1u);
    EXPECT_EQ(e.getAlertQueue()[0].id, 4);
}

TEST_F(EditorTest, AlertsKeepTheTextsOfTheirLanguage)
{
    auto& english = openEditor();
    controller->queued = {VoiceUnsupported};
    tickNotifications();
    // A second window in Japanese installs its texts for the whole process.
    ::setenv("LANGUAGE", "ja_JP.UTF-8", 1);
    // Building a second editor under the Japanese language replaces the translations for the whole
    // process, as the TRANS check shows. The English alert built earlier must still carry the
    // English title and button text it was created with.
    auto japaneseController = std::make_shared<RecordingController>();
    KestraneAudioProcessorEditor japanese(*processor, japaneseController);
    // TRANS now returns the text the Japanese window installed for CommonClose, so any text the
    // alert looked up lazily would have changed.
    EXPECT_EQ(TRANS("CommonClose"), juce::String::fromUTF8("\xe9\x96\x89\xe3\x81\x98\xe3\x82\x8b"));

    auto& alert = alertOf(english.getAlertQueue()[0]);
    EXPECT_EQ(alert.getName(), "Error");
    EXPECT_EQ(alertButtons(alert)[0]->getButtonText(), "Close");
}

TEST_F(EditorTest, ReadyRefillsTheTableAndShowsTheCurrentVoice)
{
    auto& e = openEditor();
    EXPECT_EQ(EditorAccess::voiceTable(e).getNumRows(), 0);
    controller->addVoice(L"BANKA", L"Bank A");
    controller->addVoice(L"BANKB", L"Bank B");
    controller->currentId = L"BANKA";
    // ControllerReady makes the editor fetch the list again (two rows) and the current voice,
    // whose bank name goes on the name button.
    controller->queued = {ControllerReady};
    tickNotifications();
    EXPECT_EQ(EditorAccess::voiceTable(e).getNumRows(), 2);
    EXPECT_EQ(EditorAccess::voiceNameButton(e).getButtonText(), "Bank A");

    // The current bank gone: name and picture empty.
    controller->currentId.clear();
    controller->queued = {SelectedVoiceChanged};
    tickNotifications();
    EXPECT_EQ(EditorAccess::voiceNameButton(e).getButtonText(), "");
    EXPECT_FALSE(EditorAccess::voicePictureButton(e).getNormalImage().isValid());
}

TEST_F(EditorTest, QueuedAlertsShowOneAtATime)
{
    auto& e = openEditor();
    controller->queued = {VoiceLoadFailed, VoiceLoadFailed, VoiceUnsupported};
    tickNotifications();
    auto& queue = e.getAlertQueue();
    ASSERT_EQ(queue.size(), 3u);
    // Only the head alert is visible; the later alerts wait hidden behind it.
    EXPECT_TRUE(queue[0].window->isVisible());
    EXPECT_FALSE(queue[1].window->isVisible());
    EXPECT_FALSE(queue[2].window->isVisible());
    // Raw pointers are kept so the test can check that the remaining entries are the same overlays
    // after the head is removed, not rebuilt ones.
    const auto* second = queue[1].window.get();
    const auto* third = queue[2].window.get();

    // Closing the head leaves the rest in order, the next one still hidden
    // until the timer's next tick.
    alertButtons(alertOf(queue[0]))[0]->triggerClick();
    // Pumping lets any work the click left to the message loop finish before the queue is checked.
    pumpMessages(20);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].window.get(), second);
    EXPECT_EQ(queue[1].window.get(), third);
    // Id 4 is the alert VoiceUnsupported produced, still last in the queue.
    EXPECT_EQ(queue[1].id, 4);
    EXPECT_FALSE(queue[0].shown);
    // The next tick makes the new head visible, and only the head.
    tickNotifications();
    EXPECT_TRUE(queue[0].window->isVisible());
    EXPECT_FALSE(queue[1].window->isVisible());

    // Closing the last alert with its own button (its click function ends
    // with the overlay, the alert and itself).
    alertButtons(alertOf(queue[0]))[0]->triggerClick();
    pumpMessages(20);
    tickNotifications();
    ASSERT_EQ(queue.size(), 1u);
    const juce::Component* last = queue[0].window.get();
    alertButtons(alertOf(queue[0]))[0]->triggerClick();
    pumpMessages(20);
    EXPECT_TRUE(queue.empty());
    // The closed overlay is removed from the editor's children, not just hidden.
    EXPECT_EQ(e.getIndexOfChildComponent(last), -1);
}

TEST_F(EditorTest, AnAlertTakesTheClicksMeantForTheControlsBeneath)
{
    auto& e = openEditor();
    e.setVisible(true);
    controller->queued = {VoiceLoadFailed};
    tickNotifications();
    const auto knobCentre = EditorAccess::dryWetSlider(e).getBounds().getCentre();
    // The alert overlay, or one of its children, is what lies under the knob's centre. Clicks on
    // the knob therefore reach the alert instead.
    const auto* hit = e.getComponentAt(knobCentre);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == e.getAlertQueue()[0].window.get() || e.getAlertQueue()[0].window->isParentOf(hit));

    // A resized window keeps the overlay covering it.
    e.setSize(900, 400);
    EXPECT_EQ(e.getAlertQueue()[0].window->getBounds(), e.getLocalBounds());
}

TEST_F(EditorTest, ChoosingAnotherBankSelectsItAndMarksTheSessionChanged)
{
    controller->addVoice(L"BANKA", L"Bank A");
    controller->addVoice(L"BANKB", L"Bank B");
    controller->currentId = L"BANKA";
    auto& e = openEditor();
    auto& panel = EditorAccess::sidePanel(e);
    const auto bankA = guitest::makeVoice("BANKA", "Bank A");
    const auto bankB = guitest::makeVoice("BANKB", "Bank B");
    const auto bankLower = guitest::makeVoice("banka", "Bank A");

    const struct {
        const wchar_t* current;
        component::Voice* chosen;
        bool selects;
    } table[] = {
        {L"BANKA", bankA.get(), false},    // the current bank (also one whose load failed)
        {L"BANKA", bankB.get(), true},     // another bank
        {L"BANKA", bankLower.get(), true}, // IDs compare exactly
        {L"", bankA.get(), true},          // no current bank
    };
    for (const auto& row : table) {
        controller->currentId = row.current;
        EditorAccess::openVoicePanel(e);
        EXPECT_TRUE(panel.isPanelShowing());
        controller->takeCalls();
        const float dirtyBefore = dirtyValue();
        EditorAccess::onVoiceChosen(e, *row.chosen);
        // The current voice is always asked for first. selectVoice follows only when the chosen ID
        // differs exactly from the current one.
        Calls expected{"getCurrentVoice"};
        if (row.selects)
            expected.push_back("selectVoice " + juce::String(row.chosen->getComponentId()).toStdString());
        EXPECT_EQ(controller->takeCalls(), expected);
        // A selection marks the session changed by negating the dirty value; otherwise the value
        // stays as it was. The panel closes in every row.
        EXPECT_EQ(dirtyValue(), row.selects ? -dirtyBefore : dirtyBefore);
        EXPECT_FALSE(panel.isPanelShowing());
    }

    // The name changes only with the controller's notification.
    controller->currentId = L"BANKA";
    // The recording controller queues SelectedVoiceChanged here, and the button text follows only
    // after the tick handles it.
    EditorAccess::onVoiceChosen(e, *bankB);
    EXPECT_EQ(EditorAccess::voiceNameButton(e).getButtonText(), "Bank A");
    tickNotifications();
    EXPECT_EQ(EditorAccess::voiceNameButton(e).getButtonText(), "Bank B");

    // Without a controller the panel only closes.
    controller.reset();
    EditorAccess::openVoicePanel(e);
    const float dirtyBefore = dirtyValue();
    EditorAccess::onVoiceChosen(e, *bankA);
    EXPECT_FALSE(panel.isPanelShowing());
    EXPECT_EQ(dirtyValue(), dirtyBefore);
}

TEST_F(EditorTest, TheVoiceNameAndPictureOpenThePanel)
{
    auto& e = openEditor();
    auto& panel = EditorAccess::sidePanel(e);
    EXPECT_FALSE(panel.isPanelShowing());
    EditorAccess::voiceNameButton(e).triggerClick();
    pumpMessages(20);
    EXPECT_TRUE(panel.isPanelShowing());
    // A second click on the name keeps the panel open instead of toggling it shut.
    EditorAccess::voiceNameButton(e).triggerClick();
    pumpMessages(20);
    EXPECT_TRUE(panel.isPanelShowing());
    // The panel is closed first, so the picture button is tested from the closed state.
    panel.showOrHide(false);
    EditorAccess::voicePictureButton(e).triggerClick();
    pumpMessages(20);
    EXPECT_TRUE(panel.isPanelShowing());
}

TEST_F(EditorTest, TheManualOpensInTheWindowsLanguage)
{
    std::vector<std::string> opened;
    const auto previous = kestrane::platform::setBrowserOpener([&](const std::string& address) {
        opened.push_back(address);
        return true;
    });
    for (const char* language : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
        ::setenv("LANGUAGE", language, 1);
        auto& e = openEditor();
        EditorAccess::manualButton(e).triggerClick();
        pumpMessages(20);
    }
    // The previous opener and the English texts are restored, so later tests start from the
    // defaults.
    kestrane::platform::setBrowserOpener(previous);
    ::setenv("LANGUAGE", "en", 1);
    gui::setUpLanguage();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(juce::String(opened[0]).endsWith("/KESTRANE_Reference_Manual_ENG.pdf")) << opened[0];
    EXPECT_TRUE(juce::String(opened[1]).endsWith("/KESTRANE_Reference_Manual_JPN.pdf")) << opened[1];
    // The manual address must be a web address, since the system opener refuses any other.
    EXPECT_TRUE(juce::String(opened[0]).startsWith("http"));
}

} // namespace
} // namespace kestrane::test
