// Member lookup in model documents: every reader finds a member by the text of
// its key, exactly and case-sensitively, and checks its type with the parser's
// own type-mismatch texts.
#pragma once

#include "core/hashed_keys.h"
#include "core/json.h"
#include "core/types.h"

#include <initializer_list>
#include <string>

namespace kestrane {

// The member named by the key text, or null when absent.
const picojson::value* findMember(const picojson::object& object, const std::string& keyText);
const picojson::value* findMember(const picojson::object& object, const KeyDigest& key);

bool hasMember(const picojson::object& object, const KeyDigest& key);

// Required members: absent ones throw "Missing member <key text>.", wrong
// types throw the type-mismatch text for the expected type.
const picojson::value& requireMember(const picojson::object& object, const std::string& keyText);
const picojson::value& requireMember(const picojson::object& object, const KeyDigest& key);

// The value as the given type, or the type-mismatch text for it.
const picojson::object& asObject(const picojson::value& value);
const picojson::array& asArray(const picojson::value& value);
const std::string& asString(const picojson::value& value);
double asNumber(const picojson::value& value);
bool asBool(const picojson::value& value);

// Numbers stored as i32 are truncated toward zero, as f32 rounded. A number
// whose result does not fit throws "Number out of range." instead of
// converting with undefined behaviour.
i32 toInt32(double number);
f32 toFloat32(double number);

// Required members, through requireMember and the matching as*/to* reader.
i32 requireInt(const picojson::object& object, const KeyDigest& key);
f32 requireFloat(const picojson::object& object, const KeyDigest& key);
bool requireBool(const picojson::object& object, const KeyDigest& key);

// Optional members: absent, the field keeps its value; present, the member
// must have the field's JSON type (type-mismatch text otherwise) and a number
// must fit (toInt32 / toFloat32).
void readOptionalInt(i32& field, const picojson::object& object, const KeyDigest& key);
void readOptionalFloat(f32& field, const picojson::object& object, const KeyDigest& key);
void readOptionalBool(bool& field, const picojson::object& object, const KeyDigest& key);

// An optional enumeration member: a string, lowercased (asciiLower) and
// compared exactly with the text of each value key in order; the first match
// gives the field its position in `choices`, no match keeps the field.
void readOptionalChoice(i32& field, const picojson::object& object, const KeyDigest& key, std::initializer_list<KeyDigest> choices);

// Lowercases ASCII letters only.
std::string asciiLower(std::string text);

} // namespace kestrane
