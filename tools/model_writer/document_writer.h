// Building model documents: readable documents (member names and enumeration
// values written as "@name" for a fixed key and "@md5:param" for a computed
// key) turned into hashed ones and back, serialisation and the container.
#pragma once

#include "core/hashed_keys.h"
#include "core/json.h"
#include "core/model_config.h"
#include "core/types.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrane::writer {

// "@name" of a fixed key, "@md5:param" of a computed key; any other text is
// taken as it stands, except that "@@text" stands for the literal "@text".
// Throws std::runtime_error for "@" followed by an unknown key name.
std::string hashReadableText(const std::string& text);

// The readable form of a member name or string value: "@name" for a fixed
// key's text, "@md5:param" for a known parameter's computed key, "@@..." for
// a literal that begins with "@", anything else unchanged.
std::string readableText(const std::string& text);

// Registers parameter names whose computed keys unpacking should name.
void addKnownParamName(const std::string& paramName);

// Applies hashReadableText / readableText to every member name and string.
picojson::value hashDocument(const picojson::value& readable);
picojson::value readableDocument(const picojson::value& hashed);

// The fixed key with this readable name ("keyHopSize"), if any.
std::optional<KeyDigest> fixedKeyByName(const std::string& name);

// Compact JSON text of a value.
std::string serialize(const picojson::value& value);

// A model file: the text as it stands (plain; padded with trailing spaces to
// 16 bytes, since the engine reads shorter files as empty), or a 16-byte
// header with the magic and seed word followed by the scrambled text. magic must be one of
// the five container magics. The 8 bytes after the magic are left zero.
std::vector<u8> packContainer(const std::string& text);
std::vector<u8> packContainer(const std::string& text, const std::string& magic, u32 seedWord);

// Sets a member named by a fixed or computed key.
void setMember(picojson::object& object, const KeyDigest& key, picojson::value value);

// The value key text as a JSON string (for enumeration members).
picojson::value keyValue(const KeyDigest& key);

picojson::value number(double v);
picojson::value numbers(const std::vector<double>& v);

// The configuration object for a ModelConfig, every field written, so that
// readModelConfig gives the same record back.
picojson::object modelConfigObject(const ModelConfig& config);

} // namespace kestrane::writer
