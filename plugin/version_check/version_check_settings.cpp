/*
 * Decides the version service's base address and whether the check may run, combining a
 * process-wide switch, environment variables and the host executable's name.
 */
#include "plugin/version_check/version_check_settings.h"

#include <atomic>
#include <cstdlib>

namespace update {

namespace {

std::atomic<bool> switchedOn{true};

bool switchedOffByEnvironment()
{
    const char* value = std::getenv("KESTRANE_VERSION_CHECK");
    if (value == nullptr)
        return false;
    const juce::String text = juce::String::fromUTF8(value).trim().toLowerCase();
    // The value is trimmed and lower-cased, so " OFF " switches the check off; any other value,
    // the empty one included, leaves it on.
    return text == "off" || text == "0" || text == "false" || text == "no";
}

bool insideManifestHelper()
{
    const juce::File executable = juce::File::getSpecialLocation(juce::File::hostApplicationPath);
    return executable.getFileName() == "juce_lv2_helper";
}

} // namespace

juce::String versionServerBase()
{
    const char* overridden = std::getenv("KESTRANE_VERSION_SERVER");
    juce::String base = overridden != nullptr ? juce::String::fromUTF8(overridden)
                                              : juce::String::fromUTF8(KESTRANE_VERSION_SERVER_BASE);
    base = base.trim();
    // Every trailing slash is stripped after trimming: "base//" becomes "base".
    while (base.endsWithChar('/'))
        base = base.dropLastCharacters(1);
    return base;
}

bool versionCheckEnabled()
{
    // Reads the environment and the host path again on each call.
    return switchedOn.load() && !switchedOffByEnvironment() && !insideManifestHelper();
}

void setVersionCheckEnabled(bool enabled) { switchedOn.store(enabled); }

} // namespace update
