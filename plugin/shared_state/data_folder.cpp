/*
 * Builds the plug-in's fixed file locations by appending child names to the system Library folder,
 * which each call resolves again.
 */
#include "plugin/shared_state/data_folder.h"

#include "platform/library_folder.h"

namespace {

juce::File libraryFolder()
{
    std::filesystem::path folder = kestrane::platform::systemLibraryFolder();
    std::error_code error;
    // When absolute() fails, the folder is kept as given; lexically_normal then drops . and ..
    // parts without touching the disk.
    if (const std::filesystem::path absolute = std::filesystem::absolute(folder, error); !error)
        folder = absolute;
    return juce::File(juce::String::fromUTF8(folder.lexically_normal().string().c_str()));
}

} // namespace

juce::File preferencePlistFile()
{
    return libraryFolder().getChildFile("Preferences").getChildFile("com.ostrel.KESTRANE.plist");
}

juce::File dataFolder()
{
    return libraryFolder().getChildFile("Application Support").getChildFile("KESTRANE");
}

juce::File modelFile()
{
    return dataFolder().getChildFile("Model").getChildFile("KESTRANE.qpn2");
}

juce::File voiceFolder()
{
    return dataFolder().getChildFile("Resource").getChildFile("Voice");
}
