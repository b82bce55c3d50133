// Helpers of the recorded-output tests: a hash of output bits and whether
// this is a sanitizer build (whose recorded values are not pinned).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTRANE_SANITIZED 1
#endif
#endif

namespace kestrane::test {

// FNV-1a over the bit patterns of the floats added.
struct OutputHash {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void add(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 4; ++i) {
            value ^= (bits >> (8 * i)) & 0xFFu;
            value *= 0x100000001b3ull;
        }
    }
};

inline bool sanitizedBuild()
{
#ifdef KESTRANE_SANITIZED
    return true;
#else
    return false;
#endif
}

} // namespace kestrane::test
