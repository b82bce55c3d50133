/*
 * Builds and drives the information alert box. makeInformationWindow asks the controller for the
 * plug-in's update status, the voice list and each bank's update status. It composes the text,
 * adds a read-only voice-bank list and an Update button only when they have content, and leaves
 * the box as a hidden child of the editor. showAsModal then shows it. Its callback holds only a
 * weak reference, so a window destroyed first is never touched, and it checks liveEditors before
 * taking the box out of an editor.
 */
#include "gui/editor/information_window.h"

#include "gui/editor/editor_window.h"
#include "gui/editor/live_editors.h"
#include "platform/browser_opener.h"

#include <algorithm>
#include <cmath>

namespace gui {
namespace {

// The modal result of the Update button (Close and Return give 0).
constexpr int updateResult = 1;

// Return closes the window and nothing else. JUCE clicks the button that has
// the keyboard focus when Return is pressed, and an alert box entering its
// modal state gives the focus to its first button: were that Update, Return
// would open the update page (and Close's shortcut then close the window).
// Update therefore never takes the focus; the mouse still clicks it.
void keepFocusOffUpdate(juce::AlertWindow& alert)
{
    // Buttons are matched by command ID, which the alert box sets from the result value given to
    // addButton, so this must run after Update has been added.
    for (auto* child : alert.getChildren()) {
        auto* button = dynamic_cast<juce::Button*>(child);
        if (button != nullptr && button->getCommandID() == updateResult)
            button->setWantsKeyboardFocus(false);
    }
}

} // namespace

juce::String versionToString(const VersionTriple& v)
{
    // Each part is printed as a plain decimal integer, with no padding.
    return juce::String(v.major) + "." + juce::String(v.minor) + "." + juce::String(v.revision);
}

juce::String makeLatestVersionNotice(const UpdateStatus& status)
{
    if (!status.newerAvailable)
        return {};
    return " (" + TRANS("InfoWindowLatest") + " " + versionToString(status.version) + ")";
}

juce::String makeInformationText(const std::optional<UpdateStatus>& pluginStatus)
{
    juce::String text("KESTRANE");
    text << "\n"
         << "Version " << versionToString(pluginVersion);
    if (pluginStatus.has_value())
        text << makeLatestVersionNotice(*pluginStatus);
    text << "\n"
         << juce::String::fromUTF8("\xc2\xa9 KESTRANE developers");
    return text;
}

InformationWindow::InformationWindow(KestraneAudioProcessorEditor* editor_) : editor(editor_) {}

InformationWindow::~InformationWindow()
{
    if (alertWindow != nullptr) {
        alertWindow->setVisible(false);
        // Ending the modal state with 0 queues the callback. By the time it runs, the shared count
        // has reached zero, so weakSelf.lock() fails and it returns.
        alertWindow->exitModalState(0);
    }
}

void InformationWindow::showAsModal()
{
    if (alertWindow == nullptr)
        return;
    // weak_from_this is empty unless this object is owned by a shared_ptr, as
    // makeInformationWindow makes it. Otherwise every callback would return without acting.
    std::weak_ptr<InformationWindow> weakSelf = weak_from_this();
    // The raw pointer is used only after weakSelf.lock() succeeds, and that lock keeps the object
    // alive for the rest of the callback.
    InformationWindow* self = this;
    alertWindow->enterModalState(true, juce::ModalCallbackFunction::create([self, weakSelf](int result) {
        const auto alive = weakSelf.lock();
        if (alive == nullptr)
            return;
        // 0 comes from Close, from Return and from the destructor's exitModalState.
        if (result == 0) {
            self->alertWindow->setVisible(false);
            // The window being alive says nothing about the editor, which may already have been
            // destroyed.
            if (isLiveEditor(self->editor))
                self->editor->removeChildComponent(self->alertWindow.get());
            return;
        }
        // The modal state has just ended with this result. Re-entering it before opening the
        // browser keeps the box shown and modal.
        self->showAsModal();
        kestrane::platform::openInBrowser(TRANS("WebAddressUpdate").toStdString());
    }));
}

std::shared_ptr<InformationWindow> makeInformationWindow(KestraneAudioProcessorEditor& editor,
                                                         KestraneAudioProcessorEditorController* controller)
{
    auto window = std::make_shared<InformationWindow>(&editor);

    // Without a controller there are no statuses and no voice list, so the box has no bank list
    // and no Update button.
    if (controller == nullptr) {
        window->alertWindow = std::make_shared<juce::AlertWindow>(
            TRANS("InfoWindowTitle"), makeInformationText(std::nullopt), juce::MessageBoxIconType::InfoIcon, &editor);
        editor.addChildComponent(window->alertWindow.get());
        window->alertWindow->addButton(TRANS("CommonClose"), 0, juce::KeyPress(juce::KeyPress::returnKey));
        return window;
    }

    const UpdateStatus pluginStatus = controller->getPluginUpdateStatus();
    const component::VoiceList voices = controller->getVoiceList();
    const auto voiceStatus = controller->getVoiceUpdateStatus();

    window->alertWindow = std::make_shared<juce::AlertWindow>(
        TRANS("InfoWindowTitle"), makeInformationText(pluginStatus), juce::MessageBoxIconType::InfoIcon, &editor);
    auto& alert = *window->alertWindow;
    editor.addChildComponent(&alert);

    // The list appears only when there are voices and the service reported on at least one bank.
    if (!voices.empty() && !voiceStatus.empty()) {
        window->voiceBankText = std::make_unique<juce::TextEditor>(TRANS("InfoWindowVoiceBank"));
        auto& text = *window->voiceBankText;
        alert.addCustomComponent(&text);
        text.setReadOnly(true);
        text.setMultiLine(true, true);
        text.setScrollbarsShown(true);
        text.setPopupMenuEnabled(false);
        // Alpha 0 hides the selection highlight. The colour is set on the look-and-feel object
        // itself, so it holds for every component that draws with it.
        text.getLookAndFeel().setColour(juce::TextEditor::highlightColourId, juce::Colour(0x00ffffff));
        const juce::Font font = alert.getLookAndFeel().getAlertWindowMessageFont();

        juce::StringArray lines;
        float widest = 0.0f;
        for (const auto* voice : component::sortedByBankName(voices)) {
            juce::String line = juce::String(voice->getBankName()) + " " + versionToString(voice->version());
            // A bank the service reported nothing for gets no notice.
            const auto status = voiceStatus.find(juce::String(voice->getComponentId()));
            if (status != voiceStatus.end())
                line << makeLatestVersionNotice(status->second);
            // Each line's width is rounded up, so the sum of widths never falls short of the text.
            widest = std::max(widest, std::ceil(font.getStringWidthFloat(line)));
            lines.add(line);
        }
        // The height is the line count times the font height, capped at 70. Three lines at 15 px
        // give 45; six lines give 90, capped to 70, and the list scrolls.
        const int height = std::min(static_cast<int>(static_cast<float>(lines.size()) * font.getHeight()), 70);
        text.setSize(static_cast<int>(widest) + 10, height);
        text.setText(lines.joinIntoString("\n"));
    }

    // Update is offered when the plug-in or any reported bank has a newer version, whether or not
    // that bank is in the voice list.
    bool newer = pluginStatus.newerAvailable;
    for (const auto& entry : voiceStatus)
        newer = newer || entry.second.newerAvailable;
    if (newer) {
        // Update is added before Close, so it is the first button; keepFocusOffUpdate looks it up
        // among the children and must come after this call.
        alert.addButton(TRANS("InfoWindowUpdate"), updateResult);
        keepFocusOffUpdate(alert);
    }
    alert.addButton(TRANS("CommonClose"), 0, juce::KeyPress(juce::KeyPress::returnKey));

    if (window->voiceBankText != nullptr) {
        auto& text = *window->voiceBankText;
        // The list is placed only after all buttons are added, at x = 80. Its width is narrowed to
        // the box's width minus 160, so a 400-px box allows at most 240.
        text.setTopLeftPosition(80, text.getY());
        if (alert.getWidth() - 160 < text.getWidth())
            text.setSize(alert.getWidth() - 160, text.getHeight());
    }
    return window;
}

} // namespace gui
