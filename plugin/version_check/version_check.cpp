/*
 * Builds version-check addresses, fetches and parses one reply per request, and runs the whole
 * pass on VersionRequestThread. PendingRequest links the two: requestVersion registers its stream
 * before connecting and unregisters after reading, and the thread's exit signal reaches cancel
 * through CancelOnExitSignal, stopping any stream in flight. run stores its result under
 * resultMutex before signalling exit, so listeners called by that signal can read it with
 * copyResult.
 */
#include "plugin/version_check/version_check.h"

#include "plugin/version_check/version_reply.h"

namespace update {

namespace {

constexpr int connectionTimeoutMs = 5000;
constexpr int maxRedirects = 5;
// How long a stopping owner waits; a cancelled request ends well before.
constexpr int stopTimeoutMs = 20000;

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

} // namespace

juce::String percentEncodePathSegment(const juce::String& text)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string out;
    // Works on UTF-8 bytes, so a multi-byte character becomes several %XX groups; '/' is 0x2F and
    // gives %2F, high nibble 2, then low nibble F.
    for (const char* p = text.toRawUTF8(); *p != '\0'; ++p) {
        if (isUnreserved(*p)) {
            out.push_back(*p);
        } else {
            const auto byte = static_cast<unsigned char>(*p);
            out.push_back('%');
            out.push_back(hexDigits[byte >> 4]);
            out.push_back(hexDigits[byte & 0x0f]);
        }
    }
    return juce::String(out);
}

juce::String versionRequestAddress(const juce::String& base, const juce::String& id)
{
    return base + "/api/v2/" + "version_check/" + percentEncodePathSegment(id);
}

void PendingRequest::cancel()
{
    const std::lock_guard<std::mutex> guard(mutex);
    cancelled = true;
    // Done under the same mutex as end, so cancel never reaches a stream that end has already
    // released.
    if (current != nullptr)
        current->cancel();
}

bool PendingRequest::begin(juce::WebInputStream& stream)
{
    const std::lock_guard<std::mutex> guard(mutex);
    if (cancelled)
        return false;
    current = &stream;
    return true;
}

void PendingRequest::end()
{
    const std::lock_guard<std::mutex> guard(mutex);
    current = nullptr;
}

VersionReply requestVersion(const juce::String& base, const juce::String& id, PendingRequest* pending)
{
    VersionReply reply;
    juce::WebInputStream stream(juce::URL(versionRequestAddress(base, id)), false);
    stream.withConnectionTimeout(connectionTimeoutMs).withNumRedirectsToFollow(maxRedirects);
    // Refused before connecting, so a pass cancelled between requests opens no further connection.
    if (pending != nullptr && !pending->begin(stream))
        return reply;

    std::string body;
    bool complete = false;
    if (stream.connect(nullptr)) {
        reply.status = stream.getStatusCode();
        char buffer[4096];
        for (;;) {
            const int count = stream.read(buffer, static_cast<int>(sizeof(buffer)));
            // A count of zero or less marks the end of the stream; only an end without error makes
            // the body parseable.
            if (count <= 0) {
                complete = !stream.isError();
                break;
            }
            // An oversized body stops the reading with complete still false, so no version is
            // parsed.
            if (body.size() + static_cast<std::size_t>(count) > maxReplyBytes)
                break;
            body.append(buffer, static_cast<std::size_t>(count));
        }
    } else {
        reply.status = stream.getStatusCode();
    }
    // Unregisters before the local stream is destroyed on return.
    if (pending != nullptr)
        pending->end();

    if (complete)
        reply.version = parseVersionReply(body);
    return reply;
}

VersionRequestThread::VersionRequestThread(std::vector<juce::String> ids_, juce::String serverBase_)
    : juce::Thread("version_request"), ids(std::move(ids_)), serverBase(std::move(serverBase_))
{
    addListener(&canceller);
}

VersionRequestThread::~VersionRequestThread()
{
    // Stops before removing the canceller, so the stop's exit signal still cancels the request in
    // flight.
    stopThread(stopTimeoutMs);
    removeListener(&canceller);
}

void VersionRequestThread::run()
{
    VersionInfo info;
    for (const juce::String& id : ids) {
        if (threadShouldExit())
            return;
        const VersionReply reply = requestVersion(serverBase, id, &pending);
        // A component is recorded only on status 200 with a parsed version; any other reply leaves
        // it out.
        if (reply.status == 200 && reply.version)
            info.components.emplace(id, *reply.version);
    }
    if (threadShouldExit())
        return;
    const VersionReply reply = requestVersion(serverBase, productId, &pending);
    // On status 200 the plug-in entry takes reply.version as it is, which may be empty.
    if (reply.status == 200)
        info.plugin = reply.version;
    {
        const std::lock_guard<std::mutex> guard(resultMutex);
        result = std::move(info);
    }
    // Signalled after the result is stored, so listeners called by it on this thread find the
    // result through copyResult.
    signalThreadShouldExit();
}

std::optional<VersionInfo> VersionRequestThread::copyResult() const
{
    const std::lock_guard<std::mutex> guard(resultMutex);
    return result;
}

} // namespace update
