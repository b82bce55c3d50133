// Member names of model documents: 128-bit digests written as 32 lowercase
// hexadecimal digits. Fixed keys are constants of the format (model_format.h);
// computed keys are the MD5 of a parameter name followed by the format's salt.
#pragma once

#include "core/types.h"

#include <iosfwd>
#include <string>

namespace kestrane {

struct KeyDigest {
    u32 w0, w1, w2, w3;

    friend constexpr bool operator==(const KeyDigest& a, const KeyDigest& b)
    {
        return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
    }
    friend constexpr bool operator!=(const KeyDigest& a, const KeyDigest& b) { return !(a == b); }
};

// MD5 (RFC 1321) of a zero-terminated byte string; the words are the digest's
// four 4-byte groups read big-endian, so the text form is the usual hex digest.
KeyDigest md5Digest(const char* bytes);
KeyDigest md5Digest(const void* bytes, std::size_t size);

// Writes the 32-character text form.
std::ostream& writeKeyDigest(std::ostream& out, const KeyDigest& key);

// The text form as a string (what every member lookup searches for).
std::string keyText(const KeyDigest& key);

// prefix + suffix + decimal layer index + "_reverse" when reverse is non-zero.
std::string makeLayerParamName(const std::string& prefix, const std::string& suffix, u32 layer, int reverse);

// The digest of a parameter name followed by the format's salt.
KeyDigest computedKey(const std::string& paramName);
std::string computedKeyText(const std::string& paramName);

// The text of keyOutputSize.
std::string buildFixedKeyString();

} // namespace kestrane
