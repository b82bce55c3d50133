// Fixtures of the editor-window tests: a controller that records what the
// editor asks of it, a processor on an empty Library folder, and access to
// the window's members.
#pragma once

#include "gui/editor/editor_window.h"
#include "plugin/controller/editor_controller.h"
#include "plugin/processor/kestrane_audio_processor.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrane::test {

// A controller that answers from its fields and logs every call, in order
// (the order in which the editor asks is what these tests check)
// ("takeNotifications", "getVoiceList", "getCurrentVoice", "selectVoice ID",
// "getPluginUpdateStatus", "getVoiceUpdateStatus").
class RecordingController final : public KestraneAudioProcessorEditorController {
public:
    std::vector<int> takeNotifications() override;
    component::VoiceList getVoiceList() override;
    std::unique_ptr<component::Voice> getCurrentVoice() override;
    bool selectVoice(const juce::String& componentId) override;
    bool selectDefaultVoice() override;
    UpdateStatus getPluginUpdateStatus() override;
    std::unordered_map<juce::String, UpdateStatus> getVoiceUpdateStatus() override;

    void addVoice(const std::wstring& id, const std::wstring& bankName, VersionTriple version = {1, 1, 0});
    // The calls logged so far; clears the log.
    std::vector<std::string> takeCalls();

    std::vector<int> queued;
    component::VoiceList voices;
    // The current bank's ID; none when empty. selectVoice sets it and queues
    // SelectedVoiceChanged, as the real controller does after a load.
    std::wstring currentId;
    UpdateStatus pluginStatus{false, pluginVersion};
    std::unordered_map<juce::String, UpdateStatus> voiceStatus;
    std::vector<std::string> calls;
};

// The window's members, for tests.
} // namespace kestrane::test

struct KestraneAudioProcessorEditorTestAccess {
    using Editor = KestraneAudioProcessorEditor;
    static gui::SidePanel& sidePanel(Editor& e) { return e.sidePanel; }
    static juce::Image& backgroundImage(Editor& e) { return e.backgroundImage; }
    static juce::ImageButton& voicePictureButton(Editor& e) { return e.voicePictureButton; }
    static juce::TextButton& voiceNameButton(Editor& e) { return e.voiceNameButton; }
    static gui::VoiceTableListBoxModel& voiceTable(Editor& e) { return *e.voiceTable; }
    static juce::Slider& pitchShiftSlider(Editor& e) { return e.pitchShiftSlider; }
    static juce::Slider& expressionSlider(Editor& e) { return e.expressionSlider; }
    static juce::Slider& inputGainSlider(Editor& e) { return e.inputGainSlider; }
    static juce::Slider& outputGainSlider(Editor& e) { return e.outputGainSlider; }
    static juce::Slider& dryWetSlider(Editor& e) { return e.dryWetSlider; }
    static juce::TextButton& manualButton(Editor& e) { return e.manualButton; }
    static juce::TextButton& infoButton(Editor& e) { return e.infoButton; }
    static gui::VerticalMeter& inputMeter(Editor& e) { return e.inputMeter; }
    static gui::VerticalMeter& outputMeter(Editor& e) { return e.outputMeter; }
    static juce::ToggleButton& inputClipIndicator(Editor& e) { return e.inputClipIndicator; }
    static juce::ToggleButton& outputClipIndicator(Editor& e) { return e.outputClipIndicator; }
    static std::shared_ptr<gui::InformationWindow>& informationWindow(Editor& e) { return e.informationWindow; }
    static void onVoiceChosen(Editor& e, component::Voice& voice) { e.onVoiceChosen(voice); }
    static void openVoicePanel(Editor& e) { e.openVoicePanel(); }
};

namespace kestrane::test {

using EditorAccess = KestraneAudioProcessorEditorTestAccess;
using guitest::pumpMessages;

// The buttons of an alert box, in the order they were added.
std::vector<juce::TextButton*> alertButtons(juce::AlertWindow& alert);

// A Library folder of its own (version service off), a processor on it and
// a recording controller; the editor is opened by each test.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a new window. Its timers are stopped unless keepTimers: the
    // tests tick them by hand, so that no tick lands in a call log.
    KestraneAudioProcessorEditor& openEditor(bool keepTimers = false);
    void closeEditor();
    // Runs the notification timer's handler once.
    void tickNotifications() { editor->timerCallback(KestraneAudioProcessorEditor::notificationTimer); }
    void tickMeters() { editor->timerCallback(KestraneAudioProcessorEditor::meterTimer); }
    // Writes a picture for the bank into the Library's voice-picture folder.
    void writeVoicePicture(const std::wstring& id, juce::Colour colour);
    float dirtyValue() const;

    std::filesystem::path library;
    std::unique_ptr<KestraneAudioProcessor> processor;
    std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
    std::unique_ptr<KestraneAudioProcessorEditor> editor;
};

} // namespace kestrane::test
