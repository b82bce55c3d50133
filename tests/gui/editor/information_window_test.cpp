// The information window: its texts, its voice-bank list, its buttons and
// its life beside the editor.
#include "editor_test_support.h"

#include "gui/editor/information_window.h"
#include "gui/editor/live_editors.h"
#include "gui/language_setup.h"
#include "platform/browser_opener.h"

namespace kestrane::test {
namespace {

// Version strings join their three parts with dots, up to the 32-bit maximum 4294967295. A notice
// appears only when a newer version is reported: {true, {1,3,0}} gives " (Latest 1.3.0)", while
// the false case gives an empty string.
TEST(InformationTexts, VersionsNoticesAndTheMessage)
{
    gui::installLanguage(gui::Language::English);
    EXPECT_EQ(gui::versionToString({1, 2, 3}), "1.2.3");
    EXPECT_EQ(gui::versionToString({0, 10, 4294967295u}), "0.10.4294967295");
    EXPECT_EQ(gui::makeLatestVersionNotice({false, {9, 9, 9}}), "");
    EXPECT_EQ(gui::makeLatestVersionNotice({true, {1, 3, 0}}), " (Latest 1.3.0)");

    // The information text has three lines: the product name, the version line and a non-empty
    // message. With no status, or no newer version, the version line carries no notice.
    const struct {
        std::optional<UpdateStatus> status;
        const char* versionLine;
    } table[] = {
        {std::nullopt, "Version 1.2.3"},
        {UpdateStatus{false, {1, 2, 3}}, "Version 1.2.3"},
        {UpdateStatus{true, {1, 3, 0}}, "Version 1.2.3 (Latest 1.3.0)"},
    };
    for (const auto& row : table) {
        juce::StringArray lines;
        // addTokens splits the text on newlines and treats no characters as quotes.
        lines.addTokens(gui::makeInformationText(row.status), "\n", "");
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "KESTRANE");
        EXPECT_EQ(lines[1], row.versionLine);
        EXPECT_TRUE(lines[2].isNotEmpty());
    }
}

// Fixture that opens the information window through the editor's info button.
class InformationWindowTest : public EditorTest {
protected:
    // Clicks the info button and pumps messages so the window is built and shown. The editor holds
    // the window object, and a reference to it is returned.
    gui::InformationWindow& open()
    {
        EditorAccess::infoButton(*editor).triggerClick();
        pumpMessages(30);
        auto& window = EditorAccess::informationWindow(*editor);
        EXPECT_NE(window, nullptr);
        return *window;
    }

    // Collects the button labels in the order alertButtons gives them.
    static juce::StringArray buttonTexts(juce::AlertWindow& alert)
    {
        juce::StringArray texts;
        for (auto* button : alertButtons(alert))
            texts.add(button->getButtonText());
        return texts;
    }
};

// Banks are listed in natural order regardless of case: B2, b10, c3, so 2 comes before 10 and B
// sorts with b.
TEST_F(InformationWindowTest, ListsBanksInNaturalOrderWithTheirNotices)
{
    controller->addVoice(L"ID10", L"b10", {1, 0, 0});
    controller->addVoice(L"ID2", L"B2", {1, 1, 2});
    controller->addVoice(L"ID3", L"c3", {2, 0, 0});
    // ID3 has no status entry, and ID2 reports a newer 1.2.0.
    controller->voiceStatus = {{"ID10", {false, {1, 0, 0}}}, {"ID2", {true, {1, 2, 0}}}};
    openEditor();
    // Clears the calls made while opening the editor, so only the window's own calls are checked.
    controller->takeCalls();
    auto& window = open();
    ASSERT_NE(window.alertWindow, nullptr);
    auto& alert = *window.alertWindow;
    EXPECT_TRUE(alert.isVisible());
    EXPECT_TRUE(alert.isCurrentlyModal());
    EXPECT_EQ(alert.getParentComponent(), editor.get());
    EXPECT_EQ(alert.getName(), "Plugin Information");
    EXPECT_EQ(alert.getAlertType(), juce::MessageBoxIconType::InfoIcon);
    // The window asks for the plugin status, then the voice list, then the voices' statuses.
    EXPECT_EQ(controller->takeCalls(),
              (std::vector<std::string>{"getPluginUpdateStatus", "getVoiceList", "getVoiceUpdateStatus"}));

    // The bank with no status entry gets no notice.
    ASSERT_NE(window.voiceBankText, nullptr);
    // Each line is the name, the installed version and, only when a newer one is reported, the
    // notice.
    EXPECT_EQ(window.voiceBankText->getText(), "B2 1.1.2 (Latest 1.2.0)\nb10 1.0.0\nc3 2.0.0");
    EXPECT_EQ(window.voiceBankText->getName(), "Voice Bank");
    EXPECT_TRUE(window.voiceBankText->isReadOnly());
    EXPECT_EQ(window.voiceBankText->getX(), 80);
    // With x at 80 and width at most the alert's width less 160, the text keeps at least an 80
    // pixel margin on the right as well.
    EXPECT_LE(window.voiceBankText->getWidth(), alert.getWidth() - 160);
    // With ID2 reporting a newer version, the button for the latest version comes before Close.
    EXPECT_EQ(buttonTexts(alert), juce::StringArray("Get latest version", "Close"));
}

// When no status reports a newer version, Close is the only button.
TEST_F(InformationWindowTest, NothingNewerGivesOnlyClose)
{
    controller->addVoice(L"ID10", L"b10", {1, 0, 0});
    controller->addVoice(L"ID2", L"B2", {1, 1, 2});
    controller->voiceStatus = {{"ID10", {false, {1, 0, 0}}}, {"ID2", {false, {1, 1, 2}}}};
    openEditor();
    auto& window = open();
    EXPECT_EQ(window.voiceBankText->getText(), "B2 1.1.2\nb10 1.0.0");
    EXPECT_EQ(buttonTexts(*window.alertWindow), juce::StringArray("Close"));
    const auto message = gui::makeInformationText(controller->pluginStatus);
    EXPECT_FALSE(message.contains("Latest"));
}

// Twelve banks stay in a text box 70 pixels high, in numeric order with Bank 2 before Bank 11, and
// the rest is reached by scrolling.
TEST_F(InformationWindowTest, ManyBanksScrollInSeventyPixels)
{
    for (int i = 0; i < 12; ++i) {
        const std::wstring id = L"ID" + std::to_wstring(i);
        controller->addVoice(id, L"Bank " + std::to_wstring(i));
        controller->voiceStatus[juce::String(id.c_str())] = {false, {1, 1, 0}};
    }
    openEditor();
    auto& window = open();
    EXPECT_EQ(window.voiceBankText->getHeight(), 70);
    EXPECT_TRUE(window.voiceBankText->getText().startsWith("Bank 0 1.1.0\nBank 1 1.1.0\nBank 2 1.1.0"));
    EXPECT_TRUE(window.voiceBankText->getText().endsWith("Bank 11 1.1.0"));
}

// Return typed into the window (the editor on screen, the key sent through
// its peer, so it goes to the focused button first) closes the window and
// opens nothing: at once, and after Update was clicked.
TEST_F(InformationWindowTest, UpdateOpensThePageAndReturnOnlyCloses)
{
    // Records each address the window asks to open instead of starting a browser. setBrowserOpener
    // returns the previous opener, which is restored at the end.
    std::vector<std::string> opened;
    const auto previous = kestrane::platform::setBrowserOpener([&](const std::string& address) {
        opened.push_back(address);
        return true;
    });
    // Runs twice: pressing Return right away, and pressing Return after clicking the update
    // button.
    for (const bool clickUpdateFirst : {false, true}) {
        SCOPED_TRACE(clickUpdateFirst ? "Return after Update" : "Return at once");
        opened.clear();
        // Only the plugin is reported newer and no voices exist, so there is no bank text but both
        // buttons appear.
        controller->pluginStatus = {true, {1, 3, 0}};
        openEditor();
        // Putting the editor on the desktop gives it a peer, through which pressKey delivers the
        // key.
        editor->addToDesktop(0);
        editor->setVisible(true);
        auto& window = open();
        auto& alert = *window.alertWindow;
        EXPECT_EQ(window.voiceBankText, nullptr);
        const auto buttons = alertButtons(alert);
        ASSERT_EQ(buttons.size(), 2u);

        if (clickUpdateFirst) {
            // The update button opens the update page once and leaves the window open and modal.
            buttons[0]->triggerClick();
            pumpMessages(50);
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_TRUE(juce::String(opened[0]).endsWith("/en/support/download/update_ksp/")) << opened[0];
            EXPECT_TRUE(alert.isVisible());
            EXPECT_TRUE(alert.isCurrentlyModal());
        }

        // The focus the modal state gives, held at the moment of the key.
        ASSERT_TRUE(guitest::takeKeyboardFocus(alert));
        // Return at the focused button closes the window; in the Update case it does not open the
        // page a second time.
        guitest::pressKey(*editor, juce::KeyPress(juce::KeyPress::returnKey));
        pumpMessages(50);
        EXPECT_FALSE(alert.isVisible());
        EXPECT_FALSE(alert.isCurrentlyModal());
        EXPECT_EQ(alert.getParentComponent(), nullptr);
        EXPECT_EQ(opened.size(), clickUpdateFirst ? 1u : 0u);
        // The object stays with the editor until the next one.
        EXPECT_EQ(EditorAccess::informationWindow(*editor).get(), &window);
    }
    // Restores the earlier opener so later tests use it.
    kestrane::platform::setBrowserOpener(previous);
}

// After the controller is released, the window shows no bank list and only Close, even though
// pluginStatus reports a newer version.
TEST_F(InformationWindowTest, AnExpiredControllerGivesTheReducedWindow)
{
    controller->pluginStatus = {true, {1, 3, 0}};
    openEditor();
    controller.reset();
    auto& window = open();
    EXPECT_EQ(window.voiceBankText, nullptr);
    EXPECT_EQ(buttonTexts(*window.alertWindow), juce::StringArray("Close"));
    // The single Close button hides the window.
    alertButtons(*window.alertWindow)[0]->triggerClick();
    pumpMessages(50);
    EXPECT_FALSE(window.alertWindow->isVisible());
}

// Each opening builds a new window object, and the previous one and its alert are released.
TEST_F(InformationWindowTest, ReopeningBuildsAFreshWindowAndClosingTheEditorEndsIt)
{
    controller->addVoice(L"ID1", L"Bank");
    controller->voiceStatus = {{"ID1", {false, {1, 1, 0}}}};
    openEditor();
    auto& first = open();
    // shared_from_this shows the window is owned through a shared_ptr. The weak references watch
    // that ownership without extending it.
    std::weak_ptr<gui::InformationWindow> firstRef = first.shared_from_this();
    std::weak_ptr<juce::AlertWindow> firstAlert = first.alertWindow;
    alertButtons(*first.alertWindow).back()->triggerClick();
    pumpMessages(50);

    controller->voiceStatus = {{"ID1", {true, {1, 2, 0}}}};
    auto& second = open();
    EXPECT_TRUE(firstRef.expired());
    EXPECT_TRUE(firstAlert.expired());
    // The second window reads the statuses afresh, so it shows the notice that the first window
    // lacked.
    EXPECT_EQ(second.voiceBankText->getText(), "Bank 1.1.0 (Latest 1.2.0)");

    // Closing the editor with the window open: the callback that arrives
    // afterwards touches nothing.
    std::weak_ptr<gui::InformationWindow> secondRef = second.shared_from_this();
    // Closing the editor releases the open window. The pumping that follows lets any late callback
    // run, and it must touch nothing.
    closeEditor();
    EXPECT_TRUE(secondRef.expired());
    pumpMessages(50);
    EXPECT_TRUE(gui::liveEditors().empty());
}

} // namespace
} // namespace kestrane::test

namespace kestrane::test {
namespace {

// Compares a snapshot of the editor, with the window open, against the stored English reference
// picture.
TEST_F(InformationWindowTest, LooksAsItsGolden)
{
    controller->addVoice(L"ID10", L"b10", {1, 0, 0});
    controller->addVoice(L"ID2", L"B2", {1, 1, 2});
    controller->pluginStatus = {true, {1, 3, 0}};
    controller->voiceStatus = {{"ID10", {false, {1, 0, 0}}}, {"ID2", {true, {1, 2, 0}}}};
    openEditor();
    open();
    EXPECT_TRUE(guitest::matchesGolden(guitest::snapshot(*editor), "information_window_english"));
}

} // namespace
} // namespace kestrane::test

