/*
 * Implements the editor-facing controller over a VoiceLoader. Each lookup works on a fresh copy of
 * the shared voice list. A selection records the chosen ID, then either loads the bank through the
 * processor or empties the engine when its version is not loadable, and queues codes for the
 * editor in a min-heap. One recursive mutex guards the queue and the current ID and keeps loads
 * apart. It must be recursive because restoreVoiceWhenReady holds it while selectRecord locks it
 * again.
 */
#include "plugin/controller/view_controller.h"

#include "plugin/shared_state/singleton.h"

#include <algorithm>
#include <functional>

namespace {

component::VoiceList sharedVoices()
{
    Singleton* shared = Singleton::getInstance();
    // With no shared state the list is empty, so every lookup and selection finds nothing.
    return shared != nullptr ? shared->copyVoices() : component::VoiceList();
}

const component::Voice* findById(const component::VoiceList& voices, const juce::String& componentId)
{
    for (const auto& voice : voices)
        if (juce::String(voice->getComponentId()) == componentId)
            return voice.get();
    return nullptr;
}

} // namespace

bool isLoadableVersion(const VersionTriple& version) { return version.major == 1 && version.minor <= 2; }

ViewController::ViewController(VoiceLoader& processor_) : processor(processor_) { restoreVoiceWhenReady(); }

void ViewController::restoreVoiceWhenReady()
{
    const std::lock_guard<std::recursive_mutex> guard(mutex);
    selectDefaultVoice();
    pushNotification(ControllerReady);
}

void ViewController::pushNotification(int code)
{
    // Callers hold the mutex. Once 64 codes wait, a code already queued is dropped, but a distinct
    // one is still pushed.
    if (notifications.size() >= maxQueuedNotifications
        && std::find(notifications.begin(), notifications.end(), code) != notifications.end())
        return;
    notifications.push_back(code);
    std::push_heap(notifications.begin(), notifications.end(), std::greater<int>());
}

std::vector<int> ViewController::takeNotifications()
{
    const std::lock_guard<std::recursive_mutex> guard(mutex);
    // Swaps in an empty vector, so the caller gets the whole heap and the queue restarts empty.
    return std::exchange(notifications, {});
}

component::VoiceList ViewController::getVoiceList() { return sharedVoices(); }

std::unique_ptr<component::Voice> ViewController::getCurrentVoice()
{
    const std::lock_guard<std::recursive_mutex> guard(mutex);
    if (currentId == nullptr)
        return nullptr;
    const component::VoiceList voices = sharedVoices();
    // Looked up again in a new copy: a bank removed since it was selected gives null while
    // currentId stays set.
    const component::Voice* voice = findById(voices, *currentId);
    return voice != nullptr ? std::make_unique<component::Voice>(*voice) : nullptr;
}

void ViewController::selectRecord(const component::Voice& voice)
{
    const std::lock_guard<std::recursive_mutex> guard(mutex);
    // Recorded before loading, so the bank stays selected even when its load fails or its version
    // is refused.
    currentId = std::make_unique<juce::String>(voice.getComponentId());
    if (isLoadableVersion(voice.version())) {
        const auto copy = std::make_unique<component::Voice>(voice);
        // The copy lives only for this call, since the loader leaves ownership with the caller.
        if (processor.loadVoice(copy) == VoiceLoadResult::LoadFailed)
            pushNotification(VoiceLoadFailed);
    } else {
        // An unsupported version empties the engine rather than leaving the previous voice
        // playing.
        processor.loadVoice(nullptr);
        pushNotification(VoiceUnsupported);
    }
    // Queued on every selection, whatever the outcome of the load.
    pushNotification(SelectedVoiceChanged);
}

bool ViewController::selectVoice(const juce::String& componentId)
{
    // The copy must outlive the pointer findById returns, which points into it.
    const component::VoiceList voices = sharedVoices();
    const component::Voice* voice = findById(voices, componentId);
    if (voice == nullptr)
        return false;
    selectRecord(*voice);
    return true;
}

bool ViewController::selectDefaultVoice()
{
    const component::VoiceList voices = sharedVoices();
    if (voices.empty()) {
        const std::lock_guard<std::recursive_mutex> guard(mutex);
        // The engine is emptied only when something was selected, so repeated calls with nothing
        // installed reload nothing.
        if (currentId != nullptr) {
            currentId.reset();
            processor.loadVoice(nullptr);
        }
        return false;
    }
    // The first by natural order of bank names; of equal names the first in
    // list order.
    const auto first = std::min_element(voices.begin(), voices.end(), [](const auto& a, const auto& b) {
        return component::bankNameBefore(*a, *b);
    });
    selectRecord(**first);
    return true;
}

bool ViewController::restoreVoice(const juce::String& savedId)
{
    // For example, a saved "abc" that misses is retried as "ABC". Only when both miss is the
    // default chosen, and false is returned even if that default loads.
    if (selectVoice(savedId) || selectVoice(savedId.toUpperCase()))
        return true;
    selectDefaultVoice();
    return false;
}

UpdateStatus ViewController::getPluginUpdateStatus()
{
    Singleton* shared = Singleton::getInstance();
    return pluginUpdateStatus(shared != nullptr ? shared->copyVersionInfo() : VersionInfo{pluginVersion, {}});
}

std::unordered_map<juce::String, UpdateStatus> ViewController::getVoiceUpdateStatus()
{
    Singleton* shared = Singleton::getInstance();
    // Without shared state, no bank has an update status.
    return shared != nullptr ? buildVoiceUpdateStatus(*shared) : std::unordered_map<juce::String, UpdateStatus>{};
}
