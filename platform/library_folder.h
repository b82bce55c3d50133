// The system Library folder: the root under which the voice-bank installers
// write the preference property list and the plug-in's data folder.
#pragma once

#include <filesystem>

namespace kestrane::platform {

// $KESTRANE_LIBRARY_FOLDER when it is set and not empty, else the folder the
// build was configured with. Neither has to exist.
std::filesystem::path systemLibraryFolder();

} // namespace kestrane::platform
