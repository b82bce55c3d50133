// The version check: one HTTP request per voice bank and one for the
// plug-in, on a thread of its own, once per loaded bundle.
#pragma once

#include "plugin/version_check/version_triple.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// The outcome of one request.
struct VersionReply {
    // HTTP status of the final response; 0 when none arrived.
    int status = 0;
    // Present only when the body is a well-formed version reply.
    std::optional<VersionTriple> version;
};

// The outcome of a whole pass.
struct VersionInfo {
    std::optional<VersionTriple> plugin;
    // Keyed by component ID, exact text.
    std::unordered_map<juce::String, VersionTriple> components;
};

namespace update {

// The plug-in's product ID at the service.
inline constexpr const char* productId = "ksplugin";

// UTF-8 of text with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX.
juce::String percentEncodePathSegment(const juce::String& text);

// base + "/api/v2/version_check/" + the ID as one percent-encoded segment.
juce::String versionRequestAddress(const juce::String& base, const juce::String& id);

// The request a thread has in flight, so another thread can cancel it.
class PendingRequest {
public:
    // Cancels the request in flight, if any, and every later one.
    void cancel();
    // Registers a stream about to connect; false when already cancelled.
    bool begin(juce::WebInputStream& stream);
    void end();

private:
    std::mutex mutex;
    juce::WebInputStream* current = nullptr;
    bool cancelled = false;
};

// One GET of versionRequestAddress(base, id): 5 s connection time-out, up to
// 5 redirects, a body of at most maxReplyBytes (a longer one yields no
// version). The body is read whatever the status. A request cancelled
// through pending ends at once with what it has. Never throws for network
// or format trouble.
VersionReply requestVersion(const juce::String& base, const juce::String& id, PendingRequest* pending = nullptr);

// One pass over the IDs and the product ID; announces its end by signalling
// its own exit, which calls its listeners on this thread. A stop request
// cancels the request in flight and ends the pass without a result.
class VersionRequestThread : public juce::Thread {
public:
    VersionRequestThread(std::vector<juce::String> ids, juce::String serverBase);
    ~VersionRequestThread() override;

    void run() override;

    // The pass's result; empty until the pass has finished.
    std::optional<VersionInfo> copyResult() const;

private:
    struct CancelOnExitSignal : juce::Thread::Listener {
        explicit CancelOnExitSignal(PendingRequest& p) : pending(p) {}
        void exitSignalSent() override { pending.cancel(); }
        PendingRequest& pending;
    };

    const std::vector<juce::String> ids;
    const juce::String serverBase;
    mutable std::mutex resultMutex;
    std::optional<VersionInfo> result;
    PendingRequest pending;
    CancelOnExitSignal canceller{pending};
};

} // namespace update
