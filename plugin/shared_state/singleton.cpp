/*
 * Keeps one process-wide Singleton behind an atomic pointer. getInstance creates it under
 * creationLock, and the constructor reads the voice banks and may start a VersionRequestThread
 * with this object as its listener. That thread calls exitSignalSent on its own thread when its
 * pass ends, and the result is copied under lock; readers copy voices and version info under the
 * same recursive mutex. The destructor stops the thread and clears the pointer, so a later
 * getInstance builds a new object.
 */
#include "plugin/shared_state/singleton.h"

#include "plugin/shared_state/data_folder.h"
#include "plugin/version_check/version_check_settings.h"
#include "plugin/voice_banks/voice_bank_preferences.h"

namespace {

std::atomic<Singleton*> instance{nullptr};
juce::CriticalSection creationLock;
bool constructing = false; // guarded by creationLock

// How long shutdown waits for the version thread; a stop cancels the
// request in flight, so it ends within a poll interval of the HTTP client.
constexpr int versionThreadStopTimeoutMs = 10000;

} // namespace

Singleton* Singleton::getInstance()
{
    // Fast path without the lock; the load is repeated under creationLock because another thread
    // may finish construction between the two.
    if (Singleton* existing = instance.load())
        return existing;
    const juce::ScopedLock guard(creationLock);
    if (Singleton* existing = instance.load())
        return existing;
    // juce::CriticalSection is re-entrant, so a nested call from the constructing thread reaches
    // this point and gets null instead of starting a second construction.
    if (constructing)
        return nullptr;
    constructing = true;
    try {
        auto* created = new Singleton();
        instance.store(created);
    } catch (...) {
        // The flag is cleared before rethrowing so that the next call may construct again.
        constructing = false;
        throw;
    }
    constructing = false;
    return instance.load();
}

Singleton::Singleton() : versionInfo(std::make_unique<VersionInfo>(VersionInfo{pluginVersion, {}}))
{
    {
        const std::lock_guard<std::recursive_mutex> guard(lock);
        voices = std::make_unique<component::VoiceList>(
            readVoiceBankPreferences(preferencePlistFile().getFullPathName().toStdString()));
    }
    // No other thread can reach this object before the version thread
    // starts, last of all; so the thread's listener list is never entered
    // while lock is held (the thread calls exitSignalSent, which takes lock,
    // from inside that list).
    if (voices->empty() || !update::versionCheckEnabled())
        return;
    const juce::String serverBase = update::versionServerBase();
    if (serverBase.isEmpty())
        return;
    // The IDs are copied out, so the thread never reads voices, which stay guarded by lock.
    std::vector<juce::String> ids;
    for (const auto& voice : *voices)
        ids.push_back(juce::String(voice->getComponentId()));
    versionThread = std::make_unique<update::VersionRequestThread>(std::move(ids), serverBase);
    // The listener is added before startThread, so the end-of-pass signal always finds this object
    // registered.
    versionThread->addListener(this);
    versionThread->startThread();
}

Singleton::~Singleton()
{
    // stopThread sends the exit signal, so exitSignalSent may run here during the wait; the
    // listener is removed only afterwards.
    if (versionThread != nullptr && versionThread->isThreadRunning())
        versionThread->stopThread(versionThreadStopTimeoutMs);
    Singleton* self = this;
    // Clears the shared pointer only if it still points here, so getInstance afterwards builds a
    // fresh object.
    instance.compare_exchange_strong(self, nullptr);
    if (versionThread != nullptr)
        versionThread->removeListener(this);
}

void Singleton::exitSignalSent()
{
    // Checked without the lock and again under it, so the result is copied once even if the exit
    // signal comes twice.
    if (versionInfoTaken.load())
        return;
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (versionInfoTaken.load() || versionThread == nullptr)
        return;
    std::optional<VersionInfo> result = versionThread->copyResult();
    if (!result)
        return;
    // Reached only when the pass finished; a stopped pass leaves copyResult empty and the default
    // info stays.
    versionInfo = std::make_unique<VersionInfo>(std::move(*result));
    versionInfoTaken.store(true);
}

component::VoiceList Singleton::copyVoices()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    return *voices;
}

VersionInfo Singleton::copyVersionInfo()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    return *versionInfo;
}

bool Singleton::versionCheckStarted()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    return versionThread != nullptr;
}

UpdateStatus pluginUpdateStatus(const VersionInfo& info)
{
    // Anything not strictly newer, a missing plug-in version included, reports pluginVersion as
    // current.
    if (info.plugin && *info.plugin > pluginVersion)
        return {true, *info.plugin};
    return {false, pluginVersion};
}

std::unordered_map<juce::String, UpdateStatus> voiceUpdateStatus(const component::VoiceList& voices,
                                                                 const VersionInfo& info)
{
    std::unordered_map<juce::String, UpdateStatus> statuses;
    for (const auto& voice : voices) {
        const juce::String id = juce::String(voice->getComponentId());
        const VersionTriple& local = voice->version();
        const auto known = info.components.find(id);
        // A component absent from info, or one whose version is not greater, reports the bank's
        // own version.
        const UpdateStatus status = known != info.components.end() && known->second > local
                                        ? UpdateStatus{true, known->second}
                                        : UpdateStatus{false, local};
        statuses.emplace(id, status);
    }
    return statuses;
}

std::unordered_map<juce::String, UpdateStatus> buildVoiceUpdateStatus(Singleton& shared)
{
    // The recursive mutex lets copyVoices and copyVersionInfo take lock again on this thread, and
    // holding it across both gives voices and result from the same moment.
    const std::lock_guard<std::recursive_mutex> guard(shared.lock);
    return voiceUpdateStatus(shared.copyVoices(), shared.copyVersionInfo());
}
