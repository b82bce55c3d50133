// What the editor may ask of the processor side, and what it is told.
#pragma once

#include "plugin/version_check/version_triple.h"
#include "plugin/voice_banks/voice_bank.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <unordered_map>
#include <vector>

// Codes the controller queues for the editor, handled smallest first.
enum EditorNotification : int {
    VoiceLoadFailed = 0,
    VoiceUnsupported = 1,
    ControllerReady = 2,
    SelectedVoiceChanged = 5,
};

class KestraneAudioProcessorEditorController {
public:
    virtual ~KestraneAudioProcessorEditorController() = default;

    // The queued codes, moved out as a heap under std::greater<int>: pop it
    // to take them smallest first. The queue is left empty.
    virtual std::vector<int> takeNotifications() = 0;
    // A deep copy of the installed voice banks.
    virtual component::VoiceList getVoiceList() = 0;
    // A copy of the selected bank; null when none is selected or installed.
    virtual std::unique_ptr<component::Voice> getCurrentVoice() = 0;
    // Selects the installed bank with exactly this ID and loads it; false,
    // changing nothing, when no bank has it.
    virtual bool selectVoice(const juce::String& componentId) = 0;
    // Selects the first bank in natural order of bank names; false when
    // none is installed.
    virtual bool selectDefaultVoice() = 0;
    virtual UpdateStatus getPluginUpdateStatus() = 0;
    virtual std::unordered_map<juce::String, UpdateStatus> getVoiceUpdateStatus() = 0;
};
