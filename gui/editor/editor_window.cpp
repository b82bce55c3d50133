/*
 * Builds the plug-in window. It sets up the side panel with the voice table, the background from
 * the embedded PNG, name and picture buttons that open the panel, five knobs attached to
 * parameters by id, the manual and information buttons, meters and clip lights. When the
 * controller is alive and has a current voice, the constructor shows that voice. It then lays the
 * window out, starts the two 33 ms timers and registers the editor with liveEditors. Alert
 * callbacks and Invokers check that registry before touching the editor. The destructor undoes the
 * registration and detaches the table. paint and resized use fixed coordinates matching the drawn
 * background.
 */
#include "gui/editor/editor_window.h"

#include "gui/background/window_background_data.h"
#include "gui/background/window_background_drawing.h"
#include "gui/language_setup.h"
#include "gui/editor/live_editors.h"
#include "gui/voice_picture.h"
#include "plugin/processor/kestrane_audio_processor.h"

KestraneAudioProcessorEditor::KestraneAudioProcessorEditor(
    KestraneAudioProcessor& processor, std::weak_ptr<KestraneAudioProcessorEditorController> controller_)
    : juce::AudioProcessorEditor(processor), audioProcessor(processor)
{
    addAndMakeVisible(sidePanel);
    setSize(gui::windowWidth, gui::windowHeight);

    // The last argument hands ownership of the header to the panel; the middle one keeps its
    // dismiss button.
    sidePanel.setTitleBarComponent(new gui::SidePanelHeader(), true, true);
    sidePanel.setTitleBarHeight(24);
    sidePanel.setLookAndFeel(&customLookAndFeel);

    voiceTable = std::make_unique<gui::VoiceTableListBoxModel>();
    voiceTable->onVoiceSelected = [this](component::Voice& voice) { onVoiceChosen(voice); };
    voiceTable->setLookAndFeel(&customLookAndFeel);
    // false means the panel does not own the table; the editor's unique_ptr does, which is why the
    // destructor detaches it.
    sidePanel.setContent(voiceTable.get(), false);

    // If the data does not decode, the image is invalid and paint draws nothing.
    backgroundImage = juce::ImageCache::getFromMemory(gui::windowBackgroundPng, gui::windowBackgroundPngSize);

    voiceNameButton.onClick = [this] { openVoicePanel(); };
    voiceNameButton.setLookAndFeel(&singerLookAndFeel);
    addAndMakeVisible(voiceNameButton);
    voicePictureButton.onClick = [this] { openVoicePanel(); };
    addAndMakeVisible(voicePictureButton);

    auto& parameters = audioProcessor.parameters;
    configureRotarySlider(pitchShiftSlider);
    pitchShiftAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        parameters, "pitchShift", pitchShiftSlider);
    configureAllFillRotarySlider(expressionSlider);
    expressionAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        parameters, "expression", expressionSlider);
    configureRotarySlider(inputGainSlider);
    inputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        parameters, "inputGain", inputGainSlider);
    inputGainSlider.setTextValueSuffix("dB");
    configureRotarySlider(outputGainSlider);
    outputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        parameters, "outputGain", outputGainSlider);
    outputGainSlider.setTextValueSuffix("dB");
    configureAllFillRotarySlider(dryWetSlider);
    dryWetAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        parameters, "dryWet", dryWetSlider);
    dryWetSlider.setTextValueSuffix("%");

    manualButton.onClick = [this] { openManual(); };
    manualButton.setLookAndFeel(&infoAndHelpLookAndFeel);
    addAndMakeVisible(manualButton);
    infoButton.onClick = [this] { showInformationWindow(); };
    infoButton.setLookAndFeel(&infoAndHelpLookAndFeel);
    addAndMakeVisible(infoButton);

    addAndMakeVisible(inputMeter);
    addAndMakeVisible(outputMeter);

    // Clip lights start disabled; the meter timer enables them when the processor reports a clip.
    for (auto* light : {&inputClipIndicator, &outputClipIndicator}) {
        light->setEnabled(false);
        light->setLookAndFeel(&customLookAndFeel);
        addAndMakeVisible(*light);
    }
    inputClipIndicator.onClick = [this] { resetInputClipIndicator(); };
    outputClipIndicator.onClick = [this] { resetOutputClipIndicator(); };

    // Set up before the timers start, so every alert text made with TRANS uses it.
    gui::setUpLanguage();

    controller = std::move(controller_);
    if (auto active = controller.lock()) {
        // Without a current voice, the table stays empty until the ControllerReady notification
        // fills it.
        if (auto voice = active->getCurrentVoice()) {
            displayVoice(voice.get());
            voiceTable->setVoices(active->getVoiceList());
            voiceTable->selectVoiceById(juce::String(voice->getComponentId()));
        }
    }

    resized();

    startTimer(notificationTimer, timerIntervalMs);
    startTimer(meterTimer, timerIntervalMs);

    // Registered last, so the registry lists only a fully built editor.
    gui::liveEditors().insert(this);
}

KestraneAudioProcessorEditor::~KestraneAudioProcessorEditor()
{
    // Unregistering first makes the Invokers, destroyed later with alertQueue, skip removing their
    // overlays from this half-destroyed editor.
    gui::liveEditors().erase(this);
    // The panel holds the voice table without owning it: let go of it before
    // the members go, so the panel never points at a destroyed table.
    sidePanel.setContent(nullptr, false);
}

void KestraneAudioProcessorEditor::configureRotarySlider(juce::Slider& slider)
{
    configureKnob(slider, customLookAndFeel);
}

void KestraneAudioProcessorEditor::configureAllFillRotarySlider(juce::Slider& slider)
{
    configureKnob(slider, allFillLookAndFeel);
}

void KestraneAudioProcessorEditor::configureKnob(juce::Slider& slider, juce::LookAndFeel& look)
{
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    // false leaves the 53 x 18 text box editable, so values can be typed.
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 53, 18);
    slider.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff3e3e40));
    slider.setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0xff000000));
    slider.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xff5a9ec6));
    slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xff5a9ec6));
    slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    slider.setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xff64b2d0));
    slider.setColour(juce::Slider::textBoxHighlightColourId, juce::Colour(0xff81a1c1));
    slider.setLookAndFeel(&look);
    addAndMakeVisible(slider);
}

void KestraneAudioProcessorEditor::paint(juce::Graphics& g)
{
    if (!backgroundImage.isValid())
        return;
    // The 1540 x 660 image is drawn into the 770 x 330 window area, half its size in each
    // direction.
    g.drawImage(backgroundImage, 0, 0, backgroundImage.getWidth() / 2, backgroundImage.getHeight() / 2, 0, 0,
                backgroundImage.getWidth(), backgroundImage.getHeight());
}

void KestraneAudioProcessorEditor::resized()
{
    // Fixed positions that match the background: knobs sit where their captions were drawn, and
    // meters sit on the drawn wells.
    voiceNameButton.setBounds(40, 88, 300, 31);
    voicePictureButton.setBounds(40, 130, gui::pictureBoxWidth, gui::pictureBoxHeight);
    manualButton.setBounds(715, 20, 21, 21);
    infoButton.setBounds(679, 20, 21, 21);
    pitchShiftSlider.setBounds(431, 81, 72, 88);
    expressionSlider.setBounds(528, 81, 72, 88);
    inputGainSlider.setBounds(383, 213, 72, 88);
    outputGainSlider.setBounds(480, 213, 72, 88);
    dryWetSlider.setBounds(577, 213, 72, 88);
    inputMeter.setBounds(686, 115, 6, 180);
    outputMeter.setBounds(723, 115, 6, 180);
    // The 10-pixel lights are centred over the bars: 684 + 5 = 689 = 686 + 3.
    inputClipIndicator.setBounds(684, 95, 10, 10);
    outputClipIndicator.setBounds(721, 95, 10, 10);
}
