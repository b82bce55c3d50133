/*
 * Gives typed, checked access to parsed JSON objects whose member names are digest key texts. A
 * KeyDigest lookup converts the key to its text and then searches the object. The require
 * functions throw when a member is missing, the as functions throw on a wrong type, and toInt32
 * and toFloat32 throw on numbers that i32 or f32 cannot hold. The readOptional functions leave the
 * field as it was when the member is absent, so callers set defaults first.
 */
#include "core/json_access.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrane {
namespace {

[[noreturn]] void typeMismatch(const char* expected)
{
    // The message names the expected type, so a failing read tells which kind of value was wanted.
    throw std::runtime_error(std::string("\"type mismatch! call is<type>() before get<type>()\" && is<") + expected + ">()");
}

} // namespace

const picojson::value* findMember(const picojson::object& object, const std::string& keyText)
{
    const auto it = object.find(keyText);
    // The pointer refers into the object and stays valid only while the object lives and the
    // member is not erased.
    return it == object.end() ? nullptr : &it->second;
}

const picojson::value* findMember(const picojson::object& object, const KeyDigest& key)
{
    return findMember(object, keyText(key));
}

bool hasMember(const picojson::object& object, const KeyDigest& key) { return findMember(object, key) != nullptr; }

const picojson::value& requireMember(const picojson::object& object, const std::string& keyText)
{
    const picojson::value* value = findMember(object, keyText);
    // The message holds the key text, a digest, rather than the parameter name it was computed
    // from.
    if (value == nullptr)
        throw std::runtime_error("Missing member " + keyText + ".");
    return *value;
}

const picojson::value& requireMember(const picojson::object& object, const KeyDigest& key)
{
    return requireMember(object, keyText(key));
}

const picojson::object& asObject(const picojson::value& value)
{
    if (!value.is<picojson::object>())
        typeMismatch("object");
    return value.get<picojson::object>();
}

const picojson::array& asArray(const picojson::value& value)
{
    if (!value.is<picojson::array>())
        typeMismatch("array");
    return value.get<picojson::array>();
}

const std::string& asString(const picojson::value& value)
{
    if (!value.is<std::string>())
        typeMismatch("std::string");
    return value.get<std::string>();
}

double asNumber(const picojson::value& value)
{
    if (!value.is<double>())
        typeMismatch("double");
    return value.get<double>();
}

bool asBool(const picojson::value& value)
{
    if (!value.is<bool>())
        typeMismatch("bool");
    return value.get<bool>();
}

i32 toInt32(double number)
{
    // Truncation toward zero fits i32 exactly when the number lies strictly
    // between INT32_MIN - 1 and INT32_MAX + 1.
    if (!(number > -2147483649.0 && number < 2147483648.0))
        throw std::runtime_error("Number out of range.");
    // NaN fails the test above because every comparison with it is false. E.g. -2147483648.7
    // truncates to INT32_MIN, and 2147483647.9 truncates to INT32_MAX.
    return i32(number);
}

f32 toFloat32(double number)
{
    // Below half an ulp beyond the largest float a number rounds to a finite
    // float (3.4028235e38, the usual printed form of the largest, is one).
    constexpr double roundsToInfinity = 0x1.ffffffp127;
    // NaN fails as well, since the comparison is false; infinities are rejected here too.
    if (!(std::fabs(number) < roundsToInfinity))
        throw std::runtime_error("Number out of range.");
    return f32(number);
}

// Each call fails on the first fault it meets: a missing member, then a wrong type, then a number
// out of range.
i32 requireInt(const picojson::object& object, const KeyDigest& key) { return toInt32(asNumber(requireMember(object, key))); }
f32 requireFloat(const picojson::object& object, const KeyDigest& key) { return toFloat32(asNumber(requireMember(object, key))); }
bool requireBool(const picojson::object& object, const KeyDigest& key) { return asBool(requireMember(object, key)); }

void readOptionalInt(i32& field, const picojson::object& object, const KeyDigest& key)
{
    // A member that is present but of the wrong type or range still throws; only an absent member
    // keeps the preset value.
    if (const picojson::value* value = findMember(object, key))
        field = toInt32(asNumber(*value));
}

void readOptionalFloat(f32& field, const picojson::object& object, const KeyDigest& key)
{
    if (const picojson::value* value = findMember(object, key))
        field = toFloat32(asNumber(*value));
}

void readOptionalBool(bool& field, const picojson::object& object, const KeyDigest& key)
{
    if (const picojson::value* value = findMember(object, key))
        field = asBool(*value);
}

void readOptionalChoice(i32& field, const picojson::object& object, const KeyDigest& key, std::initializer_list<KeyDigest> choices)
{
    const picojson::value* value = findMember(object, key);
    if (value == nullptr)
        return;
    // Matching ignores ASCII case: the value is lowered and compared with each choice's lowercase
    // key text. The position of the first match in list order is stored, and a value matching no
    // choice leaves the field unchanged without an error.
    const std::string text = asciiLower(asString(*value));
    i32 index = 0;
    for (const KeyDigest& choice : choices) {
        if (text == keyText(choice)) {
            field = index;
            return;
        }
        ++index;
    }
}

// Only A to Z change, and every other byte, including non-ASCII ones, passes through, so the
// result does not depend on the process's locale.
std::string asciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

} // namespace kestrane
