// The controller of one processor: which voice bank is selected, the
// version gate, the default choice and the editor's notifications.
#pragma once

#include "plugin/controller/editor_controller.h"
#include "plugin/controller/voice_loader.h"

#include <cstddef>
#include <mutex>

// Only banks of version 1.0.x to 1.2.x load.
bool isLoadableVersion(const VersionTriple& version);

class ViewController : public KestraneAudioProcessorEditorController {
public:
    // Chooses the default bank (loading it through processor) and queues
    // ControllerReady before it returns. processor must outlive this.
    explicit ViewController(VoiceLoader& processor);

    std::vector<int> takeNotifications() override;
    component::VoiceList getVoiceList() override;
    std::unique_ptr<component::Voice> getCurrentVoice() override;
    bool selectVoice(const juce::String& componentId) override;
    bool selectDefaultVoice() override;
    UpdateStatus getPluginUpdateStatus() override;
    std::unordered_map<juce::String, UpdateStatus> getVoiceUpdateStatus() override;

    // The choice of a restored state: the saved ID as written, else
    // upper-cased, else the default bank. False when the saved ID named no
    // installed bank (the caller then marks its state as changed).
    bool restoreVoice(const juce::String& savedId);

    // While no editor takes them, equal codes beyond this many are dropped;
    // every distinct code stays queued.
    static constexpr std::size_t maxQueuedNotifications = 64;

private:
    void restoreVoiceWhenReady();
    void selectRecord(const component::Voice& voice);
    void pushNotification(int code);

    VoiceLoader& processor;
    std::recursive_mutex mutex;
    std::vector<int> notifications; // heap under std::greater<int>
    std::unique_ptr<juce::String> currentId;
};
