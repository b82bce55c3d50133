// The plug-in's window: 770 x 330 pixels on the embedded background picture,
// with the chosen voice bank's name and picture, five knobs bound to the
// parameters, level meters with clip lights, the manual ("?") and information
// ("i") buttons, the side panel with the voice table, and the queue of alert
// overlays. Everything here runs on the message thread.
#pragma once

#include "gui/editor/alert_overlay.h"
#include "gui/editor/information_window.h"
#include "gui/look_and_feels.h"
#include "gui/side_panel.h"
#include "gui/editor/vertical_meter.h"
#include "gui/voice_table.h"
#include "plugin/controller/editor_controller.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

class KestraneAudioProcessor;

class KestraneAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::MultiTimer {
public:
    // Timer 0 copies the levels and clip flags; timer 1 handles the
    // controller's notifications and shows queued alerts.
    enum TimerId { meterTimer = 0, notificationTimer = 1 };
    static constexpr int timerIntervalMs = 33;

    // Builds, lays out and registers the window; the controller may be
    // expired or empty (the window then shows no voice bank).
    KestraneAudioProcessorEditor(KestraneAudioProcessor& processor,
                                 std::weak_ptr<KestraneAudioProcessorEditorController> controller);
    ~KestraneAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback(int timerID) override;

    // The queue of alert overlays; its head is the only one shown.
    std::vector<gui::PseudoModalAlertWindow::Invoker>& getAlertQueue() { return alertQueue; }

private:
    friend struct KestraneAudioProcessorEditorTestAccess;

    void configureRotarySlider(juce::Slider& slider);
    void configureAllFillRotarySlider(juce::Slider& slider);
    void configureKnob(juce::Slider& slider, juce::LookAndFeel& look);
    // Shows voice's display name and picture; none when voice is null.
    void displayVoice(const component::Voice* voice);
    void showCurrentVoice(KestraneAudioProcessorEditorController& activeController);
    void handleNotification(int code, KestraneAudioProcessorEditorController& activeController);

    void onVoiceChosen(component::Voice& voice);
    void openVoicePanel();
    void openManual();
    void showInformationWindow();
    void resetInputClipIndicator();
    void resetOutputClipIndicator();

    // The look-and-feels come first so that they outlive every component
    // that uses them; each attachment is destroyed before its knob.
    gui::CustomLookAndFeel customLookAndFeel;
    gui::CustomLookAndFeelForInfoAndHelpButton infoAndHelpLookAndFeel;
    gui::CustomLookAndFeelForSingerButton singerLookAndFeel;
    gui::CustomLookAndFeelForRotarySliderForAllFillDrawing allFillLookAndFeel;
    KestraneAudioProcessor& audioProcessor;
    gui::SidePanel sidePanel{"", 380, true, nullptr, false};
    juce::Image backgroundImage;
    juce::ImageButton voicePictureButton;
    juce::TextButton voiceNameButton;
    std::unique_ptr<gui::VoiceTableListBoxModel> voiceTable;
    juce::Slider pitchShiftSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> pitchShiftAttachment;
    juce::Slider expressionSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> expressionAttachment;
    juce::Slider inputGainSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputGainAttachment;
    juce::Slider outputGainSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputGainAttachment;
    juce::Slider dryWetSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> dryWetAttachment;
    juce::TextButton manualButton{"?"};
    juce::TextButton infoButton{"i"};
    gui::VerticalMeter inputMeter;
    gui::VerticalMeter outputMeter;
    juce::ToggleButton inputClipIndicator;
    juce::ToggleButton outputClipIndicator;
    std::shared_ptr<gui::InformationWindow> informationWindow;
    std::vector<gui::PseudoModalAlertWindow::Invoker> alertQueue;
    std::weak_ptr<KestraneAudioProcessorEditorController> controller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestraneAudioProcessorEditor)
};
