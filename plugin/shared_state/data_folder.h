// The plug-in's fixed places under the system Library folder: the voice-bank
// preference list, the data folder, the shared analysis model and the voice
// pictures. Each call reads the Library folder afresh.
#pragma once

#include <juce_core/juce_core.h>

// Library/Preferences/com.ostrel.KESTRANE.plist, written by the voice-bank
// installers and only read by the plug-in.
juce::File preferencePlistFile();
// Library/Application Support/KESTRANE
juce::File dataFolder();
// dataFolder()/Model/KESTRANE.qpn2: the shared analysis model.
juce::File modelFile();
// dataFolder()/Resource/Voice: one folder per component ID with its picture.
juce::File voiceFolder();
