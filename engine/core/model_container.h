// The model-file container and the load sequence every model loader runs.
//
// A file of at least 16 bytes whose first four bytes are one of the five
// magics is a 16-byte header (seed word at offset 12) followed by a body
// scrambled with an xorshift128 keystream; any other file of at least 16 bytes
// is plain text. Files of 15 bytes or fewer hold no text.
#pragma once

#include "core/json.h"
#include "core/types.h"

#include <vector>

namespace kestrane {

// Plain text of a model file. Throws std::invalid_argument for a null pointer
// with a non-zero size or a size that does not fit a signed 64-bit count (a
// negative 32-bit count widened with its sign), before reading any byte.
std::vector<u8> readModelContainer(const u8* bytes, u64 size);

// XORs data with the keystream seeded by seedWord: unscrambles a body, or
// scrambles plain text (the operation is its own inverse).
void applyContainerKeystream(u8* data, std::size_t size, u32 seedWord);

// Container, parse, top-level object. Throws std::runtime_error with the
// parser's text ("syntax error at line N near: ...") or the type-mismatch text.
picojson::value readModelDocument(const u8* bytes, u64 size);

// Parses JSON text with the engine's limits (nesting depth, finite numbers).
// Returns the parser's error text, empty on success; trailing text is ignored.
std::string parseJsonText(picojson::value& out, const char* begin, const char* end);

} // namespace kestrane
