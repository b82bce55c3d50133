/*
 * Returns the environment override when it is set and not empty, otherwise the build-configured
 * root; an empty variable counts as unset.
 */
#include "platform/library_folder.h"

#include <cstdlib>

namespace kestrane::platform {

std::filesystem::path systemLibraryFolder()
{
    if (const char* overridden = std::getenv("KESTRANE_LIBRARY_FOLDER"); overridden != nullptr && *overridden != '\0')
        return std::filesystem::path(overridden);
    return std::filesystem::path(KESTRANE_LIBRARY_ROOT);
}

} // namespace kestrane::platform
