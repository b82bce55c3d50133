// The state every plug-in instance of a process shares: the installed voice
// banks, read once from the preference list, and the version check.
#pragma once

#include "plugin/version_check/version_check.h"
#include "plugin/voice_banks/voice_bank.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

class Singleton : public juce::Thread::Listener, public juce::DeletedAtShutdown {
public:
    // The shared object, created (and the preference list read) on the
    // first call, and again on the first call after the framework has
    // deleted it at shutdown. Null only for a call made on the constructing
    // thread from inside the construction. Construction failures propagate;
    // a later call tries again.
    static Singleton* getInstance();

    ~Singleton() override;

    // Publishes the version thread's finished result, once.
    void exitSignalSent() override;

    // A deep copy of the installed voice banks, in preference-list order.
    component::VoiceList copyVoices();
    // The version check's result, or {1.2.3, no components} before it.
    VersionInfo copyVersionInfo();
    // Whether the version check's result has been published.
    bool versionInfoReady() const { return versionInfoTaken.load(); }
    // Whether this object started a version check.
    bool versionCheckStarted();

    // Guards the fields below; taken after a controller's lock, never before.
    std::recursive_mutex lock;

private:
    Singleton();

    std::unique_ptr<component::VoiceList> voices;
    std::unique_ptr<update::VersionRequestThread> versionThread;
    std::atomic<bool> versionInfoTaken{false};
    std::unique_ptr<VersionInfo> versionInfo;
};

// The plug-in's status: newer when the service's version exceeds 1.2.3.
UpdateStatus pluginUpdateStatus(const VersionInfo& info);
// One entry per voice bank, keyed by component ID (the first record with an
// ID decides): newer when the service's version exceeds the bank's.
std::unordered_map<juce::String, UpdateStatus> voiceUpdateStatus(const component::VoiceList& voices,
                                                                 const VersionInfo& info);
// voiceUpdateStatus of the shared voice banks and version result, read under
// the shared lock.
std::unordered_map<juce::String, UpdateStatus> buildVoiceUpdateStatus(Singleton& shared);
