// Where the version check asks, and whether it may ask at all.
#pragma once

#include <juce_core/juce_core.h>

namespace update {

// Scheme and host of the version-information service without a trailing
// slash: $KESTRANE_VERSION_SERVER when set (even to ""), else the build
// setting KESTRANE_VERSION_SERVER_BASE. Empty means: make no request.
juce::String versionServerBase();

// False when the check is switched off: by setVersionCheckEnabled(false), by
// KESTRANE_VERSION_CHECK=off (also 0, false, no), or inside JUCE's LV2
// manifest helper. Plug-in scans and build steps construct processors and
// must not reach the network; they set the variable or call the switch.
bool versionCheckEnabled();
void setVersionCheckEnabled(bool enabled);

} // namespace update
