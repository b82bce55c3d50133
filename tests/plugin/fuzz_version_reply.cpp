// The version service's reply reader over arbitrary bytes.
#include "plugin/version_check/version_reply.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Any bytes, including none, must come back as either no version or a version whose parts all pass
// the check below.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto version = update::parseVersionReply(std::string_view(reinterpret_cast<const char*>(data), size));
    // Each parsed part must be at most 0x7fffffff, or the fuzzer traps.
    if (version && (version->major > 0x7fffffffu || version->minor > 0x7fffffffu || version->revision > 0x7fffffffu))
        __builtin_trap();
    return 0;
}
