// Strict RFC 4648 base64: the standard alphabet, "=" padding required, no
// white space. Decoding errors throw Base64Error with a message naming the
// fault; the encoder is what the model-file writer uses.
#pragma once

#include "core/types.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

class Base64Error : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

std::vector<u8> decodeBase64(std::string_view text);
std::string encodeBase64(const u8* bytes, std::size_t size);

} // namespace kestrane
