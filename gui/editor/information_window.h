// The information window: the plug-in's name and version, the installed voice
// banks with their versions, and notices of newer versions the version service
// knows, in a modal alert box inside the editor window. Message thread only.
#pragma once

#include "plugin/controller/editor_controller.h"
#include "plugin/version_check/version_triple.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

class KestraneAudioProcessorEditor;

namespace gui {

class InformationWindow : public std::enable_shared_from_this<InformationWindow> {
public:
    explicit InformationWindow(KestraneAudioProcessorEditor* editor);
    // Hides the alert box and ends its modal state (its callback, arriving
    // later, then does nothing).
    ~InformationWindow();
    InformationWindow(const InformationWindow&) = delete;
    InformationWindow& operator=(const InformationWindow&) = delete;

    // Enters the modal state (which shows the alert box) and takes the
    // keyboard focus. Close (or Return) hides the box and takes it out of the
    // editor; Update opens the update page and keeps the box open and modal.
    void showAsModal();

    std::shared_ptr<juce::AlertWindow> alertWindow;
    // The voice-bank list; empty when the window has no such section.
    std::unique_ptr<juce::TextEditor> voiceBankText;
    KestraneAudioProcessorEditor* editor;
};

// "1.2.3".
juce::String versionToString(const VersionTriple& v);
// " (<Latest> 1.3.0)" when status knows a newer version, else empty.
juce::String makeLatestVersionNotice(const UpdateStatus& status);
// Product name, version line (with the plug-in's notice when pluginStatus is
// given) and copyright line, on three lines.
juce::String makeInformationText(const std::optional<UpdateStatus>& pluginStatus);

// Builds the window for editor from controller (the reduced window, with
// only the version line and Close, when controller is null), as an invisible
// child of editor, not yet shown.
std::shared_ptr<InformationWindow> makeInformationWindow(KestraneAudioProcessorEditor& editor,
                                                         KestraneAudioProcessorEditorController* controller);

} // namespace gui
