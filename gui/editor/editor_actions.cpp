// The editor's timers and the actions of its buttons.
#include "gui/editor/editor_window.h"

#include "gui/editor/information_window.h"
#include "gui/voice_picture.h"
#include "platform/browser_opener.h"
#include "plugin/processor/kestrane_audio_processor.h"

#include <algorithm>
#include <functional>

namespace {

// Alert identifiers of the two voice-load alerts.
constexpr int loadFailedAlertId = 3;
// Alert ids 3 and 4; closing matches queue entries by overlay, so these only label the entries.
constexpr int unsupportedAlertId = 4;

} // namespace

void KestraneAudioProcessorEditor::timerCallback(int timerID)
{
    // Every 33 ms the processor's atomic levels are copied into the meters and repainted.
    if (timerID == meterTimer) {
        inputMeter.level = audioProcessor.inputLevelDb.load();
        inputMeter.repaint();
        outputMeter.level = audioProcessor.outputLevelDb.load();
        outputMeter.repaint();
        // The light is turned on and enabled only while its toggle state is off and the processor
        // reports a clip.
        if (audioProcessor.inputClipped.load() && !inputClipIndicator.getToggleState()) {
            inputClipIndicator.setToggleState(true, juce::dontSendNotification);
            inputClipIndicator.setEnabled(true);
        }
        if (audioProcessor.outputClipped.load() && !outputClipIndicator.getToggleState()) {
            outputClipIndicator.setToggleState(true, juce::dontSendNotification);
            outputClipIndicator.setEnabled(true);
        }
        return;
    }
    if (timerID != notificationTimer)
        return;

    // With no controller, notifications are skipped but queued alerts can still appear.
    if (auto active = controller.lock()) {
        std::vector<int> codes = active->takeNotifications();
        while (!codes.empty()) {
            handleNotification(codes.front(), *active);
            // std::greater makes this a min-heap pop: after the front code is handled, the
            // smallest remaining code moves to the front. This needs codes to already be a heap in
            // that order.
            std::pop_heap(codes.begin(), codes.end(), std::greater<int>());
            codes.pop_back();
        }
    }
    // Runs on every tick, so after the head is closed the next alert appears within one interval.
    gui::showQueueHead(alertQueue);
}

void KestraneAudioProcessorEditor::handleNotification(int code, KestraneAudioProcessorEditorController& active)
{
    switch (code) {
    // Each failure notification queues its own alert.
    case VoiceLoadFailed:
        gui::enqueueAlert(alertQueue, gui::PseudoModalAlertWindow::Invoker::makeWithSingleCloseButtonAndNoAction(
                                          loadFailedAlertId, juce::MessageBoxIconType::WarningIcon,
                                          TRANS("AlertWindowErrorTitle"), TRANS("VoiceModelLoadError"), this));
        break;
    case VoiceUnsupported:
        gui::enqueueAlert(alertQueue, gui::PseudoModalAlertWindow::Invoker::makeWithSingleCloseButtonAndNoAction(
                                          unsupportedAlertId, juce::MessageBoxIconType::WarningIcon,
                                          TRANS("AlertWindowErrorTitle"), TRANS("VoiceModelUnsupportedError"), this));
        break;
    case ControllerReady:
        // The table is filled before the current voice is selected in it.
        voiceTable->setVoices(active.getVoiceList());
        showCurrentVoice(active);
        break;
    case SelectedVoiceChanged:
        showCurrentVoice(active);
        break;
    default:
        break;
    }
}

void KestraneAudioProcessorEditor::displayVoice(const component::Voice* voice)
{
    // A null voice clears both the name and the picture.
    const juce::String name = voice != nullptr ? gui::getVoiceDisplayName(*voice) : juce::String();
    if (voiceNameButton.getButtonText() != name)
        voiceNameButton.setButtonText(name);
    const juce::Image picture = voice != nullptr ? gui::loadVoicePicture(*voice) : juce::Image();
    // The same picture is used for the normal, hover and pressed states with no tint; the final 0
    // alpha threshold makes the whole button clickable.
    voicePictureButton.setImages(false, true, true, picture, 1.0f, juce::Colours::transparentBlack, picture, 1.0f,
                                 juce::Colours::transparentBlack, picture, 1.0f, juce::Colours::transparentBlack,
                                 0.0f);
}

void KestraneAudioProcessorEditor::showCurrentVoice(KestraneAudioProcessorEditorController& active)
{
    const auto voice = active.getCurrentVoice();
    displayVoice(voice.get());
    // The table selects by the voice's id as a string.
    if (voice != nullptr)
        voiceTable->selectVoiceById(juce::String(voice->getComponentId()));
}

void KestraneAudioProcessorEditor::onVoiceChosen(component::Voice& voice)
{
    if (auto active = controller.lock()) {
        const juce::String chosenId(voice.getComponentId());
        const auto current = active->getCurrentVoice();
        // A voice is selected, and the parameter nudged, only when the choice differs from the
        // current voice or none is set.
        if (current == nullptr || chosenId != juce::String(current->getComponentId())) {
            active->selectVoice(chosenId);
            audioProcessor.nudgeDirtyParameter();
        }
    }
    // The panel closes even when the same voice was chosen again.
    sidePanel.showOrHide(false);
}

void KestraneAudioProcessorEditor::openVoicePanel()
{
    if (!sidePanel.isPanelShowing())
        sidePanel.showOrHide(true);
}

void KestraneAudioProcessorEditor::openManual()
{
    kestrane::platform::openInBrowser(TRANS("WebAddressManual").toStdString());
}

void KestraneAudioProcessorEditor::showInformationWindow()
{
    const auto active = controller.lock();
    // The controller may have expired, in which case null is passed; the new window replaces any
    // earlier one.
    informationWindow = gui::makeInformationWindow(*this, active.get());
    informationWindow->showAsModal();
}

void KestraneAudioProcessorEditor::resetInputClipIndicator()
{
    // Clears the processor's flag so the audio side can set it again on the next clip.
    audioProcessor.inputClipped.exchange(false);
    inputClipIndicator.setEnabled(false);
}

void KestraneAudioProcessorEditor::resetOutputClipIndicator()
{
    audioProcessor.outputClipped.exchange(false);
    outputClipIndicator.setEnabled(false);
}
